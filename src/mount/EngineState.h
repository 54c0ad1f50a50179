#pragma once

#include "config/MountSpec.h"
#include "core/DovrelLog.h"
#include "mount/EngineStatus.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What the mount engine knows between checks, shared by its parts. All of it lives on the
// engine's serial queue and is touched only there.

namespace EngineTiming {

// A server that stops answering while its machine still acknowledges retransmits nothing. What
// shows it is a request left unanswered: looked for every second, it counts after 2 s. Then
// its shares are checked at once (the health time-out, 6 s by default), and a share that
// misses it is confirmed by a protocol probe of a new connection to its server (3 s) instead of
// a second health check: no answer, and it is forced off at once. The sum, with a second of
// sampling: 2 + 1 + 6 + 3 = 12 s, within the promise of 15 s (two health time-outs and 3 s)
// for the longest a call through ~/NAS can block. Every first miss is confirmed that way, the
// heartbeat's own too: a server that froze just as a check began is off 6 + 3 s after it.
// A server that answers the new connection is busy, not gone: it is never forced off for
// that, and the usual two misses follow.
constexpr auto unansweredAfter = std::chrono::seconds(2);
constexpr double freshConnectionTimeout = 3.0;
// A stale mount that could not be unmounted is tried again this many seconds later.
constexpr double staleRetryDelay = 2.0;
// Each probe of a server that went away waits at most a second (a fresh probe goes out every time).
constexpr double returnProbeTimeout = 1.0;

} // namespace EngineTiming

namespace EngineState {

using SteadyClock = std::chrono::steady_clock;

/// What came of looking after one share in a check.
enum class Outcome { mounted, unreachable, noCredential, working, ejected };

struct Failure
{
    int count = 0;
    QDateTime last;
    bool refusedLogin = false; ///< the last one was the server refusing the saved password
};

/// A server whose shares wait for it: its port is probed until it answers again.
struct AwayServer
{
    QString host;
    quint16 port = 0;
    SteadyClock::time_point since;
    SteadyClock::time_point nextProbe;
    bool sawNoAnswer = false; ///< a probe failed: the next answer is a return
    bool probing = false;
    /// It accepts connections but its protocol says nothing: the return probe asks the protocol.
    NetProtocol proto = NetProtocol::smb;
    bool fullProbe = false; ///< the next probe waits the whole probe time-out, not a second
};

/// What the engine knows of one configured share between checks.
struct ShareState
{
    Failure failures;                         ///< refusals counted toward the back-off
    std::optional<QDateTime> staleStrike;     ///< a missed check not yet confirmed
    bool ejected = false;                     ///< ejected by the user, resting until its back-off ends
    std::optional<Outcome> outcome;           ///< the latest, for the headline
    std::optional<ShareStatus> pendingStatus; ///< for the model, at the next refresh
    QString loggedState;                      ///< the last state logged, so each is logged once
    std::optional<SteadyClock::time_point> stallChecked; ///< answered despite a stalled session
    bool confirmSoon = false;                            ///< a first miss whose confirmation follows at once
    bool confirming = false;                             ///< its confirmation is running now
    bool stuck = false;       ///< this cycle: its session stays stuck while its server answers
    bool askedByUser = false; ///< this cycle: the user pressed Mount for it
    bool unanswered = false;  ///< this cycle: a request of its server's session waits unanswered
    std::optional<SteadyClock::time_point> unansweredChecked; ///< checked for that, and it answered

    /// It answered or was mounted: every trouble before is over.
    void answered()
    {
        failures = {};
        staleStrike.reset();
        ejected = false;
    }
};

/// What the engine knows of one server ("host:port") its shares use.
struct ServerState
{
    std::optional<AwayServer> away;         ///< its shares wait for it to answer again
    bool silent = false;                    ///< accepted a connection, then said nothing
    bool stillSilent = false;               ///< this cycle: found silent again
    std::optional<bool> deadPath;           ///< this cycle: whether its path was found dead
    std::optional<bool> freshAnswer;        ///< this cycle: whether a new connection got an answer
    std::optional<bool> acceptsConnections; ///< this cycle: whether its port took a connection

    /// A new cycle: what was found of it in the last one is asked again.
    void newCycle()
    {
        stillSilent = false;
        deadPath.reset();
        freshAnswer.reset();
        acceptsConnections.reset();
    }
};

inline QString serverKey(const QString& host, quint16 port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

inline QString serverKey(const MountSpec& spec)
{
    return serverKey(spec.effectiveHost(), spec.effectivePort());
}

/// Everything known, and the engine's log.
struct Known
{
    QHash<QString, ShareState> shares;             ///< by mount id
    QHash<QString, ServerState> servers;           ///< by "host:port"
    QHash<QString, QList<QHostAddress>> addresses; ///< by host, as found when its share was mounted
    bool rewalkSessions = true;                    ///< a share was mounted: its session is new
    std::function<void(const QString& message, LogKind kind)> log;

    ServerState& server(const MountSpec& spec) { return servers[serverKey(spec)]; }

    /// Logs `message` only when the share's state is not `state` already, so each is logged once.
    void note(const QString& id, const QString& state, const QString& message, LogKind kind)
    {
        QString& logged = shares[id].loggedState;
        if (logged != state) {
            logged = state;
            log(message, kind);
        }
    }
};

/// Runs probes on threads of their own and hands their answers back to the engine's queue while
/// the engine lives, nowhere after. Its owner waits for the probes still running before the
/// backend they use may go.
class ProbeThreads
{
public:
    explicit ProbeThreads(const SerialQueue* queue) : m_queue(queue) {}

    /// Runs `work` on the engine's queue, unless the engine has gone.
    void post(std::function<void()> work)
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue) {
            m_queue->post(std::move(work));
        }
    }

    /// Runs `work` on a thread of its own, counted as running until it ends.
    static void detach(const std::shared_ptr<ProbeThreads>& self, std::function<void()> work);

    /// The engine is going: answers are dropped from now on, and the probes still running (each
    /// ends within its time-out) are waited for up to `limit`.
    void close(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    const SerialQueue* m_queue = nullptr;
    int m_running = 0; ///< probes under way
};

} // namespace EngineState
