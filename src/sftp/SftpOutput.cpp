#include "SftpOutput.h"

#include "config/Config.h"
#include "sftp/SftpBatch.h"
#include "sftp/SftpText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace SFTPService {

namespace {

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
        return c != QLatin1Char('\t') &&
               (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter);
    });
}

const QRegularExpression& listingLayout()
{
    // Captures: the permission string, the size, the date (empty when none is shown), the name
    // (with the "./" of `kListCommand` before it; a look at one file prints none).
    static const QRegularExpression layout(
        QStringLiteral("^([dlbcps-][rwxsStT-]{9})\\S* +\\S+ +\\S+ +\\S+ +([0-9]+) "
                       "((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                       "(?:[0-9]{2}:[0-9]{2}| [0-9]{4})|) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return layout;
}

/// One line of `kListCommand` as OpenSSH's client lays it out (`ls_file`): the permission
/// string (and one character more), links, owner, group, the size, a date of twelve characters
/// (none when the time cannot be shown), one blank, "./", and then the name, every character
/// of it, blanks included. A line that starts with a permission string and holds " ./" but is
/// not in this layout is kept with its name marked as not exact. None for any other line: a
/// name's own text holds no "/", so the part of a name after a line break is never taken for
/// an entry, whatever it reads.
std::optional<RemoteFile> listedEntry(const QString& line)
{
    static const QString prefix = QStringLiteral("./");
    if (!startsWithMode(line)) {
        return std::nullopt;
    }
    RemoteFile file;
    file.detail = line.left(10);
    file.isDirectory = file.detail.startsWith(QLatin1Char('d'));
    file.isSymlink = file.detail.startsWith(QLatin1Char('l'));
    const QRegularExpressionMatch match = listingLayout().match(line);
    if (match.hasMatch() && match.capturedView(4).startsWith(prefix)) {
        bool sizeOk = false;
        file.size = match.captured(2).toLongLong(&sizeOk);
        file.size = sizeOk ? file.size : 0;
        file.name = match.capturedView(4).mid(prefix.size()).toString();
        // Without a date the blanks before the name do not say where it starts; a link's
        // listed " -> " may be its target, which OpenSSH's layout never shows, or its name.
        file.exact = !match.captured(3).isEmpty() && listedExactly(file.name) &&
                     !(file.isSymlink && file.name.contains(QLatin1String(" -> ")));
        return file;
    }
    const qsizetype named = line.indexOf(QLatin1Char(' ') + prefix);
    if (named < 0) {
        return std::nullopt;
    }
    const QStringList pieces = line.left(named).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    file.size = pieces.size() > 4 ? pieces.at(4).toLongLong() : 0;
    file.name = line.mid(named + 1 + prefix.size());
    file.exact = false;
    return file;
}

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

const QString kNoSpace = QStringLiteral("No space left on device");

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
        return SFTPError::failed(QStringLiteral(
            "Could not connect \u2014 check the host, port and that the server is reachable."));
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
    static const QStringList keywords{QStringLiteral("error"),
                                      QStringLiteral("not found"),
                                      QStringLiteral("failure"),
                                      QStringLiteral("failed"),
                                      QStringLiteral("refused"),
                                      QStringLiteral("timed out"),
                                      QStringLiteral("not known"),
                                      QStringLiteral("could not resolve"),
                                      QStringLiteral("no route"),
                                      QStringLiteral("no such file"),
                                      QStringLiteral("not a directory"),
                                      QStringLiteral("couldn't"),
                                      QStringLiteral("can't"),
                                      QStringLiteral("permission denied"),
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
    // The entries are the lines between sftp's echo of the listing command and that of the last
    // command; anything before (a banner) is passed over. Both echoes are told from look-alikes
    // in names, which anybody who may write in the folder chooses and which come between them:
    // the listing's echo is the first such line (a name after it cannot hide what came before),
    // the last command's the last. Lines are looked at where they lie in
    // the text, never copied all at once: a folder of 200,000 entries is large enough as it is.
    const QStringView text(output);
    const auto lineAt = [&text](qsizetype from) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        return end < 0 ? text.mid(from) : text.mid(from, end - from);
    };
    const auto isLine = [&text](qsizetype at, qsizetype size) {
        const qsizetype after = at + size;
        return (at == 0 || text.at(at - 1) == QLatin1Char('\n')) &&
               (after == text.size() || text.at(after) == QLatin1Char('\n'));
    };
    const auto firstLine = [&text, &isLine](QStringView line) -> qsizetype {
        // Where the first line that is exactly `line` starts; -1 when none is.
        for (qsizetype at = text.indexOf(line); at >= 0; at = text.indexOf(line, at + 1)) {
            if (isLine(at, line.size())) {
                return at;
            }
        }
        return -1;
    };
    const auto lastLine = [&text](QStringView line) -> qsizetype {
        // Where the last line that is exactly `line` starts; -1 when none is.
        for (qsizetype at = text.lastIndexOf(line); at >= 0;
             at = at > 0 ? text.lastIndexOf(line, at - 1) : -1) {
            const bool starts = at == 0 || text.at(at - 1) == QLatin1Char('\n');
            const qsizetype after = at + line.size();
            if (starts && (after == text.size() || text.at(after) == QLatin1Char('\n'))) {
                return at;
            }
        }
        return -1;
    };
    const QString listingEcho = QStringLiteral("sftp> ") + kListCommand;
    qsizetype first = firstLine(listingEcho);
    first = first < 0 ? 0 : std::min(text.size(), first + listingEcho.size() + 1);
    qsizetype end = lastLine(u"sftp> bye");
    end = end < first ? text.size() : end;
    QList<RemoteFile> files;
    // Most entries share one of a few permission strings: each is held once.
    QSet<QString> details;
    for (qsizetype at = first; at < end;) {
        const QStringView line = lineAt(at);
        at += line.size() + 1;
        if (std::optional<RemoteFile> entry = listedEntry(line.toString())) {
            const auto shared = details.constFind(entry->detail);
            entry->detail = shared != details.cend() ? *shared : *details.insert(entry->detail);
            files.append(std::move(*entry));
        } else if (!files.isEmpty()) {
            // A line break in a name: the rest of the name is on the lines that follow, however
            // they read.
            files.last().name += QLatin1Char('\n');
            files.last().name += line;
            files.last().exact = false;
        }
    }
    {
        // Two entries that read the same cannot both be the name they show.
        QHash<QString, int> seen;
        seen.reserve(files.size());
        for (const RemoteFile& file : std::as_const(files)) {
            ++seen[file.name];
        }
        for (RemoteFile& file : files) {
            file.exact = file.exact && seen.value(file.name) == 1;
        }
    }
    files.removeIf([](const RemoteFile& file) {
        return file.exact && (file.name == QLatin1String(".") || file.name == QLatin1String(".."));
    });
    // Folders first, then by name without regard to case, sorted where they are: a copy of
    // every name, lower-cased, would cost a large folder a fifth of its memory.
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile& a, const RemoteFile& b) {
        if (a.isDirectory != b.isDirectory) {
            return a.isDirectory;
        }
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return files;
}

QString parseWorkingDirectory(const QString& output, const QString& nextCommand)
{
    // The answer is the one line between the first echo of `pwd` and that of the next command. The
    // first: the names listed after it, which anybody who may write in the folder chooses, can
    // hold lines like these (a banner before it is the server's, whose pwd is believed anyway).
    const QStringList lines = output.split(QLatin1Char('\n'));
    const qsizetype echo = lines.indexOf(QStringLiteral("sftp> pwd"));
    static const QString prefix = QStringLiteral("Remote working directory: ");
    const QString nextEcho = QStringLiteral("sftp> ") + (nextCommand.isEmpty() ? kListCommand : nextCommand);
    if (echo < 0 || echo + 2 >= lines.size() || lines.at(echo + 2) != nextEcho ||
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

bool saysDiskFull(const QString& text)
{
    return text.contains(kNoSpace, Qt::CaseInsensitive);
}

} // namespace SFTPService
