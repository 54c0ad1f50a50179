#include "SSHConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>

#include <pwd.h>
#include <unistd.h>

namespace SSHAuth {

QList<SSHAuthKind> all()
{
    return {SSHAuthKind::agent, SSHAuthKind::key, SSHAuthKind::password};
}

QString id(SSHAuthKind kind)
{
    switch (kind) {
    case SSHAuthKind::agent:
        return QStringLiteral("agent");
    case SSHAuthKind::key:
        return QStringLiteral("key");
    case SSHAuthKind::password:
        return QStringLiteral("password");
    }
    return {};
}

QString label(SSHAuthKind kind)
{
    switch (kind) {
    case SSHAuthKind::agent:
        return QStringLiteral("SSH agent / default key");
    case SSHAuthKind::key:
        return QStringLiteral("Private key file");
    case SSHAuthKind::password:
        return QStringLiteral("Password");
    }
    return {};
}

std::optional<SSHAuthKind> fromId(const QString& text)
{
    for (SSHAuthKind kind : all()) {
        if (id(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace SSHAuth

namespace {

QString localLoginName()
{
    if (const passwd* entry = getpwuid(getuid())) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

QString problemIn(const QString& value, const QString& what)
{
    if (value.startsWith(QLatin1Char('-'))) {
        return QStringLiteral("The %1 must not begin with \u201c-\u201d.").arg(what);
    }
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return QStringLiteral("The %1 must not contain spaces or control characters.").arg(what);
        }
    }
    return {};
}

} // namespace

SSHConnection SSHConnection::make()
{
    SSHConnection connection;
    connection.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    connection.name = QStringLiteral("New Connection");
    connection.username = localLoginName();
    connection.remotePath = QStringLiteral(".");
    return connection;
}

QString SSHConnection::displayHost() const
{
    QString text = username + QLatin1Char('@') + host;
    if (port != 22) {
        text += QLatin1Char(':') + QString::number(port);
    }
    return text;
}

QString SSHConnection::destinationProblem() const
{
    if (host.isEmpty()) {
        return QStringLiteral("The host is empty.");
    }
    QString problem = problemIn(username, QStringLiteral("user name"));
    if (problem.isEmpty()) {
        problem = problemIn(host, QStringLiteral("host"));
    }
    // "@" in the user name would move where the host starts; ssh itself takes the last one.
    if (problem.isEmpty() && (username.contains(QLatin1Char('@')) || host.contains(QLatin1Char('@')))) {
        problem = QStringLiteral("The user name and host must not contain \u201c@\u201d.");
    }
    if (problem.isEmpty() && (port < 1 || port > 65535)) {
        problem = QStringLiteral("The port must be between 1 and 65535.");
    }
    return problem;
}

std::optional<QByteArray> SSHConnection::encodeList(const QList<SSHConnection>& list)
{
    QJsonArray array;
    for (const SSHConnection& c : list) {
        array.append(QJsonObject{
            {QStringLiteral("id"), c.id},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("host"), c.host},
            {QStringLiteral("port"), c.port},
            {QStringLiteral("username"), c.username},
            {QStringLiteral("authKind"), SSHAuth::id(c.authKind)},
            {QStringLiteral("privateKeyPath"), c.privateKeyPath},
            {QStringLiteral("remotePath"), c.remotePath},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<SSHConnection>> SSHConnection::decodeList(const QByteArray& blob)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(blob, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<SSHConnection> list;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) {
            return std::nullopt;
        }
        const QJsonObject o = value.toObject();
        const auto text = [&o](const char* key) -> std::optional<QString> {
            const QJsonValue field = o.value(QLatin1String(key));
            return field.isString() ? std::optional(field.toString()) : std::nullopt;
        };
        const std::optional<QString> id = text("id"), name = text("name"), host = text("host"),
                                     username = text("username"), kind = text("authKind"),
                                     keyPath = text("privateKeyPath"), remotePath = text("remotePath");
        const QJsonValue port = o.value(QLatin1String("port"));
        if (!id || !name || !host || !username || !kind || !keyPath || !remotePath || !port.isDouble()) {
            return std::nullopt;
        }
        const double portNumber = port.toDouble();
        const std::optional<SSHAuthKind> authKind = SSHAuth::fromId(*kind);
        // A whole number a double holds exactly; anything else is not a port we wrote.
        if (!authKind || !(std::fabs(portNumber) <= 9007199254740992.0) || portNumber != std::floor(portNumber)) {
            return std::nullopt;
        }
        list.append({*id, *name, *host, qint64(portNumber), *username, *authKind, *keyPath, *remotePath});
    }
    return list;
}
