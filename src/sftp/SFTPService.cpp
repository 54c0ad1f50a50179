#include "SFTPService.h"

#include "config/Config.h"
#include "platform/Paths.h"
#include "sftp/ChildProcess.h"
#include "sftp/SSHSecret.h"
#include "sftp/TransferRetry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString progressText(qint64 done, qint64 total)
{
    const QLocale locale;
    QString text = locale.formattedDataSize(done);
    if (total > 0) {
        text += QStringLiteral(" of ") + locale.formattedDataSize(total);
    }
    return text;
}

namespace SFTPService {

namespace {

/// sftp reads its batch a line at a time into a 2048-byte buffer and treats the rest of a
/// longer line as the next command: no line may come near it.
constexpr qsizetype kMaxCommandBytes = 2000;
constexpr int kMessageLimit = 120;
const QString kSecretShownAs = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

/// What a server or a file name may have put in a message, without the terminal escapes and
/// control characters that could repaint or hide part of it.
QString printable(const QString& text)
{
    static const QRegularExpression escapes(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]|\\x1b[^\\[]?"));
    QString clean = text;
    clean.remove(escapes);
    QString out;
    for (const QChar c : clean) {
        if (c == QLatin1Char('\t') || c.category() != QChar::Other_Control) {
            out += c;
        }
    }
    return out;
}


QStringList nonEmptyLines(const QString& output)
{
    QString text = output;
    text.remove(QLatin1Char('\r'));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
            problem = QStringLiteral("The host must not contain \u201c:\u201d; give the port in its own field.");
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

std::optional<SFTPError> commandsProblem(const QString& commands)
{
    for (const QString& line : commands.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.toUtf8().size() > kMaxCommandBytes) {
            return SFTPError::failed(QStringLiteral("The path is too long for sftp (at most about %1 bytes).")
                                         .arg(kMaxCommandBytes - 40));
        }
    }
    return std::nullopt;
}

/// `~/.ssh/known_hosts` of the home Dovrel was given, when that is not the account's own home
/// (ssh itself always uses the account's): a private home keeps its own host keys.
QStringList knownHostsOption()
{
    const passwd* entry = getpwuid(getuid());
    const QString accountHome = entry ? QString::fromLocal8Bit(entry->pw_dir) : QString();
    const QString home = Paths::home();
    if (home.isEmpty() || QDir(home).canonicalPath() == QDir(accountHome).canonicalPath() ||
        home.contains(QLatin1Char('"')) || home.contains(QLatin1Char('\\')) || home.contains(QLatin1Char('\n'))) {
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
    struct stat info {};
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
        : m_path(dir + QStringLiteral("/dovrel-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix)
    {
    }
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
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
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

struct RunResult
{
    ChildProcess::Outcome outcome;
    bool timedOut = false;
    bool cancelled = false;
    bool unwanted = false;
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

RunResult runWatched(const ChildProcess::Spec& spec, const TransferWatch* transfer, Stop stop)
{
    using Clock = std::chrono::steady_clock;
    const auto startedAt = Clock::now();
    auto lastMove = startedAt;
    qint64 lastIo = -1;
    bool timedOut = false;
    bool cancelled = false;
    bool unwanted = false;
    const ChildProcess::Outcome outcome = ChildProcess::run(spec, [&](pid_t pid) {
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
            transfer->progress(transfer->total > 0 ? std::min(done, transfer->total) : done, transfer->total);
        }
        timedOut = now - lastMove >= stop.limit();
        return !timedOut;
    }, [transfer](const QByteArray& standardOutput) {
        if (transfer && transfer->printed) {
            transfer->printed(decode(standardOutput).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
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

SFTPOutcome execute(const SSHConnection& connection, const QString& commands, const TransferWatch* transfer,
                    Stop stop = {})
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
        ChildProcess::Spec spec{binary, directArguments(connection), (commands + QStringLiteral("bye\n")).toUtf8(),
                                {utf8Locale(), utcTimes()}, transfer ? transfer->lockFd : -1};
        const RunResult result = runWatched(spec, transfer, stop);
        if (!result.outcome.launchError.isEmpty()) {
            return {SFTPError::failed(result.outcome.launchError), {}, {}};
        }
        const QString output = decode(result.outcome.output);
        const QString printed = decode(result.outcome.standardOutput);
        if (result.cancelled) {
            return {SFTPError::cancelled(), output, printed};
        }
        if (result.unwanted) {
            return {SFTPError::failed(QStringLiteral("The transfer's destination is gone.")), output, printed};
        }
        const std::optional<SFTPError> error =
            result.timedOut ? std::optional(SFTPError::timeout()) : checkFailure(result.outcome.code, output);
        return {error, output, printed,
                reachOf(result.outcome.code, false, batchStarted(printed), result.timedOut, error, output)};
    }

    const QString dir = privateTempDir();
    if (dir.isEmpty()) {
        return {SFTPError::failed(QStringLiteral("No private runtime folder for the transfer's files (%1).")
                                      .arg(Paths::runtimeDirProblem().isEmpty() ? Paths::dovrelRuntimeDir()
                                                                                : Paths::runtimeDirProblem())),
                {}, {}};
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
    ChildProcess::Spec spec{expectBinary, arguments, password, {utf8Locale(), utcTimes()},
                            transfer ? transfer->lockFd : -1};
    const RunResult result = runWatched(spec, transfer, stop);
    spec.input.reset();
    password.fill('\0');
    if (!result.outcome.launchError.isEmpty()) {
        return {SFTPError::failed(result.outcome.launchError), {}, {}};
    }
    // Never shown back, even if a terminal echoed it.
    const QString output = decode(result.outcome.output).replace(*secret, kSecretShownAs);
    // Through expect's terminal every line of sftp ends in "\r\n"; one "\r" more belongs to a name.
    QString printed = decode(result.outcome.standardOutput).replace(*secret, kSecretShownAs);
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
        const QString seen = printable(Config::trimBlanks(lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QLatin1Char(' '))));
        const SFTPError error =
            transfer ? SFTPError::timeout()
                     : SFTPError::failed(QStringLiteral("Timed out connecting") +
                                         (seen.isEmpty() ? QStringLiteral(".")
                                                         : QStringLiteral(" \u2014 last saw: ") + seen.left(kMessageLimit)));
        return {error, output, printed, reachOf(result.outcome.code, true, started, true, error, output)};
    }
    const std::optional<SFTPError> error = checkFailure(result.outcome.code, output);
    return {error, output, printed, reachOf(result.outcome.code, true, started, false, error, output)};
}

std::optional<SFTPError> pathsProblem(std::initializer_list<QString> paths)
{
    for (const QString& path : paths) {
        if (const QString problem = pathProblem(path); !problem.isEmpty()) {
            return SFTPError::failed(problem);
        }
    }
    return std::nullopt;
}

/// sftp fetches regular files only and says so ("download PATH: not a regular file"), naming a
/// folder with a "/" at its end.
std::optional<SFTPError> notAFileError(const QString& name, const QString& output)
{
    for (const QString& line : nonEmptyLines(output)) {
        if (!line.endsWith(QLatin1String(": not a regular file"))) {
            continue;
        }
        if (line.endsWith(QLatin1String("/: not a regular file"))) {
            return SFTPError::failed(
                QStringLiteral("%1 is a folder; downloading folders is not supported").arg(printable(name)));
        }
        return SFTPError::failed(
            QStringLiteral("%1 is not a regular file; only files can be downloaded").arg(printable(name)));
    }
    return std::nullopt;
}

/// A download never replaces a file of the user's: the one already there is kept.
QString alreadyThere(const QString& name, const QString& folder)
{
    return QStringLiteral("%1 already exists in %2; it was left as it is and nothing was downloaded.")
        .arg(printable(name), folder);
}

/// The process's umask, read without changing it (umask(2) would, for a moment, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mode_t(mask);
                }
            }
        }
    }
    return 022;
}

/// Gives the complete file its name unless something already has it (errno EEXIST then). A
/// file system without an exclusive rename gets a hard link, or last a check before the rename.
bool placeWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

/// The permission string that starts every long-listing line.
bool startsWithMode(const QString& line)
{
    static const QString typeChars = QStringLiteral("dlbcps-");
    static const QString modeChars = QStringLiteral("rwxsStT-");
    if (line.size() < 10 || !typeChars.contains(line.at(0))) {
        return false;
    }
    for (int i = 1; i < 10; ++i) {
        if (!modeChars.contains(line.at(i))) {
            return false;
        }
    }
    return true;
}

/// Whether a name taken from a listing line is the name the server holds. sftp writes a byte
/// it cannot print as a backslash and three octal digits, and a backslash as itself, so such
/// text may stand for either; it passes a tab and a carriage return as they are, and a name
/// holds no "/".
bool listedExactly(const QString& name)
{
    static const QRegularExpression escaped(QStringLiteral("\\\\[0-7]{3}"));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(escaped)) {
        return false;
    }
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c != QLatin1Char('\t') && (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter);
    });
}

const QRegularExpression& listingLayout()
{
    // Captures: the permission string, the size, the date (empty when none is shown), the name.
    static const QRegularExpression layout(
        QStringLiteral("^([dlbcps-][rwxsStT-]{9})\\S* +\\S+ +\\S+ +\\S+ +([0-9]+) "
                       "((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                       "(?:[0-9]{2}:[0-9]{2}| [0-9]{4})|) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return layout;
}

/// One line of `ls -la` as OpenSSH's client lays it out (`ls_file`): the permission string
/// (and one character more), links, owner, group, the size, a date of twelve characters (none
/// when the time cannot be shown), one blank, and then the name, every character of it, blanks
/// included. A line that starts with a permission string but not in this layout is kept with
/// its name marked as not exact. None for any other line.
std::optional<RemoteFile> listedEntry(const QString& line)
{
    if (!startsWithMode(line)) {
        return std::nullopt;
    }
    RemoteFile file;
    file.detail = line.left(10);
    file.isDirectory = file.detail.startsWith(QLatin1Char('d'));
    file.isSymlink = file.detail.startsWith(QLatin1Char('l'));
    const QRegularExpressionMatch match = listingLayout().match(line);
    if (match.hasMatch()) {
        bool sizeOk = false;
        file.size = match.captured(2).toLongLong(&sizeOk);
        file.size = sizeOk ? file.size : 0;
        file.name = match.captured(4);
        // Without a date the blanks before the name do not say where it starts; a link's
        // listed " -> " may be its target, which OpenSSH's layout never shows, or its name.
        file.exact = !match.captured(3).isEmpty() && listedExactly(file.name) &&
                     !(file.isSymlink && file.name.contains(QLatin1String(" -> ")));
        return file;
    }
    const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    file.size = pieces.size() > 4 ? pieces.at(4).toLongLong() : 0;
    file.name = pieces.size() > 8 ? pieces.mid(8).join(QLatin1Char(' ')) : line;
    file.exact = false;
    return file;
}

} // namespace

QString q(const QString& path)
{
    QString operand = path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
    QString out = QStringLiteral("\"");
    for (const QChar c : operand) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out + QLatin1Char('"');
}

QString pathProblem(const QString& path)
{
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path.contains(QChar(0))) {
        return QStringLiteral("The name \u201c%1\u201d contains a line break; nothing was sent.")
            .arg(printable(path).left(kMessageLimit));
    }
    return {};
}

