#pragma once

#include "config/Config.h"
#include "config/MountSpec.h"
#include "core/DovrelLog.h"
#include "mount/EngineModel.h"
#include "mount/EngineStatus.h"
#include "mount/MountResult.h"
#include "mount/Reachability.h"
#include "platform/CredentialStore.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DovrelLog;
class QTimer;

/// What the engine does to the world. The defaults are the real primitives; tests replace
/// them to drive the state machine, and the clock to move time.
struct MountPrimitives
{
    std::function<std::optional<QString>(const MountSpec&)> mountedPath;
    /// Whether `mountedPath` can be trusted now; unset means always.
    std::function<bool()> tableReadable;
    std::function<bool(const QString& path, double timeout)> isResponsive;
    std::function<bool(const QString& path)> unmountStale;
    std::function<bool(const QString& path)> unmountPolite;
    /// Forced at once (a stale mount whose server cannot be reached); unset: `unmountStale`.
    std::function<bool(const QString& path)> unmountForced;
    std::function<void(const QString& leaf)> removeEmptyLeftover;
    std::function<MountResult(const MountSpec&, double timeout)> mount;
    /// Takes in a share another program mounted at the path; where it is reached now. Unset:
    /// never asked.
    std::function<std::optional<QString>(const MountSpec&, const QString& path)> adopt;
    std::function<bool(const QString& host, quint16 port, double timeout)> tcpProbe;
    /// Whether what listens there speaks the mount's protocol (asked after a failed mount, to
    /// tell a wrong port from a refused login); none when nothing answered in time (a server that
    /// accepts connections and hangs); unset: not asked.
    std::function<std::optional<bool>(const QString& host, quint16 port, NetProtocol proto, double timeout)>
        speaksProtocol;
    std::function<KeyringAnswer(const QString& host, NetProtocol proto)> credential;
    std::function<void(const QList<MountSpec>&)> rebuildShortcuts;
    /// This user's TCP sessions whose peer stopped acknowledging; unset: never watched.
    std::function<QList<Reachability::StalledSession>()> stalledSessions;
    /// This user's TCP sessions to those ports that have waited for an answer for a couple of
    /// seconds (a server that stopped answering while its machine still acknowledges); `rewalk`
    /// after a mount, whose session is new. Unset: never watched.
    std::function<QList<Reachability::StalledSession>(const QSet<quint16>& ports, bool rewalk)> unansweredSessions;
    /// A counter of retransmissions: while it stands still, `stalledSessions` is not asked.
    /// Unset or none: always asked.
    std::function<std::optional<quint64>()> retransmissions;
    /// The addresses `host` stands for (itself when it is one), for matching those sessions.
    std::function<QList<QHostAddress>(const QString& host)> addressesOf;
    std::function<QDateTime()> now;

    static MountPrimitives real();
};

/// Keeps every configured mount mounted while its server can be reached, without ever
/// asking for a password.
///
/// Every cycle and every state change runs on the engine's own serial queue, so cycles never
/// overlap and the engine's maps need no lock; the blocking primitives run there too, each
/// bounded by its time-out (a cycle's health questions on threads of their own, all at once).
/// The model is written only on the main thread. The public operations may be called from the
/// main thread and return at once (`addMount` does its settings work on the caller's thread).
class MountEngine : public QObject
{
    Q_OBJECT

public:
    explicit MountEngine(MountPrimitives primitives = MountPrimitives::real(), DovrelLog* log = nullptr,
                         QObject* parent = nullptr);
    ~MountEngine() override;

    EngineModel* model() const { return m_model; }

    void start();
    void scheduleTimer();
    void kick(double afterSeconds = 0);
    /// Mounts one mount now, or every mount when no id is given, overriding any back-off.
    void mountNow(const std::optional<QString>& specID = std::nullopt);
    /// The user's eject: polite only, then a back-off so the share is not mounted straight back.
    void unmountNow(const QString& specID);
    /// Adds the mount to the stored list; why it could not be saved, else none. A mount there
    /// already stays as it is, except that one added as a guest becomes a guest mount.
    Config::ChangeError addMount(const MountSpec& spec);
    /// Marks a configured mount as a guest mount or not, and tries it again now.
    Config::ChangeError setGuest(const QString& id, bool guest);
    void removeMount(const QString& id);

    /// Waits until the work queued so far has run. For tests and orderly shutdown.
    void drain() const { m_queue.drain(); }

