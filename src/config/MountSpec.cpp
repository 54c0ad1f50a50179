#include "MountSpec.h"

#include "config/JsonFields.h"

#include <QStringList>

#include <algorithm>

namespace {

// Characters a URL path component may carry unescaped, besides the unreserved ones.
const QByteArray kPathComponentAllowed = QByteArrayLiteral("!$&'()*+,;=:@");

QStringList pathComponents(const QString& path)
{
    return MountSpec::normalizedPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

MountSpec::MountSpec(NetProtocol protocol, const QString& hostName, const QString& sharePath,
                     std::optional<quint16> explicitPort)
    : proto(protocol), host(hostName), path(normalizedPath(sharePath)), port(explicitPort)
{}

MountSpec MountSpec::onDefaultServer(const std::optional<DefaultServer>& server) const
{
    MountSpec resolved = *this;
    const bool onDefault = host.isEmpty() && server;
    resolved.defaultHost = onDefault ? server->host.trimmed() : QString();
    resolved.defaultPort = onDefault && server->proto == proto ? server->port : std::nullopt;
    return resolved;
}

QString MountSpec::normalizedPath(const QString& path)
{
    QString trimmed = path.trimmed();
    qsizetype start = 0;
    while (start < trimmed.size() && trimmed.at(start) == QLatin1Char('/')) {
        ++start;
    }
    qsizetype end = trimmed.size();
    while (end > start && trimmed.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    return trimmed.mid(start, end - start);
}

QString MountSpec::id() const
{
    return proto.rawValue() + QLatin1Char('|') + effectiveHost().toLower() + QLatin1Char('|') +
           path.toLower();
}

QString MountSpec::effectiveHost() const
{
    return host.isEmpty() ? defaultHost : host;
}

quint16 MountSpec::effectivePort() const
{
    if (port) {
        return *port;
    }
    if (host.isEmpty() && defaultPort) {
        return *defaultPort;
    }
    return proto.defaultPort();
}

QString MountSpec::volumeLeaf() const
{
    const QStringList components = pathComponents(path);
    if (!components.isEmpty()) {
        return components.last();
    }
    return effectiveHost();
}

QString MountSpec::displayName() const
{
    if (!path.isEmpty()) {
        return path;
    }
    return effectiveHost();
}

std::optional<QUrl> MountSpec::url() const
{
    const QString hostName = effectiveHost();
    if (hostName.isEmpty()) {
        return std::nullopt;
    }
    QString portPart;
    if (const quint16 effective = effectivePort(); effective != proto.defaultPort()) {
        portPart = QLatin1Char(':') + QString::number(effective);
    }
    QStringList encoded;
    for (const QString& component : pathComponents(path)) {
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(component, kPathComponentAllowed)));
    }
    // An IPv6 address as a URL's host goes in brackets (QUrl::host gives it without them).
    const bool bareIPv6 = hostName.contains(QLatin1Char(':')) && !hostName.startsWith(QLatin1Char('['));
    const QString hostPart = bareIPv6 ? QLatin1Char('[') + hostName + QLatin1Char(']') : hostName;
    const QString text = proto.scheme() + QStringLiteral("://") + hostPart + portPart + QLatin1Char('/') +
                         encoded.join(QLatin1Char('/'));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

std::variant<MountSpec, QString> MountSpec::fromUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        return QStringLiteral("not a valid URL: ") + text;
    }
    std::optional<NetProtocol> protocol;
    for (const NetProtocol candidate : NetProtocol::allCases()) {
        if (candidate.scheme() == url.scheme().toLower()) {
            protocol = candidate;
        }
    }
    if (!protocol) {
        return QStringLiteral("unsupported scheme \"%1\" (use smb, afp, https or http)").arg(url.scheme());
    }
    if (url.host().isEmpty()) {
        return QStringLiteral("the URL names no server: ") + text;
    }
    if (!url.password().isEmpty()) {
        return QStringLiteral("the URL holds a password, which Dovrel never stores; add it without one and log in "
                              "once (dovrelctl login URL); nothing was added");
    }
    const QString path = url.path(QUrl::FullyDecoded);
    if (const std::optional<QString> problem = pathProblem(path)) {
        return *problem + QStringLiteral("; nothing was added");
    }
    std::optional<quint16> port;
    if (url.port() > 0) {
        port = quint16(url.port());
    }
    MountSpec spec(*protocol, url.host(), path, port);
    if (const std::optional<QString> problem = spec.problem()) {
        return *problem + QStringLiteral("; nothing was added");
    }
    return spec;
}

