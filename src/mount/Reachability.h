#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

/// Whether a server can be reached. Both calls block their caller.
namespace Reachability {

/// Whether name resolution finds at least one address for `host`.
bool resolves(const QString& host);

/// Whether a TCP connection to `host`:`port` becomes ready within `timeout` seconds. Returns
/// as soon as it is ready. A refused connection is retried like a waiting one, so it counts as
/// unreachable only when the time-out runs out; port 0 is false at once.
bool tcpProbe(const QString& host, quint16 port, double timeout);

/// What answers an SMB2 NEGOTIATE at `host`:`port` within `timeout` seconds: an SMB server
/// (the reply's protocol mark, SMB2 or SMB1 alike), something else (another reply, or the
/// connection closed or reset), or nothing (no connection, or one that stays silent: a server
/// that hangs).
enum class SmbAnswer { smb, other, none };
SmbAnswer smbAnswer(const QString& host, quint16 port, double timeout);

/// What answers an HTTP OPTIONS request on a new connection to `host`:`port` within `timeout`
/// seconds: an HTTP server, something else (another reply, a TLS server's alert, the
/// connection closed or reset: alive, whatever it speaks), or nothing (a server that hangs).
enum class HttpAnswer { http, other, none };
HttpAnswer httpAnswer(const QString& host, quint16 port, double timeout);

/// Whether an SMB server answers at `host`:`port` within `timeout` seconds.
bool smbAnswers(const QString& host, quint16 port, double timeout);

/// The addresses `host` stands for: itself when it is an address, else what name resolution
/// finds within `timeout` seconds (none when it finds nothing in time).
QList<QHostAddress> addressesOf(const QString& host, double timeout);

/// A TCP session of this user whose data the far end has stopped acknowledging.
struct StalledSession
{
    QHostAddress address; ///< the far end
    quint16 port = 0;     ///< the far end's port

    friend bool operator==(const StalledSession&, const StalledSession&) = default;
};

/// This user's TCP sessions that have sent data the peer has not acknowledged through at
/// least two retransmission time-outs in a row, or a connection attempt unanswered past its
/// first: a path that went silent (a server that left the network, a dropped VPN). One question to the kernel's socket diagnostics; it sends
/// nothing on the network. Empty where the diagnostics cannot be asked.
QList<StalledSession> stalledSessions();

/// This user's TCP sessions to some ports that wait for an answer: they sent data, and nothing
/// came back since, for at least a while. That is how a server that stopped answering while its
/// machine still acknowledges shows (no retransmission ever happens). Cheap to ask every second:
/// every connection is walked (about a millisecond on a busy machine) only when connections were
/// opened or closed since (the namespace's socket counts say so) or once a minute, to find the
/// sessions to those ports; otherwise those few sessions are looked up one by one.
class UnansweredWatch
{
public:
    UnansweredWatch();
    ~UnansweredWatch();
    UnansweredWatch(const UnansweredWatch&) = delete;
    UnansweredWatch& operator=(const UnansweredWatch&) = delete;

    /// The far ends of the sessions to `ports` that have waited for an answer for `after` or longer.
    QList<StalledSession> look(const QSet<quint16>& ports, std::chrono::milliseconds after);
    /// The next look walks every connection again: a session was opened (a share was mounted).
    void refresh() { m_walked.reset(); }

private:
    struct Session;
    static constexpr auto kRewalk = std::chrono::minutes(1);

    QSet<quint16> m_ports;
    QByteArray m_counts; ///< the namespace's TCP socket counts at the last look
    std::optional<std::chrono::steady_clock::time_point> m_walked;
    std::vector<Session> m_sessions;
};

/// Whether a request to a FUSE file system (GVfs's mounts are one) waits for its answer now,
/// from the FUSE control file system's count of each connection's waiting requests. While none
/// waits, no call through a mount can be hung, so neither watch on the connections need look.
/// Cheap to ask every second: one read of a small file per FUSE connection, the connections
/// listed again every few seconds. None where the control file system is not mounted (systemd mounts
/// it on desktops; a container may not have it).
class FuseWaiting
{
public:
    /// `mountPoint`: where GVfs's FUSE bridge is mounted; only its connection's requests count.
    /// Empty, or where it is not mounted: every FUSE connection's do.
    explicit FuseWaiting(QString mountPoint = {}) : m_mountPoint(std::move(mountPoint)) {}

    std::optional<bool> any();

    static constexpr const char* kRoot = "/sys/fs/fuse/connections";

private:
    static constexpr auto kRelist = std::chrono::seconds(10);

    bool list();

    QString m_mountPoint;
    std::vector<std::string> m_counters; ///< the "waiting" file of each connection that counts
    std::optional<std::chrono::steady_clock::time_point> m_listed;
};

/// How many TCP segments this machine has retransmitted so far (its network namespace's
/// counter); none where it cannot be read. Reading it is cheap, and while it stands still no
/// session can be stalling, so `stalledSessions`, which walks every connection, need not be asked.
std::optional<quint64> retransmittedSegments();

} // namespace Reachability
