#pragma once

#include "config/MountSpec.h"
#include "config/SyncJob.h"
#include "platform/SerialQueue.h"
#include "sync/SyncModel.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class DovrelLog;
class QTimer;

/// Runs the offline-sync jobs with the system rsync, one run at a time on its own serial queue:
/// on a timer when automatic sync is on, and on request. Two-way jobs carry deletions across
/// (moving, never removing, what they take away) and remember a snapshot between runs.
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

    void start();
    void scheduleTimer();
    /// Every enabled job, now.
    void runAll();
    /// One job, enabled or not; a dry run copies and deletes nothing.
    void runNow(const QString& jobID, bool dryRun = false);
    /// Waits until the work queued so far has run; for tests and command-line use.
    void drain() const { m_queue.drain(); }

    /// Why a local folder must not be synced, or none. Checked on the path with "~" expanded,
    /// "." and ".." resolved and symbolic links followed: the home folder itself, "/", the
    /// shortcuts folder and anything inside a mount (the volumes root, GVfs's folder, any
    /// network or FUSE mount) are refused.
    static std::optional<QString> unsafeLocalPathReason(const QString& path);
    /// The path with "~" expanded and "." and ".." resolved, without a trailing slash.
    static QString standardized(const QString& path);
    /// The file a run of this job holds locked, so that two processes (Dovrel and
    /// `dovrelctl sync run`, or two of the latter) never run the same job at once.
    static QString runLockFile(const QString& jobID);

    // The world the engine acts on; tests replace them.
    std::function<std::optional<QString>(const MountSpec&)> mountedPath;
    std::function<QDateTime()> now;
    QString rsync;
    double passLimitSeconds;
    /// Called on the engine's thread when a run it started by itself (automatic sync) ends;
    /// `failure` says why it failed, none when it worked.
    std::function<void(const QString& jobID, const QString& jobName, const std::optional<QString>& failure)>
        automaticRunEnded;

private:
    void runDueJobs();
    void run(const SyncJob& job, bool dryRun, bool manual);
    void setStatus(const QString& jobID, std::function<void(SyncJobStatus&)> change);
    /// Carries deletions across since the last snapshot; the error when a side cannot be read.
    std::optional<QString> propagateDeletions(const QString& jobName, const QString& jobID,
                                              const QString& localRoot, const QString& remoteRoot,
                                              const QString& tag);
    bool moveToConflicts(const QString& root, const QString& rel, const QString& tag);
    void log(const QString& message) const;

    DovrelLog* m_log;
    QPointer<SyncModel> m_model;
    QTimer* m_timer = nullptr; // lives on the queue
    QHash<QString, QDateTime> m_lastAutoRun;
    // Last, so it is destroyed first: queued runs end before the state they use.
    SerialQueue m_queue;
};
