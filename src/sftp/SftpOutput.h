#pragma once

#include "sftp/SftpTypes.h"
#include "sftp/TransferRecord.h"

#include <QList>
#include <QString>

#include <optional>

/// Reading what the sftp client printed: listings, `pwd`, and why a run failed.
namespace SFTPService {

/// What `ls -la` of one file printed (`statCommands`): a file, with its size and listed time; a
/// folder (its entries were listed); something else; or nothing known.
struct RemoteStat
{
    enum class Kind { unknown, file, folder, other };
    Kind kind = Kind::unknown;
    SourceStamp stamp;
    bool operator==(const RemoteStat&) const = default;
};
/// The last listing of `remote` in the output.
RemoteStat parseRemoteStat(const QString& output, const QString& remote);
/// Every listing of `remote` in the output, in the order they came.
QList<RemoteStat> parseRemoteStats(const QString& output, const QString& remote);

/// Why a run failed, from its exit status and what it printed; none when it did not.
std::optional<SFTPError> checkFailure(int code, const QString& output);
/// Whether a failed run lost its connection. `code` is the client's exit status (-1 when a
/// signal ended it; under expect 8 says so, and 6 and 7 that no login was had), `started` that
/// sftp echoed a command of its batch, `stalled` that the run was stopped for want of progress.
SFTPOutcome::Reach reachOf(int code, bool underExpect, bool started, bool stalled,
                           const std::optional<SFTPError>& error, const QString& output);
/// The entries of `kListCommand` in what sftp printed: each line as OpenSSH's client lays it
/// out, the name everything after the "./" that follows the date. A line without that "./" is
/// the rest of the name before it, split by a line break. Names the text cannot give exactly
/// are kept, marked (`RemoteFile::exact`).
QList<RemoteFile> parseListing(const QString& output);
/// The answer to `pwd` in what sftp printed for `listCommands` ("Remote working directory:
/// /home/me"): the absolute path, or empty when there is none or the text cannot give it
/// exactly (a byte written as an escape, a line break). `nextCommand` is the command that came
/// after the `pwd` (the listing's when empty), whose echo ends the answer.
QString parseWorkingDirectory(const QString& output, const QString& nextCommand = {});

/// Why a download was refused because its source is not a regular file (sftp says "not a regular
/// file", naming a folder with a "/" at its end); none when it was not.
std::optional<SFTPError> notAFileError(const QString& name, const QString& output);
/// The last command sftp echoed: the one it was running when it stopped.
QString lastEcho(const QString& printed);
/// What the system says of a full disk ("No space left on device").
bool saysDiskFull(const QString& text);

} // namespace SFTPService
