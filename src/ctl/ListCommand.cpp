#include "ListCommand.h"

#include "config/Config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace {

using ListCommand::Row;
using ListCommand::table;

QString portText(std::optional<quint16> port, quint16 effective)
{
    return port ? QString::number(*port) : QStringLiteral("%1 (default)").arg(effective);
}

QJsonValue portJson(std::optional<quint16> port)
{
    return port ? QJsonValue(int(*port)) : QJsonValue(QJsonValue::Null);
}

QString urlText(const MountSpec& spec)
{
    const auto url = spec.url();
    return url ? QString::fromUtf8(url->toEncoded()) : QString();
}

} // namespace

namespace ListCommand {

QString table(const Row& header, const QList<Row>& rows)
{
    QList<qsizetype> widths(header.size(), 0);
    QList<Row> all{header};
    all.append(rows);
    for (const Row& row : all) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString out;
    for (const Row& row : all) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        while (line.endsWith(QLatin1Char(' '))) { // an empty last column
            line.chop(1);
        }
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString text()
{
    const QList<ServerConnection> servers = Config::servers();
    const QList<MountSpec> mounts = Config::mounts();
    QString out;
    if (servers.isEmpty()) {
        out += QStringLiteral("No servers saved.\n");
    } else {
        QList<Row> rows;
        for (const ServerConnection& server : servers) {
            rows.append({server.id, server.name, server.host, server.proto.displayName(),
                         portText(server.port, server.effectivePort())});
        }
        out += table({QStringLiteral("SERVER ID"), QStringLiteral("NAME"), QStringLiteral("HOST"),
                      QStringLiteral("PROTOCOL"), QStringLiteral("PORT")},
                     rows);
    }
    out += QLatin1Char('\n');
    if (mounts.isEmpty()) {
        out += QStringLiteral("No mounts configured.\n");
    } else {
        QList<Row> rows;
        for (const MountSpec& spec : mounts) {
            const QString url = urlText(spec);
            rows.append({spec.id(), url.isEmpty() ? QStringLiteral("no URL") : url, spec.volumeLeaf(),
                         spec.proto.displayName(), spec.guest ? QStringLiteral("guest") : QStringLiteral("saved password")});
        }
        out += table({QStringLiteral("MOUNT ID"), QStringLiteral("URL"), QStringLiteral("VOLUME"),
                      QStringLiteral("PROTOCOL"), QStringLiteral("LOGIN")},
                     rows);
    }
    return out;
}

QByteArray json()
{
    QJsonArray servers;
    for (const ServerConnection& server : Config::servers()) {
        servers.append(QJsonObject{
            {QStringLiteral("id"), server.id},
            {QStringLiteral("name"), server.name},
            {QStringLiteral("host"), server.host},
            {QStringLiteral("proto"), server.proto.rawValue()},
            {QStringLiteral("protocol"), server.proto.displayName()},
            {QStringLiteral("port"), portJson(server.port)},
            {QStringLiteral("effectivePort"), int(server.effectivePort())},
        });
    }
    QJsonArray mounts;
    for (const MountSpec& spec : Config::mounts()) {
        const QString url = urlText(spec);
        mounts.append(QJsonObject{
            {QStringLiteral("id"), spec.id()},
            {QStringLiteral("proto"), spec.proto.rawValue()},
            {QStringLiteral("protocol"), spec.proto.displayName()},
            {QStringLiteral("host"), spec.host},
            {QStringLiteral("effectiveHost"), spec.effectiveHost()},
            {QStringLiteral("path"), spec.path},
            {QStringLiteral("port"), portJson(spec.port)},
            {QStringLiteral("effectivePort"), int(spec.effectivePort())},
            {QStringLiteral("url"), url.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(url)},
            {QStringLiteral("volumeLeaf"), spec.volumeLeaf()},
            {QStringLiteral("displayName"), spec.displayName()},
            {QStringLiteral("guest"), spec.guest},
        });
    }
    const QJsonObject root{{QStringLiteral("servers"), servers}, {QStringLiteral("mounts"), mounts}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace ListCommand
