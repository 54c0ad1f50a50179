#include "SftpClient.h"

#include "config/Config.h"
#include "platform/Paths.h"
#include "sftp/ChildProcess.h"
#include "sftp/SSHSecret.h"
#include "sftp/SftpBatch.h"
#include "sftp/SftpOutput.h"
#include "sftp/SftpText.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace SFTPService {

namespace {

const QString kSecretShownAs = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~")) {
        return Paths::home();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        return Paths::home() + path.mid(1);
    }
    return path;
}

/// The destination as sftp parses it: an IPv6 literal goes in brackets, or its colons would
/// be read as the start of a remote path.
QString destination(const SSHConnection& connection)
{
    QString host = connection.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    return connection.username + QLatin1Char('@') + host;
}

/// Everything about the connection that must hold before its fields reach ssh.
std::optional<SFTPError> connectionProblem(const SSHConnection& connection)
{
    QString problem = connection.destinationProblem();
    if (problem.isEmpty()) {
        const QString host = connection.host;
        const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
        const QString bare = bracketed ? host.mid(1, host.size() - 2) : host;
        const bool ipv6 = QHostAddress(bare).protocol() == QAbstractSocket::IPv6Protocol;
        if ((host.contains(QLatin1Char(':')) || bracketed) && !ipv6) {
            problem =
                QStringLiteral("The host must not contain \u201c:\u201d; give the port in its own field.");
        } else if (connection.username.contains(QLatin1Char(':'))) {
            problem = QStringLiteral("The user name must not contain \u201c:\u201d.");
        } else if (connection.authKind == SSHAuthKind::key && connection.privateKeyPath.trimmed().isEmpty()) {
            problem = QStringLiteral("Choose the private key file for this connection.");
        } else if (connection.privateKeyPath.contains(QLatin1Char('\n')) ||
                   connection.privateKeyPath.contains(QLatin1Char('\r'))) {
            problem = QStringLiteral("The private key path must not contain a line break.");
        }
    }
    return problem.isEmpty() ? std::nullopt : std::optional(SFTPError::failed(problem));
}

/// `~/.ssh/known_hosts` of the home Dovrel was given, when that is not the account's own home
/// (ssh itself always uses the account's): a private home keeps its own host keys.
QStringList knownHostsOption()
{
    const passwd* entry = getpwuid(getuid());
    const QString accountHome = entry ? QString::fromLocal8Bit(entry->pw_dir) : QString();
    const QString home = Paths::home();
    if (home.isEmpty() || QDir(home).canonicalPath() == QDir(accountHome).canonicalPath() ||
        home.contains(QLatin1Char('"')) || home.contains(QLatin1Char('\\')) ||
        home.contains(QLatin1Char('\n'))) {
        return {};
    }
    QString file = home + QStringLiteral("/.ssh/known_hosts");
    file.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=\"%1\"").arg(file)};
}

/// The private folder for command and script files; empty when there is none.
QString privateTempDir()
{
    const QString base = Paths::dovrelRuntimeDir();
    if (base.isEmpty()) {
        return {};
    }
    const QString dir = base + QStringLiteral("/tmp");
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(QFile::encodeName(base).constData(), 0700);
    ::mkdir(path.constData(), 0700);
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return {};
    }
    ::chmod(path.constData(), 0700);
    return dir;
}