QString listCommands(const QString& path)
{
    return QStringLiteral("cd ") + q(path.isEmpty() ? QStringLiteral(".") : path) + QStringLiteral("\npwd\nls -la\n");
}

QString statCommands(const QString& remote)
{
    return QStringLiteral("ls -la ") + q(remote) + QLatin1Char('\n');
}

QString downloadCommands(const QString& remote, const QString& partial, bool withStat)
{
    return (withStat ? statCommands(remote) : QString()) + QStringLiteral("reget -p ") + q(remote) + QLatin1Char(' ') +
           q(partial) + QLatin1Char('\n') + statCommands(remote);
}

namespace {

/// What the listing after the line `at` (sftp's echo of a stat) says of the file.
RemoteStat statAfter(const QStringList& lines, qsizetype at)
{
    QList<QRegularExpressionMatch> entries;
    for (qsizetype i = at + 1; i < lines.size() && !lines.at(i).startsWith(QLatin1String("sftp> ")); ++i) {
        const QRegularExpressionMatch match = listingLayout().match(lines.at(i));
        if (match.hasMatch()) {
            entries << match;
        } else if (startsWithMode(lines.at(i))) {
            return {RemoteStat::Kind::other, {}};
        }
    }
    if (entries.isEmpty()) {
        return {};
    }
    // A folder lists what it holds, "." and ".." first; a file lists itself, alone.
    const QString mode = entries.first().captured(1);
    if (mode.startsWith(QLatin1Char('d')) || entries.size() > 1) {
        return {RemoteStat::Kind::folder, {}};
    }
    if (!mode.startsWith(QLatin1Char('-'))) {
        return {RemoteStat::Kind::other, {}};
    }
    bool sizeOk = false;
    const qint64 size = entries.first().captured(2).toLongLong(&sizeOk);
    return {RemoteStat::Kind::file, {sizeOk ? size : -1, entries.first().captured(3)}};
}

} // namespace

QList<RemoteStat> parseRemoteStats(const QString& output, const QString& remote)
{
    // The entries are the lines after sftp's echo of this very command, up to its next echo.
    const QStringList lines = output.split(QLatin1Char('\n'));
    const QString echo = QStringLiteral("sftp> ") + statCommands(remote).chopped(1);
    QList<RemoteStat> stats;
    for (qsizetype at = lines.indexOf(echo); at >= 0; at = lines.indexOf(echo, at + 1)) {
        stats << statAfter(lines, at);
    }
    return stats;
}

RemoteStat parseRemoteStat(const QString& output, const QString& remote)
{
    const QList<RemoteStat> stats = parseRemoteStats(output, remote);
    return stats.isEmpty() ? RemoteStat{} : stats.last();
}

