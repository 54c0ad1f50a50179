#include "SFTPService.h"

#include "sftp/DownloadJob.h"
#include "sftp/TransferJob.h"
#include "sftp/SftpText.h"
#include "sftp/UploadJob.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace SFTPService {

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

std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote,
                                  const QString& localDir, const SFTPProgress& progress, qint64 knownSize,
                                  const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({remote, localDir})) {
        return problem;
    }
    const QString name = lastComponent(remote);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name == QLatin1String("/")) {
        return SFTPError::failed(
            QStringLiteral("\u201c%1\u201d does not name a file.").arg(printable(remote)));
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
    struct stat existing
    {
    };
    if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &existing) == 0) {
        return SFTPError::failed(alreadyThere(name, folder));
    }
    // The remote file by its absolute path, as the transfer window names it (its folder as the
    // server's `pwd` gives it): a relative name is looked up first, in the run that lists the
    // file, so that both find one lock, one record and one partial file. What an earlier
    // version left under the names as given (the folder through a link, the remote file by a
    // relative name) is still found; those names are locked first, so a second download of the
    // same file named the same way is turned away at once.
    const bool relative = !remote.startsWith(QLatin1Char('/')) && !remote.startsWith(QLatin1Char('~'));
    QString absolute = remote.startsWith(QLatin1Char('/')) ? cleanRemotePath(remote) : QString();
    const auto identity = [&](const QString& remoteName, const QString& localFolder) {
        return TransferIdentity::of(TransferDirection::download, connection, remoteName,
                                    localFolder + QLatin1Char('/') + name);
    };
    // A relative name is never the one the download runs under.
    const QString primaryKey =
        relative ? QString() : identity(absolute.isEmpty() ? remote : absolute, folder).key();
    QList<TransferIdentity> given;
    for (const QString& localFolder : {folder, dirInfo.absoluteFilePath()}) {
        if (identity(remote, localFolder).key() != primaryKey) {
            given << identity(remote, localFolder);
        }
    }
    std::optional<OlderNames> older;
    older.emplace(given);
    if (older->busy()) {
        return DownloadJob::busyError(name, folder);
    }
    std::optional<RemoteStat> looked;
    if (relative) {
        QString trimmed = remote;
        while (trimmed.endsWith(QLatin1Char('/'))) {
            trimmed.chop(1);
        }
        const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
        const QString remoteFolder = slash < 0 ? QStringLiteral(".") : trimmed.left(slash);
        const SFTPOutcome look = execute(connection, lookCommands(remoteFolder, name), nullptr, {cancel});
        if (look.error) {
            return look.error;
        }
        if (const QString at = parseWorkingDirectory(look.standardOutput); !at.isEmpty()) {
            absolute = cleanRemotePath(at + QLatin1Char('/') + name);
            looked = parseRemoteStat(look.standardOutput, name);
        } else {
            // A folder whose name the server's answer cannot give exactly: the download runs
            // under the name as given, as before.
            older.reset();
        }
    }
    DownloadJob job(connection, absolute.isEmpty() ? remote : absolute, folder, name, progress, knownSize,
                    cancel);
    if (looked && looked->kind != RemoteStat::Kind::unknown) {
        job.lookedAlready(*looked);
    }
    job.adoptRecordsOf(older ? &*older : nullptr);
    return job.run();
}

std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath,
                                const QString& remoteDir, const SFTPProgress& progress,
                                const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({localPath, remoteDir})) {
        return problem;
    }
    const QFileInfo info(localPath);
    if (!info.isFile()) {
        return SFTPError::failed(QStringLiteral("%1 is not a file.").arg(localPath));
    }
    // The remote folder by its absolute path, as the transfer window names it (see `download`).
    QString absolute = remoteDir.startsWith(QLatin1Char('/')) ? cleanRemotePath(remoteDir) : QString();
    const TransferIdentity givenName =
        TransferIdentity::of(TransferDirection::upload, connection, remoteJoin(remoteDir, info.fileName()),
                             info.absoluteFilePath());
    const TransferIdentity cleanName =
        TransferIdentity::of(TransferDirection::upload, connection, remoteJoin(absolute, info.fileName()),
                             info.absoluteFilePath());
    const bool relative = !remoteDir.startsWith(QLatin1Char('/')) && !remoteDir.startsWith(QLatin1Char('~'));
    std::optional<OlderNames> older;
    older.emplace(relative || givenName.key() != cleanName.key() ? QList{givenName}
                                                                 : QList<TransferIdentity>{});
    if (older->busy()) {
        return UploadJob::busyError(info.fileName());
    }
    if (relative) {
        const SFTPListing listing = list(connection, remoteDir, cancel);
        if (listing.error) {
            return listing.error;
        }
        absolute = listing.path;
        if (absolute.isEmpty()) {
            older.reset(); // the upload runs under the name as given, as before
        }
    }
    UploadJob job(connection, info.absoluteFilePath(), absolute.isEmpty() ? remoteDir : absolute,
                  info.fileName(), progress, cancel);
    job.adoptRecordsOf(older ? &*older : nullptr);
    return job.run();
}

std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                const SFTPCancel* cancel)
{
    if (const std::optional<SFTPError> problem = pathsProblem({path})) {
        return problem;
    }
    return execute(connection, deleteCommands(path, isDirectory), nullptr, {cancel}).error;
}

std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                       const SFTPCancel* cancel)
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
