#pragma once

#include "config/NetProtocol.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

/// The kinds of service Dovrel looks for on the local network, each with its DNS-SD type.
enum class ServiceKind { smb, webdav, webdavs, sftp };

namespace ServiceKinds {

/// Every kind, in the order lists show them.
QList<ServiceKind> all();
/// "_smb._tcp", "_webdav._tcp", "_webdavs._tcp", "_sftp-ssh._tcp".
QString serviceType(ServiceKind kind);
/// The kind of a DNS-SD type (case-insensitive); none for a type Dovrel does not look for.
std::optional<ServiceKind> fromServiceType(const QString& type);
/// "SMB", "WebDAV", "WebDAV (HTTPS)", "SFTP".
QString label(ServiceKind kind);
/// "smb", "webdav", "webdavs", "sftp": the JSON form.
QString id(ServiceKind kind);
/// The mount protocol a kind is mounted with; none for SFTP (the transfer window's).
std::optional<NetProtocol> mountProtocol(ServiceKind kind);

} // namespace ServiceKinds

/// One announcement as the network browser reports it: a service instance seen on one network
/// interface over one IP protocol. The same service is usually seen several times (IPv4 and
/// IPv6, two interfaces); `serviceKey` is what they share.
struct ServiceInstance
{
    int interfaceIndex = -1;
    int protocol = -1; ///< Avahi's: 0 IPv4, 1 IPv6
    QString name;      ///< as announced: untrusted
    QString type;
    QString domain;

    QString serviceKey() const;
    friend bool operator==(const ServiceInstance&, const ServiceInstance&) = default;
};

/// What resolving one instance gave, as the network browser reports it: nothing checked yet.
struct ResolvedService
{
    QString hostName;
    QString address;
    int addressProtocol = -1;
    quint16 port = 0;
    QList<QByteArray> txt;
};

/// A server found on the local network, its texts checked where they came in: without control
/// characters, the address a valid IP address. Shown as plain text only.
struct DiscoveredServer
{
    ServiceKind kind = ServiceKind::smb;
    QString key;      ///< kind, name and domain: one entry per announced service
    QString name;     ///< the announced instance name, e.g. "Home NAS"
    QString hostName; ///< the announced host, e.g. "nas.local" (may not resolve here)
    QString address;  ///< the address Avahi resolved it to: what Dovrel connects to
    quint16 port = 0;
    QString path;     ///< WebDAV: the announced "path" TXT record, without its leading "/"
    QString user;     ///< the announced "u" TXT record (WebDAV, SFTP), if any

    /// The address as a host part of a URL or of "HOST:PORT": an IPv6 address in brackets.
    QString urlHost() const;
    /// The port when it is not the protocol's standard one; none otherwise.
    std::optional<quint16> nonDefaultPort() const;
    /// What the Browse pane's server field takes: the address, with ":PORT" unless standard.
    QString browseHost() const;
    /// One line for a list or menu: "Home NAS — nas.local".
    QString title() const;
    /// "SMB · 192.168.1.20:445".
    QString detail() const;

    friend bool operator==(const DiscoveredServer&, const DiscoveredServer&) = default;
};

namespace DiscoveryText {

/// A DNS-SD TXT record as key/value pairs: keys lower-cased, the first of a repeated key kept,
/// values UTF-8 without control characters; a key without "=" has an empty value.
QMap<QString, QString> parseTxt(const QList<QByteArray>& txt);

/// The checked form of a resolved instance; none when its address is not an IP address or
/// its port is 0. `interfaceName` gives an IPv6 link-local address its zone.
std::optional<DiscoveredServer> checked(const ServiceInstance& instance, const ResolvedService& resolved,
                                        const QString& interfaceName = QString());

} // namespace DiscoveryText

/// Where a network browser reports what it finds, and what it asks back: the list it fills in.
class DiscoverySink
{
public:
    virtual ~DiscoverySink() = default;

    virtual void browsingStarted() = 0;
    virtual void instanceAppeared(const ServiceInstance& instance) = 0;
    /// Ignored for an instance not (or no longer) seen.
    virtual void instanceResolved(const ServiceInstance& instance, const ResolvedService& resolved,
                                  const QString& interfaceName) = 0;
    virtual void instanceGone(const ServiceInstance& instance) = 0;
    /// What was cached for every type asked for has been reported.
    virtual void initialListingDone() = 0;
    /// No system bus, or the browser's daemon left it: every server is forgotten.
    virtual void becameUnavailable() = 0;
    /// Whether an instance is currently seen (a late resolution must not bring a gone one back).
    virtual bool isSeen(const ServiceInstance& instance) const = 0;
    /// Whether this very sighting was resolved (one whose resolves all failed is seen, not shown).
    virtual bool isResolved(const ServiceInstance& instance) const = 0;
};