std::optional<UploadPlan> planUpload(const std::optional<TransferRecord>& record, const TransferIdentity& identity,
                                     const SourceStamp& source, const QList<RemoteFile>& listed,
                                     const QString& fileName, bool renameSent, const QStringList& refused)
{
    const auto find = [&listed](const QString& name) -> const RemoteFile* {
        const auto it = std::find_if(listed.cbegin(), listed.cend(), [&name](const RemoteFile& f) { return f.name == name; });
        return it == listed.cend() ? nullptr : &*it;
    };
    const auto regularFile = [](const RemoteFile* f) { return f && f->exact && f->detail.startsWith(QLatin1Char('-')); };
    if (record && !refused.contains(record->partialName)) {
        const QString& ours = record->partialName;
        const RemoteFile* part = find(ours);
        const bool sameSource = record->source.known() && record->source == source;
        if (!part) {
            // Sent whole and renamed, the answer lost with the connection: the target is the file.
            const RemoteFile* target = find(fileName);
            if (renameSent && sameSource && regularFile(target) && target->size == source.size) {
                return UploadPlan{.partialName = ours, .send = UploadPlan::Send::nothing, .claim = false, .alreadyDone = true};
            }
            return UploadPlan{.partialName = ours};
        }
        if (regularFile(part)) {
            if (!sameSource || part->size > source.size) {
                return UploadPlan{.partialName = ours, .removeStale = true};
            }
            // reput needs a part smaller than the source; a whole one is only renamed.
            return UploadPlan{.partialName = ours,
                              .send = part->size < source.size ? UploadPlan::Send::rest : UploadPlan::Send::nothing,
                              .claim = false,
                              .resumeFrom = part->size};
        }
        if (part->exact && part->isDirectory && record->claimed) {
            return UploadPlan{.partialName = ours, .removeClaim = true};
        }
        // Anything else under that name (a link, a folder, a name the listing cannot give
        // exactly) is not ours any more: it is left alone.
    }
    for (int candidate = 0; candidate < TransferIdentity::kCandidates; ++candidate) {
        const QString name = identity.partialName(fileName, candidate);
        if (!find(name) && !refused.contains(name) && !(record && record->partialName == name)) {
            return UploadPlan{.partialName = name};
        }
    }
    return std::nullopt;
}

QString uploadCommands(const UploadPlan& plan, const QString& localPath, const QString& partial,
                       const QString& target)
{
    QString commands;
    if (plan.removeStale) {
        commands += QStringLiteral("rm ") + q(partial) + QLatin1Char('\n');
    }
    if (plan.removeClaim) {
        commands += QStringLiteral("rmdir ") + q(partial) + QLatin1Char('\n');
    }
    if (plan.claim) {
        commands += QStringLiteral("mkdir ") + q(partial) + QStringLiteral("\nrmdir ") + q(partial) + QLatin1Char('\n');
    }
    switch (plan.send) {
    case UploadPlan::Send::whole:
        commands += QStringLiteral("put -p ") + q(localPath) + QLatin1Char(' ') + q(partial) + QLatin1Char('\n');
        break;
    case UploadPlan::Send::rest:
        commands += QStringLiteral("reput -p ") + q(localPath) + QLatin1Char(' ') + q(partial) + QLatin1Char('\n');
        break;
    case UploadPlan::Send::nothing:
        break;
    }
    // The finished upload replaces the old version in one step (POSIX rename where offered).
    return commands + QStringLiteral("rename ") + q(partial) + QLatin1Char(' ') + q(target) + QLatin1Char('\n');
}

QString placeUploadCommands(const QString& partial, const QString& target)
{
    // The part is looked for first: a batch stops at a failing command, so the old file goes
    // only while the whole new one is there to take its name (a connection that dropped after
    // the server renamed it leaves no part). "-": a target that is not there yet is no failure.
    // "-l": the protocol's own rename, which replaces nothing.
    return QStringLiteral("ls ") + q(partial) + QStringLiteral("\n-rm ") + q(target) + QStringLiteral("\nrename -l ") +
           q(partial) + QLatin1Char(' ') + q(target) + QLatin1Char('\n');
}

QString deleteCommands(const QString& path, bool isDirectory)
{
    return (isDirectory ? QStringLiteral("rmdir ") : QStringLiteral("rm ")) + q(path) + QLatin1Char('\n');
}

QString makeDirectoryCommands(const QString& path)
{
    return QStringLiteral("mkdir ") + q(path) + QLatin1Char('\n');
}

QString renameCommands(const QString& from, const QString& to)
{
    // "-l": the protocol's own rename, which fails rather than replace a file already there
    // (one the listing did not show yet, or a name typed from the command line).
    return QStringLiteral("rename -l ") + q(from) + QLatin1Char(' ') + q(to) + QLatin1Char('\n');
}

