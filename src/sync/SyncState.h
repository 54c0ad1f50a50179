#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/DiskIdentity.h"
#include "sync/FileList.h"

#include <optional>

/// The files of a synced tree, or what both sides held at a two-way job's last run.
using Snapshot = FileList;

/// A scan of a tree: the files, or why the tree (or a folder below it) could not be read. A
/// tree that could not be read completely is never mistaken for one that is empty.
struct ScanResult
{
    Snapshot files;
    std::optional<QString> error;
    /// Entries whose names are not valid UTF-8, their other bytes escaped ("caf\\xe9"): not
    /// recorded, since a name made of text would be another file's (one holding U+FFFD).
    QStringList notUtf8;

    bool ok() const { return !error; }
};

/// What a two-way job remembers between runs: one snapshot file per job under
/// `$XDG_DATA_HOME/Dovrel/sync-state`.
namespace SyncState {

/// Where replaced and deleted files are kept, inside each synced root; never synced, never
/// recorded.
inline const QString conflictsFolder = QStringLiteral(".DovrelConflicts");
/// Where rsync keeps a file it could not finish, inside the destination folder, so an
/// interrupted transfer never stands in place of a complete file; never synced, never recorded.
inline const QString partialFolder = QStringLiteral(".DovrelPartial");
/// The file in a folder of kept versions that says which job made it (only such are pruned).
inline const QString keptMark = QStringLiteral(".dovrel-kept");
/// The start of the name of a file Dovrel writes for a moment in the server's folder to read the
/// server's clock.
inline const QString clockProbe = QStringLiteral(".dovrel-clock");

/// The names no pass copies and no scan records, as rsync patterns: each matches a file or a
/// folder (and everything below it) of that name at any depth. One list for both, so a scan
/// never records what a pass left out.
const QStringList& excludedNames();
/// Whether an entry of this name is left out (the same rule rsync applies to the list above).
bool isExcluded(const QByteArray& name);
/// Whether `name` is one of Dovrel's own (the conflicts and partial folders, the kept mark).
bool isOwnName(const QString& name);

/// The regular files and symbolic links below `root`, on its own file system only: a folder
/// that is another mount is not looked into, and FIFOs, sockets and devices are not recorded
/// (rsync copies none of them).
ScanResult scan(const QString& root);

/// Where the job's snapshot is kept: a header line, then for each file its time and its path
/// ("1733990400.5\tPhotos/a.jpg\0"). A snapshot in the JSON form of earlier versions (an object
/// of paths to times, beside it as JOB.json) is read until the next run records one anew.
QString snapshotFile(const QString& jobID);
/// None when there is none or it cannot be used.
std::optional<Snapshot> load(const QString& jobID);
/// Why the job's snapshot is there but cannot be used (too large, not a regular file, damaged);
/// none when it can, or when there is none (a job's first run).
std::optional<QString> unusableSnapshot(const QString& jobID);
/// The job's snapshot read once for a run: the snapshot, or why the file that is there cannot be
/// used; neither when there is none (a job's first run).
struct Loaded
{
    std::optional<Snapshot> snapshot;
    std::optional<QString> unusable;
};
Loaded loadForRun(const QString& jobID);
/// Replaces the file in one step: a crash while writing leaves the previous snapshot. One in
/// the earlier JSON form goes once this one is written.
bool save(const QString& jobID, const Snapshot& snapshot);
/// Forgets the job: its snapshot and whether it ever ran.
void remove(const QString& jobID);
/// Whether a run of the job ever completed: once one has, a missing folder is never taken for
/// a first run's empty one.
bool hasRun(const QString& jobID);
/// Counts a completed run.
void markRun(const QString& jobID);
/// How many runs of the job completed (those before counting began count as one).
int completedRuns(const QString& jobID);
/// The file system the job's local folder was on at its last run that found files there; none
/// before such a run (or when the record cannot be read).
std::optional<DiskIdentity> recordedDisk(const QString& jobID);
void recordDisk(const QString& jobID, const DiskIdentity& disk);
/// The file that holds the record, whether or not it can be read.
QString diskRecordFile(const QString& jobID);

} // namespace SyncState
