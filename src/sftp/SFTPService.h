#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/TransferRecord.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

/// One entry of a remote folder listing.
struct RemoteFile
{
    QString name;   ///< exactly as the listing gave it
    bool isDirectory = false;
    bool isSymlink = false;
    qint64 size = 0;
    QString detail; ///< the ten-character permission string
    /// False when the listing cannot tell which name the server holds (sftp wrote a byte of it
    /// as an escape, a line break split its line, or another entry reads the same): such an
    /// entry is shown as listed and no action is taken on it.
    bool exact = true;

    bool operator==(const RemoteFile&) const = default;
};

/// What every action on an entry whose name is not exact says.
inline const QString kInexactNameMessage =
    QStringLiteral("This name cannot be handled over SFTP; rename it on the server.");

/// Why a remote operation failed.
struct SFTPError
{
    enum class Kind { failed, auth, timeout, cancelled };
    Kind kind = Kind::failed;
    QString message; ///< for `failed`, and what a stopped call left (`cancelled`)

    static SFTPError failed(QString message) { return {Kind::failed, std::move(message)}; }
    static SFTPError auth() { return {Kind::auth, {}}; }
    static SFTPError timeout() { return {Kind::timeout, {}}; }
    static SFTPError cancelled(QString message = {}) { return {Kind::cancelled, std::move(message)}; }
    QString description() const;
    bool operator==(const SFTPError&) const = default;
};

/// Asks a running remote call to stop: its client and every process below it end, and what it
/// had made so far is removed (a partial download; an upload's hidden part, when the server
/// still answers). Shared by the caller and the worker; `request` may be called from a signal
/// handler.
class SFTPCancel
{
public:
    void request() { m_requests.fetch_add(1, std::memory_order_relaxed); }
    bool requested() const { return m_requests.load(std::memory_order_relaxed) > 0; }
    /// Asked again: the clean-up after the stop is given up as well.
    bool insisted() const { return m_requests.load(std::memory_order_relaxed) > 1; }

private:
    static_assert(std::atomic<int>::is_always_lock_free, "requested from signal handlers");
    std::atomic<int> m_requests{0};
};

/// What a remote operation gives back: an error, or the client's whole output.
struct SFTPOutcome
{
    /// Whether a failure was the connection's rather than the server's answer.
    enum class Reach {
        answered,    ///< the server answered (done, or its error); also a refused login or host key
        dropped,     ///< the connection went while the commands ran: dropped, stalled, client killed
        unreachable, ///< no connection was had: refused, no answer, timed out before the login ended
    };

    std::optional<SFTPError> error;
    QString output;         ///< everything the client printed, for messages and the raw response
    QString standardOutput; ///< what sftp itself printed (commands echoed, listings), lines ending in "\n"
    Reach reach = Reach::answered;
    bool ok() const { return !error; }
};

struct SFTPListing
{
    std::optional<SFTPError> error;
    QList<RemoteFile> files;
    QString raw;
    /// The folder listed, as the server's `pwd` names it (an absolute path); empty when its
    /// answer cannot be read exactly.
    QString path = {};
};

/// What a transfer reports from its worker thread while it runs.
struct SFTPProgress
{
    /// Bytes done of the total (0 when the total is not known), while the file moves.
    std::function<void(qint64 done, qint64 total)> bytes;
    /// The connection was lost: the transfer waits, then resumes for the `resume`th time of `of`
    /// (`TransferRetry::resumingText` says so).
    std::function<void(int resume, int of)> resuming;

    SFTPProgress() = default;
    /// Bytes only: any callable taking (done, total).
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SFTPProgress> &&
                                                      std::is_invocable_v<F&, qint64, qint64>>>
    SFTPProgress(F&& onBytes) // NOLINT(google-explicit-constructor): stands in for the callable
        : bytes(std::forward<F>(onBytes))
    {
    }
    void operator()(qint64 done, qint64 total) const
    {
        if (bytes) {
            bytes(done, total);
        }
    }
    explicit operator bool() const { return bool(bytes); }
};
/// "12.5 MiB of 100 MiB", or only the bytes done when the total is not known.
QString progressText(qint64 done, qint64 total);

