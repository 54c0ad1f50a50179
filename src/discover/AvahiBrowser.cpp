#include "AvahiBrowser.h"

#include "platform/DetachedWork.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QNetworkInterface>
#include <QTimer>


namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kServer2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
const QString kBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
// libdbus's own default when DBUS_SYSTEM_BUS_ADDRESS is unset.
const QString kDefaultSystemBus = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");

constexpr int kAnyInterface = -1; // AVAHI_IF_UNSPEC
constexpr int kAnyProtocol = -1;  // AVAHI_PROTO_UNSPEC

int g_connections = 0;

QDBusMessage serverCall(const QString& interface, const QString& method)
{
    return QDBusMessage::createMethodCall(kService, QStringLiteral("/"), interface, method);
}

// Calls and hands the reply to `done` on the main thread, unless `context` is gone by then.
void callAsync(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs, QObject* context,
               std::function<void(const QDBusMessage&)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         done(w->reply());
                     });
}

std::optional<ServiceInstance> instanceFrom(const QList<QVariant>& args)
{
    // ItemNew / ItemRemove: interface, protocol, name, type, domain, flags.
    if (args.size() < 5) {
        return std::nullopt;
    }
    return ServiceInstance{args[0].toInt(), args[1].toInt(), args[2].toString(), args[3].toString(), args[4].toString()};
}

} // namespace

AvahiBrowser::AvahiBrowser(DiscoverySink* sink)
    : m_sink(sink)
    , m_connectionName(QStringLiteral("dovrel-avahi-%1").arg(++g_connections))
{
}

AvahiBrowser::~AvahiBrowser()
{
    // Avahi frees the browsers of a client that leaves the bus.
    if (m_connected) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

void AvahiBrowser::start()
{
    const QString address = qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
                                ? kDefaultSystemBus
                                : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    const QString name = m_connectionName;
    runThenPostBack<bool>(
        this, [address, name] { return QDBusConnection::connectToBus(address, name).isConnected(); },
        [this](bool ok) { connected(ok); },
        {.ended = {}, .unclaimed = [name](bool) { QDBusConnection::disconnectFromBus(name); }});
}

void AvahiBrowser::connected(bool ok)
{
    QDBusConnection bus(m_connectionName);
    m_connected = true; // the named connection exists either way, and is released at the end
    if (!ok) {
        if (m_sink) {
            m_sink->becameUnavailable();
        }
        return;
    }
    m_watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { beginBrowsing(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        stopBrowsing();
        if (m_sink) {
            m_sink->becameUnavailable();
        }
    });
    // Every browser's signals, whatever its path: one made with ServiceBrowserNew can speak
    // before the call that made it has answered.
    for (const QString& member : {QStringLiteral("ItemNew"), QStringLiteral("ItemRemove"), QStringLiteral("AllForNow"),
                                 QStringLiteral("Failure")}) {
        bus.connect(kService, QString(), kBrowserInterface, member, this, SLOT(onBrowserSignal(QDBusMessage)));
    }
    probe();
}

void AvahiBrowser::probe()
{
    // Asking Avahi something also starts it where the bus activates it on demand.
    callAsync(QDBusConnection(m_connectionName), serverCall(kServerInterface, QStringLiteral("GetAPIVersion")),
              kCallTimeoutMs, this, [this](const QDBusMessage& reply) {
                  if (reply.type() == QDBusMessage::ReplyMessage) {
                      beginBrowsing();
                  } else if (!m_browsing && m_sink) {
                      m_sink->becameUnavailable();
                  }
              });
}

void AvahiBrowser::beginBrowsing()
{
    if (m_browsing) {
        return;
    }
    m_browsing = true;
    ++m_generation;
    m_browsers.clear();
    m_listed.clear();
    m_early.clear();
    m_pendingNew = 0;
    if (m_sink) {
        m_sink->browsingStarted();
    }
    for (const ServiceKind kind : ServiceKinds::all()) {
        makeBrowser(kind, true);
    }
}

void AvahiBrowser::stopBrowsing()
{
    m_browsing = false;
    ++m_generation;
    m_browsers.clear();
    m_listed.clear();
    m_early.clear();
    m_pendingNew = 0;
}

void AvahiBrowser::makeBrowser(ServiceKind kind, bool prepared)
{
    // ServiceBrowserPrepare (Avahi 0.8) makes a browser that waits for Start, so no signal can
    // come before its path is known; older daemons have ServiceBrowserNew only.
    QDBusMessage call = serverCall(prepared ? kServer2Interface : kServerInterface,
                                   prepared ? QStringLiteral("ServiceBrowserPrepare") : QStringLiteral("ServiceBrowserNew"));
    call << kAnyInterface << kAnyProtocol << ServiceKinds::serviceType(kind) << QString() << 0u;
    if (!prepared) {
        ++m_pendingNew;
    }
    const int generation = m_generation;
    callAsync(QDBusConnection(m_connectionName), call, kCallTimeoutMs, this,
              [this, kind, prepared, generation](const QDBusMessage& reply) {
                  if (generation != m_generation) {
                      return;
                  }
                  if (!prepared) {
                      --m_pendingNew;
                  }
                  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                      if (prepared && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                          makeBrowser(kind, false);
                      } else {
                          browserFailed(kind);
                      }
                      return;
                  }
                  const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
                  browserMade(path, kind);
                  if (prepared) {
                      const QDBusMessage startCall =
                          QDBusMessage::createMethodCall(kService, path, kBrowserInterface, QStringLiteral("Start"));
                      callAsync(QDBusConnection(m_connectionName), startCall, kCallTimeoutMs, this,
                                [this, kind, generation](const QDBusMessage& started) {
                                    if (generation == m_generation && started.type() != QDBusMessage::ReplyMessage) {
                                        browserFailed(kind);
                                    }
                                });
                  }
              });
}

