#pragma once

#include "discover/DiscoveredServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QDBusServiceWatcher;

/// Asks Avahi on the system bus (`DBUS_SYSTEM_BUS_ADDRESS`, else the standard socket) for the
/// services of every `ServiceKind` and resolves each one found, reporting to a
/// `DiscoverySink` (the `NetworkDiscovery` that owns it). Through Avahi's D-Bus interface rather than its client library: QtDBus is
/// already linked, Avahi's own library would only wrap the same calls, and every call here stays
/// asynchronous on the main thread's event loop.
///
/// Main thread only. The bus connection is made on a thread of its own (a wedged bus must not
/// freeze a window); after that nothing waits. Avahi going away (or never being there) makes
/// the discovery unavailable; Avahi coming back starts the browsing afresh.
class AvahiBrowser : public QObject
{
    Q_OBJECT

public:
    /// How long one resolution may take before it counts as failed.
    static constexpr int kResolveTimeoutMs = 10000;
    /// How long a call that makes a browser may take.
    static constexpr int kCallTimeoutMs = 10000;
    /// A failed resolution is tried again this much later, up to `kResolveAttempts` in all.
    static constexpr int kResolveRetryMs = 4000;
    static constexpr int kResolveAttempts = 3;

    /// `sink` outlives the browser (its owner).
    explicit AvahiBrowser(DiscoverySink* sink);
    ~AvahiBrowser() override;

    void start();

private Q_SLOTS:
    void onBrowserSignal(const QDBusMessage& message);

private:
    void connected(bool ok);
    void probe();
    void beginBrowsing();
    void stopBrowsing();
    void makeBrowser(ServiceKind kind, bool prepared);
    void browserMade(const QString& path, ServiceKind kind);
    void browserFailed(ServiceKind kind);
    void handle(const QDBusMessage& message);
    void resolve(const ServiceInstance& instance, int attempt);
    void checkListedOnce();

    DiscoverySink* m_sink;
    QString m_connectionName;
    bool m_connected = false;
    bool m_browsing = false;
    int m_generation = 0; // a new one each time browsing (re)starts: older replies are dropped
    QDBusServiceWatcher* m_watcher = nullptr;
    QHash<QString, ServiceKind> m_browsers; // object path -> kind
    QSet<int> m_listed;                     // kinds whose browser said AllForNow (or failed)
    int m_pendingNew = 0;                   // ServiceBrowserNew calls not answered yet
    QHash<QString, QList<QDBusMessage>> m_early; // their signals that came before the answer
};
