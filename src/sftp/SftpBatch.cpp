#include "SftpBatch.h"

#include "sftp/SftpText.h"

namespace SFTPService {

namespace {

/// sftp reads its batch a line at a time into a 2048-byte buffer and treats the rest of a
/// longer line as the next command: no line may come near it.
constexpr qsizetype kMaxCommandBytes = 2000;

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
    return QStringLiteral("cd ") + q(path.isEmpty() ? QStringLiteral(".") : path) +
           QStringLiteral("\npwd\n") + kListCommand + QLatin1Char('\n');
}

QString statCommands(const QString& remote)
{
    return QStringLiteral("ls -la ") + q(remote) + QLatin1Char('\n');
}

QString whereCommands(const QString& folder, const QString& file)
{
    return QStringLiteral("cd ") + q(folder) + QStringLiteral("\npwd\n") +
           (file.isEmpty() ? QString() : statCommands(file));
}

QString downloadCommands(const QString& remote, const QString& partial, bool withStat)
{
    return (withStat ? statCommands(remote) : QString()) + QStringLiteral("reget -p ") + q(remote) +
           QLatin1Char(' ') + q(partial) + QLatin1Char('\n') + statCommands(remote);
}

QString uploadCommands(const UploadPlan& plan, const QString& localPath, const QString& partial,
                       const QString& target, const QString& keptAs)
{
    QString commands;
    if (plan.removeStale) {
        commands += QStringLiteral("rm ") + q(partial) + QLatin1Char('\n');
    }
    if (plan.removeClaim) {
        commands += QStringLiteral("rmdir ") + q(partial) + QLatin1Char('\n');
    }
    if (plan.claim) {
        commands += QStringLiteral("mkdir ") + q(partial) + QStringLiteral("\nrmdir ") + q(partial) +
                    QLatin1Char('\n');
    }
    switch (plan.send) {
    case UploadPlan::Send::whole:
        commands +=
            QStringLiteral("put -p ") + q(localPath) + QLatin1Char(' ') + q(partial) + QLatin1Char('\n');
        break;
    case UploadPlan::Send::rest:
        commands +=
            QStringLiteral("reput -p ") + q(localPath) + QLatin1Char(' ') + q(partial) + QLatin1Char('\n');
        break;
    case UploadPlan::Send::nothing:
        break;
    }
    return commands + placeCommands(partial, target, keptAs);
}

QString placeCommands(const QString& partial, const QString& target, const QString& keptAs)
{
    // A version already there is kept under `keptAs`, never replaced: "-", a target not there
    // yet is no failure; "-l", the protocol's own rename, which replaces nothing, so where the
    // old version could not be moved aside the new one does not take its name either (the
    // batch stops there, and the part is kept).
    return QStringLiteral("-rename -l ") + q(target) + QLatin1Char(' ') + q(keptAs) + QStringLiteral("\nrename -l ") +
           q(partial) + QLatin1Char(' ') + q(target) + QLatin1Char('\n');
}

QString placeUploadCommands(const QString& partial, const QString& target, const QString& keptAs)
{
    // The part is looked for first: a batch stops at a failing command, so the old file is
    // moved aside only while the whole new one is there to take its name (a connection that
    // dropped after the server renamed it leaves no part).
    return QStringLiteral("ls ") + q(partial) + QLatin1Char('\n') + placeCommands(partial, target, keptAs);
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

std::optional<SFTPError> pathsProblem(std::initializer_list<QString> paths)
{
    for (const QString& path : paths) {
        if (const QString problem = pathProblem(path); !problem.isEmpty()) {
            return SFTPError::failed(problem);
        }
    }
    return std::nullopt;
}

} // namespace SFTPService
