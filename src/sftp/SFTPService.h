#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/SftpBatch.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpOutput.h"
#include "sftp/SftpTypes.h"
#include "sftp/TransferRecord.h"
#include "sftp/UploadJob.h"

#include <QString>

#include <optional>

/// Every remote file operation, each a run of the system's `sftp` client (under `expect` for
/// password connections, which answers the password prompt with the secret it reads on its
/// standard input).
/// No state between calls.
///
/// The operations block: call them on a worker thread (`runThenPostBack`). Nothing a
/// server, a file name or a connection field holds can become a command, an option or
/// script text: names with a line break are refused, every operand is quoted so it means
/// exactly the named file, and the user name and host are checked before anything runs.
///
/// The pieces: the value types (`SftpTypes.h`), the command texts (`SftpBatch.h`), reading the
/// client's output (`SftpOutput.h`), running the client (`SftpClient.h`), and one transfer each
/// (`DownloadJob`, `UploadJob`, on `TransferJob`).
namespace SFTPService {

// Each operation stops when its `cancel` (if any) is requested, failing with `cancelled`.

SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel* cancel = nullptr);
/// Fetches `remote` into `localDir` under its own name, never in place of a file already there;
/// until it is complete it is written to a hidden partial file beside it
/// (`TransferIdentity::partialName`). A lost connection is tried again (`TransferRetry`),
/// resuming the partial file while the server's file still has the size and time it had; a
/// download that fails keeps it for the next download of the same file, and a stopped one
/// removes it. `knownSize` (from the listing) is the total the progress reports against.
std::optional<SFTPError> download(const SSHConnection& connection, const QString& remote,
                                  const QString& localDir, const SFTPProgress& progress = {},
                                  qint64 knownSize = 0, const SFTPCancel* cancel = nullptr);
/// Sends a local file into `remoteDir` under its own name. The file on the server changes only
/// when the new one is whole: until then it is written to a hidden partial file beside it
/// (`TransferIdentity::partialName`). A lost connection is tried again, resuming that file
/// while the local one still has the size and time it had. A failed upload leaves the partial
/// file for the next upload of the same file (nothing under the real name); a stopped one
/// removes it when the server still answers.
std::optional<SFTPError> upload(const SSHConnection& connection, const QString& localPath,
                                const QString& remoteDir, const SFTPProgress& progress = {},
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> remove(const SSHConnection& connection, const QString& path, bool isDirectory,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> makeDirectory(const SSHConnection& connection, const QString& path,
                                       const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> rename(const SSHConnection& connection, const QString& from, const QString& to,
                                const SFTPCancel* cancel = nullptr);
std::optional<SFTPError> test(const SSHConnection& connection, const SFTPCancel* cancel = nullptr);

} // namespace SFTPService