namespace {

bool isControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

} // namespace

std::optional<QString> MountSpec::pathProblem(const QString& path)
{
    if (std::any_of(path.cbegin(), path.cend(), isControl)) {
        return QStringLiteral("the path holds a control character (a line break?)");
    }
    if (path.contains(QChar(QChar::ReplacementCharacter))) {
        return QStringLiteral("the path holds a character that is not valid UTF-8");
    }
    const QStringList levels = path.split(QLatin1Char('/'));
    if (levels.contains(QStringLiteral(".."))) {
        return QStringLiteral("the path may not go up a level (\"..\")");
    }
    if (levels.contains(QStringLiteral("."))) {
        return QStringLiteral("the path may not hold a \".\" level");
    }
    return std::nullopt;
}

std::optional<QString> MountSpec::problem() const
{
    if (std::any_of(host.cbegin(), host.cend(), isControl)) {
        return QStringLiteral("the server name holds a control character");
    }
    if (const std::optional<QString> inPath = pathProblem(path)) {
        return inPath;
    }
    if (proto == NetProtocol::smb && normalizedPath(path).isEmpty()) {
        return QStringLiteral("an SMB mount needs a share name after the server");
    }
    return std::nullopt;
}

std::optional<QString> MountSpec::storedProblem() const
{
    if (std::any_of(host.cbegin(), host.cend(), isControl)) {
        return QStringLiteral("the server name holds a control character");
    }
    if (std::any_of(path.cbegin(), path.cend(), isControl)) {
        return QStringLiteral("the path holds a control character (a line break?)");
    }
    if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return QStringLiteral("the path may not go up a level (\"..\")");
    }
    return std::nullopt;
}

QJsonObject MountSpec::toJson() const
{
    QJsonObject object{
        {QStringLiteral("proto"), proto.rawValue()},
        {QStringLiteral("host"), host},
        {QStringLiteral("path"), path},
    };
    if (port) {
        object.insert(QStringLiteral("port"), int(*port));
    }
    if (guest) {
        object.insert(QStringLiteral("guest"), true);
    }
    return object;
}

std::optional<MountSpec> MountSpec::fromJson(const QJsonObject& object)
{
    const auto protoText = JsonFields::requiredString(object, QStringLiteral("proto"));
    const auto hostName = JsonFields::requiredString(object, QStringLiteral("host"));
    const auto storedPath = JsonFields::requiredString(object, QStringLiteral("path"));
    const auto storedPort = JsonFields::optionalPort(object, QStringLiteral("port"));
    if (!protoText || !hostName || !storedPath || !storedPort.valid) {
        return std::nullopt;
    }
    const auto protocol = NetProtocol::fromRawValue(*protoText);
    if (!protocol) {
        return std::nullopt;
    }
    MountSpec spec;
    spec.proto = *protocol;
    spec.host = *hostName;
    spec.path = *storedPath; // kept as stored: the identity of an existing mount must not move
    spec.port = storedPort.port;
    // Anything but true keeps the mount to saved passwords, the way that can never prompt.
    spec.guest = object.value(QStringLiteral("guest")).toBool(false);
    // A record edited by hand is held to what adding one is (a line break in a name would forge
    // lines of the status and a link in ~/NAS; a ".." level would mount another folder).
    if (spec.storedProblem()) {
        return std::nullopt;
    }
    return spec;
}

std::optional<QList<MountSpec>> MountSpec::decodeList(const QByteArray& blob)
{
    return JsonFields::decodeList<MountSpec>(blob, &MountSpec::fromJson);
}

QByteArray MountSpec::encodeList(const QList<MountSpec>& mounts)
{
    return JsonFields::encodeList(mounts);
}
