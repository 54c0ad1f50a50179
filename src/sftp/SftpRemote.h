#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/SftpTypes.h"

#include <QString>

#include <optional>

/// The remote work of a browser: listing a folder, the two transfers and the changes to a
/// folder, each on one connection. `ServiceRemote` does it with the system's sftp client
/// (`SFTPService`); a test gives a scripted server instead.
///
/// Every operation blocks until it has ended, so it is called on a worker thread, never on
/// the main thread. One object serves all the calls of its browser, and several run at once
/// (a listing beside two uploads): an implementation must be callable from several threads at
/// the same time. Whoever starts a call keeps the object alive until that call has returned
/// (the browser model shares its ownership with every worker it starts), so an object may
/// outlive the browser that made it. Each operation stops when its `cancel` (if any) is
/// requested, failing with `cancelled`.
class SftpRemote
{
public:
    virtual ~SftpRemote() = default;

    /// The entries of `path`, and its absolute path as the server names it.
    virtual SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel) = 0;
    /// Fetches `remote` into `localDir` under its own name; `knownSize` (from the listing) is
    /// the total the progress reports against.
    virtual std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote,
                                              const QString& localDir, const SFTPProgress& progress,
                                              qint64 knownSize, const SFTPCancel* cancel) = 0;
    /// Sends a local file into `remoteDir` under its own name.
    virtual std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath,
                                            const QString& remoteDir, const SFTPProgress& progress,
                                            const SFTPCancel* cancel) = 0;
    virtual std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                            const SFTPCancel* cancel) = 0;
    virtual std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                                   const SFTPCancel* cancel) = 0;
    /// Renames `from` to `to`, never in place of a file already there.
    virtual std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                            const SFTPCancel* cancel) = 0;
};
