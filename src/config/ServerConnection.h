#pragma once

#include "config/NetProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

/// One saved server.
struct ServerConnection
{
    QString id;
    QString name;
    QString host;
    NetProtocol proto = NetProtocol::smb;
    std::optional<quint16> port;

    /// A new server with a fresh identity (an upper-case UUID) and no explicit port.
    static ServerConnection create(const QString& name, const QString& host, NetProtocol proto);

    quint16 effectivePort() const { return port.value_or(proto.defaultPort()); }

    QJsonObject toJson() const;
    static std::optional<ServerConnection> fromJson(const QJsonObject& object);
    static std::optional<QList<ServerConnection>> decodeList(const QByteArray& blob);
    static QByteArray encodeList(const QList<ServerConnection>& servers);

    friend bool operator==(const ServerConnection&, const ServerConnection&) = default;
};
