#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

/// How a connection authenticates.
enum class SSHAuthKind { agent, key, password };

namespace SSHAuth {

/// Every kind, in the order the editor offers them.
QList<SSHAuthKind> all();
QString id(SSHAuthKind kind); ///< "agent", "key", "password"
QString label(SSHAuthKind kind);
std::optional<SSHAuthKind> fromId(const QString& id);

} // namespace SSHAuth

/// One saved SFTP server.
struct SSHConnection
{
    QString id;               ///< upper-case UUID; also the keyring account of its secret
    QString name;
    QString host;
    qint64 port = 22;
    QString username;
    SSHAuthKind authKind = SSHAuthKind::agent;
    QString privateKeyPath;   ///< a leading "~" means the home folder
    QString remotePath;       ///< start folder; "." is the login folder

    /// A connection with the defaults: a fresh id, "New Connection", port 22, the local login
    /// name, the agent, the login folder.
    static SSHConnection make();

    /// user@host, with ":port" when the port is not 22.
    QString displayHost() const;

    /// Why the user name or host could not safely reach ssh (a leading "-" would be read as an
    /// option, white space or control characters would split or bend the destination); empty
    /// when both are fine.
    QString destinationProblem() const;

    /// The whole list as the stored JSON array; nullopt when the list cannot be encoded.
    static std::optional<QByteArray> encodeList(const QList<SSHConnection>& list);
    /// The stored list; nullopt when the blob is not an array of complete connections.
    static std::optional<QList<SSHConnection>> decodeList(const QByteArray& blob);

    bool operator==(const SSHConnection&) const = default;
};