QStringList sharedOptions(const SSHConnection& connection)
{
    QStringList options{QStringLiteral("-o"), QStringLiteral("Port=%1").arg(connection.port),
                        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=12"),
                        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1")};
    return options + knownHostsOption();
}

namespace {

QStringList keyOptions(const SSHConnection& connection)
{
    if (connection.authKind != SSHAuthKind::key) {
        return {};
    }
    return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-i"),
            expandTilde(connection.privateKeyPath)};
}

} // namespace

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
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("BatchMode=no"), QStringLiteral("-b"), batchFile};
    arguments += sharedOptions(connection);
    if (connection.authKind == SSHAuthKind::key) {
        arguments += keyOptions(connection);
        arguments += {QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=publickey")};
    } else {
        arguments += {QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password,keyboard-interactive"),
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

namespace {
const QString kNoSpace = QStringLiteral("No space left on device");
} // namespace

std::optional<SFTPError> checkFailure(int code, const QString& output)
{
    switch (code) {
    case 0:
        return std::nullopt;
    case 5:
        return SFTPError::auth();
    case 6:
        return SFTPError::timeout();
    default:
        break;
    }
    const QStringList lines = nonEmptyLines(output);
    if (code == 7) {
        // OpenSSH's own reason (a changed host key, a refused name) says more than "could not
        // connect".
        for (const QString& line : lines) {
            if (line.contains(QLatin1String("host key verification failed"), Qt::CaseInsensitive) ||
                line.contains(QLatin1String("contains invalid characters"), Qt::CaseInsensitive)) {
                return SFTPError::failed(printable(Config::trimBlanks(line)));
            }
        }
        return SFTPError::failed(
            QStringLiteral("Could not connect \u2014 check the host, port and that the server is reachable."));
    }
    // sftp ends with 255 when its connection could not be set up; ssh's verdict on a refused
    // login ("user@host: Permission denied (publickey).") is then among its last lines. Only
    // there: a banner may say the same, and a file the server refuses says "Permission denied"
    // too.
    if (code == 255) {
        static const QRegularExpression refused(
            QStringLiteral("permission denied \\(|authentication failed|too many authentication failures"),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString& line : lines.mid(std::max<qsizetype>(0, lines.size() - 2))) {
            if (line.contains(refused)) {
                return SFTPError::auth();
            }
        }
    }
    // A full disk here: its own words, whatever else the client said after them.
    for (const QString& line : lines) {
        if (line.contains(kNoSpace, Qt::CaseInsensitive)) {
            return SFTPError::failed(printable(Config::trimBlanks(line)).left(400));
        }
    }
    static const QStringList keywords{QStringLiteral("error"),     QStringLiteral("not found"),
                                      QStringLiteral("failure"),   QStringLiteral("failed"),
                                      QStringLiteral("refused"),   QStringLiteral("timed out"),
                                      QStringLiteral("not known"), QStringLiteral("could not resolve"),
                                      QStringLiteral("no route"),  QStringLiteral("no such file"),
                                      QStringLiteral("not a directory"), QStringLiteral("couldn't"),
                                      QStringLiteral("can't"),     QStringLiteral("permission denied"),
                                      QStringLiteral("not a regular file")};
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString lowerLine = line->toLower();
        for (const QString& keyword : keywords) {
            if (lowerLine.contains(keyword)) {
                return SFTPError::failed(printable(Config::trimBlanks(*line)).left(400));
            }
        }
    }
    // Nothing recognised: what the client said last, and that its connection closed where it
    // ended so.
    const QString last = lines.isEmpty() ? QString() : printable(Config::trimBlanks(lines.last())).left(400);
    const QString said = last.isEmpty() ? QString() : QStringLiteral(" (sftp: %1)").arg(last);
    if (code == 255) {
        return SFTPError::failed(QStringLiteral("The connection to the server closed") + said);
    }
    return SFTPError::failed(QStringLiteral("Transfer failed (code %1)").arg(code) + said);
}

SFTPOutcome::Reach reachOf(int code, bool underExpect, bool started, bool stalled,
                           const std::optional<SFTPError>& error, const QString& output)
{
    using Reach = SFTPOutcome::Reach;
    // A refused login and a changed host key are answers: trying them again changes nothing.
    if (!error || error->kind == SFTPError::Kind::auth || error->kind == SFTPError::Kind::cancelled ||
        output.contains(QLatin1String("host key verification failed"), Qt::CaseInsensitive)) {
        return Reach::answered;
    }
    const bool signalled = code == -1 || (underExpect && code == 8);
    // sftp ends with 255 where it cannot go on at all (its connection closed); a command the
    // server refused ends a batch with 1.
    if (stalled || signalled || code == 255) {
        return started ? Reach::dropped : Reach::unreachable;
    }
    if (underExpect && (code == 6 || code == 7)) {
        return Reach::unreachable;
    }
    return Reach::answered;
}

QList<RemoteFile> parseListing(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    // The entries are the lines between the echo of the listing command and that of the last
    // command; anything before (a banner) is passed over.
    // The last echo is sftp's own: a banner may print one before it, with entries of its own.
    qsizetype first = lines.lastIndexOf(QStringLiteral("sftp> ls -la"));
    first = first < 0 ? 0 : first + 1;
    qsizetype end = lines.lastIndexOf(QStringLiteral("sftp> bye"));
    end = end < first ? lines.size() : end;
    QList<RemoteFile> files;
    for (qsizetype i = first; i < end; ++i) {
        const QString& line = lines.at(i);
        if (const std::optional<RemoteFile> entry = listedEntry(line)) {
            files.append(*entry);
        } else if (!files.isEmpty()) {
            // A line break in a name: the rest of the name is on the lines that follow.
            files.last().name += QLatin1Char('\n') + line;
            files.last().exact = false;
        }
    }
    QHash<QString, int> seen;
    for (const RemoteFile& file : files) {
        ++seen[file.name];
    }
    QList<RemoteFile> entries;
    for (RemoteFile& file : files) {
        // Two entries that read the same cannot both be the name they show.
        file.exact = file.exact && seen.value(file.name) == 1;
        if (file.exact && (file.name == QLatin1String(".") || file.name == QLatin1String(".."))) {
            continue;
        }
        entries.append(file);
    }
    // Folders first, then by name without regard to case: each name lower-cased once, not in
    // every comparison (a large folder's sort spent most of its time making those copies).
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        order.emplace_back(entries.at(i).name.toLower(), i);
    }
    std::stable_sort(order.begin(), order.end(), [&entries](const auto& a, const auto& b) {
        const bool aFolder = entries.at(a.second).isDirectory;
        const bool bFolder = entries.at(b.second).isDirectory;
        if (aFolder != bFolder) {
            return aFolder;
        }
        return a.first < b.first;
    });
    QList<RemoteFile> sorted;
    sorted.reserve(entries.size());
    for (const auto& [lowered, index] : order) {
        sorted.append(std::move(entries[index]));
    }
    return sorted;
}

QString parseWorkingDirectory(const QString& output)
{
    // The answer is the one line between the first echo of `pwd` and that of the listing. The
    // first: the names listed after it, which anybody who may write in the folder chooses, can
    // hold lines like these (a banner before it is the server's, whose pwd is believed anyway).
    const QStringList lines = output.split(QLatin1Char('\n'));
    const qsizetype echo = lines.indexOf(QStringLiteral("sftp> pwd"));
    static const QString prefix = QStringLiteral("Remote working directory: ");
    if (echo < 0 || echo + 2 >= lines.size() || lines.at(echo + 2) != QLatin1String("sftp> ls -la") ||
        !lines.at(echo + 1).startsWith(prefix)) {
        return {};
    }
    const QString& line = lines.at(echo + 1);
    const QString path = line.mid(prefix.size());
    // sftp writes a byte it cannot print as a backslash and three octal digits, and a backslash
    // as itself: such text may stand for either.
    static const QRegularExpression escaped(QStringLiteral("\\\\[0-7]{3}"));
    const bool exact = path.startsWith(QLatin1Char('/')) && !path.contains(escaped) &&
                       std::none_of(path.cbegin(), path.cend(), [](QChar c) {
                           return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter;
                       });
    return exact ? path : QString();
}

SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({path})) {
        return {problem, {}, {}};
    }
    const SFTPOutcome outcome = execute(connection, listCommands(path), nullptr, {cancel});
    if (outcome.error) {
        return {outcome.error, {}, {}};
    }
    return {std::nullopt, parseListing(outcome.standardOutput), outcome.output,
            parseWorkingDirectory(outcome.standardOutput)};
}

