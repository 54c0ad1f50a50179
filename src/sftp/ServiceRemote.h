#pragma once

#include "sftp/SftpRemote.h"

/// The remote work done with the system's sftp client: each call is one run of
/// `SFTPService`'s operation of the same name, and nothing is kept between calls, so any
/// number of calls may run at once from any threads.
class ServiceRemote final : public SftpRemote
{
public:
    SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel) override;
    std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote, const QString& localDir,
                                      const SFTPProgress& progress, qint64 knownSize,
                                      const SFTPCancel* cancel) override;
    std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath,
                                    const QString& remoteDir, const SFTPProgress& progress,
                                    const SFTPCancel* cancel) override;
    std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                    const SFTPCancel* cancel) override;
    std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                           const SFTPCancel* cancel) override;
    std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                    const SFTPCancel* cancel) override;
};
