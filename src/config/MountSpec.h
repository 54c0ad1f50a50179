#pragma once

#include "config/NetProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

/// The server a mount without a host of its own is on: the first saved server.
struct DefaultServer
{
    QString host;
    NetProtocol proto = NetProtocol::smb;
    std::optional<quint16> port;
};

/// One configured mount: a share, or a folder inside a share, on a server. A plain value: it
/// reads no settings. An empty host means the default server, which `onDefaultServer` fills in
/// (`Config` does for every mount it reads, so a mount follows the default server when that
/// changes); until then such a mount has no host to reach.
struct MountSpec
{
    NetProtocol proto = NetProtocol::smb;
    QString host;
    QString path;
    std::optional<quint16> port;
    /// Mounted as a guest: no saved password is needed, and a login question is answered with
    /// anonymous access only. Not part of the mount's identity.
    bool guest = false;
    /// For a mount without a host of its own: the default server's host, and its port where it
    /// speaks this mount's protocol, as `onDefaultServer` filled them in. Never stored.
    QString defaultHost;
    std::optional<quint16> defaultPort;

    MountSpec() = default;
    /// Stores the path normalised; decoding a stored record keeps its path as it was written.
    MountSpec(NetProtocol proto, const QString& host, const QString& path,
              std::optional<quint16> port = std::nullopt);

    /// This mount with the default server filled in (none: no default server).
    MountSpec onDefaultServer(const std::optional<DefaultServer>& server) const;
    /// Trims white space, then every leading and trailing "/". Inner slashes stay.
    static QString normalizedPath(const QString& path);

    /// "proto|host|path" with host and path lower-cased: the key of this mount everywhere.
    /// The port is not part of it.
    QString id() const;
    QString effectiveHost() const;
    /// The port to connect to: its own; without one, for a mount on the default server (no
    /// host of its own), that server's port when it speaks the same protocol; else the
    /// protocol's standard port.
    quint16 effectivePort() const;
    /// The name the mounted volume gets: the last path component, else the host.
    QString volumeLeaf() const;
    QString displayName() const;
    /// The address handed to the mounting service: the host as written, an explicit port only
    /// when it is not the protocol's default, each path component percent-encoded. None when
    /// there is no host or the text does not parse as a URL.
    std::optional<QUrl> url() const;

    /// The mount a URL describes (smb, afp, https or http; a port only when given), or why it
    /// describes none.
    static std::variant<MountSpec, QString> fromUrl(const QString& text);
    /// Why a path typed or given for a new mount is refused (a control character, a ".."
    /// level), or none.
    static std::optional<QString> pathProblem(const QString& path);
    /// Why this could not be a mount: a control character in its server's name, its path's
    /// `pathProblem`, an SMB mount with no share; none when it can.
    std::optional<QString> problem() const;
    /// What a stored record (edited by hand) may not hold whatever version wrote it: a control
    /// character (it would forge lines of the status and links in ~/NAS) or a ".." level.
    std::optional<QString> storedProblem() const;

    QJsonObject toJson() const;
    static std::optional<MountSpec> fromJson(const QJsonObject& object);
    static std::optional<QList<MountSpec>> decodeList(const QByteArray& blob);
    static QByteArray encodeList(const QList<MountSpec>& mounts);

    /// Every stored field; what `onDefaultServer` filled in is not the record's own.
    friend bool operator==(const MountSpec& a, const MountSpec& b)
    {
        return a.proto == b.proto && a.host == b.host && a.path == b.path && a.port == b.port && a.guest == b.guest;
    }
};
