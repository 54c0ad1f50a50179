#pragma once

#include "sftp/SftpTypes.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

/// The batch command language of the sftp client: every command text Dovrel sends, with each
/// operand quoted so that it means exactly the named file.
namespace SFTPService {

/// The operand as sftp reads it back: inside double quotes, with backslashes and double
/// quotes escaped (sftp's own parser keeps quoted glob characters literal), and "./" before a
/// relative name that starts with "-" so it is never read as a flag.
QString q(const QString& path);
/// Why a path cannot be sent (a line break would start another command); empty if it can.
QString pathProblem(const QString& path);

/// How the current folder is listed. "." makes sftp print every name after "./", and no name
/// holds a "/": a line break in a name can only ever continue that name's line, never make a
/// line that passes for an entry of its own. "-n" has the client lay out every line itself
/// (an older server's own lines leave the "./" out, and are in no one layout).
inline const QString kListCommand = QStringLiteral("ls -lan .");
/// Enters the folder, asks the server for its absolute path (`pwd`), and lists it
/// (`kListCommand`).
QString listCommands(const QString& path);
/// Lists the one file `remote`: its size and time (a folder lists its entries instead).
QString statCommands(const QString& remote);
/// Enters `folder` and asks the server for its absolute path (`pwd`); with a `file`, lists that
/// file in it too (`statCommands`).
QString whereCommands(const QString& folder, const QString& file = {});
/// Fetches `remote` into the partial file from the size that file has (all of it into an empty
/// one): `reget`, which never truncates. `withStat` lists the file first in the same run, for
/// the record of a download that has nothing to resume; it is listed again after, so a file
/// that changed while it came is known before its bytes take the file's name.
QString downloadCommands(const QString& remote, const QString& partial, bool withStat);

/// The first of `paths` that cannot be sent, as an error; none when all can.
std::optional<SFTPError> pathsProblem(std::initializer_list<QString> paths);
/// A batch with a line sftp would cut in two (its buffer holds 2048 bytes), as an error.
std::optional<SFTPError> commandsProblem(const QString& commands);

/// How an upload goes on from what the server's folder holds (`planUpload`).
struct UploadPlan
{
    enum class Send { whole, rest, nothing };
    QString partialName;
    Send send = Send::whole; ///< `put` from the start, `reput` the rest, or the part is whole already
    /// Takes the partial name first (an empty folder made there and removed again): `mkdir`
    /// fails on anything already there, so nothing of anyone else's is written through.
    bool claim = true;
    bool removeStale = false; ///< our own partial file cannot be resumed (its source changed): rm it
    bool removeClaim = false; ///< an empty folder a claim of ours left: rmdir it
    bool alreadyDone = false; ///< the rename went through before the connection went: nothing to do
    qint64 resumeFrom = 0;    ///< the bytes the partial file holds already
    bool operator==(const UploadPlan&) const = default;
};
/// The plan as commands, ending with the partial file taking the target's name: a version
/// already there is first renamed to `keptAs` (the user's file is never replaced without a copy
/// left), and nothing replaces anything.
QString uploadCommands(const UploadPlan& plan, const QString& localPath, const QString& partial,
                       const QString& target, const QString& keptAs);
/// The last two steps of `uploadCommands`: the old version aside, the new one in its place.
QString placeCommands(const QString& partial, const QString& target, const QString& keptAs);
/// Once the partial file is whole (its rename did not go through): the part looked for, then
/// `placeCommands`.
QString placeUploadCommands(const QString& partial, const QString& target, const QString& keptAs);
QString deleteCommands(const QString& path, bool isDirectory);
QString makeDirectoryCommands(const QString& path);
QString renameCommands(const QString& from, const QString& to);

} // namespace SFTPService
