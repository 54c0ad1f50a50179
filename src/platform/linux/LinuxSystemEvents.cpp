#include "LinuxSystemEvents.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Receives logind's signal; a QObject because QtDBus delivers to slots.
class WakeReceiver : public QObject
{
    Q_OBJECT

public:
    WakeReceiver(std::function<void()> onWake, QObject* parent) : QObject(parent), m_onWake(std::move(onWake))
    {}

public Q_SLOTS:
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping) {
            m_onWake();
        }
    }

private:
    std::function<void()> m_onWake;
};

} // namespace

bool LinuxSystemEvents::watchNetwork(QObject* context, std::function<void()> onChange)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd, onChange] {
        // Drain everything pending: one burst of kernel messages is one change.
        char buffer[8192];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        onChange();
    });
    QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
    return true;
}

bool LinuxSystemEvents::watchWake(QObject* context, std::function<void()> onWake)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    auto* receiver = new WakeReceiver(std::move(onWake), context);
    return bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                       receiver, SLOT(prepareForSleep(bool)));
}

#include "LinuxSystemEvents.moc"
