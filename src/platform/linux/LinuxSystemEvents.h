#pragma once

#include "platform/SystemEvents.h"

#include <QDBusConnection>
#include <QString>

/// Network changes from a netlink route socket (links, addresses and routes of IPv4 and IPv6);
/// wake from systemd-logind's PrepareForSleep(false) on the system bus; a metered connection
/// from NetworkManager's `Metered` property on the system bus (yes or guess-yes).
class LinuxSystemEvents : public SystemEvents
{
public:
    LinuxSystemEvents() = default;
    /// Listens on the bus at `systemBusAddress` in place of the machine's system bus (a test's
    /// stand-in logind or NetworkManager).
    explicit LinuxSystemEvents(const QString& systemBusAddress) : m_systemBusAddress(systemBusAddress) {}

    bool watchNetwork(QObject* context, std::function<void()> onChange) override;
    bool watchWake(QObject* context, std::function<void()> onWake) override;
    bool watchMetered(QObject* context, std::function<void(bool metered)> onChange) override;

private:
    QDBusConnection systemBus() const;

    QString m_systemBusAddress;
};