/// A file of ours, mode 0600, removed when this goes out of scope on every path.
class PrivateFile
{
public:
    PrivateFile(const QString& dir, const QString& suffix)
        : m_path(dir + QStringLiteral("/dovrel-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                 suffix)
    {}
    ~PrivateFile()
    {
        if (m_written) {
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    QString path() const { return m_path; }

    /// Empty on success, else the system's reason.
    QString write(const QByteArray& bytes)
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        m_written = true;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
                return reason;
            }
            done += n;
        }
        return ::close(fd) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }

private:
    QString m_path;
    bool m_written = false;
};

struct RunResult
{
    ChildProcess::Outcome outcome;
    bool timedOut = false;
    bool cancelled = false;
    bool unwanted = false;
};

RunResult runWatched(const ChildProcess::Spec& spec, const TransferWatch* transfer, Stop stop)
{
    using Clock = std::chrono::steady_clock;
    const auto startedAt = Clock::now();
    auto lastMove = startedAt;
    qint64 lastIo = -1;
    bool timedOut = false;
    bool cancelled = false;
    bool unwanted = false;
    const ChildProcess::Outcome outcome = ChildProcess::run(
        spec,
        [&](pid_t pid) {
            const auto now = Clock::now();
            if (stop.now()) {
                cancelled = true;
                return false;
            }
            if (transfer && transfer->wanted && !transfer->wanted()) {
                unwanted = true;
                return false;
            }
            if (!transfer) {
                timedOut = now - startedAt >= stop.limit();
                return !timedOut;
            }
            const qint64 io = ChildProcess::treeIo(pid);
            if (io != lastIo) {
                lastIo = io;
                lastMove = now;
            }
            if (transfer->progress && transfer->bytesDone) {
                const qint64 done = transfer->bytesDone(pid);
                transfer->progress(transfer->total > 0 ? std::min(done, transfer->total) : done,
                                   transfer->total);
            }
            timedOut = now - lastMove >= stop.limit();
            return !timedOut;
        },
        [transfer](const QByteArray& standardOutput) {
            if (transfer && transfer->printed) {
                transfer->printed(
                    decode(standardOutput).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            }
        });
    return {outcome, timedOut, cancelled, unwanted};
}

/// sftp prints names in the character set of its locale and writes every byte that set cannot
/// show as an escape: under UTF-8 a non-ASCII name lists as itself.
QPair<QByteArray, QByteArray> utf8Locale()
{
    return {QByteArrayLiteral("LC_ALL"), QByteArrayLiteral("C.UTF-8")};
}

/// sftp lists times in its time zone: in UTC, a file's listed time stays the same when this
/// computer's zone or its daylight saving time changes between two transfers.
QPair<QByteArray, QByteArray> utcTimes()
{
    return {QByteArrayLiteral("TZ"), QByteArrayLiteral("UTC")};
}

/// Whether sftp got as far as its batch: it echoes each command as it starts it.
bool batchStarted(const QString& printed)
{
    return printed.startsWith(QLatin1String("sftp> ")) || printed.contains(QLatin1String("\nsftp> "));
}

/// Why a key connection needs expect: a passphrase is saved for it.
std::optional<QString> savedSecret(const SSHConnection& connection)
{
    if (connection.authKind == SSHAuthKind::agent) {
        return std::nullopt;
    }
    return SSHSecret::get(connection.id);
}

QStringList keyOptions(const SSHConnection& connection)
{
    if (connection.authKind != SSHAuthKind::key) {
        return {};
    }
    return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-i"),
            expandTilde(connection.privateKeyPath)};
}

} // namespace

QStringList sharedOptions(const SSHConnection& connection)
{
    QStringList options{QStringLiteral("-o"), QStringLiteral("Port=%1").arg(connection.port),
                        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=12"),
                        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1")};
    return options + knownHostsOption();
}

QStringList directArguments(const SSHConnection& connection)
{
    QStringList arguments{QStringLiteral("-b"), QStringLiteral("-")};
    arguments += sharedOptions(connection);
    arguments += keyOptions(connection);
    arguments += {QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), destination(connection)};
    return arguments;
}

