#pragma once

#include "sftp/SSHConnection.h"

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
    std::optional<SFTPError> error;
    QString output;         ///< everything the client printed, for messages and the raw response
    QString standardOutput; ///< what sftp itself printed (commands echoed, listings), lines ending in "\n"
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

/// Bytes done of the total (0 when the total is not known), reported from the worker thread
/// while a file moves.
using SFTPProgress = std::function<void(qint64 done, qint64 total)>;
/// "12.5 MiB of 100 MiB", or only the bytes done when the total is not known.
QString progressText(qint64 done, qint64 total);

/// Every remote file operation, each a run of the system's `sftp` client (under `expect` for
/// password connections, which answers the password prompt from the child's environment).
/// No state between calls.
///
/// The operations block: call them on a worker thread (`SFTPService::start`). Nothing a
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
QString downloadCommands(const QString& remote, const QString& localTarget);
/// The hidden name an upload is written to beside its target until it is whole:
/// ".NAME.dovrel-part-TOKEN", a token of its own for each upload (`newPartToken`), so that
/// nobody can plant a link under it beforehand; a later transfer finds what an earlier one left
/// by the name before the token.
QString partialUploadName(const QString& name, const QString& token);
QString newPartToken();
/// Sends the file to its partial name, then renames that onto the target: sftp uses the
/// server's POSIX rename where it has one, which replaces the old file in one step.
QString uploadCommands(const QString& localPath, const QString& partial, const QString& target);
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
/// Fetches `remote` into `localDir` under its own name; until it is complete it is written to
/// a hidden partial file beside it, removed when the transfer fails or is stopped.
/// `knownSize` (from the listing) is the total the progress reports against.
std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote, const QString& localDir,
                                  const SFTPProgress& progress = {}, qint64 knownSize = 0,
                                  const SFTPCancel* cancel = nullptr);
/// Sends a local file into `remoteDir` under its own name. The file on the server changes only
/// when the new one is whole: until then it is written to `partialUploadName` beside it. A
/// failed or stalled upload leaves that partial file (nothing under the real name); a stopped
/// one removes it when the server still answers.
std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath, const QString& remoteDir,
                                const SFTPProgress& progress = {}, const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                       const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> test(const SSHConnection& connection, const SFTPCancel* cancel = nullptr);

/// Runs `work` on a thread of its own and hands its result to `done` on the main thread,
/// unless `context` (a main-thread object) is gone by then. `ended`, if given, is called on
/// that thread once the result is on its way.
template <typename R>
void start(QObject* context, std::function<R()> work, std::function<void(R)> done,
           std::function<void()> ended = {})
{
    QPointer<QObject> guard(context);
    std::thread([guard, work = std::move(work), done = std::move(done), ended = std::move(ended)]() mutable {
        R result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard) {
                    done(std::move(result));
                }
            },
            Qt::QueuedConnection);
        if (ended) {
            ended();
        }
    }).detach();
}

} // namespace SFTPService
