#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

/// The network file protocols a server or mount can use. `rawValue` is also the JSON form.
class NetProtocol
{
public:
    enum Value { smb, afp, webdav, webdavInsecure };

    constexpr NetProtocol(Value value = smb) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    /// Every protocol in picker order.
    static constexpr std::array<NetProtocol, 4> allCases() { return {smb, afp, webdav, webdavInsecure}; }
    /// The protocol whose raw value is exactly `raw`; none for any other text.
    static std::optional<NetProtocol> fromRawValue(QStringView raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    /// URL scheme handed to the mounting service.
    QString scheme() const;
    quint16 defaultPort() const;
    /// File-system type under which the mount table lists a volume of this protocol.
    QString fsType() const;
    /// The `protocol` attribute under which the keyring holds a saved password for a server.
    QString keychainProtocol() const;
    QString displayName() const;
    QString pathLabel() const;
    QString pathPlaceholder() const;

private:
    Value m_value;
};
