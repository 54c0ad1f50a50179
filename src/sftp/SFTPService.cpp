#include "SFTPService.h"

#include "sftp/DownloadJob.h"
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
    DownloadJob job(connection, remote, folder, name, progress, knownSize, cancel);
    // What an earlier version left under the folder's name as given is still found.
    if (const QString given = dirInfo.absoluteFilePath(); given != folder) {
        job.adoptRecordOf(given);
    }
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
    return UploadJob(connection, info.absoluteFilePath(), remoteDir, info.fileName(), progress, cancel).run();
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
