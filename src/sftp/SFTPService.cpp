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
    // One download into one local file at a time, however the remote file is named (relative
    // to the login folder, or by its absolute path as the window names it): a second one could
    // only fail at its end, having fetched the whole file again beside the first.
    const TransferLock target(
        TransferIdentity{TransferDirection::download, {}, {}, {}, folder + QLatin1Char('/') + name});
    if (!target.held()) {
        return DownloadJob::busyError(name, folder);
    }
    // The remote file by its path without empty or "." components, so that the transfer window
    // (which names a file by its folder's absolute path, as the server gives it) and dovrelctl
    // given that path, however written, find one lock, one record and one partial file. What an
    // earlier version left under the names as given (the folder through a link, the remote path
    // as typed) is taken over; those names are locked first.
    const QString named = cleanRemotePath(remote);
    const auto identity = [&](const QString& remoteName, const QString& localFolder) {
        return TransferIdentity::of(TransferDirection::download, connection, remoteName,
                                    localFolder + QLatin1Char('/') + name);
    };
    QList<TransferIdentity> given;
    for (const QString& localFolder : {folder, dirInfo.absoluteFilePath()}) {
        if (identity(remote, localFolder).key() != identity(named, folder).key()) {
            given << identity(remote, localFolder);
        }
    }
    const OlderNames older(given);
    if (older.busy()) {
        return DownloadJob::busyError(name, folder);
    }
    DownloadJob job(connection, named, folder, name, progress, knownSize, cancel);
    job.adoptRecordsOf(&older);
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
    // The remote folder without empty or "." components (see `download`).
    const QString dir = cleanRemotePath(remoteDir);
    const TransferIdentity givenName =
        TransferIdentity::of(TransferDirection::upload, connection, remoteJoin(remoteDir, info.fileName()),
                             info.absoluteFilePath());
    const TransferIdentity cleanName = TransferIdentity::of(
        TransferDirection::upload, connection, remoteJoin(dir, info.fileName()), info.absoluteFilePath());
    const OlderNames older(givenName.key() != cleanName.key() ? QList{givenName} : QList<TransferIdentity>{});
    if (older.busy()) {
        return UploadJob::busyError(info.fileName());
    }
    UploadJob job(connection, info.absoluteFilePath(), dir, info.fileName(), progress, cancel);
    job.adoptRecordsOf(&older);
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
