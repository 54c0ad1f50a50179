#include "Rsync.h"

#include "sync/SyncState.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int kPollMs = 200;
constexpr int kEndGraceMs = 5000;
constexpr int kMaxMessageLength = 300;

QString decoded(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : QString();
}

RsyncResult failed(const QString& message)
{
    RsyncResult result;
    result.message = message;
    return result;
}

} // namespace

namespace {

/// A pattern that matches `name` in any case of its ASCII letters ("Thumbs.db" gives
/// "[tT][hH]…"), as a share that ignores case sees it.
QString anyCase(const QString& name)
{
    QString pattern;
    for (const QChar c : name) {
        if (c.unicode() < 128 && c.isLetter()) {
            pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            pattern += c;
        }
    }
    return pattern;
}

} // namespace

namespace Rsync {

QStringList arguments(const RsyncPass& pass)
{
    QStringList args;
    // Without modification times at the receiver, size and time cannot tell whether a file
    // changed: the content decides.
    args << (pass.receiver == Receiver::noTimes ? QStringLiteral("-rl") : QStringLiteral("-rlt"));
    if (pass.receiver == Receiver::noTimes) {
        args << QStringLiteral("--checksum");
    }
    args << QStringLiteral("--modify-window=2") << QStringLiteral("--no-perms") << QStringLiteral("--no-owner")
         << QStringLiteral("--no-group");
    // A mount below either folder is another volume, never part of this job: nothing is copied
    // from it, and nothing in it is deleted.
    args << QStringLiteral("--one-file-system");
    // GVfs refuses chmod and shows every entry as 0700: asking for exactly that leaves rsync
    // nothing to change there. A local folder gets normal modes instead of 0700 (each item of
    // --chmod needs its own D or F, or it applies to both).
    args << (pass.receiver == Receiver::local ? QStringLiteral("--chmod=D755,F644") : QStringLiteral("--chmod=u=rwx,go="));
    args << QStringLiteral("--human-readable") << QStringLiteral("--stats");
    // An interrupted transfer waits in the partial folder, never in place of the complete file.
    // Progress of the whole run in bytes, over a file list built in full first so the total
    // does not grow as the run goes.
    args << QStringLiteral("--partial-dir=") + SyncState::partialFolder << QStringLiteral("--info=progress2")
         << QStringLiteral("--no-inc-recursive");
    // A file on its way is written in the partial folder at the top of the destination (made
    // before the pass), not beside its final name: one that a killed run or a lost server leaves
    // behind is never taken for a file of the user's by the next run.
    if (pass.scratchAtTop && !pass.dryRun) {
        args << QStringLiteral("--temp-dir=") + SyncState::partialFolder;
    }
    if (pass.updateOnly) {
        args << QStringLiteral("--update");
    }
    // Whatever the pass replaces or deletes at the destination is kept there, never lost.
    if (pass.backupTag) {
        args << QStringLiteral("--backup")
             << QStringLiteral("--backup-dir=") + SyncState::conflictsFolder + QLatin1Char('/') + *pass.backupTag;
    }
    if (pass.mirrorDeletes) {
        args << QStringLiteral("--delete");
    }
    if (pass.dryRun) {
        args << QStringLiteral("--dry-run");
    }
    for (const QString& path : pass.excludedPaths) {
        args << QStringLiteral("--exclude=") + literalPattern(path);
    }
    for (const QString& name : SyncState::excludedNames()) {
        args << QStringLiteral("--exclude=") + (SyncState::isOwnName(name) ? name : anyCase(name));
    }
    args << (pass.sourceIsDir && !pass.source.endsWith(QLatin1Char('/')) ? pass.source + QLatin1Char('/')
                                                                        : pass.source);
    args << pass.destination;
    return args;
}

QString literalPattern(const QString& relativePath)
{
    // rsync reads a backslash as an escape only in a pattern that holds a wildcard character;
    // without one, every character is already literal.
    static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
    QString pattern = relativePath;
    if (pattern.contains(wildcard)) {
        static const QRegularExpression special(QStringLiteral("([*?\\[\\\\])"));
        pattern.replace(special, QStringLiteral("\\\\1"));
    }
    return QLatin1Char('/') + pattern;
}

std::optional<double> parseFraction(const QString& text)
{
    // --info=progress2 reports the bytes of the whole run as a percentage: it moves during one
    // large file, where the file counter does not.
    static const QRegularExpression percent(QStringLiteral("(?:^|\\s)([0-9]{1,3})%\\s"));
    QRegularExpressionMatch lastPercent;
    for (auto it = percent.globalMatch(text); it.hasNext();) {
        lastPercent = it.next();
    }
    if (lastPercent.hasMatch()) {
        return std::clamp(lastPercent.captured(1).toDouble() / 100.0, 0.0, 1.0);
    }
    static const QRegularExpression counter(QStringLiteral("to-(check|chk)=([0-9]+)/([0-9]+)"));
    QRegularExpressionMatch last;
    for (auto it = counter.globalMatch(text); it.hasNext();) {
        last = it.next();
    }
    if (!last.hasMatch()) {
        return std::nullopt;
    }
    bool totalOk = false;
    const double n = last.captured(2).toDouble();
    const double total = last.captured(3).toDouble(&totalOk);
    if (!totalOk || total <= 0) {
        return std::nullopt;
    }
    return std::clamp((total - n) / total, 0.0, 1.0);
}

QString progressInWords(const QString& line, std::optional<double> overall)
{
    // Only rsync's own progress line ("  1,234,567  39%  218.33MB/s    0:01:02 (xfr#3, …)"),
    // never a file name that happens to look like one part of it.
    static const QRegularExpression progressLine(QStringLiteral("^\\s*[0-9][0-9,.]*[kKMGT]?\\s+[0-9]{1,3}%\\s"));
    if (!progressLine.match(line).hasMatch()) {
        return {};
    }
    QStringList parts;
    const std::optional<double> share = overall ? overall : parseFraction(line + QLatin1Char(' '));
    if (share) {
        parts.append(QString::number(int(std::floor(std::clamp(*share, 0.0, 1.0) * 100.0))) + QStringLiteral(" %"));
    }
    static const QRegularExpression rate(QStringLiteral("(?:^|\\s)([0-9]+(?:\\.[0-9]+)?)([kMGT]?)B/s"));
    if (const QRegularExpressionMatch m = rate.match(line); m.hasMatch()) {
        const double value = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        const QString shown =
            value < 10 && value > 0 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
        parts.append(shown + QLatin1Char(' ') + unit + QStringLiteral("B/s"));
    }
    static const QRegularExpression time(QStringLiteral("(?:^|\\s)([0-9]+):([0-9]{2}):([0-9]{2})(?:\\s|$)"));
    const QRegularExpressionMatch t = time.match(line);
    const bool done = line.contains(QLatin1String("xfr#")) && parseFraction(line + QLatin1Char(' ')) == 1.0;
    if (t.hasMatch() && !done) {
        const qint64 seconds = t.captured(1).toLongLong() * 3600 + t.captured(2).toLongLong() * 60 + t.captured(3).toLongLong();
        if (seconds < 60) {
            parts.append(QStringLiteral("less than a minute left"));
        } else if (seconds < 90 * 60) {
            parts.append(QStringLiteral("about %1 min left").arg(qRound64(double(seconds) / 60.0)));
        } else {
            parts.append(QStringLiteral("about %1 h left").arg(QString::number(double(seconds) / 3600.0, 'f', 1)));
        }
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

Stats parseStats(const QString& output)
{
    Stats stats;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (line.contains(QLatin1String("files transferred:"))) {
            QString number = line.mid(colon + 1).trimmed();
            number.remove(QLatin1Char(','));
            bool ok = false;
            const qint64 value = number.toLongLong(&ok);
            stats.files = ok ? std::optional(value) : std::nullopt;
        } else if (line.contains(QLatin1String("Total transferred file size:"))) {
            stats.bytes = line.mid(colon + 1).trimmed();
        }
    }
    return stats;
}

QStringList notCopiedNames(const QString& errors, const QString& source, const QString& destination)
{
    // rsync names a file in quotes ("mkstemp \"/dst/.a:b.txt.Xy12Ab\" failed: Invalid argument",
    // "recv_generator: failed to stat \"/dst/a:b.txt\": Invalid argument") or after a colon ("cannot delete non-empty directory: d"); a temporary name stands for
    // the file it was to become.
    static const QRegularExpression quoted(QStringLiteral("^rsync: [^\"]*\"(.+)\"[^\"]*$"));
    // A link it could not make names the link and then what it points to: the link is the name.
    static const QRegularExpression link(QStringLiteral("^rsync: [^\"]*symlink \"(.+)\" -> \".*\" failed"));
    static const QRegularExpression trailing(
        QStringLiteral("^(?:could not make way for new [a-z ]+|cannot delete non-empty directory): (.+)$"));
    static const QRegularExpression temporary(QStringLiteral("^(.*/)?\\.(.+)\\.[A-Za-z0-9]{6}$"));
    QStringList names;
    for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QRegularExpressionMatch match = link.match(line);
        if (!match.hasMatch()) {
            match = quoted.match(line);
        }
        if (!match.hasMatch()) {
            match = trailing.match(line);
        }
        if (!match.hasMatch()) {
            continue;
        }
        QString name = match.captured(1);
        const QRegularExpressionMatch temp = temporary.match(name);
        if (temp.hasMatch()) {
            name = temp.captured(1) + temp.captured(2);
        }
        for (QString root : {destination, source}) {
            if (!root.endsWith(QLatin1Char('/'))) {
                root += QLatin1Char('/');
            }
            if (name.startsWith(root)) {
                name = name.mid(root.size());
                break;
            }
        }
        // rsync's partial folder is in the file's own folder: the file is the same name without it.
        const qsizetype partial = (QLatin1Char('/') + name).lastIndexOf(QLatin1Char('/') + SyncState::partialFolder + QLatin1Char('/'));
        if (partial >= 0) {
            name.remove(partial, SyncState::partialFolder.size() + 1);
        }
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

RsyncResult run(const RsyncPass& pass, const ProgressHandler& progress, double limitSeconds, const QString& rsync)
{
    QProcess process;
    // rsync ends with whoever ran it: an rsync left running after a crash would go on writing
    // beside the next run of the same job, whose lock its dead parent no longer holds.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(rsync, arguments(pass));
    if (!process.waitForStarted()) {
        return failed(QStringLiteral("could not launch rsync: ") + process.errorString());
    }
    process.closeWriteChannel();
    QByteArray out;
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Waiting reads both pipes into the process's buffers, so rsync never blocks on a
        // full one; what arrived is taken here.
        const bool finished = process.waitForFinished(kPollMs) || process.state() == QProcess::NotRunning;
        const QByteArray chunk = process.readAllStandardOutput();
        err += process.readAllStandardError();
        if (!chunk.isEmpty()) {
            out += chunk;
            const QString text = decoded(chunk);
            static const QRegularExpression lineEnd(QStringLiteral("[\\r\\n]"));
            const QStringList pieces = text.split(lineEnd, Qt::SkipEmptyParts);
            const QString line = pieces.isEmpty() ? QString() : pieces.last();
            const std::optional<double> fraction = line.isEmpty() ? std::nullopt : parseFraction(line);
            if (progress && (!line.isEmpty() || fraction)) {
                progress(line.trimmed(), fraction);
            }
        }
        if (finished) {
            break;
        }
        if (double(clock.elapsed()) >= limitSeconds * 1000.0) {
            process.terminate();
            if (!process.waitForFinished(kEndGraceMs)) {
                process.kill();
                process.waitForFinished(kEndGraceMs);
            }
            return failed(QStringLiteral("timed out after %1h \u2014 still running, terminated").arg(limitSeconds / 3600.0));
        }
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status == 0 || status == 24) {
        const Stats stats = parseStats(decoded(out));
        RsyncResult result;
        result.ok = true;
        result.files = stats.files;
        result.bytes = stats.bytes;
        return result;
    }
    const QString message = decoded(err).trimmed();
    RsyncResult result =
        failed((message.isEmpty() ? QStringLiteral("rsync exit code %1").arg(status) : message).left(kMaxMessageLength));
    if (status == 23) {
        result.files = parseStats(decoded(out)).files;
        result.someNotCopied = true;
        result.notCopied = notCopiedNames(decoded(err), pass.source, pass.destination);
    }
    return result;
}

} // namespace Rsync