void AvahiBrowser::browserMade(const QString& path, ServiceKind kind)
{
    m_browsers.insert(path, kind);
    const QList<QDBusMessage> early = m_early.take(path);
    for (const QDBusMessage& message : early) {
        handle(message);
    }
    if (m_pendingNew == 0) {
        m_early.clear();
    }
}

void AvahiBrowser::browserFailed(ServiceKind kind)
{
    // That kind stays unlisted; the others go on.
    m_listed.insert(int(kind));
    checkListedOnce();
}

void AvahiBrowser::onBrowserSignal(const QDBusMessage& message)
{
    if (!m_browsing) {
        return;
    }
    if (!m_browsers.contains(message.path())) {
        if (m_pendingNew > 0) {
            m_early[message.path()].append(message);
        }
        return;
    }
    handle(message);
}

void AvahiBrowser::handle(const QDBusMessage& message)
{
    const ServiceKind kind = m_browsers.value(message.path());
    const QString member = message.member();
    if (member == QLatin1String("AllForNow") || member == QLatin1String("Failure")) {
        m_listed.insert(int(kind));
        checkListedOnce();
        return;
    }
    const std::optional<ServiceInstance> instance = instanceFrom(message.arguments());
    if (!instance || ServiceKinds::fromServiceType(instance->type) != kind || !m_sink) {
        return;
    }
    if (member == QLatin1String("ItemNew")) {
        // Resolved unless it is shown already: announced again after its resolves failed, it is
        // asked for again rather than left hidden.
        const bool shown = m_sink->isSeen(*instance) && m_sink->isResolved(*instance);
        m_sink->instanceAppeared(*instance);
        if (!shown) {
            resolve(*instance, 1);
        }
    } else if (member == QLatin1String("ItemRemove")) {
        m_sink->instanceGone(*instance);
    }
}

void AvahiBrowser::resolve(const ServiceInstance& instance, int attempt)
{
    // The address of the instance's own protocol: an IPv4 sighting gives an IPv4 address.
    QDBusMessage call = serverCall(kServerInterface, QStringLiteral("ResolveService"));
    call << instance.interfaceIndex << instance.protocol << instance.name << instance.type << instance.domain
         << instance.protocol << 0u;
    const int generation = m_generation;
    callAsync(QDBusConnection(m_connectionName), call, kResolveTimeoutMs, this,
              [this, instance, attempt, generation](const QDBusMessage& reply) {
                  if (generation != m_generation || !m_sink || !m_sink->isSeen(instance)) {
                      return;
                  }
                  // interface, protocol, name, type, domain, host, aprotocol, address, port, txt, flags
                  const QList<QVariant> args = reply.arguments();
                  if (reply.type() != QDBusMessage::ReplyMessage || args.size() < 10) {
                      if (attempt < kResolveAttempts) {
                          QTimer::singleShot(kResolveRetryMs, this, [this, instance, attempt, generation] {
                              if (generation == m_generation && m_sink && m_sink->isSeen(instance)) {
                                  resolve(instance, attempt + 1);
                              }
                          });
                      }
                      return;
                  }
                  ResolvedService resolved;
                  resolved.hostName = args[5].toString();
                  resolved.addressProtocol = args[6].toInt();
                  resolved.address = args[7].toString();
                  resolved.port = quint16(args[8].toUInt());
                  resolved.txt = qdbus_cast<QByteArrayList>(args[9]);
                  m_sink->instanceResolved(instance, resolved,
                                           QNetworkInterface::interfaceNameFromIndex(instance.interfaceIndex));
              });
}

void AvahiBrowser::checkListedOnce()
{
    if (m_sink && m_listed.size() >= ServiceKinds::all().size()) {
        m_sink->initialListingDone();
    }
}
