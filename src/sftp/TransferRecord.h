#pragma once

#include "sftp/SSHConnection.h"

#include <QByteArray>
#include <QString>

#include <optional>

/// Which way a file moves.
enum class TransferDirection { download, upload };

/// One file's transfer as a later transfer of the same file recognises it: the connection (its
/// id and where it points), the file on the server and the file here.
struct TransferIdentity
{
    /// How many partial names a transfer tries before it gives up (`partialName`).
    static constexpr int kCandidates = 16;

    TransferDirection direction = TransferDirection::download;
    QString connectionId;
    QString destination; ///< user@host:port, so a connection edited to point elsewhere is another one
    QString remotePath;  ///< the file on the server, as the transfer names it
    QString localPath;   ///< the file here (a download's target, an upload's source), absolute

    static TransferIdentity of(TransferDirection direction, const SSHConnection& connection,
                               const QString& remotePath, const QString& localPath);
    /// A hash of every field: the name of the record, and what partial names derive from.
    QString key() const;
    /// The hidden name the file has beside its target until it is whole: ".NAME.dovrel-part-HASH",
    /// the same for every transfer of this identity, so a later one finds it. `candidate` 0 is the
    /// first choice; the next ones stand in when a name is taken by something that is not ours.
    /// ".dovrel-part-HASH" where NAME would make the name too long, or one a listing cannot give
    /// back exactly.
    QString partialName(const QString& fileName, int candidate) const;

    bool operator==(const TransferIdentity&) const = default;
};

/// The source of a transfer as it was when the transfer started: its size, and its modification
/// time (a local file's to the nanosecond; a server's file as its listing shows it, to the minute).
struct SourceStamp
{
    qint64 size = -1;
    QString time;

    bool known() const { return size >= 0 && !time.isEmpty(); }
    bool operator==(const SourceStamp&) const = default;
};

/// What a transfer that has not finished leaves for the next transfer of the same file: which
/// partial file is ours, and what its source was. Kept in the private state folder
/// (`folder()`), one small file per identity, so a later run of Dovrel or dovrelctl can check
/// them before it resumes anything. Only a file named here is ever resumed, truncated or removed.
struct TransferRecord
{
    TransferIdentity identity;
    QString partialName;
    SourceStamp source; ///< unknown until the transfer has seen it
    /// A download's partial file as we created it: only that very file is ours.
    quint64 device = 0;
    quint64 inode = 0;
    /// An upload claimed its partial name on the server (made it an empty folder for a moment),
    /// so an empty folder of that name may be its own.
    bool claimed = false;

    /// `$XDG_STATE_HOME/Dovrel/transfers` (mode 0700); empty when it cannot be made private.
    static QString folder();
    /// The record of `identity`, when one is saved and says exactly that identity.
    static std::optional<TransferRecord> load(const TransferIdentity& identity);
    /// Written whole or not at all; false when it could not be.
    bool save() const;
    static void remove(const TransferIdentity& identity);

    bool operator==(const TransferRecord&) const = default;
};

/// Only one transfer of a file at a time, in this process or another: two would write the same
/// partial file. Tried once; `held()` says whether it was had. Released when it goes.
class TransferLock
{
public:
    explicit TransferLock(const TransferIdentity& identity);
    ~TransferLock();
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;

    bool held() const { return m_held; }
    /// The lock file's descriptor (-1 where there is none): handed to the transfer's client, the
    /// lock stays held while that client lives, even when this process was killed.
    int fd() const { return m_fd; }

private:
    QString m_key;
    QByteArray m_file;
    int m_fd = -1;
    bool m_held = false;
};
