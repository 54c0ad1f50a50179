#pragma once

#include "config/NetProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

/// One configured mount: a share, or a folder inside a share, on a server. An empty host means
/// the default server (`Config::host()`), which is read afresh by every derived property.
struct MountSpec
{
    NetProtocol proto = NetProtocol::smb;
    QString host;
    QString path;
    std::optional<quint16> port;
    /// Mounted as a guest: no saved password is needed, and a login question is answered with
    /// anonymous access only. Not part of the mount's identity.
    bool guest = false;

    MountSpec() = default;
    /// Stores the path normalised; decoding a stored record keeps its path as it was written.
    MountSpec(NetProtocol proto, const QString& host, const QString& path,
              std::optional<quint16> port = std::nullopt);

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

    QJsonObject toJson() const;
    static std::optional<MountSpec> fromJson(const QJsonObject& object);
    static std::optional<QList<MountSpec>> decodeList(const QByteArray& blob);
    static QByteArray encodeList(const QList<MountSpec>& mounts);

    friend bool operator==(const MountSpec&, const MountSpec&) = default;
};
