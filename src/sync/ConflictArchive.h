#pragma once

#include "sync/SyncPlan.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/// Every version a run keeps, in the `.DovrelConflicts` folder inside one of a job's two roots:
/// naming the run's folder of kept versions (its tag), moving a file aside without ever
/// replacing another kept version, marking what a run kept as this job's, and pruning.
///
/// A folder of kept versions is pruned only when it carries proof that this job made it (its
/// mark), its name is exactly one a run makes, enough of the job's runs and days passed since,
/// and the clock that dated it was confirmed by the server's. On a share a link shows as a
/// plain folder, so nothing here relies on telling links apart: a link planted as the conflicts
/// folder holds no mark, and what it leads to is never pruned.
class ConflictArchive
{
public:
    /// The archive inside `root` for the job `jobID`.
    ConflictArchive(QString root, QString jobID);

    /// `root/.DovrelConflicts`.
    QString folder() const;
    /// Why kept versions cannot go here: the conflicts folder is a link or a file (kept versions
    /// would go, and be pruned, wherever it leads). None when it is a folder or not there yet.
    std::optional<QString> unusable() const;

    /// A tag no earlier run used in either root: UTC to the second, "-2", "-3"… when taken.
    static QString freshTag(const SyncRoots& roots, const QDateTime& now);
    /// When the versions in a conflicts folder entry were kept, from its name; none for a name no
    /// run makes. Only the exact names runs make count ("20240101T000000Z", "-2" after it when that
    /// was taken, "deleted-" before it, and the older "20240101-000000").
    static std::optional<QDateTime> keptAt(const QString& entry);

    /// Moves `rel` (below the root) into the tag's folder of deleted files, under the same path;
    /// a name taken there gets " (2)", " (3)"… The folders the move left empty go too. False, with
    /// `error` set, when it could not be moved (false with no error: it is no longer there).
    bool moveAside(const QString& rel, const QString& tag, QString& error) const;
    /// Moves what an interrupted run left in rsync's partial folders below the root into the tag's
    /// folder, under the same path: rsync would open such a file again for writing without
    /// truncating it, which a share refuses. Moved, not removed. Returns how many.
    int moveStalePartialsAside(const QString& tag) const;
    /// Marks the folders the run with this tag kept versions in as this job's: after how many of
    /// its completed runs, when by this computer's clock, and whether the server's clock agreed.
    void mark(const QString& tag, int completedRuns, const QDateTime& now, bool clockConfirmed) const;

    /// What pruning looks at.
    struct PruneRule
    {
        QDateTime now;
        int keepDays = 30;
        int completedRuns = 0; ///< the job's completed runs so far
    };
    /// One folder of kept versions that pruning removed.
    struct Pruned
    {
        QDateTime kept;
        QString folder;
    };
    /// Removes this job's folders of kept versions that the rule lets go, oldest first.
    QList<Pruned> prune(const PruneRule& rule) const;

    /// Whether two clocks agree well enough to date kept versions by.
    static bool clocksAgree(const QDateTime& ours, const QDateTime& witness);

private:
    QString m_root;
    QString m_jobID;
};
