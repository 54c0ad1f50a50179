#include "NetworkDiscovery.h"

#include "discover/AvahiBrowser.h"

#include <algorithm>

namespace {

bool isIPv4(const DiscoveredServer& server)
{
    return !server.address.contains(QLatin1Char(':'));
}

} // namespace

QString NetworkDiscovery::unavailableText()
{
    return QStringLiteral("Network discovery is unavailable (Avahi is not running)");
}

NetworkDiscovery::NetworkDiscovery(QObject* parent)
    : QObject(parent)
{
    m_started.start();
    m_clock = [this] {
        return m_started.elapsed();
    };
    m_interval.setSingleShot(true);
    m_interval.setInterval(kChangeIntervalMs);
    connect(&m_interval, &QTimer::timeout, this, [this] {
        if (m_changedMeanwhile) {
            m_changedMeanwhile = false;
            Q_EMIT changed();
            m_interval.start();
        }
    });
}

NetworkDiscovery::~NetworkDiscovery() = default;

void NetworkDiscovery::start()
{
    if (m_avahi) {
        return;
    }
    setState(State::starting);
    announce();
    m_avahi = std::make_unique<AvahiBrowser>(this);
    m_avahi->start();
}

QList<DiscoveredServer> NetworkDiscovery::servers() const
{
    QList<DiscoveredServer> list;
    for (const QList<Sighting>& sightings : m_services) {
        // One entry per service: its IPv4 address when it has one, else the first resolved.
        const Sighting* best = nullptr;
        for (const Sighting& s : sightings) {
            if (s.resolved && (!best || (isIPv4(*s.resolved) && !isIPv4(*best->resolved)))) {
                best = &s;
            }
        }
        if (best) {
            list.append(*best->resolved);
        }
    }
    const QList<ServiceKind> order = ServiceKinds::all();
    std::sort(list.begin(), list.end(), [&](const DiscoveredServer& a, const DiscoveredServer& b) {
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        if (byName != 0) {
            return byName < 0;
        }
        if (a.kind != b.kind) {
            return order.indexOf(a.kind) < order.indexOf(b.kind);
        }
        return a.key < b.key;
    });
    return list;
}

QList<DiscoveredServer> NetworkDiscovery::servers(const QList<ServiceKind>& kinds) const
{
    QList<DiscoveredServer> list = servers();
    list.removeIf([&](const DiscoveredServer& s) { return !kinds.contains(s.kind); });
    return list;
}

std::optional<DiscoveredServer> NetworkDiscovery::find(const QString& key) const
{
    for (const DiscoveredServer& server : servers()) {
        if (server.key == key) {
            return server;
        }
    }
    return std::nullopt;
}

QString NetworkDiscovery::emptyText(const QList<ServiceKind>& kinds) const
{
    switch (m_state) {
    case State::unavailable:
        return unavailableText();
    case State::stopped:
        return QString();
    case State::starting:
    case State::browsing:
        break;
    }
    if (searching()) {
        return QStringLiteral("Looking for servers on this network\u2026");
    }
    QStringList names;
    for (const ServiceKind kind : kinds) {
        const QString label = kind == ServiceKind::webdav || kind == ServiceKind::webdavs ? QStringLiteral("WebDAV")
                                                                                          : ServiceKinds::label(kind);
        if (!names.contains(label)) {
            names.append(label);
        }
    }
    return QStringLiteral("No %1 server announces itself on this network.").arg(names.join(QStringLiteral(" or ")));
}

bool NetworkDiscovery::answersStillArriving() const
{
    if (m_state != State::browsing) {
        return false;
    }
    return searching() || (m_lastAnswer && m_clock() - *m_lastAnswer < kQuietMs);
}

void NetworkDiscovery::setClock(std::function<qint64()> msecs)
{
    m_clock = std::move(msecs);
}

void NetworkDiscovery::browsingStarted()
{
    m_services.clear();
    m_listedOnce = false;
    m_lastAnswer.reset();
    setState(State::browsing);
    announce();
}

void NetworkDiscovery::instanceAppeared(const ServiceInstance& instance)
{
    answered();
    QList<Sighting>& sightings = m_services[instance.serviceKey()];
    for (const Sighting& s : sightings) {
        if (s.instance == instance) {
            return; // seen already; its resolution stands
        }
    }
    sightings.append(Sighting{instance, std::nullopt});
}

void NetworkDiscovery::instanceResolved(const ServiceInstance& instance, const ResolvedService& resolved,
                                        const QString& interfaceName)
{
    const auto found = m_services.find(instance.serviceKey());
    if (found == m_services.end()) {
        return;
    }
    answered();
    for (Sighting& s : *found) {
        if (s.instance == instance) {
            const std::optional<DiscoveredServer> server = DiscoveryText::checked(instance, resolved, interfaceName);
            if (server == s.resolved) {
                return;
            }
            s.resolved = server;
            announce();
            return;
        }
    }
}

void NetworkDiscovery::instanceGone(const ServiceInstance& instance)
{
    answered();
    const auto found = m_services.find(instance.serviceKey());
    if (found == m_services.end()) {
        return;
    }
    const bool wasShown = std::any_of(found->cbegin(), found->cend(), [](const Sighting& s) { return s.resolved.has_value(); });
    found->removeIf([&](const Sighting& s) { return s.instance == instance; });
    if (found->isEmpty()) {
        m_services.erase(found);
    }
    if (wasShown) {
        announce();
    }
}

void NetworkDiscovery::initialListingDone()
{
    if (!m_listedOnce) {
        m_listedOnce = true;
        announce();
    }
}

void NetworkDiscovery::becameUnavailable()
{
    m_services.clear();
    m_listedOnce = false;
    setState(State::unavailable);
    announce();
}

bool NetworkDiscovery::isSeen(const ServiceInstance& instance) const
{
    const QList<Sighting> sightings = m_services.value(instance.serviceKey());
    return std::any_of(sightings.cbegin(), sightings.cend(), [&](const Sighting& s) { return s.instance == instance; });
}

bool NetworkDiscovery::isResolved(const ServiceInstance& instance) const
{
    const QList<Sighting> sightings = m_services.value(instance.serviceKey());
    return std::any_of(sightings.cbegin(), sightings.cend(),
                       [&](const Sighting& s) { return s.instance == instance && s.resolved.has_value(); });
}

void NetworkDiscovery::setState(State state)
{
    m_state = state;
}

void NetworkDiscovery::announce()
{
    if (m_interval.isActive()) {
        m_changedMeanwhile = true;
        return;
    }
    Q_EMIT changed();
    m_interval.start();
}

void NetworkDiscovery::answered()
{
    m_lastAnswer = m_clock();
}
