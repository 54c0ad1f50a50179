#include "SFTPService.h"

#include "config/Config.h"
#include "platform/Paths.h"
#include "sftp/ChildProcess.h"
#include "sftp/SSHSecret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QLocale>
#include <QRandomGenerator>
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
};

struct RunResult
{
    ChildProcess::Outcome outcome;
    bool timedOut = false;
    bool cancelled = false;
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
    const ChildProcess::Outcome outcome = ChildProcess::run(spec, [&](pid_t pid) {
        const auto now = Clock::now();
        if (stop.now()) {
            cancelled = true;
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
    });
    return {outcome, timedOut, cancelled};
}

/// sftp prints names in the character set of its locale and writes every byte that set cannot
/// show as an escape: under UTF-8 a non-ASCII name lists as itself.
QPair<QByteArray, QByteArray> utf8Locale()
{
    return {QByteArrayLiteral("LC_ALL"), QByteArrayLiteral("C.UTF-8")};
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
                                {utf8Locale()}};
        const RunResult result = runWatched(spec, transfer, stop);
        if (!result.outcome.launchError.isEmpty()) {
            return {SFTPError::failed(result.outcome.launchError), {}, {}};
        }
        const QString output = decode(result.outcome.output);
        const QString printed = decode(result.outcome.standardOutput);
        if (result.cancelled) {
            return {SFTPError::cancelled(), output, printed};
        }
        if (result.timedOut) {
            return {SFTPError::timeout(), output, printed};
        }
        return {checkFailure(result.outcome.code, output), output, printed};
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
    ChildProcess::Spec spec{expectBinary, arguments, password, {utf8Locale()}};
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
    if (result.timedOut) {
        const QStringList lines = nonEmptyLines(output);
        const QString seen = printable(Config::trimBlanks(lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QLatin1Char(' '))));
        if (transfer) {
            return {SFTPError::timeout(), output, printed};
        }
        return {SFTPError::failed(QStringLiteral("Timed out connecting") +
                                  (seen.isEmpty() ? QStringLiteral(".")
                                                  : QStringLiteral(" \u2014 last saw: ") + seen.left(kMessageLimit))),
                output, printed};
    }
    return {checkFailure(result.outcome.code, output), output, printed};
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
    static const QRegularExpression layout(
        QStringLiteral("^([dlbcps-][rwxsStT-]{9})\\S* +\\S+ +\\S+ +\\S+ +([0-9]+) "
                       "((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                       "(?:[0-9]{2}:[0-9]{2}| [0-9]{4})|) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    RemoteFile file;
    file.detail = line.left(10);
    file.isDirectory = file.detail.startsWith(QLatin1Char('d'));
    file.isSymlink = file.detail.startsWith(QLatin1Char('l'));
    const QRegularExpressionMatch match = layout.match(line);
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

QString downloadCommands(const QString& remote, const QString& localTarget)
{
    return QStringLiteral("get -p ") + q(remote) + QLatin1Char(' ') + q(localTarget) + QLatin1Char('\n');
}

QString partialUploadName(const QString& name, const QString& token)
{
    return QLatin1Char('.') + name + QStringLiteral(".dovrel-part-") + token;
}

QString newPartToken()
{
    return QString::number(QRandomGenerator::system()->generate64() & 0xffffffffULL, 16).rightJustified(8, QLatin1Char('0'));
}

QString uploadCommands(const QString& localPath, const QString& partial, const QString& target)
{
    // The finished upload replaces the old version in one step (POSIX rename where offered).
    return QStringLiteral("put -p ") + q(localPath) + QLatin1Char(' ') + q(partial) + QStringLiteral("\nrename ") +
           q(partial) + QLatin1Char(' ') + q(target) + QLatin1Char('\n');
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
    return SFTPError::failed(QStringLiteral("Transfer failed (code %1)").arg(code));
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
    std::stable_sort(entries.begin(), entries.end(), [](const RemoteFile& a, const RemoteFile& b) {
        if (a.isDirectory != b.isDirectory) {
            return a.isDirectory;
        }
        return a.name.toLower() < b.name.toLower();
    });
    return entries;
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
    const QString folder = dirInfo.absoluteFilePath();
    const QString partial =
        folder + QStringLiteral("/.dovrel-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    const QString target = folder + QLatin1Char('/') + name;
    struct stat existing {};
    if (::lstat(QFile::encodeName(target).constData(), &existing) == 0) {
        return SFTPError::failed(alreadyThere(name, folder));
    }
    TransferWatch watch;
    watch.total = std::max<qint64>(knownSize, 0);
    watch.bytesDone = [partial](pid_t) { return QFileInfo(partial).size(); };
    watch.progress = progress;
    const SFTPOutcome outcome = execute(connection, downloadCommands(remote, partial), &watch, {cancel});
    const QByteArray partialPath = QFile::encodeName(partial);
    if (outcome.error) {
        ::unlink(partialPath.constData());
        if (outcome.error->kind == SFTPError::Kind::cancelled) {
            return SFTPError::cancelled(
                QStringLiteral("The download of %1 was stopped; nothing of it was kept.").arg(printable(name)));
        }
        if (outcome.error->kind == SFTPError::Kind::timeout) {
            return SFTPError::failed(QStringLiteral("The download of %1 stopped: the server sent nothing for %2 seconds.")
                                         .arg(printable(name))
                                         .arg(kRunLimit.count()));
        }
        if (const std::optional<SFTPError> notAFile = notAFileError(name, outcome.output)) {
            return notAFile;
        }
        return outcome.error;
    }
    // get -p keeps the server's times and also its modes: a file the server has writable by all
    // (or set-user-id) must not arrive so. Modes as a new file of the user's would have them.
    struct stat arrived
    {
    };
    if (::stat(partialPath.constData(), &arrived) == 0) {
        const mode_t mask = currentUmask();
        ::chmod(partialPath.constData(), (arrived.st_mode & 0777) & ~mask & ~mode_t(S_IWGRP | S_IWOTH));
    }
    if (!placeWithoutReplacing(partialPath, QFile::encodeName(target))) {
        const int error = errno;
        ::unlink(partialPath.constData());
        if (error == EEXIST) {
            return SFTPError::failed(alreadyThere(name, folder));
        }
        return SFTPError::failed(QStringLiteral("Could not put %1 in place: %2")
                                     .arg(target, QString::fromLocal8Bit(std::strerror(error))));
    }
    return std::nullopt;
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

/// A server file name has at most this many bytes.
constexpr qsizetype kMaxNameBytes = 255;

} // namespace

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
    const QString name = info.fileName();
    // A part name of its own for each upload: nothing another user planted under a name known
    // in advance (a link to some other file) is ever written through.
    const QString partName = partialUploadName(name, newPartToken());
    if (partName.toUtf8().size() > kMaxNameBytes) {
        return SFTPError::failed(QStringLiteral("The name %1 is too long to upload safely (at most %2 bytes).")
                                     .arg(name)
                                     .arg(kMaxNameBytes - (partName.toUtf8().size() - name.toUtf8().size())));
    }
    const QString target = remoteJoin(remoteDir, name);
    const QString partial = remoteJoin(remoteDir, partName);
    TransferWatch watch;
    watch.total = info.size();
    watch.bytesDone = [](pid_t pid) { return ChildProcess::mostRead(pid); };
    watch.progress = progress;
    const SFTPOutcome sent = execute(connection, uploadCommands(info.absoluteFilePath(), partial, target), &watch, {cancel});
    if (!sent.error) {
        return std::nullopt;
    }
    const QString unchanged = QStringLiteral("%1 on the server was not changed").arg(name);
    switch (sent.error->kind) {
    case SFTPError::Kind::cancelled:
        // Stopped on purpose: nothing of it is kept, if the server still answers. Stopped while
        // the rename ran, the new version may already be in place.
        execute(connection, deleteCommands(partial, false), nullptr, {cancel, true});
        if (sent.standardOutput.contains(QStringLiteral("sftp> rename "))) {
            return SFTPError::cancelled(
                QStringLiteral("The upload of %1 was stopped as it ended; %1 on the server may be the new version.")
                    .arg(name));
        }
        return SFTPError::cancelled(QStringLiteral("The upload of %1 was stopped; %2.").arg(name, unchanged));
    case SFTPError::Kind::timeout:
        return SFTPError::failed(QStringLiteral("The upload of %1 stopped: the server took nothing for %2 seconds. %3; "
                                                "the part sent is kept there as %4.")
                                     .arg(name)
                                     .arg(kRunLimit.count())
                                     .arg(unchanged, partName));
    case SFTPError::Kind::auth:
        return sent.error;
    case SFTPError::Kind::failed:
        break;
    }
    // sftp stops at the first failing command: its echo of the rename means the file is whole
    // under its partial name, and only the rename failed. A server without POSIX rename cannot
    // rename onto an existing file; the old file goes now that the new one is whole.
    if (!sent.standardOutput.contains(QStringLiteral("sftp> rename "))) {
        return SFTPError::failed(sent.error->description() + QStringLiteral(" (%1.)").arg(unchanged));
    }
    const SFTPOutcome placed = execute(connection, placeUploadCommands(partial, target), nullptr, {cancel});
    if (placed.error) {
        return SFTPError::failed(QStringLiteral("%1 The uploaded file is kept on the server as %2.")
                                     .arg(placed.error->description(), partName));
    }
    return std::nullopt;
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
