#pragma once

#include "config/MountSpec.h"
#include "config/NetProtocol.h"
#include "mount/MountResult.h"
#include "mount/Reachability.h"
#include "platform/CredentialStore.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

/// Everything the mount engine does to the world: the mounts, the keyring, the servers, the
/// kernel's view of this user's connections, and the clock. `LiveMountBackend` is the real one;
/// tests script a world of their own behind the same calls.
///
/// Every call may block (each given a time-out for at most about that long) and may be made
/// from several threads at once: the engine asks the health of many shares and probes servers
/// on threads of their own. Nothing here logs: the engine does.
class MountBackend
{
public:
    virtual ~MountBackend() = default;

    // The mounts.

    /// Where the configured mount is mounted; none when it is not.
    virtual std::optional<QString> mountedPath(const MountSpec& spec) = 0;
    /// Whether `mountedPath` can be trusted now: while the mount table cannot be read, every
    /// share would look unmounted.
    virtual bool tableReadable() { return true; }
    /// Whether the mounted folder's server answers a question about it within the time-out.
    virtual bool isResponsive(const QString& path, double timeout) = 0;
    virtual MountResult mount(const MountSpec& spec, double timeout) = 0;
    /// Takes in a share another program mounted at `path` (a file manager's login); where it
    /// is reached now, none when it could not be taken in.
    virtual std::optional<QString> adopt(const MountSpec& spec, const QString& path)
    {
        (void)spec;
        return path;
    }
    /// The user's eject, and the first try for a stale mount.
    virtual bool unmountPolite(const QString& path) = 0;
    /// Polite first; only when that fails, forced.
    virtual bool unmountStale(const QString& path) = 0;
    /// Forced at once: a stale mount whose server cannot answer a polite unmount.
    virtual bool unmountForced(const QString& path) { return unmountStale(path); }
    /// Whether another process has a file or folder open in the mounted share (a copy, a
    /// listing): then forcing it off would end that work.
    virtual bool inUse(const QString& path)
    {
        (void)path;
        return false;
    }
    /// Removes the empty folder a mount of this volume name left behind, if any.
    virtual void removeEmptyLeftover(const QString& leaf) { (void)leaf; }
    virtual void rebuildShortcuts(const QList<MountSpec>& mounts) { (void)mounts; }

    // The keyring: whether a password is saved, never the password.

    virtual KeyringAnswer credential(const QString& host, NetProtocol proto) = 0;

    // The servers.

    /// Whether a TCP connection to `host`:`port` becomes ready within the time-out.
    virtual bool tcpProbe(const QString& host, quint16 port, double timeout) = 0;
    /// Whether what listens there speaks the mount's protocol on a new connection; none when
    /// nothing answered in time (a server that accepts connections and hangs). A backend that
    /// cannot ask says yes: then no server is ever taken for silent.
    virtual std::optional<bool> speaksProtocol(const QString& host, quint16 port, NetProtocol proto,
                                               double timeout)
    {
        (void)host, (void)port, (void)proto, (void)timeout;
        return true;
    }

    // This user's connections, as the kernel sees them, asked from the engine's own thread only.
    // A backend that cannot look says so, and the engine then never watches them.

    virtual bool watchesConnections() const { return false; }
    /// Sessions whose peer stopped acknowledging.
    virtual QList<Reachability::StalledSession> stalledSessions() { return {}; }
    /// Sessions to those ports that have waited for an answer for `after` or longer (a server
    /// that stopped answering while its machine still acknowledges); `rewalk` after a mount,
    /// whose session is new.
    virtual QList<Reachability::StalledSession>
    unansweredSessions(const QSet<quint16>& ports, std::chrono::milliseconds after, bool rewalk)
    {
        (void)ports, (void)after, (void)rewalk;
        return {};
    }
    /// A counter of retransmissions: while it stands still, `stalledSessions` is not asked.
    /// None: always asked.
    virtual std::optional<quint64> retransmissions() { return std::nullopt; }
    /// Whether any call into a mount waits for its answer now: while none does, the connections
    /// are not looked at. None: cannot tell, so they always are.
    virtual std::optional<bool> callsWaiting() { return std::nullopt; }
    /// The addresses `host` stands for (itself when it is one), for matching those sessions.
    virtual QList<QHostAddress> addressesOf(const QString& host)
    {
        (void)host;
        return {};
    }

    // The clock.

    virtual QDateTime now() { return QDateTime::currentDateTime(); }
};

/// The real world: GVfs through the platform's mounting service, the desktop keyring, real
/// sockets and the kernel's socket diagnostics.
class LiveMountBackend : public MountBackend
{
public:
    LiveMountBackend();
    ~LiveMountBackend() override;

    static std::shared_ptr<MountBackend> make() { return std::make_shared<LiveMountBackend>(); }

    std::optional<QString> mountedPath(const MountSpec& spec) override;
    bool tableReadable() override;
    bool isResponsive(const QString& path, double timeout) override;
    MountResult mount(const MountSpec& spec, double timeout) override;
    std::optional<QString> adopt(const MountSpec& spec, const QString& path) override;
    bool unmountPolite(const QString& path) override;
    bool unmountStale(const QString& path) override;
    bool unmountForced(const QString& path) override;
    bool inUse(const QString& path) override;
    void removeEmptyLeftover(const QString& leaf) override;
    void rebuildShortcuts(const QList<MountSpec>& mounts) override;
    KeyringAnswer credential(const QString& host, NetProtocol proto) override;
    bool tcpProbe(const QString& host, quint16 port, double timeout) override;
    std::optional<bool> speaksProtocol(const QString& host, quint16 port, NetProtocol proto,
                                       double timeout) override;
    bool watchesConnections() const override { return true; }
    QList<Reachability::StalledSession> stalledSessions() override;
    QList<Reachability::StalledSession>
    unansweredSessions(const QSet<quint16>& ports, std::chrono::milliseconds after, bool rewalk) override;
    std::optional<quint64> retransmissions() override;
    std::optional<bool> callsWaiting() override;
    QList<QHostAddress> addressesOf(const QString& host) override;

private:
    std::unique_ptr<Reachability::UnansweredWatch>
        m_watch; ///< the walk of the connections, kept between looks
    std::unique_ptr<Reachability::FuseWaiting> m_fuse; ///< the FUSE connections' counters, kept open
};