/// Every remote file operation, each a run of the system's `sftp` client (under `expect` for
/// password connections, which answers the password prompt with the secret it reads on its
/// standard input).
/// No state between calls.
///
/// The operations block: call them on a worker thread (`runThenPostBack`). Nothing a
/// server, a file name or a connection field holds can become a command, an option or
/// script text: names with a line break are refused, every operand is quoted so it means
/// exactly the named file, and the user name and host are checked before anything runs.
namespace SFTPService {

inline const QString binary = QStringLiteral("/usr/bin/sftp");
inline const QString expectBinary = QStringLiteral("/usr/bin/expect");
/// Connecting, listing and the small commands must end within this; a transfer may take
/// longer, but is stopped after this long without any data moving.
inline constexpr std::chrono::seconds kRunLimit{40};
/// What is left to clean up after a stop (an upload's partial file on the server) is given up
/// after this long: the server may be what stopped answering.
inline constexpr std::chrono::seconds kCleanupLimit{15};

/// The operand as sftp reads it back: inside double quotes, with backslashes and double
/// quotes escaped (sftp's own parser keeps quoted glob characters literal), and "./" before a
/// relative name that starts with "-" so it is never read as a flag.
QString q(const QString& path);
/// Why a path cannot be sent (a line break would start another command); empty if it can.
QString pathProblem(const QString& path);

/// Enters the folder, asks the server for its absolute path (`pwd`), and lists it.
QString listCommands(const QString& path);
/// Lists the one file `remote`: its size and time (a folder lists its entries instead).
QString statCommands(const QString& remote);
/// Fetches `remote` into the partial file from the size that file has (all of it into an empty
/// one): `reget`, which never truncates. `withStat` lists the file first in the same run, for
/// the record of a download that has nothing to resume; it is listed again after, so a file
/// that changed while it came is known before its bytes take the file's name.
QString downloadCommands(const QString& remote, const QString& partial, bool withStat);

/// What `ls -la` of one file printed (`statCommands`): a file, with its size and listed time; a
/// folder (its entries were listed); something else; or nothing known.
struct RemoteStat
{
    enum class Kind { unknown, file, folder, other };
    Kind kind = Kind::unknown;
    SourceStamp stamp;
    bool operator==(const RemoteStat&) const = default;
};
/// The last listing of `remote` in the output.
RemoteStat parseRemoteStat(const QString& output, const QString& remote);
/// Every listing of `remote` in the output, in the order they came.
QList<RemoteStat> parseRemoteStats(const QString& output, const QString& remote);

/// How an upload goes on from what the server's folder holds (`planUpload`).
struct UploadPlan
{
    enum class Send { whole, rest, nothing };
    QString partialName;
    Send send = Send::whole;  ///< `put` from the start, `reput` the rest, or the part is whole already
    /// Takes the partial name first (an empty folder made there and removed again): `mkdir`
    /// fails on anything already there, so nothing of anyone else's is written through.
    bool claim = true;
    bool removeStale = false; ///< our own partial file cannot be resumed (its source changed): rm it
    bool removeClaim = false; ///< an empty folder a claim of ours left: rmdir it
    bool alreadyDone = false; ///< the rename went through before the connection went: nothing to do
    qint64 resumeFrom = 0;    ///< the bytes the partial file holds already
    bool operator==(const UploadPlan&) const = default;
};
/// The plan for an upload of `fileName` from `record` (of this identity, if any), the source as
/// it is now and the listing of the target folder. `renameSent`: the last try had sent the
/// final rename when its connection went. Names in `refused` are passed over (a claim on them
/// failed). Only a file the record names is ever resumed or removed; a name taken by anything
/// else makes way for the next candidate. Nullopt when no candidate is free.
std::optional<UploadPlan> planUpload(const std::optional<TransferRecord>& record, const TransferIdentity& identity,
                                     const SourceStamp& source, const QList<RemoteFile>& listed,
                                     const QString& fileName, bool renameSent, const QStringList& refused);
/// The plan as commands, ending with the rename onto the target: sftp uses the server's POSIX
/// rename where it has one, which replaces the old file in one step.
QString uploadCommands(const UploadPlan& plan, const QString& localPath, const QString& partial,
                       const QString& target);
/// For a server without POSIX rename, once the partial file is whole: the old file goes, then
/// the partial file takes its name.
QString placeUploadCommands(const QString& partial, const QString& target);
QString deleteCommands(const QString& path, bool isDirectory);
QString makeDirectoryCommands(const QString& path);
QString renameCommands(const QString& from, const QString& to);

QStringList sharedOptions(const SSHConnection& connection);
/// The sftp arguments for agent and key connections (batch read from standard input).
QStringList directArguments(const SSHConnection& connection);
/// The sftp arguments when expect answers a password or passphrase prompt; the batch is read
/// from `batchFile`.
QStringList passwordArguments(const SSHConnection& connection, const QString& batchFile);
/// The expect script: fixed text; the batch file and sftp's arguments arrive in its argv.
QString expectScript();

std::optional<SFTPError> checkFailure(int code, const QString& output);
/// Whether a failed run lost its connection. `code` is the client's exit status (-1 when a
/// signal ended it; under expect 8 says so, and 6 and 7 that no login was had), `started` that
/// sftp echoed a command of its batch, `stalled` that the run was stopped for want of progress.
SFTPOutcome::Reach reachOf(int code, bool underExpect, bool started, bool stalled,
                           const std::optional<SFTPError>& error, const QString& output);
/// The entries of `ls -la` in what sftp printed: each line as OpenSSH's client lays it out, the
/// name everything after the one blank that follows the date. Names the text cannot give
/// exactly are kept, marked (`RemoteFile::exact`).
QList<RemoteFile> parseListing(const QString& output);
/// The answer to `pwd` in what sftp printed for `listCommands` ("Remote working directory:
/// /home/me"): the absolute path, or empty when there is none or the text cannot give it
/// exactly (a byte written as an escape, a line break).
QString parseWorkingDirectory(const QString& output);

// Each operation stops when its `cancel` (if any) is requested, failing with `cancelled`.

SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel = nullptr);
/// Fetches `remote` into `localDir` under its own name, never in place of a file already there;
/// until it is complete it is written to a hidden partial file beside it
/// (`TransferIdentity::partialName`). A lost connection is tried again (`TransferRetry`),
/// resuming the partial file while the server's file still has the size and time it had; a
/// download that fails keeps it for the next download of the same file, and a stopped one
/// removes it. `knownSize` (from the listing) is the total the progress reports against.
std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote, const QString& localDir,
                                  const SFTPProgress& progress = {}, qint64 knownSize = 0,
                                  const SFTPCancel* cancel = nullptr);
/// Sends a local file into `remoteDir` under its own name. The file on the server changes only
/// when the new one is whole: until then it is written to a hidden partial file beside it
/// (`TransferIdentity::partialName`). A lost connection is tried again, resuming that file
/// while the local one still has the size and time it had. A failed upload leaves the partial
/// file for the next upload of the same file (nothing under the real name); a stopped one
/// removes it when the server still answers.
std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath, const QString& remoteDir,
                                const SFTPProgress& progress = {}, const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                       const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> test(const SSHConnection& connection, const SFTPCancel* cancel = nullptr);

} // namespace SFTPService
