#pragma once

#include "config/MountSpec.h"
#include "config/SyncJob.h"
#include "core/DovrelLog.h"
#include "platform/SerialQueue.h"
#include "sync/SyncModel.h"
#include "sync/SyncState.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class DovrelLog;
class QTimer;

/// Runs the offline-sync jobs with the system rsync, one run at a time on its own serial queue:
/// on a timer when automatic sync is on, and on request. Two-way jobs carry deletions across
/// (moving, never removing, what they take away) and remember a snapshot between runs. While
/// the network connection is metered, automatic runs wait (unless the user turned that off);
/// runs the user asks for go ahead.
///
/// The public operations are called on the main thread and return at once; the model is
/// written on the main thread only.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    explicit SyncEngine(DovrelLog* log = nullptr, QObject* parent = nullptr);
    ~SyncEngine() override;

    SyncModel* model() const { return m_model; }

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
    void runNow(const QString& jobID, bool dryRun = false, bool allowMassRemoval = false, bool folderMoved = false);
    /// Clears "not connected yet" from the jobs whose mount is back (also done every minute).
    void refreshStatuses();
    /// Waits until the work queued so far has run; for tests and command-line use.
    void drain() const { m_queue.drain(); }

    /// Why a local folder must not be synced, or none (see `LocalFolder::check`).
    static std::optional<QString> unsafeLocalPathReason(const QString& path);
    /// Most files a run may remove from a side without being asked: more than this many and
    /// more than half of the side's files stops the run.
    static constexpr int massRemovalFloor = 20;
    /// The file a run of this job holds locked, so that two processes (Dovrel and
    /// `dovrelctl sync run`, or two of the latter) never run the same job at once.
    static QString runLockFile(const QString& jobID);

    // The world the engine acts on; tests replace them.
    std::function<std::optional<QString>(const MountSpec&)> mountedPath;
    std::function<QDateTime()> now;
    /// The server's clock, read in a folder of the server's (a file written there for a moment):
    /// none when it cannot be read.
    std::function<std::optional<QDateTime>(const QString& remoteFolder)> serverTime;
    QString rsync;
    double passLimitSeconds;
    /// How long a change of the metered state must hold before the log says so; while it keeps
    /// changing, the log says so at most once a minute (scheduling follows every change at once).
    int meteredLogHoldMs;
    /// Called on the engine's thread when a run it started by itself (automatic sync) ends;
    /// `failure` says why it failed, none when it worked.
    std::function<void(const QString& jobID, const QString& jobName, const std::optional<QString>& failure)>
        automaticRunEnded;

private:
    struct RunRequest
    {
        bool dryRun = false;
        bool manual = true;
        bool allowMassRemoval = false;
        bool folderMoved = false;
    };
    struct Roots
    {
        QString local;
        QString remote;
    };

    void runDueJobs();
    void meteredChanged(bool metered);
    /// Ends the "waiting for a connection that is not metered" of these jobs.
    void stopWaiting(const QSet<QString>& jobIDs);
    void clearErrorsOfReturnedMounts();
    void run(const SyncJob& job, const RunRequest& request);
    void setStatus(const QString& jobID, std::function<void(SyncJobStatus&)> change);
    /// Why the run must not start: a side missing once the job has run before, or more of a
    /// side's files to remove than a run may without being asked.
    std::optional<QString> checkBeforeChanging(const SyncJob& job, const Roots& roots, bool ranBefore,
                                               const RunRequest& request, bool& heldForMassRemoval) const;
    /// Carries deletions across since the last snapshot; the error when a side cannot be read.
    std::optional<QString> propagateDeletions(const SyncJob& job, const Roots& roots, const Snapshot& snapshot,
                                              const QString& tag, bool allowMassRemoval, bool& heldForMassRemoval,
                                              const QSet<QString>& untouchable);
    /// Records the files both sides hold after the run, so a file only one side ever had is
    /// never taken for a deletion on the other.
    void recordSnapshot(const SyncJob& job, const Roots& roots);
    bool moveToConflicts(const QString& root, const QString& rel, const QString& tag);
    /// Removes the kept versions older than the keep period from a root's conflicts folder.
    void pruneConflicts(const QString& root, const QString& jobID);
    /// Whether this computer's clock is confirmed by the server's, so that kept versions may be
    /// pruned by their age; says why not in the log.
    bool clockConfirmed(const SyncJob& job, const Roots& roots, bool writesRemote, std::optional<double> newestOnServer);
    static std::optional<QDateTime> probeServerTime(const QString& remoteFolder);
    /// A backup tag no earlier run used on either side: UTC to the second, "-2", "-3"… when taken.
    QString freshTag(const Roots& roots) const;
    void log(const QString& message, LogKind kind = LogKind::note) const;

    DovrelLog* m_log;
    QPointer<SyncModel> m_model;
    QTimer* m_timer = nullptr; // lives on the queue
    QTimer* m_meteredLogTimer = nullptr; // lives on the queue
    bool m_meteredLogged = false;        // the state the log last said
    QDateTime m_meteredLoggedAt;
    void logMeteredState();
    QHash<QString, QDateTime> m_lastAutoRun;
    bool m_metered = false;  // on the queue
    QSet<QString> m_waiting; // on the queue: jobs held back by a metered connection
    // Last, so it is destroyed first: queued runs end before the state they use.
    SerialQueue m_queue;
};
