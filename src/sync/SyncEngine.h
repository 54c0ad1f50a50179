#pragma once

#include "config/SyncJob.h"
#include "core/DovrelLog.h"
#include "platform/SerialQueue.h"
#include "sync/DeletionPlan.h"
#include "sync/SyncModel.h"
#include "sync/SyncRun.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class SyncScheduler;

/// Runs the offline-sync jobs with the system rsync, one run at a time on its own serial queue:
/// on a timer when automatic sync is on (`SyncScheduler`), and on request; each run is a
/// `SyncRun`. Two-way jobs carry deletions across (moving, never removing, what they take away)
/// and remember a snapshot between runs. While the network connection is metered, automatic
/// runs wait (unless the user turned that off); runs the user asks for go ahead.
///
/// The public operations are called on the main thread and return at once; the model is
/// written on the main thread only.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    explicit SyncEngine(DovrelLog* log = nullptr, SyncWorld world = SyncWorld::real(),
                        QObject* parent = nullptr);
    ~SyncEngine() override;

    SyncModel* model() const { return m_model; }
    /// What runs act on; change it only while no run is queued.
    SyncWorld& world() { return m_world; }

    /// The timer, and following whether the connection is metered.
    void start();
    void scheduleTimer();
    /// Follows the system's word on a metered connection (`SystemEvents::watchMetered`); without
    /// system events installed, or without a system bus, the connection is never metered.
    void followMeteredConnection();
    /// Starts the enabled jobs whose interval has passed, as each timer event does.
    void checkDueJobs();
    /// Every enabled job, now.
    void runAll();
    /// One job, enabled or not; a dry run copies and deletes nothing. A run that would remove
    /// most of a side's files stops unchanged unless `allowMassRemoval`.
    /// `folderMoved` confirms that the local folder really is on another disk now.
    void runNow(const QString& jobID, bool dryRun = false, bool allowMassRemoval = false,
                bool folderMoved = false);
    /// Clears "not connected yet" from the jobs whose mount is back (also done every minute).
    void refreshStatuses();
    /// Waits until the work queued so far has run; for tests and command-line use.
    void drain() const { m_queue.drain(); }

    /// Why a local folder must not be synced, or none (see `LocalFolder::check`).
    static std::optional<QString> unsafeLocalPathReason(const QString& path);
    static constexpr int massRemovalFloor = DeletionPlan::massRemovalFloor;
    static QString runLockFile(const QString& jobID) { return SyncRun::lockFile(jobID); }

    /// Called on the engine's thread when a run it started by itself (automatic sync) ends;
    /// `failure` says why it failed, none when it worked.
    std::function<void(const QString& jobID, const QString& jobName, const std::optional<QString>& failure)>
        automaticRunEnded;

private:
    void run(const SyncJob& job, SyncRequest request);
    void clearErrorsOfReturnedMounts();
    void setStatus(const QString& jobID, std::function<void(SyncJobStatus&)> change);
    void log(const QString& message, LogKind kind = LogKind::note) const;

    DovrelLog* m_log;
    SyncWorld m_world;
    QPointer<SyncModel> m_model;
    // On the queue; its timers live there too, and go with the queue, before it does.
    std::unique_ptr<SyncScheduler> m_scheduler;
    // Last, so it is destroyed first: queued runs end before the state they use.
    SerialQueue m_queue;
};