namespace {

/// `name` in the remote folder `dir`, as the browser joins them ("." is the login folder).
QString remoteJoin(const QString& dir, const QString& name)
{
    if (dir.isEmpty() || dir == QLatin1String(".")) {
        return name;
    }
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

/// What a partial download keeps below its first hole. sftp writes the blocks it asked for as
/// they come; one cut off may leave a later block written before an earlier one, and resuming
/// from the end would keep the gap. What lies below the hole is whole, up to the file system's
/// block that holds the hole's start: this much is fetched again.
constexpr qint64 kHoleMargin = 1024 * 1024;

/// The bytes of the open file `fd` (of `size` bytes) worth resuming: all of them, or those
/// below its first hole, less the margin.
qint64 wholePrefix(int fd, qint64 size)
{
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    if (hole < 0 || hole >= size) {
        return size;
    }
    return std::max<qint64>(0, qint64(hole) - kHoleMargin);
}

/// The last command sftp echoed: the one it was running when it stopped.
QString lastEcho(const QString& printed)
{
    const qsizetype at = printed.lastIndexOf(QLatin1String("sftp> "));
    if (at < 0) {
        return {};
    }
    const qsizetype end = printed.indexOf(QLatin1Char('\n'), at);
    return printed.mid(at + 6, end < 0 ? -1 : end - at - 6);
}

/// How a try ended, from what a run gave back: a dropped connection is tried again, and a
/// connection not to be had is as well once a try has had one.
TransferRetry::Try tryFrom(const SFTPOutcome& outcome, int resume)
{
    if (!outcome.error) {
        return TransferRetry::Try::done();
    }
    const bool lost = outcome.reach == SFTPOutcome::Reach::dropped ||
                      (resume > 0 && outcome.reach == SFTPOutcome::Reach::unreachable);
    return {outcome.error, lost};
}

/// "The download of NAME failed: the connection was lost and did not come back after 3 tries
/// (REASON)."
QString lostMessage(const QString& verb, const QString& name, QString reason)
{
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    return QStringLiteral("The %1 of %2 failed: the connection was lost and did not come back after %3 tries (%4).")
        .arg(verb, name)
        .arg(TransferRetry::kResumes)
        .arg(reason);
}

/// Waits between tries, awake to a stop.
TransferRetry::Wait waitFor(const SFTPCancel* cancel)
{
    return [cancel](std::chrono::seconds delay) { return TransferRetry::sleepUnlessCancelled(delay, cancel); };
}

std::function<void(int, int)> resumingFor(const SFTPProgress& progress)
{
    return [&progress](int resume, int of) {
        if (progress.resuming) {
            progress.resuming(resume, of);
        }
    };
}

/// Whether sftp listed the file's time of day (a recent file), not only its date and year.
bool listedToTheMinute(const SourceStamp& stamp)
{
    return stamp.time.contains(QLatin1Char(':'));
}

/// One download: its tries, the partial file they share, and what is left when it ends.
class Download
{
public:
    Download(const SSHConnection& connection, const QString& remote, const QString& folder, const QString& name,
             const SFTPProgress& progress, qint64 knownSize, const SFTPCancel* cancel)
        : m_connection(connection)
        , m_remote(remote)
        , m_folder(folder)
        , m_name(name)
        , m_target(folder + QLatin1Char('/') + name)
        , m_identity(TransferIdentity::of(TransferDirection::download, connection, remote, m_target))
        , m_progress(progress)
        , m_knownSize(knownSize)
        , m_cancel(cancel)
    {
    }

    /// Where the folder was named another way (through a link) by a transfer of an earlier
    /// version: its record is taken over, so its partial file is resumed or removed, never left.
    void adoptRecordOf(const QString& givenFolder) { m_legacyFolder = givenFolder; }

    std::optional<SFTPError> run()
    {
        const TransferLock lock(m_identity);
        if (!lock.held()) {
            return SFTPError::failed(QStringLiteral("%1 is already being downloaded into %2.").arg(printable(m_name), m_folder));
        }
        m_lockFd = lock.fd();
        m_record = TransferRecord::load(m_identity);
        if (!m_record && !m_legacyFolder.isEmpty()) {
            const TransferIdentity legacy = TransferIdentity::of(TransferDirection::download, m_connection, m_remote,
                                                                 m_legacyFolder + QLatin1Char('/') + m_name);
            const TransferLock legacyLock(legacy);
            if (std::optional<TransferRecord> old = TransferRecord::load(legacy); old && legacyLock.held()) {
                old->identity = m_identity;
                if (old->save()) {
                    TransferRecord::remove(legacy);
                    m_record = old;
                }
            }
        }
        const TransferRetry::Try outcome = TransferRetry::run([this](int resume) { return attempt(resume); },
                                                              resumingFor(m_progress), waitFor(m_cancel));
        if (!outcome.error) {
            return std::nullopt;
        }
        if (outcome.error->kind == SFTPError::Kind::cancelled) {
            discardPartial();
            return SFTPError::cancelled(
                QStringLiteral("The download of %1 was stopped; nothing of it was kept.").arg(printable(m_name)));
        }
        const QString reason = outcome.error->kind == SFTPError::Kind::timeout
                                   ? QStringLiteral("the server sent nothing for %1 seconds").arg(kRunLimit.count())
                                   : outcome.error->description();
        const QString message = outcome.connectionLost ? lostMessage(QStringLiteral("download"), printable(m_name), reason)
                                : outcome.error->kind == SFTPError::Kind::timeout
                                    ? QStringLiteral("The download of %1 stopped: %2.").arg(printable(m_name), reason)
                                    : reason;
        const qint64 kept = keptBytes();
        if (outcome.error->description().contains(kNoSpace, Qt::CaseInsensitive)) {
            // What arrived is removed, so that the disk is usable again at once; a later
            // download starts over.
            discardPartial();
            return SFTPError::failed(QStringLiteral("The disk holding %1 is full: %2 was not downloaded, and what had "
                                                    "arrived was removed so that the disk is usable again (%3).")
                                         .arg(m_folder, printable(m_name), outcome.error->description()));
        }
        if (kept <= 0 || m_sourceRefused) {
            discardPartial();
            return SFTPError::failed(message);
        }
        return SFTPError::failed(message + QStringLiteral(" The %1 received are kept, and the next download of %2 "
                                                          "into this folder goes on from there.")
                                               .arg(QLocale().formattedDataSize(kept), printable(m_name)));
    }

private:
    TransferRetry::Try attempt(int resume)
    {
        if (!QFileInfo(m_folder).isDir()) {
            return TransferRetry::Try::failed(SFTPError::failed(
                QStringLiteral("The local folder %1 is gone; %2 was not downloaded.").arg(m_folder, printable(m_name))));
        }
        // Something to resume (a partial file of ours with data, from a source we know): the
        // server's file is looked at first, in a run of its own. Otherwise the look comes in the
        // same run as the transfer, for the record.
        std::optional<SourceStamp> stamp;
        if (ourPartialSize() > 0 && m_record->source.known()) {
            const SFTPOutcome looked = execute(m_connection, statCommands(m_remote), nullptr, {m_cancel});
            if (looked.error) {
                // The server's file gone or closed to us: what was kept of it has no use.
                m_sourceRefused = looked.reach == SFTPOutcome::Reach::answered;
                return tryFrom(looked, resume);
            }
            const RemoteStat remote = parseRemoteStat(looked.standardOutput, m_remote);
            if (remote.kind == RemoteStat::Kind::folder) {
                return TransferRetry::Try::failed(SFTPError::failed(
                    QStringLiteral("%1 is a folder; downloading folders is not supported").arg(printable(m_name))));
            }
            stamp = remote.stamp;
        }
        const std::optional<SFTPError> prepared = preparePartial(stamp);
        if (prepared) {
            return TransferRetry::Try::failed(*prepared);
        }
        const QString partial = partialPath();
        // sftp opens its local file by name, following a link: one planted under the partial
        // name after it was checked would have the server's bytes written into whatever it
        // points at. It is given this process's descriptor of the very file instead.
        struct stat checked
        {
        };
        const int partialFd = openOurPartial(checked);
        if (partialFd < 0) {
            return TransferRetry::Try::failed(SFTPError::failed(
                QStringLiteral("The partial file of %1 in %2 was moved or replaced before it downloaded; "
                               "whatever is there now was left as it is.")
                    .arg(printable(m_name), m_folder)));
        }
        const QString opened = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(partialFd);
        TransferWatch watch;
        watch.total = m_knownSize > 0 ? m_knownSize : std::max<qint64>(stamp ? stamp->size : 0, 0);
        watch.bytesDone = [partialFd](pid_t) {
            struct stat info
            {
            };
            return ::fstat(partialFd, &info) == 0 ? qint64(info.st_size) : qint64(0);
        };
        watch.progress = m_progress;
        watch.lockFd = m_lockFd;
        // A folder removed or moved meanwhile: the transfer stops rather than fetch the rest for
        // nothing.
        watch.wanted = [partial] {
            struct stat info
            {
            };
            return ::lstat(QFile::encodeName(partial).constData(), &info) == 0;
        };
        // The look in the same run is recorded the moment it is printed: a download ended by a
        // kill of this very process is then resumed by the next one all the same.
        bool stamped = stamp.has_value();
        const auto record = [this, &stamped](const QString& printed) {
            const QList<RemoteStat> looks = parseRemoteStats(printed, m_remote);
            const RemoteStat remote = looks.isEmpty() ? RemoteStat{} : looks.first();
            if (!stamped && remote.kind == RemoteStat::Kind::file && remote.stamp.known() &&
                printed.contains(QStringLiteral("\nsftp> reget "))) {
                stamped = true;
                m_record->source = remote.stamp;
                m_record->save();
            }
        };
        if (!stamp) {
            watch.printed = record;
        }
        const SFTPOutcome fetched =
            execute(m_connection, downloadCommands(m_remote, opened, !stamp), &watch, {m_cancel});
        ::close(partialFd);
        if (!stamp) {
            record(fetched.standardOutput);
        }
        if (fetched.error) {
            if (fetched.error->kind == SFTPError::Kind::cancelled) {
                return tryFrom(fetched, resume);
            }
            if (!QFileInfo(m_folder).isDir()) {
                return TransferRetry::Try::failed(SFTPError::failed(
                    QStringLiteral("The local folder %1 is gone; %2 was not downloaded.").arg(m_folder, printable(m_name))));
            }
            if (const std::optional<SFTPError> notAFile = notAFileError(m_name, fetched.output)) {
                return TransferRetry::Try::failed(*notAFile);
            }
            m_sourceRefused = fetched.reach == SFTPOutcome::Reach::answered &&
                              lastEcho(fetched.standardOutput) == statCommands(m_remote).chopped(1);
            return tryFrom(fetched, resume);
        }
        // The look after the transfer is the last of the run (the first, when there are two,
        // was the record's).
        const QList<RemoteStat> looks = parseRemoteStats(fetched.standardOutput, m_remote);
        const RemoteStat after = looks.size() == (stamp ? 1 : 2) ? looks.last() : RemoteStat{};
        if (const std::optional<TransferRetry::Try> unlike = unlikeItsSource(after, resume)) {
            return *unlike;
        }
        return place();
    }

    /// Whether what arrived is the file the server listed for this transfer: as many bytes as
    /// it listed, and the file still as it was listed when the transfer ended. A server that
    /// ended early, or a file that changed meanwhile (a prefix of the old one, or a mix of
    /// both), never takes the real name. A file that changed is fetched again from the start,
    /// once.
    std::optional<TransferRetry::Try> unlikeItsSource(const RemoteStat& after, int resume)
    {
        const SourceStamp listed = m_record->source;
        const qint64 expected = listed.size >= 0 ? listed.size : m_knownSize;
        const qint64 arrived = ourPartialSize();
        const bool changed = after.kind == RemoteStat::Kind::file && after.stamp.known() && listed.known() &&
                             after.stamp != listed;
        if (!changed && (expected <= 0 || arrived == expected)) {
            return std::nullopt;
        }
        if (changed && !m_startedOver) {
            m_startedOver = true;
            struct stat info
            {
            };
            if (const int fd = openOurPartial(info); fd >= 0) {
                const bool emptied = ::ftruncate(fd, 0) == 0;
                ::close(fd);
                if (emptied) {
                    m_record->source = SourceStamp{};
                    m_record->save();
                    return attempt(resume);
                }
            }
        }
        discardPartial();
        return TransferRetry::Try::failed(SFTPError::failed(
            QStringLiteral("The server's file %1 changed or ended early (%2 of %3 arrived); nothing was replaced.")
                .arg(printable(m_name), QLocale().formattedDataSize(std::max<qint64>(arrived, 0)),
                     QLocale().formattedDataSize(expected))));
    }

    QString partialPath() const { return m_folder + QLatin1Char('/') + m_record->partialName; }

    /// The record's partial file, opened, when it is still the very file we made; -1 otherwise.
    int openOurPartial(struct stat& info) const
    {
        if (!m_record) {
            return -1;
        }
        const int fd = ::open(QFile::encodeName(partialPath()).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            quint64(info.st_dev) != m_record->device || quint64(info.st_ino) != m_record->inode) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    /// The size of our partial file; -1 when there is none.
    qint64 ourPartialSize() const
    {
        struct stat info
        {
        };
        const int fd = openOurPartial(info);
        if (fd < 0) {
            return -1;
        }
        ::close(fd);
        return info.st_size;
    }

    qint64 keptBytes() const { return std::max<qint64>(ourPartialSize(), 0); }

    /// Makes the partial file ready: ours resumed when its source is as it was (`stamp`), or
    /// emptied to start over; a new one made under the first free name otherwise. The record is
    /// saved before anything is fetched into it.
    std::optional<SFTPError> preparePartial(const std::optional<SourceStamp>& stamp)
    {
        struct stat info
        {
        };
        if (const int fd = openOurPartial(info); fd >= 0) {
            // sftp lists a file older than about six months with its year instead of its time:
            // a file replaced on the same day would pass for the same one. Only a time to the
            // minute is trusted to resume.
            const bool same = stamp && stamp->known() && listedToTheMinute(*stamp) && *stamp == m_record->source &&
                              info.st_size <= stamp->size;
            const qint64 keep = same ? wholePrefix(fd, info.st_size) : 0;
            const bool cut = keep == info.st_size || ::ftruncate(fd, keep) == 0;
            ::close(fd);
            if (!cut) {
                return SFTPError::failed(QStringLiteral("Could not prepare the partial file %1: %2")
                                             .arg(partialPath(), QString::fromLocal8Bit(std::strerror(errno))));
            }
            m_record->source = stamp.value_or(SourceStamp{});
            m_record->save();
            return std::nullopt;
        }
        // No partial file of ours: a new one, under a name nothing else has. A name that is taken
        // (by a file of the user's, or one that is no longer ours) is never touched.
        for (int candidate = 0; candidate < TransferIdentity::kCandidates; ++candidate) {
            const QString name = m_identity.partialName(m_name, candidate);
            const int fd = ::open(QFile::encodeName(m_folder + QLatin1Char('/') + name).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd < 0) {
                return SFTPError::failed(QStringLiteral("Could not create a partial file in %1: %2")
                                             .arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
            }
            struct stat made
            {
            };
            ::fstat(fd, &made);
            ::close(fd);
            m_record = TransferRecord{m_identity, name, stamp.value_or(SourceStamp{}), quint64(made.st_dev),
                                      quint64(made.st_ino), false};
            m_record->save();
            return std::nullopt;
        }
        return SFTPError::failed(QStringLiteral("Every name for a partial file of %1 in %2 is taken; nothing was downloaded.")
                                     .arg(printable(m_name), m_folder));
    }

    /// The whole file takes its name, unless something has it meanwhile.
    TransferRetry::Try place()
    {
        const QByteArray partial = QFile::encodeName(partialPath());
        struct stat arrived
        {
        };
        const int fd = openOurPartial(arrived);
        if (fd < 0) {
            return TransferRetry::Try::failed(SFTPError::failed(
                !QFileInfo(m_folder).isDir()
                    ? QStringLiteral("The local folder %1 is gone; %2 was not downloaded.").arg(m_folder, printable(m_name))
                    : QStringLiteral("The partial file of %1 in %2 was moved or replaced while it downloaded; "
                                     "whatever is there now was left as it is.")
                          .arg(printable(m_name), m_folder)));
        }
        // get -p keeps the server's times and also its modes: a file the server has writable by
        // all (or set-user-id) must not arrive so. Modes as a new file of the user's would have them.
        ::fchmod(fd, (arrived.st_mode & 0777) & ~currentUmask() & ~mode_t(S_IWGRP | S_IWOTH));
        ::close(fd);
        if (!placeWithoutReplacing(partial, QFile::encodeName(m_target))) {
            const int error = errno;
            discardPartial();
            if (error == EEXIST) {
                return TransferRetry::Try::failed(SFTPError::failed(alreadyThere(m_name, m_folder)));
            }
            if (!QFileInfo(m_folder).isDir()) {
                return TransferRetry::Try::failed(SFTPError::failed(
                    QStringLiteral("The local folder %1 is gone; %2 was not downloaded.").arg(m_folder, printable(m_name))));
            }
            return TransferRetry::Try::failed(SFTPError::failed(
                QStringLiteral("Could not put %1 in place: %2").arg(m_target, QString::fromLocal8Bit(std::strerror(error)))));
        }
        TransferRecord::remove(m_identity);
        m_record.reset();
        return TransferRetry::Try::done();
    }

    /// Our partial file and its record go; nothing that is not ours.
    void discardPartial()
    {
        struct stat info
        {
        };
        if (const int fd = openOurPartial(info); fd >= 0) {
            ::unlink(QFile::encodeName(partialPath()).constData());
            ::close(fd);
        }
        TransferRecord::remove(m_identity);
        m_record.reset();
    }

    const SSHConnection& m_connection;
    const QString m_remote;
    const QString m_folder;
    const QString m_name;
    const QString m_target;
    const TransferIdentity m_identity;
    const SFTPProgress& m_progress;
    const qint64 m_knownSize;
    const SFTPCancel* m_cancel;
    std::optional<TransferRecord> m_record;
    bool m_sourceRefused = false; ///< the server would not list its file (gone, or closed to us)
    bool m_startedOver = false;   ///< fetched again from the start once, its source having changed
    QString m_legacyFolder;
    int m_lockFd = -1;
};

/// The source of an upload as it is now: its size and modification time (nanoseconds).
SourceStamp localStamp(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const qint64 nanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return {qint64(info.st_size), QString::number(nanoseconds)};
}

/// One upload: its tries, the partial file on the server they share, and what is left when it ends.
class Upload
{
public:
    Upload(const SSHConnection& connection, const QString& localPath, const QString& remoteDir, const QString& name,
           const SFTPProgress& progress, const SFTPCancel* cancel)
        : m_connection(connection)
        , m_local(localPath)
        , m_remoteDir(remoteDir)
        , m_name(name)
        , m_target(remoteJoin(remoteDir, name))
        , m_identity(TransferIdentity::of(TransferDirection::upload, connection, m_target, localPath))
        , m_progress(progress)
        , m_cancel(cancel)
    {
    }

    std::optional<SFTPError> run()
    {
        const TransferLock lock(m_identity);
        if (!lock.held()) {
            return SFTPError::failed(QStringLiteral("%1 is already being uploaded to that folder.").arg(m_name));
        }
        m_lockFd = lock.fd();
        m_record = TransferRecord::load(m_identity);
        const TransferRetry::Try outcome = TransferRetry::run([this](int resume) { return attempt(resume); },
                                                              resumingFor(m_progress), waitFor(m_cancel));
        if (!outcome.error) {
            return std::nullopt;
        }
        const QString unchanged = QStringLiteral("%1 on the server was not changed").arg(m_name);
        const QString partName = m_record ? m_record->partialName : QString();
        switch (outcome.error->kind) {
        case SFTPError::Kind::cancelled:
            // Stopped on purpose: nothing of it is kept, if the server still answers. Stopped
            // while the rename ran, the new version may already be in place.
            removePartial();
            if (m_renameSent) {
                return SFTPError::cancelled(
                    QStringLiteral("The upload of %1 was stopped as it ended; %1 on the server may be the new version.")
                        .arg(m_name));
            }
            return SFTPError::cancelled(QStringLiteral("The upload of %1 was stopped; %2.").arg(m_name, unchanged));
        case SFTPError::Kind::auth:
            return outcome.error;
        case SFTPError::Kind::timeout:
        case SFTPError::Kind::failed:
            break;
        }
        const QString state = m_renameSent ? QStringLiteral("%1 on the server may already be the new version").arg(m_name)
                                           : unchanged;
        const bool lost = outcome.connectionLost || outcome.error->kind == SFTPError::Kind::timeout;
        if (!lost || !m_record || !m_sent) {
            return SFTPError::failed(outcome.error->description() + QStringLiteral(" (%1.)").arg(state));
        }
        const QString reason = outcome.error->kind == SFTPError::Kind::timeout
                                   ? QStringLiteral("the server took nothing for %1 seconds").arg(kRunLimit.count())
                                   : outcome.error->description();
        const QString message = outcome.connectionLost ? lostMessage(QStringLiteral("upload"), m_name, reason)
                                                       : QStringLiteral("The upload of %1 stopped: %2.").arg(m_name, reason);
        return SFTPError::failed(message + QStringLiteral(" %1; the part sent is kept there as %2, and the next upload "
                                                          "of %3 goes on from there.")
                                               .arg(state, partName, m_name));
    }

private:
    TransferRetry::Try attempt(int resume)
    {
        const SourceStamp source = localStamp(m_local);
        if (!source.known()) {
            return TransferRetry::Try::failed(
                SFTPError::failed(QStringLiteral("%1 is no longer a file here; nothing more was sent.").arg(m_local)));
        }
        // With nothing recorded the first name is taken at once (the claim makes sure it is
        // free); anything else is decided from what the server's folder holds.
        std::optional<UploadPlan> plan;
        if (!m_record) {
            plan = UploadPlan{.partialName = m_identity.partialName(m_name, 0)};
        }
        QStringList refused;
        for (int step = 0; step <= TransferIdentity::kCandidates; ++step) {
            if (!plan) {
                const SFTPOutcome looked = execute(m_connection, listCommands(m_remoteDir), nullptr, {m_cancel});
                if (looked.error) {
                    return tryFrom(looked, resume);
                }
                plan = planUpload(m_record, m_identity, source, parseListing(looked.standardOutput), m_name,
                                  m_renameSent, refused);
                if (!plan) {
                    return TransferRetry::Try::failed(SFTPError::failed(
                        QStringLiteral("Every name for a partial file of %1 on the server is taken; nothing was sent.")
                            .arg(m_name)));
                }
            }
            if (plan->alreadyDone) {
                TransferRecord::remove(m_identity);
                m_record.reset();
                return TransferRetry::Try::done();
            }
            const SFTPOutcome sent = send(*plan, source);
            m_renameSent = sent.standardOutput.contains(QStringLiteral("sftp> rename "));
            if (!sent.error) {
                TransferRecord::remove(m_identity);
                m_record.reset();
                return TransferRetry::Try::done();
            }
            if (sent.error->kind == SFTPError::Kind::cancelled || sent.reach != SFTPOutcome::Reach::answered) {
                return tryFrom(sent, resume);
            }
            // The server refused a command: which one says what comes next.
            const QString partial = remoteJoin(m_remoteDir, plan->partialName);
            const QString stopped = lastEcho(sent.standardOutput);
            if (stopped == QStringLiteral("mkdir ") + q(partial) ||
                (plan->removeClaim && stopped == QStringLiteral("rmdir ") + q(partial) &&
                 !sent.standardOutput.contains(QStringLiteral("sftp> mkdir ")))) {
                // The name is taken after all (or not to be claimed): another one, or, when
                // nothing has it, a put without the claim.
                const SFTPOutcome looked = execute(m_connection, listCommands(m_remoteDir), nullptr, {m_cancel});
                if (looked.error) {
                    return tryFrom(looked, resume);
                }
                const QList<RemoteFile> listed = parseListing(looked.standardOutput);
                const bool taken = std::any_of(listed.cbegin(), listed.cend(),
                                               [&plan](const RemoteFile& f) { return f.name == plan->partialName; });
                if (!taken && plan->claim) {
                    plan->claim = false;
                    plan->removeClaim = false;
                    continue;
                }
                refused << plan->partialName;
                plan.reset();
                continue;
            }
            if (m_renameSent) {
                return placeWithoutPosixRename(*plan, sent);
            }
            return TransferRetry::Try::failed(*sent.error);
        }
        return TransferRetry::Try::failed(SFTPError::failed(
            QStringLiteral("No partial name for %1 could be claimed on the server; nothing was sent.").arg(m_name)));
    }

    /// Runs the plan. The record says which partial file is ours before anything is sent.
    SFTPOutcome send(const UploadPlan& plan, const SourceStamp& source)
    {
        const bool sameName = m_record && m_record->partialName == plan.partialName;
        m_record = TransferRecord{m_identity, plan.partialName, source, 0, 0,
                                  plan.claim || plan.removeClaim || (sameName && m_record->claimed)};
        m_record->save();
        m_sent = m_sent || sameName || plan.send != UploadPlan::Send::nothing;
        const QString partial = remoteJoin(m_remoteDir, plan.partialName);
        const QString commands = uploadCommands(plan, m_local, partial, m_target);
        if (plan.send == UploadPlan::Send::nothing) {
            return execute(m_connection, commands, nullptr, {m_cancel});
        }
        TransferWatch watch;
        watch.lockFd = m_lockFd;
        watch.total = source.size;
        const qint64 from = plan.send == UploadPlan::Send::rest ? plan.resumeFrom : 0;
        watch.bytesDone = [from](pid_t pid) { return from + ChildProcess::mostRead(pid); };
        watch.progress = m_progress;
        return execute(m_connection, commands, &watch, {m_cancel});
    }

    /// sftp stops at the first failing command: its echo of the rename means the file is whole
    /// under its partial name, and only the rename failed. A server without POSIX rename cannot
    /// rename onto an existing file; the old file goes now that the new one is whole.
    TransferRetry::Try placeWithoutPosixRename(const UploadPlan& plan, const SFTPOutcome& sent)
    {
        const QString partial = remoteJoin(m_remoteDir, plan.partialName);
        const SFTPOutcome placed = execute(m_connection, placeUploadCommands(partial, m_target), nullptr, {m_cancel});
        if (placed.error) {
            return TransferRetry::Try::failed(
                SFTPError::failed(QStringLiteral("%1 The uploaded file is kept on the server as %2.")
                                      .arg(placed.error->kind == SFTPError::Kind::failed ? placed.error->description()
                                                                                         : sent.error->description(),
                                           plan.partialName)));
        }
        TransferRecord::remove(m_identity);
        m_record.reset();
        return TransferRetry::Try::done();
    }

    /// After a stop: our partial file (and an empty folder a claim of ours left) goes while the
    /// server answers; its record goes with it, or stays to say what is ours on the server.
    void removePartial()
    {
        if (!m_record) {
            return;
        }
        const QString partial = remoteJoin(m_remoteDir, m_record->partialName);
        const QString commands = QStringLiteral("-rm ") + q(partial) + QLatin1Char('\n') +
                                 (m_record->claimed ? QStringLiteral("-rmdir ") + q(partial) + QLatin1Char('\n') : QString());
        if (execute(m_connection, commands, nullptr, {m_cancel, true}).ok()) {
            TransferRecord::remove(m_identity);
            m_record.reset();
        }
    }

    const SSHConnection& m_connection;
    const QString m_local;
    const QString m_remoteDir;
    const QString m_name;
    const QString m_target;
    const TransferIdentity m_identity;
    const SFTPProgress& m_progress;
    const SFTPCancel* m_cancel;
    std::optional<TransferRecord> m_record;
    bool m_renameSent = false; ///< the last try had sent the rename onto the target
    bool m_sent = false;       ///< something of ours may be under the partial name
    int m_lockFd = -1;
};

} // namespace

std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote, const QString& localDir,
                                  const SFTPProgress& progress, qint64 knownSize, const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({remote, localDir})) {
        return problem;
    }
    const QString name = lastComponent(remote);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name == QLatin1String("/")) {
        return SFTPError::failed(QStringLiteral("\u201c%1\u201d does not name a file.").arg(printable(remote)));
    }
    const QFileInfo dirInfo(localDir);
    if (!dirInfo.isDir()) {
        return SFTPError::failed(QStringLiteral("The local folder %1 does not exist.").arg(localDir));
    }
    // The folder resolved once (a link to it, "dl/" and "./dl" are all the same folder): the
    // lock, the partial file and the final name all follow from it, so two downloads of one
    // file into one folder never run side by side however the folder was named.
    const QString folder = dirInfo.canonicalFilePath();
    if (folder.isEmpty()) {
        return SFTPError::failed(QStringLiteral("The local folder %1 does not exist.").arg(localDir));
    }
    struct stat existing {};
    if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &existing) == 0) {
        return SFTPError::failed(alreadyThere(name, folder));
    }
    Download job(connection, remote, folder, name, progress, knownSize, cancel);
    // What an earlier version left under the folder's name as given is still found.
    if (const QString given = dirInfo.absoluteFilePath(); given != folder) {
        job.adoptRecordOf(given);
    }
    return job.run();
}

