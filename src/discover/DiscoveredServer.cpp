#include "DiscoveredServer.h"

#include "config/Config.h"
#include "core/PlainText.h"

#include <QHostAddress>

namespace {

constexpr quint16 kSftpPort = 22;

quint16 standardPort(ServiceKind kind)
{
    const std::optional<NetProtocol> proto = ServiceKinds::mountProtocol(kind);
    return proto ? proto->defaultPort() : kSftpPort;
}

} // namespace

namespace ServiceKinds {

QList<ServiceKind> all()
{
    return {ServiceKind::smb, ServiceKind::webdavs, ServiceKind::webdav, ServiceKind::sftp};
}

QString serviceType(ServiceKind kind)
{
    switch (kind) {
    case ServiceKind::smb:
        return QStringLiteral("_smb._tcp");
    case ServiceKind::webdav:
        return QStringLiteral("_webdav._tcp");
    case ServiceKind::webdavs:
        return QStringLiteral("_webdavs._tcp");
    case ServiceKind::sftp:
        return QStringLiteral("_sftp-ssh._tcp");
    }
    return {};
}

std::optional<ServiceKind> fromServiceType(const QString& type)
{
    for (const ServiceKind kind : all()) {
        if (serviceType(kind).compare(type, Qt::CaseInsensitive) == 0) {
            return kind;
        }
    }
    return std::nullopt;
}

QString label(ServiceKind kind)
{
    const std::optional<NetProtocol> proto = mountProtocol(kind);
    return proto ? proto->displayName() : QStringLiteral("SFTP");
}

QString id(ServiceKind kind)
{
    switch (kind) {
    case ServiceKind::smb:
        return QStringLiteral("smb");
    case ServiceKind::webdav:
        return QStringLiteral("webdav");
    case ServiceKind::webdavs:
        return QStringLiteral("webdavs");
    case ServiceKind::sftp:
        return QStringLiteral("sftp");
    }
    return {};
}

std::optional<NetProtocol> mountProtocol(ServiceKind kind)
{
    switch (kind) {
    case ServiceKind::smb:
        return NetProtocol::smb;
    case ServiceKind::webdav:
        return NetProtocol::webdavInsecure;
    case ServiceKind::webdavs:
        return NetProtocol::webdav;
    case ServiceKind::sftp:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ServiceKinds

QString ServiceInstance::serviceKey() const
{
    // DNS-SD names compare case-insensitively; the type and domain Avahi reports as browsed.
    return type.toLower() + QLatin1Char('|') + name.toLower() + QLatin1Char('|') + domain.toLower();
}

QString DiscoveredServer::urlHost() const
{
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

std::optional<quint16> DiscoveredServer::nonDefaultPort() const
{
    return port == standardPort(kind) ? std::nullopt : std::optional(port);
}

QString DiscoveredServer::browseHost() const
{
    const std::optional<quint16> own = nonDefaultPort();
    if (!own) {
        return address;
    }
    return urlHost() + QLatin1Char(':') + QString::number(*own);
}

QString DiscoveredServer::title() const
{
    return hostName.isEmpty() ? name : name + QStringLiteral(" \u2014 ") + hostName;
}

QString DiscoveredServer::detail() const
{
    return ServiceKinds::label(kind) + QStringLiteral(" \u00b7 ") + urlHost() + QLatin1Char(':') + QString::number(port);
}

namespace DiscoveryText {

QMap<QString, QString> parseTxt(const QList<QByteArray>& txt)
{
    QMap<QString, QString> pairs;
    for (const QByteArray& item : txt) {
        const qsizetype equals = item.indexOf('=');
        const QString key = PlainText::withoutControls(QString::fromUtf8(equals < 0 ? item : item.left(equals))).toLower();
        // RFC 6763: an empty key is invalid, and only the first of a repeated key counts.
        if (key.isEmpty() || pairs.contains(key)) {
            continue;
        }
        pairs.insert(key, equals < 0 ? QString() : PlainText::forDisplay(QString::fromUtf8(item.mid(equals + 1))));
    }
    return pairs;
}

std::optional<DiscoveredServer> checked(const ServiceInstance& instance, const ResolvedService& resolved,
                                        const QString& interfaceName)
{
    const std::optional<ServiceKind> kind = ServiceKinds::fromServiceType(instance.type);
    QHostAddress address;
    if (!kind || resolved.port == 0 || !address.setAddress(resolved.address)) {
        return std::nullopt;
    }
    DiscoveredServer server;
    server.kind = *kind;
    server.key = ServiceKinds::id(*kind) + QLatin1Char('|') + instance.name.toLower() + QLatin1Char('|') +
                 instance.domain.toLower();
    // Shown without what would make them read as something else; the key above keeps the name
    // as announced, so "NAS" and a "NAS" with a zero-width space are two services.
    server.name = PlainText::forDisplay(instance.name).trimmed();
    server.hostName = PlainText::forDisplay(resolved.hostName).trimmed();
    // A link-local IPv6 address means nothing without the interface it was seen on.
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() && address.scopeId().isEmpty() &&
        !interfaceName.isEmpty()) {
        address.setScopeId(interfaceName);
    }
    server.address = address.toString();
    server.port = resolved.port;
    const QMap<QString, QString> txt = parseTxt(resolved.txt);
    if (server.kind == ServiceKind::webdav || server.kind == ServiceKind::webdavs) {
        server.path = Config::normalizeShare(txt.value(QStringLiteral("path")));
    }
    server.user = txt.value(QStringLiteral("u")).trimmed();
    if (server.name.isEmpty()) {
        server.name = server.hostName.isEmpty() ? server.address : server.hostName;
    }
    return server;
}

} // namespace DiscoveryText
