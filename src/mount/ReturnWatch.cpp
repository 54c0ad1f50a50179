#include "ReturnWatch.h"

#include "config/Config.h"

#include <QTimer>

#include <algorithm>

using namespace EngineState;

namespace {

constexpr auto kReturnProbeFast = std::chrono::seconds(1);
constexpr auto kReturnProbeSlow = std::chrono::seconds(15);
constexpr auto kReturnProbeSlowAfter = std::chrono::minutes(3);
constexpr auto kLook = std::chrono::milliseconds(250);

} // namespace

ReturnWatch::ReturnWatch(Known& known, std::shared_ptr<MountBackend> backend,
                         std::shared_ptr<ProbeThreads> probes,
                         std::function<void(const QStringList&)> checkShares)
    : m_known(known), m_backend(std::move(backend)), m_probes(std::move(probes)),
      m_checkShares(std::move(checkShares))
{}

std::chrono::milliseconds ReturnWatch::interval(std::chrono::seconds awayFor)
{
    return awayFor >= kReturnProbeSlowAfter ? kReturnProbeSlow : kReturnProbeFast;
}

void ReturnWatch::start(QObject* context)
{
    if (m_timer) {
        return;
    }
    m_timer = new QTimer(context);
    m_timer->setInterval(kLook);
    QObject::connect(m_timer, &QTimer::timeout, context, [this] { probeDue(); });
}

void ReturnWatch::markAway(const MountSpec& spec, bool sawNoAnswer)
{
    std::optional<AwayServer>& entry = m_known.server(spec).away;
    if (!entry) {
        AwayServer away;
        away.host = spec.effectiveHost();
        away.port = spec.effectivePort();
        away.proto = spec.proto;
        away.since = SteadyClock::now();
        away.nextProbe = away.since + kReturnProbeFast;
        entry = away;
    }
    entry->sawNoAnswer = entry->sawNoAnswer || sawNoAnswer;
}

void ReturnWatch::probeSoon(const MountSpec& spec)
{
    markAway(spec, true);
    m_known.server(spec).away->nextProbe = SteadyClock::now();
}

void ReturnWatch::probeAllAtOnce()
{
    const auto now = SteadyClock::now();
    for (ServerState& server : m_known.servers) {
        if (server.away) {
            server.away->since = now;
            server.away->nextProbe = now;
        }
    }
}

void ReturnWatch::resume()
{
    if (m_timer && anyAway() && !m_timer->isActive()) {
        m_timer->start();
    }
}

bool ReturnWatch::watchesInstead(const MountSpec& spec)
{
    std::optional<AwayServer>& away = m_known.server(spec).away;
    if (away && away->sawNoAnswer && m_timer && m_timer->isActive()) {
        away->fullProbe = true;
        return true;
    }
    return false;
}

bool ReturnWatch::anyAway() const
{
    return std::any_of(m_known.servers.cbegin(), m_known.servers.cend(),
                       [](const ServerState& s) { return s.away.has_value(); });
}

void ReturnWatch::probeDue()
{
    if (!anyAway() || !Config::autoMount()) {
        m_timer->stop();
        return;
    }
    const auto now = SteadyClock::now();
    for (auto it = m_known.servers.begin(); it != m_known.servers.end(); ++it) {
        if (!it->away) {
            continue;
        }
        AwayServer& away = *it->away;
        if (away.probing || now < away.nextProbe) {
            continue;
        }
        away.probing = true;
        away.nextProbe = now + interval(std::chrono::duration_cast<std::chrono::seconds>(now - away.since));
        const double timeout =
            std::exchange(away.fullProbe, false) ? Config::probeTimeout() : EngineTiming::returnProbeTimeout;
        // A server that accepted connections and said nothing answers again when its protocol
        // does: its port alone would accept all along.
        const bool byProtocol = it->silent;
        ProbeThreads::detach(m_probes, [backend = m_backend, probes = m_probes, key = it.key(),
                                        host = away.host, port = away.port, proto = away.proto, timeout,
                                        byProtocol, this] {
            const bool answered = byProtocol ? backend->speaksProtocol(host, port, proto, timeout).has_value()
                                             : backend->tcpProbe(host, port, timeout);
            probes->post([this, key, answered] { this->answered(key, answered); });
        });
    }
}

void ReturnWatch::answered(const QString& key, bool answered)
{
    const auto server = m_known.servers.find(key);
    if (server == m_known.servers.end() || !server->away) {
        return;
    }
    std::optional<AwayServer>& entry = server->away;
    entry->probing = false;
    if (!answered) {
        entry->sawNoAnswer = true;
        return;
    }
    if (!entry->sawNoAnswer) {
        // It accepts connections and never stopped: a server that is slow, not gone. Its shares
        // wait for the regular checks.
        entry.reset();
        return;
    }
    const AwayServer away = *entry;
    entry.reset();
    QStringList shares;
    for (const MountSpec& spec : Config::mounts()) {
        if (serverKey(spec) == key && !m_known.shares.value(spec.id()).ejected) {
            shares.append(spec.id());
        }
    }
    if (shares.isEmpty()) {
        return;
    }
    m_known.log(away.host + QLatin1Char(':') + QString::number(away.port) +
                    QStringLiteral(" answers again; checking its shares now"),
                LogKind::note);
    m_checkShares(shares);
}