std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath, const QString& remoteDir,
                                const SFTPProgress& progress, const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({localPath, remoteDir})) {
        return problem;
    }
    const QFileInfo info(localPath);
    if (!info.isFile()) {
        return SFTPError::failed(QStringLiteral("%1 is not a file.").arg(localPath));
    }
    return Upload(connection, info.absoluteFilePath(), remoteDir, info.fileName(), progress, cancel).run();
}

std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({path})) {
        return problem;
    }
    return execute(connection, deleteCommands(path, isDirectory), nullptr, {cancel}).error;
}

std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({path})) {
        return problem;
    }
    return execute(connection, makeDirectoryCommands(path), nullptr, {cancel}).error;
}

std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({from, to})) {
        return problem;
    }
    return execute(connection, renameCommands(from, to), nullptr, {cancel}).error;
}

std::optional<SFTPError> test(const SSHConnection& connection, const SFTPCancel* cancel)
{
    return execute(connection, QStringLiteral("pwd\n"), nullptr, {cancel}).error;
}

} // namespace SFTPService

QString SFTPError::description() const
{
    switch (kind) {
    case Kind::auth:
        return QStringLiteral("Authentication failed \u2014 check the username, key or password.");
    case Kind::timeout:
        return QStringLiteral("The server didn't respond in time.");
    case Kind::cancelled:
        return message.isEmpty() ? QStringLiteral("Stopped.") : message;
    case Kind::failed:
        break;
    }
    return message;
}
