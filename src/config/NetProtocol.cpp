#include "NetProtocol.h"

namespace {

struct ProtocolRow
{
    const char* rawValue;
    const char* scheme;
    quint16 defaultPort;
    const char* fsType;
    const char* keychainProtocol;
    const char* displayName;
    const char* pathLabel;
    const char* pathPlaceholder;
};

// Indexed by NetProtocol::Value.
constexpr ProtocolRow kRows[] = {
    {"smb", "smb", 445, "smbfs", "smb", "SMB", "Share (or sub-path)", "e.g. Media"},
    {"afp", "afp", 548, "afpfs", "afp", "AFP", "Share (or sub-path)", "e.g. Media"},
    {"webdav", "https", 443, "webdav", "https", "WebDAV (HTTPS)", "Path on server",
     "e.g. remote.php/dav/files/me"},
    {"webdavInsecure", "http", 80, "webdav", "http", "WebDAV (HTTP)", "Path on server",
     "e.g. remote.php/dav/files/me"},
};

const ProtocolRow& row(NetProtocol protocol)
{
    return kRows[static_cast<int>(NetProtocol::Value(protocol))];
}

} // namespace

std::optional<NetProtocol> NetProtocol::fromRawValue(QStringView raw)
{
    for (const NetProtocol protocol : allCases()) {
        if (raw == QLatin1String(row(protocol).rawValue)) {
            return protocol;
        }
    }
    return std::nullopt;
}

QString NetProtocol::rawValue() const
{
    return QString::fromLatin1(row(*this).rawValue);
}

QString NetProtocol::scheme() const
{
    return QString::fromLatin1(row(*this).scheme);
}

quint16 NetProtocol::defaultPort() const
{
    return row(*this).defaultPort;
}

QString NetProtocol::fsType() const
{
    return QString::fromLatin1(row(*this).fsType);
}

QString NetProtocol::keychainProtocol() const
{
    return QString::fromLatin1(row(*this).keychainProtocol);
}

QString NetProtocol::displayName() const
{
    return QString::fromLatin1(row(*this).displayName);
}

QString NetProtocol::pathLabel() const
{
    return QString::fromLatin1(row(*this).pathLabel);
}

QString NetProtocol::pathPlaceholder() const
{
    return QString::fromLatin1(row(*this).pathPlaceholder);
}
