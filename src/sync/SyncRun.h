#pragma once

#include "config/MountSpec.h"
#include "config/SyncJob.h"
#include "core/DovrelLog.h"
#include "sync/SyncModel.h"
#include "sync/SyncPlan.h"
#include "sync/SyncState.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

/// What sync runs act on besides their two folders; tests replace parts of it.
struct SyncWorld
{
    /// Where a share is mounted now; none when it is not.
    std::function<std::optional<QString>(const MountSpec&)> mountedPath;
    std::function<QDateTime()> now;
    /// The server's clock, read in a folder of the server's (a file written there for a moment):
    /// none when it cannot be read.
    std::function<std::optional<QDateTime>(const QString& remoteFolder)> serverTime;
    QString rsync;
    /// The longest one rsync pass may run.
    double passLimitSeconds = 0;
    /// How long a change of the metered state must hold before the log says so; while it keeps
    /// changing, the log says so at most once a minute (scheduling follows every change at once).
    int meteredLogHoldMs = 0;

    /// This computer: GVfs's mounts, the system clock, the system rsync.
    static SyncWorld real();
};

/// How a run was asked for.
struct SyncRequest
{
    bool dryRun = false;
    bool manual = true; ///< the user asked (not the timer)
    bool allowMassRemoval = false;
    bool folderMoved = false; ///< the user confirmed that the local folder is on another disk now
    bool metered = false;     ///< the network connection is metered now
};

/// One run of one job, in its phases: find both folders and check them, look at both sides,
/// carry deletions across, prune kept versions, copy, and record what both sides hold. Runs on
/// the sync queue; what it finds goes to the job's status and the log as it goes.
class SyncRun
{
public:
    /// How a run ended.
    enum class Ended {
        notStarted, ///< the share is not mounted, or another process runs the job
        refused,    ///< a check said no before anything started
        ran,        ///< it ran (maybe failing, or held before changing anything)
    };
    struct Outcome
    {
        Ended ended = Ended::notStarted;
        std::optional<QString> failure; ///< why it failed or was refused
    };

    using StatusChange = std::function<void(SyncJobStatus&)>;
    /// Where the run reports: its job's status, and the log.
    struct Report
    {
        std::function<void(StatusChange)> status;
        std::function<void(const QString&, LogKind)> log;
    };

    SyncRun(SyncJob job, SyncRequest request, const SyncWorld& world, Report report);
    Outcome execute();

    /// The file a run of this job holds locked, so that two processes (Dovrel and
    /// `dovrelctl sync run`, or two of the latter) never run the same job at once.
    static QString lockFile(const QString& jobID);

private:
    /// The share's mount point, or none (the status says so for a run the user asked for).
    std::optional<QString> mountPoint();
    /// Why the job must not run at all (its folders, its settings, its share); none when it may.
    std::optional<QString> refusal(const MountSpec& spec, QString& localFolder);
    void announce(const QString& mountPoint);
    /// Why nothing may change: the local folder on another disk, a conflicts folder that is not
    /// a folder, a side missing once the job has run before.
    std::optional<QString> checkSides();
    /// Scans both sides once, for every decision made before the passes.
    std::optional<QString> lookAtSides();
    std::optional<QString> propagateDeletions();
    void prune();
    /// Whether this computer's clock is confirmed by the server's, so that kept versions may be
    /// dated by it; says why not in the log.
    bool clockConfirmed();
    void copy();
    void finish();
    /// Records the files both sides hold after the passes.
    void recordSnapshot();
    void log(const QString& message, LogKind kind = LogKind::note) const;

    SyncJob m_job;
    SyncRequest m_request;
    const SyncWorld& m_world;
    Report m_report;

    bool m_noTimes = false;
    SyncRoots m_roots;
    std::optional<Snapshot> m_snapshot;
    bool m_ranBefore = false;
    std::optional<DiskIdentity> m_disk;
    std::optional<DiskIdentity> m_recordedDisk;
    QString m_tag;
    ScanResult m_local;
    ScanResult m_remote;
    bool m_localScanned = false;
    bool m_remoteScanned = false;
    std::optional<double> m_newestOnServer;
    SyncPlan::NameClashes m_clashes;
    bool m_clockOk = false;

    std::optional<QString> m_failure;
    bool m_heldForMassRemoval = false;
    bool m_heldForMovedFolder = false;
    qint64 m_files = 0;
    QStringList m_notCopied;
    std::optional<QString> m_passMessage; // of the first pass that could not copy everything
    bool m_onlySomeFailed = true;
};
