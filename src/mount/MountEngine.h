#pragma once

#include "config/Config.h"
#include "config/MountSpec.h"
#include "core/DovrelLog.h"
#include "mount/EngineModel.h"
#include "mount/EngineState.h"
#include "mount/EngineStatus.h"
#include "mount/MountBackend.h"
#include "platform/SerialQueue.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class DovrelLog;
class HealthCheck;
class QTimer;
class ReturnWatch;
class ShareRecovery;

/// Keeps every configured mount mounted while its server can be reached, without ever
/// asking for a password.
///
/// The engine schedules; its parts do the work: `HealthCheck` asks the mounted shares and
/// watches the connections between heartbeats, `ShareRecovery` looks after one share in a
/// check, and `ReturnWatch` probes the servers that went away. All of them reach the world
/// through one `MountBackend`, and share what is known in `EngineState::Known`.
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
    explicit MountEngine(std::shared_ptr<MountBackend> backend = LiveMountBackend::make(), DovrelLog* log = nullptr,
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

private:
    using Outcome = EngineState::Outcome;

    void watchSystemEvents();
    void watchSettings();
    void watchKeyring();
    void keyringChanged();
    void startWatches();
    /// Between heartbeats: the shares whose connection stalls or whose server leaves a request
    /// unanswered are checked at once.
    void watchSessions();
    void probeAwayAtOnce();
    void tick(const std::optional<QStringList>& only, bool manual);
    EngineStatus overallStatus() const;
    void publish(EngineStatus status);
    void refreshModel();
    void guestChanged(const MountSpec& spec, bool guest);
    void log(const QString& message, LogKind kind = LogKind::note) const;

    std::shared_ptr<MountBackend> m_backend;
    DovrelLog* m_log;
    QPointer<EngineModel> m_model;
    EngineState::Known m_known;
    std::shared_ptr<EngineState::ProbeThreads> m_probes;
    std::unique_ptr<HealthCheck> m_health;
    std::unique_ptr<ReturnWatch> m_returns;
    std::unique_ptr<ShareRecovery> m_recovery;
    QTimer* m_timer = nullptr; // lives on the queue
    QTimer* m_sessionTimer = nullptr; // lives on the queue
    bool m_pendingKick = false;
    bool m_keyringLookPending = false;
    EngineState::SteadyClock::time_point m_lastKeyringLook; ///< the last look after a change of the keyring
    bool m_tableUnreadable = false; // logged once until the table can be read again
    // Last, so it is destroyed first: queued work and timers end before the state they use.
    SerialQueue m_queue;
};
