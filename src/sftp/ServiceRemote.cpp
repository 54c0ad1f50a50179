#include "ServiceRemote.h"

#include "sftp/SFTPService.h"

SFTPListing ServiceRemote::list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel)
{
    return SFTPService::list(connection, path, cancel);
}

std::optional<SFTPError> ServiceRemote::download(const SSHConnection& connection, const QString& remote,
                                                 const QString& localDir, const SFTPProgress& progress,
                                                 qint64 knownSize, const SFTPCancel* cancel)
{
    return SFTPService::download(connection, remote, localDir, progress, knownSize, cancel);
}

std::optional<SFTPError> ServiceRemote::upload(const SSHConnection& connection, const QString& localPath,
                                               const QString& remoteDir, const SFTPProgress& progress,
                                               const SFTPCancel* cancel)
{
    return SFTPService::upload(connection, localPath, remoteDir, progress, cancel);
}

std::optional<SFTPError> ServiceRemote::remove(const SSHConnection& connection, const QString& path,
                                               bool isDirectory, const SFTPCancel* cancel)
{
    return SFTPService::remove(connection, path, isDirectory, cancel);
}

std::optional<SFTPError> ServiceRemote::makeDirectory(const SSHConnection& connection, const QString& path,
                                                      const SFTPCancel* cancel)
{
    return SFTPService::makeDirectory(connection, path, cancel);
}

std::optional<SFTPError> ServiceRemote::rename(const SSHConnection& connection, const QString& from,
                                               const QString& to, const SFTPCancel* cancel)
{
    return SFTPService::rename(connection, from, to, cancel);
}
