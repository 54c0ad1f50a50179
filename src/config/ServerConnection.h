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
    /// The one rule for "this server is already saved": the same host (whatever its case) on the
    /// same port, the standard one counted as written out.
    bool isAt(const QString& otherHost, NetProtocol otherProto, std::optional<quint16> otherPort) const
    {
        return host.compare(otherHost, Qt::CaseInsensitive) == 0 &&
               effectivePort() == otherPort.value_or(otherProto.defaultPort());
    }

    QJsonObject toJson() const;
    static std::optional<ServerConnection> fromJson(const QJsonObject& object);
    static std::optional<QList<ServerConnection>> decodeList(const QByteArray& blob);
    static QByteArray encodeList(const QList<ServerConnection>& servers);

    friend bool operator==(const ServerConnection&, const ServerConnection&) = default;
};
