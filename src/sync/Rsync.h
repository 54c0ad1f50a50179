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
    std::optional<QString> backupTag; ///< with `updateOnly`: replaced files go to .DovrelConflicts/TAG
    bool dryRun = false;
    Receiver receiver = Receiver::local;
};

struct RsyncResult
{
    bool ok = false;
    std::optional<qint64> files; ///< files transferred, when rsync's statistics said
    QString bytes;               ///< total transferred size as rsync wrote it
    QString message;             ///< why it failed
};

/// The system rsync: its command line, its output, and one run of it.
namespace Rsync {

inline const QString program = QStringLiteral("/usr/bin/rsync");
/// The longest one pass may run.
constexpr double maxSeconds = 10800;

/// Names never copied by any pass.
const QStringList& excludes();
QStringList arguments(const RsyncPass& pass);

/// Overall progress from the last "to-check=N/T" or "to-chk=N/T" counter in the text.
std::optional<double> parseFraction(const QString& text);

struct Stats
{
    std::optional<qint64> files;
    QString bytes;
};
Stats parseStats(const QString& output);

/// Progress of a running pass: the latest line, and the pass's own fraction when it has one.
using ProgressHandler = std::function<void(const QString& line, std::optional<double> fraction)>;

/// Runs one pass and waits for it, at most `limitSeconds`; standard output and standard error
/// are drained while it runs. Exit status 0 and 24 (files that vanished meanwhile) succeed.
RsyncResult run(const RsyncPass& pass, const ProgressHandler& progress, double limitSeconds = maxSeconds,
                const QString& rsync = program);

} // namespace Rsync
