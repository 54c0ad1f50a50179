#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// What kind of folder a pass writes into; it decides how rsync treats modes and times there.
enum class Receiver {
    local,        ///< a local folder: normal modes under the umask
    networkMount, ///< an SMB or AFP mount through GVfs: refuses chmod, keeps modification times
    noTimes,      ///< a WebDAV mount through GVfs: refuses chmod and cannot set modification times
};

/// One rsync invocation.
struct RsyncPass
{
    QString source;
    QString destination;
    bool sourceIsDir = true;
    bool mirrorDeletes = false;
    bool updateOnly = false;
    std::optional<QString> backupTag; ///< files the pass replaces or deletes go to .DovrelConflicts/TAG
    bool dryRun = false;
    Receiver receiver = Receiver::local;
    QStringList excludedPaths; ///< paths below the source this pass leaves out, taken literally
    /// Files on their way are written in the partial folder at the top of the destination,
    /// which is there, rather than beside their final names.
    bool scratchAtTop = false;
};

struct RsyncResult
{
    bool ok = false;
    std::optional<qint64> files; ///< files transferred, when rsync's statistics said
    QString bytes;               ///< total transferred size as rsync wrote it
    QString message;             ///< why it failed
    /// rsync copied what it could but not everything (its exit status 23): the run may go on.
    bool someNotCopied = false;
    QStringList notCopied; ///< the names rsync said it could not copy, below the pass's folders
};

/// The system rsync: its command line, its output, and one run of it.
namespace Rsync {

inline const QString program = QStringLiteral("/usr/bin/rsync");
/// The longest one pass may run.
constexpr double maxSeconds = 10800;

QStringList arguments(const RsyncPass& pass);
/// An exclude pattern that matches exactly this path below the transfer's root and nothing
/// else: anchored, with rsync's wildcard characters escaped.
QString literalPattern(const QString& relativePath);

/// Overall progress: the last whole-run percentage of --info=progress2 in the text, else the
/// last "to-check=N/T" or "to-chk=N/T" counter.
std::optional<double> parseFraction(const QString& text);

/// A --info=progress2 line in words, as a row under a progress bar shows it: "39 % · 218 MB/s
/// · about 1 min left". The share is `overall` (the whole run's, 0..1) when given, else the
/// line's own; the time left is rsync's estimate, left out once a pass is done (rsync then
/// gives the time taken). Empty for any other line (a file name, a message).
QString progressInWords(const QString& line, std::optional<double> overall);

struct Stats
{
    std::optional<qint64> files;
    QString bytes;
};
Stats parseStats(const QString& output);

/// The files rsync's error output says it could not copy, relative to `source` or
/// `destination` where they lie below one of them, each once.
QStringList notCopiedNames(const QString& errors, const QString& source, const QString& destination);

/// Progress of a running pass: the latest line, and the pass's own fraction when it has one.
using ProgressHandler = std::function<void(const QString& line, std::optional<double> fraction)>;

/// Runs one pass and waits for it, at most `limitSeconds`; standard output and standard error
/// are drained while it runs. Exit status 0 and 24 (files that vanished meanwhile) succeed; 23
/// (some files could not be copied) comes back with the names rsync gave.
RsyncResult run(const RsyncPass& pass, const ProgressHandler& progress, double limitSeconds = maxSeconds,
                const QString& rsync = program);

} // namespace Rsync
