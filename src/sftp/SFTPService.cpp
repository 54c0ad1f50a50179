#include "SFTPService.h"

#include "sftp/DownloadJob.h"
#include "sftp/TransferJob.h"
#include "sftp/SftpText.h"
#include "sftp/UploadJob.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace SFTPService {

namespace {

/// Refuses a local path that leads through a name which is not valid UTF-8 (a link to such a
/// folder, a working folder below one): every path here is text, and that name would come back
/// from it as another one ("caf\xe9" as "caf\uFFFD", which may name another folder).
std::optional<SFTPError> notUtf8Locally(const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) {
        return std::nullopt; // what does not exist is said by the caller's own checks
    }
    const QByteArray bytes(resolved);
    std::free(resolved);
    if (QFile::encodeName(QFile::decodeName(bytes)) == bytes) {
        return std::nullopt;
    }
    return SFTPError::failed(QStringLiteral("%1 leads through a folder or file whose name is not valid UTF-8 "
                                            "(%2); rename it, or use a file manager.")
                                 .arg(path, printable(QFile::decodeName(bytes))));
}

} // namespace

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
    if (const std::optional<SFTPError> problem = notUtf8Locally(localDir)) {
        return problem;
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
    // The remote file by its absolute path without empty or "." components, so that the
    // transfer window (which names a file by its folder's absolute path, as the server gives it)
    // and dovrelctl given that path however written, or a path relative to the login folder,
    // find one lock, one record and one partial file. What an earlier version left under the
    // names as given (the folder through a link, the remote path as typed or relative) is taken
    // over; those names are locked first.
    const QString named = cleanRemotePath(remote);
    QString keyed = named;
    std::optional<DownloadJob::Look> look;
    if (!named.startsWith(QLatin1Char('/'))) {
        // Where a relative name leads, as the server names its folder (`pwd` there), asked in a
        // short run before the transfer: the key names the partial file, which is made before
        // the transfer's own run. Its look at the file stands in for the transfer's first.
        const qsizetype slash = named.lastIndexOf(QLatin1Char('/'));
        const QString file = named.mid(slash + 1);
        const QString stat = statCommands(file).chopped(1);
        const SFTPOutcome looked = execute(
            connection, whereCommands(slash < 0 ? QStringLiteral(".") : named.left(slash), file), nullptr,
            {cancel});
        const QString where = parseWorkingDirectory(looked.standardOutput, stat);
        if (!where.isEmpty()) {
            keyed = remoteJoin(where, file);
        }
        look = DownloadJob::Look{looked, parseRemoteStat(looked.standardOutput, file),
                                 looked.error && looked.reach == SFTPOutcome::Reach::answered &&
                                     lastEcho(looked.standardOutput) == stat};
    }
    const auto identity = [&](const QString& remoteName, const QString& localFolder) {
        return TransferIdentity::of(TransferDirection::download, connection, remoteName,
                                    localFolder + QLatin1Char('/') + name);
    };
    QList<TransferIdentity> given;
    for (const QString& remoteName : {remote, named}) {
        for (const QString& localFolder : {folder, dirInfo.absoluteFilePath()}) {
            if (identity(remoteName, localFolder).key() != identity(keyed, folder).key()) {
                given << identity(remoteName, localFolder);
            }
        }
    }
    const OlderNames older(given);
    if (older.busy()) {
        return DownloadJob::busyError(name, folder);
    }
    DownloadJob job(connection, keyed, folder, name, progress, knownSize, cancel);
    job.adoptRecordsOf(&older);
    job.holdInClient(target.fd());
    if (look) {
        job.lookedAlready(*look);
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
    if (const std::optional<SFTPError> problem = notUtf8Locally(localPath)) {
        return problem;
    }
    // The remote folder by its absolute path without empty or "." components; a relative one
    // as the server names it (`pwd` there), asked in a short run before the transfer (see
    // `download`). A failed run stands in for the transfer's first try.
    QString dir = cleanRemotePath(remoteDir);
    std::optional<SFTPOutcome> failedLook;
    if (!dir.startsWith(QLatin1Char('/'))) {
        const SFTPOutcome looked = execute(connection, whereCommands(dir), nullptr, {cancel});
        const QString where = parseWorkingDirectory(looked.standardOutput, QStringLiteral("bye"));
        if (!where.isEmpty()) {
            dir = where;
        }
        if (looked.error) {
            failedLook = looked;
        }
    }
    const auto identity = [&](const QString& folder) {
        return TransferIdentity::of(TransferDirection::upload, connection, remoteJoin(folder, info.fileName()),
                                    info.absoluteFilePath());
    };
    QList<TransferIdentity> given;
    for (const QString& folder : {remoteDir, cleanRemotePath(remoteDir)}) {
        if (identity(folder).key() != identity(dir).key()) {
            given << identity(folder);
        }
    }
    const OlderNames older(given);
    if (older.busy()) {
        return UploadJob::busyError(info.fileName());
    }
    UploadJob job(connection, info.absoluteFilePath(), dir, info.fileName(), progress, cancel);
    job.adoptRecordsOf(&older);
    if (failedLook) {
        job.lookFailed(*failedLook);
    }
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
