#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

/// The run status of one job; a new one has never run.
struct SyncJobStatus
{
    bool running = false;
    QDateTime lastRun;                  ///< end of the last run that reached rsync; invalid: none
    std::optional<QString> lastSummary; ///< "N file(s) transferred", "Preview: " in front for a dry run
    std::optional<QString> lastError;   ///< why the last run failed or was refused
    std::optional<QString> progress;    ///< the running job's progress in words ("39 % · 218 MB/s · …")
    std::optional<double> fraction;     ///< overall progress of the running job, 0..1
    /// The last run stopped before changing anything because it would have removed most of a
    /// side's files; running it again with mass removal allowed goes ahead.
    bool heldForMassRemoval = false;
    /// The last run stopped before changing anything because the local folder is no longer on
    /// the disk it was on (unplugged, or not mounted); running it again confirming that the
    /// folder moved goes ahead and remembers where it is now.
    bool heldForMovedFolder = false;
    /// An automatic run is due but waits because the network connection is metered; it starts
    /// at the first check after the connection stops being metered.
    bool waitingForUnmetered = false;
    /// The last run that reached rsync ran on a metered connection (the user started it, or
    /// pausing on metered connections is off).
    bool ranOnMetered = false;

    friend bool operator==(const SyncJobStatus&, const SyncJobStatus&) = default;
};

/// The sync engine's published state: one status per job id. Written on the main thread only;
/// a change is announced only when a status really changed.
class SyncModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    const QHash<QString, SyncJobStatus>& statuses() const { return m_statuses; }
    SyncJobStatus status(const QString& jobID) const { return m_statuses.value(jobID); }
    void setStatus(const QString& jobID, const SyncJobStatus& status);

Q_SIGNALS:
    void statusesChanged();

private:
    QHash<QString, SyncJobStatus> m_statuses;
};
