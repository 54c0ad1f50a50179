#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/SftpTypes.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <sys/types.h>

/// Running the system's sftp client: its arguments, `expect` answering a password or passphrase
/// prompt with the secret it reads on its standard input (never from an argument, a file or the
/// environment), supervision of the run (time limits, a stop asked for, progress), and what the
/// run gave back.
namespace SFTPService {

inline const QString binary = QStringLiteral("/usr/bin/sftp");
inline const QString expectBinary = QStringLiteral("/usr/bin/expect");
/// Connecting, listing and the small commands must end within this; a transfer may take
/// longer, but is stopped after this long without any data moving.
inline constexpr std::chrono::seconds kRunLimit{40};
/// What is left to clean up after a stop (an upload's partial file on the server) is given up
/// after this long: the server may be what stopped answering.
inline constexpr std::chrono::seconds kCleanupLimit{15};

QStringList sharedOptions(const SSHConnection& connection);
/// The sftp arguments for agent and key connections (batch read from standard input).
QStringList directArguments(const SSHConnection& connection);
/// The sftp arguments when expect answers a password or passphrase prompt; the batch is read
/// from `batchFile`.
QStringList passwordArguments(const SSHConnection& connection, const QString& batchFile);
/// The expect script: fixed text; the batch file and sftp's arguments arrive in its argv.
QString expectScript();

/// How one transfer is watched: the limit counts from the last moment data moved, and the
/// bytes done are reported.
struct TransferWatch
{
    qint64 total = 0;
    std::function<qint64(pid_t)> bytesDone;
    SFTPProgress progress;
    /// What sftp printed so far (lines ending in "\n"), each time more came.
    std::function<void(const QString& printed)> printed;
    /// False once the transfer has lost its point (its destination is gone): it is stopped.
    std::function<bool()> wanted;
    /// The transfer's lock, held by its client too (`ChildProcess::Spec::heldFd`).
    int lockFd = -1;
};

/// When a run is given up besides its own end: a request of the caller, and a time limit.
struct Stop
{
    const SFTPCancel* cancel = nullptr;
    /// A clean-up after a stop: a shorter limit, and only a second request ends it early.
    bool cleanup = false;

    bool now() const { return cancel && (cleanup ? cancel->insisted() : cancel->requested()); }
    std::chrono::seconds limit() const { return cleanup ? kCleanupLimit : kRunLimit; }
};

/// Runs the batch `commands` (each line one command, "bye" added) against the connection.
/// Nothing of the connection reaches the client before it is checked. `transfer` watches a
/// transfer: its limit counts from the last moment data moved.
SFTPOutcome execute(const SSHConnection& connection, const QString& commands, const TransferWatch* transfer,
                    Stop stop = {});

} // namespace SFTPService
