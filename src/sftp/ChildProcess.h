#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

/// One run of an outside program in its own process group, its standard output and error read
/// as they come into one text. Blocking; for a worker thread.
namespace ChildProcess {

struct Spec
{
    QString program;
    QStringList arguments;              ///< each one argument of the program, never parsed by a shell
    std::optional<QByteArray> input;    ///< written to standard input, then closed; none: /dev/null
    QList<QPair<QByteArray, QByteArray>> environment; ///< added to this process's own, replacing
    /// A descriptor the child (and what it starts) keeps open as its descriptor 3, -1 for none:
    /// a lock held on it stays held as long as any of them lives, even past this process.
    int heldFd = -1;
};

struct Outcome
{
    int code = -1;          ///< exit status; -1 when it was ended by a signal or by us
    QByteArray output;      ///< standard output and error as they came
    QByteArray standardOutput; ///< standard output alone, in its own order
    bool stopped = false;   ///< ended because `keepGoing` said so
    QString launchError;    ///< set when the program could not be started
};

/// Called every `pollInterval` while the child runs, with its pid; false ends the child (a
/// terminate request to it and every process below it, then a kill after a short grace).
using Watch = std::function<bool(pid_t)>;

/// Called with all the standard output so far whenever more of it came.
using Seen = std::function<void(const QByteArray& standardOutput)>;

Outcome run(const Spec& spec, const Watch& keepGoing, const Seen& seen = {});

/// Every process below `pid` (children, grandchildren…), as /proc lists them.
QList<pid_t> descendants(pid_t pid);
/// Bytes read plus bytes written by `pid` and every process below it: moves while data flows.
qint64 treeIo(pid_t pid);
/// Bytes read by `pid` or the process below it that read the most.
qint64 mostRead(pid_t pid);

} // namespace ChildProcess
