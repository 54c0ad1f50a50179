#pragma once

#include "config/SyncJob.h"
#include "sync/Rsync.h"
#include "sync/SyncState.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

/// The two folders of one run: the local folder and the folder on the mounted share.
struct SyncRoots
{
    QString local;
    QString remote;
};

/// How a run copies, decided from the job and what both sides hold; pure.
namespace SyncPlan {

/// One rsync pass and the part of the run's progress bar it fills.
struct Pass
{
    RsyncPass rsync;
    double base = 0;
    double span = 1;
};

/// What a run needs to know to plan its passes.
struct Input
{
    SyncDirection direction = SyncDirection::download;
    bool mirrorDeletes = false;
    bool dryRun = false;
    /// The share keeps no modification times (WebDAV).
    bool remoteWithoutTimes = false;
    /// Where the passes keep what they replace or delete; empty for a dry run.
    QString tag;
    /// Names no pass writes through (see `nameClashes`).
    QStringList excludedPaths;
};

/// The passes in the order they run: a download or an upload is one; a two-way job sends this
/// computer's newer files first, then the server's (each replacing only older files).
QList<Pass> passes(const Input& input, const SyncRoots& roots);

/// Names a share cannot tell apart, and what the first pair is in words.
struct NameClashes
{
    QStringList names; ///< every spelling of every pair of case twins, sorted
    QString message;   ///< what the first pair is, in words; empty when there is none
};

/// The paths, on either side, that differ from another only in case. A share ignores case (a
/// rename onto one replaces the other there), so a pass never writes through such a name and no
/// deletion is carried for it: the user renames one. A name that is the same on both sides is
/// one file, not a pair; a name of the user's that differs only in case from one of Dovrel's own
/// is one too.
NameClashes nameClashes(const Snapshot& local, const Snapshot& remote);

} // namespace SyncPlan