QStringList passwordArguments(const SSHConnection& connection, const QString& batchFile)
{
    // sftp -b turns on ssh's batch mode, which allows no prompt; the first value of an ssh
    // option wins, so BatchMode=no given before -b keeps the password prompt, while the batch
    // still stops at the first failing command and sets the exit status.
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("BatchMode=no"), QStringLiteral("-b"),
                          batchFile};
    arguments += sharedOptions(connection);
    if (connection.authKind == SSHAuthKind::key) {
        arguments += keyOptions(connection);
        arguments += {QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=publickey")};
    } else {
        arguments +=
            {QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password,keyboard-interactive"),
             QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no")};
    }
    arguments += destination(connection);
    return arguments;
}

QString expectScript()
{
    // Nothing of the connection is pasted in here: the script's arguments are sftp's own, each
    // one word of `spawn`. Patterns ignore case with -nocase: expect's -re does not honour (?i).
    //
    // A server's banner is printed before the prompt and may say anything ("Permission denied",
    // "sftp>", "password:"): a prompt counts only as the end of what was printed so far (the
    // prompt waits there for its answer), the verdict of a failed login is read only from what
    // came after the last answer (or at the end of a login that asked nothing), and every
    // prompt is answered until sftp starts on its batch, so nothing a banner says leaves one
    // unanswered or turns a good login into a failed one.
    return QStringLiteral(R"tcl(set timeout 30
log_user 1
# The secret comes on standard input, so it is in no environment (sftp, ssh and what ssh
# starts would inherit expect's) and in no file.
fconfigure stdin -translation binary
set secret [encoding convertfrom utf-8 [read stdin]]
spawn -noecho /usr/bin/sftp {*}$argv
set answers 0
set echoed 0
set ended 0
expect {
  -nocase -re {(password|passphrase)[^
]*: *$} {
    if {[incr answers] > 3} { exit 5 }
    send -- "$secret
"
    exp_continue
  }
  -re {(^|
)sftp> } {
    # sftp echoes each command of its batch. Before any answer this may still be a banner's
    # text (or a login that asked nothing): keep answering prompts, but a quiet transfer is
    # no longer a stalled login.
    set echoed 1
    if {$answers == 0} { exp_continue }
  }
  timeout { if {$echoed} { exp_continue }; exit 6 }
  eof { set ended 1 }
}
unset secret
# sftp reads the batch itself and stops at the first failing command; the time limit of a
# long transfer is the caller's.
if {!$ended} {
  set timeout -1
  expect eof
}
catch wait result
# sftp ended by a signal (a killed client, a dropped connection) did not finish its batch,
# whatever its status reads as.
if {[lindex $result 2] == -1 || [llength $result] > 4} { exit 8 }
set code [lindex $result 3]
if {$code != 0 && !$echoed} {
  if {[info exists expect_out(buffer)] &&
      [regexp -nocase {permission denied|authentication failed} $expect_out(buffer)]} { exit 5 }
  exit 7
}
exit $code)tcl");
}

SFTPOutcome execute(const SSHConnection& connection, const QString& commands, const TransferWatch* transfer,
                    Stop stop)
{
    if (const std::optional<SFTPError> problem = connectionProblem(connection)) {
        return {problem, {}, {}};
    }
    if (stop.now()) {
        return {SFTPError::cancelled(), {}, {}};
    }
    if (const std::optional<SFTPError> problem = commandsProblem(commands)) {
        return {problem, {}, {}};
    }
    const std::optional<QString> secret = savedSecret(connection);
    if (connection.authKind == SSHAuthKind::password && (!secret || secret->isEmpty())) {
        return {SFTPError::auth(), {}, {}};
    }
    const bool direct = connection.authKind == SSHAuthKind::agent || !secret || secret->isEmpty();
    if (direct) {
        ChildProcess::Spec spec{binary,
                                directArguments(connection),
                                (commands + QStringLiteral("bye\n")).toUtf8(),
                                {utf8Locale(), utcTimes()},
                                transfer ? transfer->lockFd : -1};
        RunResult result = runWatched(spec, transfer, stop);
        if (!result.outcome.launchError.isEmpty()) {
            return {SFTPError::failed(result.outcome.launchError), {}, {}};
        }
        // Nothing on standard error (the usual case) makes both one text, held once.
        const bool same = result.outcome.output == result.outcome.standardOutput;
        const QString output = decode(std::exchange(result.outcome.output, {}));
        const QString printed = same ? output : decode(std::exchange(result.outcome.standardOutput, {}));
        if (result.cancelled) {
            return {SFTPError::cancelled(), output, printed};
        }
        if (result.unwanted) {
            return {SFTPError::failed(QStringLiteral("The transfer's destination is gone.")), output,
                    printed};
        }
        const std::optional<SFTPError> error =
            result.timedOut ? std::optional(SFTPError::timeout()) : checkFailure(result.outcome.code, output);
        return {error, output, printed,
                reachOf(result.outcome.code, false, batchStarted(printed), result.timedOut, error, output)};
    }

    const QString dir = privateTempDir();
    if (dir.isEmpty()) {
        return {
            SFTPError::failed(QStringLiteral("No private runtime folder for the transfer's files (%1).")
                                  .arg(Paths::runtimeDirProblem().isEmpty() ? Paths::dovrelRuntimeDir()
                                                                            : Paths::runtimeDirProblem())),
            {},
            {}};
    }
    PrivateFile batch(dir, QStringLiteral(".cmds"));
    if (const QString error = batch.write((commands + QStringLiteral("bye\n")).toUtf8()); !error.isEmpty()) {
        return {SFTPError::failed(error), {}, {}};
    }
    PrivateFile script(dir, QStringLiteral(".exp"));
    if (const QString error = script.write(expectScript().toUtf8()); !error.isEmpty()) {
        return {SFTPError::failed(error), {}, {}};
    }
    QStringList arguments{QStringLiteral("-f"), script.path(), QStringLiteral("--")};
    arguments += passwordArguments(connection, batch.path());
    // The secret goes to expect's standard input: in an environment it would be inherited by
    // sftp, ssh and whatever ssh starts (a ProxyCommand, a LocalCommand), and readable there.
    QByteArray password = secret->toUtf8();
    ChildProcess::Spec spec{
        expectBinary, arguments, password, {utf8Locale(), utcTimes()}, transfer ? transfer->lockFd : -1};
    RunResult result = runWatched(spec, transfer, stop);
    spec.input.reset();
    password.fill('\0');
    if (!result.outcome.launchError.isEmpty()) {
        return {SFTPError::failed(result.outcome.launchError), {}, {}};
    }
    // Never shown back, even if a terminal echoed it.
    const QString output = decode(std::exchange(result.outcome.output, {})).replace(*secret, kSecretShownAs);
    // Through expect's terminal every line of sftp ends in "\r\n"; one "\r" more belongs to a name.
    QString printed =
        decode(std::exchange(result.outcome.standardOutput, {})).replace(*secret, kSecretShownAs);
    printed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (result.cancelled) {
        return {SFTPError::cancelled(), output, printed};
    }
    if (result.unwanted) {
        return {SFTPError::failed(QStringLiteral("The transfer's destination is gone.")), output, printed};
    }
    const bool started = batchStarted(printed);
    if (result.timedOut) {
        const QStringList lines = nonEmptyLines(output);
        const QString seen = printable(
            Config::trimBlanks(lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QLatin1Char(' '))));
        const SFTPError error =
            transfer
                ? SFTPError::timeout()
                : SFTPError::failed(QStringLiteral("Timed out connecting") +
                                    (seen.isEmpty()
                                         ? QStringLiteral(".")
                                         : QStringLiteral(" \u2014 last saw: ") + seen.left(kMessageLimit)));
        return {error, output, printed, reachOf(result.outcome.code, true, started, true, error, output)};
    }
    const std::optional<SFTPError> error = checkFailure(result.outcome.code, output);
    return {error, output, printed, reachOf(result.outcome.code, true, started, false, error, output)};
}

} // namespace SFTPService