    /// How often a server that went away is asked whether it answers again: every second at
    /// first, every 15 s once it has been away for three minutes.
    static std::chrono::milliseconds returnProbeInterval(std::chrono::seconds awayFor);

private:
    using SteadyClock = std::chrono::steady_clock;
    enum class EnsureOutcome { mounted, unreachable, noCredential, working, ejected };
    struct Failure
    {
        int count = 0;
        QDateTime last;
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
        Failure failures;                    ///< refusals counted toward the back-off
        std::optional<QDateTime> staleStrike; ///< a missed check not yet confirmed
        bool ejected = false;                ///< ejected by the user, resting until its back-off ends
        std::optional<EnsureOutcome> outcome; ///< the latest, for the headline
        std::optional<ShareStatus> pendingStatus; ///< for the model, at the next refresh
        QString loggedState;                 ///< the last state logged, so each is logged once
        std::optional<SteadyClock::time_point> stallChecked; ///< answered despite a stalled session
        bool confirmSoon = false;            ///< a first miss whose confirmation follows at once
        bool confirming = false;             ///< its confirmation is running now
        bool stuck = false; ///< this cycle: its session stays stuck while its server answers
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
        std::optional<AwayServer> away; ///< its shares wait for it to answer again
        bool silent = false;            ///< accepted a connection, then said nothing
        bool stillSilent = false;       ///< this cycle: found silent again
        std::optional<bool> deadPath;   ///< this cycle: whether its path was found dead
        std::optional<bool> freshAnswer; ///< this cycle: whether a new connection got an answer
        std::optional<bool> acceptsConnections; ///< this cycle: whether its port took a connection
    };
    struct ProbeSink;

    void watchSystemEvents();
    void watchSettings();
    void watchKeyring();
    void keyringChanged();
    void startWatches();
    void tick(const std::optional<QStringList>& only, bool manual);
    /// Whether each mounted share among `mounts` answers, all asked at once.
    QHash<QString, bool> askHealth(const QList<MountSpec>& mounts);
    EnsureOutcome ensure(const MountSpec& spec, const QHash<QString, bool>& health);
    EnsureOutcome ensureNotMounted(const MountSpec& spec);
    EnsureOutcome unreachable(const MountSpec& spec);
    /// Its server accepts connections and says nothing: forced off, waiting for it to answer.
    EnsureOutcome notAnswering(const MountSpec& spec);
    /// A stale mount that could not be unmounted: tried again in a moment.
    EnsureOutcome unmountAgainSoon(const QString& id, const QString& path);
    EngineStatus overallStatus() const;
    /// A check of a share whose session stalls, and the confirmation right after a first miss.
    void checkStalledSessions();
    /// A check of the shares whose server leaves a request unanswered.
    void checkUnansweredSessions();
    /// Whether a new connection to the share's server gets a protocol answer within the fresh
    /// probe's time-out; true where that cannot be asked.
    bool freshConnectionAnswers(const MountSpec& spec);
    bool hasStalledSession(const MountSpec& spec, const QList<Reachability::StalledSession>& sessions);
    /// Looks up the addresses `host` stands for now and keeps them (a failed look-up keeps
    /// those found before).
    void rememberAddresses(const QString& host);
    bool serverPathIsDead(const MountSpec& spec);
    bool unmountStaleMount(const MountSpec& spec, const QString& path, bool deadPath, bool stuck);
    void markAway(const MountSpec& spec, bool sawNoAnswer);
    void probeAwayServers();
    bool anyServerAway() const;
    /// Every server that went away is probed at once, and every second again.
    void probeAwayAtOnce();
    void awayServerAnswered(const QString& key, bool answered);
    void publish(EngineStatus status);
    void refreshModel();
    void guestChanged(const MountSpec& spec, bool guest);
    void noteSpec(const QString& id, const QString& state, const QString& message, LogKind kind);
    void recordFailure(const QString& id);
    void log(const QString& message, LogKind kind = LogKind::note) const;

    MountPrimitives m_primitives;
    DovrelLog* m_log;
    QPointer<EngineModel> m_model;
    QTimer* m_timer = nullptr; // lives on the queue
    bool m_pendingKick = false;
    bool m_keyringLookPending = false;
    SteadyClock::time_point m_lastKeyringLook; ///< the last look after a change of the keyring
    bool m_rewalkSessions = true; ///< a share was mounted: its session is new
    bool m_tableUnreadable = false; // logged once until the table can be read again
    QHash<QString, ShareState> m_shares;   ///< by mount id
    QHash<QString, ServerState> m_servers; ///< by "host:port"
    QHash<QString, QList<QHostAddress>> m_addresses; ///< by host, as found when its share was mounted
    QTimer* m_stallTimer = nullptr;           // lives on the queue
    std::optional<quint64> m_retransmissions; ///< the counter at the last look
    QTimer* m_returnTimer = nullptr;          // lives on the queue
    std::shared_ptr<ProbeSink> m_sink;
    // Last, so it is destroyed first: queued work and timers end before the state they use.
    SerialQueue m_queue;
};
