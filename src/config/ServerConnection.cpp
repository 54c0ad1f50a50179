#include "ServerConnection.h"

#include "config/JsonFields.h"

#include <QUuid>

ServerConnection ServerConnection::create(const QString& name, const QString& host, NetProtocol proto)
{
    ServerConnection server;
    server.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    server.name = name;
    server.host = host;
    server.proto = proto;
    return server;
}

QJsonObject ServerConnection::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("proto"), proto.rawValue()},
    };
    if (port) {
        object.insert(QStringLiteral("port"), int(*port));
    }
    return object;
}

std::optional<ServerConnection> ServerConnection::fromJson(const QJsonObject& object)
{
    const auto id = JsonFields::requiredString(object, QStringLiteral("id"));
    const auto name = JsonFields::requiredString(object, QStringLiteral("name"));
    const auto host = JsonFields::requiredString(object, QStringLiteral("host"));
    const auto protoText = JsonFields::requiredString(object, QStringLiteral("proto"));
    const auto port = JsonFields::optionalPort(object, QStringLiteral("port"));
    if (!id || !name || !host || !protoText || !port.valid) {
        return std::nullopt;
    }
    const auto proto = NetProtocol::fromRawValue(*protoText);
    if (!proto) {
        return std::nullopt;
    }
    return ServerConnection{*id, *name, *host, *proto, port.port};
}

std::optional<QList<ServerConnection>> ServerConnection::decodeList(const QByteArray& blob)
{
    return JsonFields::decodeList<ServerConnection>(blob, &ServerConnection::fromJson);
}

QByteArray ServerConnection::encodeList(const QList<ServerConnection>& servers)
{
    return JsonFields::encodeList(servers);
}
