#include "LinuxSystemEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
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

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMetered = QStringLiteral("Metered");

// NetworkManager's NMMetered: yes and guess-yes are metered; unknown, no and guess-no are not.
bool meteredValue(uint value)
{
    constexpr uint kYes = 1;
    constexpr uint kGuessYes = 3;
    return value == kYes || value == kGuessYes;
}

/// Follows NetworkManager's `Metered` property: asked whenever NetworkManager is (or comes) on
/// the bus, then followed through its PropertiesChanged signal. Every question is asynchronous;
/// only changes reach the callback.
class MeteredWatcher : public QObject
{
    Q_OBJECT

public:
    MeteredWatcher(const QDBusConnection& bus, std::function<void(bool)> onChange, QObject* parent)
        : QObject(parent), m_bus(bus), m_onChange(std::move(onChange))
    {
        auto* owner =
            new QDBusServiceWatcher(kNetworkManager, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // Gone: nothing says the connection is metered any more. Back (or restarted):
                    // its answer may have changed meanwhile.
                    if (newOwner.isEmpty()) {
                        ++m_question; // an answer still on its way is from the one that left
                        report(false);
                    } else {
                        ask();
                    }
                });
        m_bus.connect(kNetworkManager, kNetworkManagerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        ask();
    }

public Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
    {
        if (interface != kNetworkManager) {
            return;
        }
        if (changed.contains(kMetered)) {
            ++m_question; // newer than any answer still on its way
            report(meteredValue(changed.value(kMetered).toUInt()));
        } else if (invalidated.contains(kMetered)) {
            ask();
        }
    }

private:
    void ask()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kNetworkManager, kNetworkManagerPath, kProperties,
                                                          QStringLiteral("Get"));
        get << kNetworkManager << kMetered;
        // Never started for this question: where NetworkManager does not run, nothing is metered.
        get.setAutoStartService(false);
        const quint64 question = ++m_question;
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            if (question != m_question) {
                return; // a later question or signal has the newer word
            }
            const QDBusPendingReply<QDBusVariant> reply = *call;
            report(!reply.isError() && meteredValue(reply.value().variant().toUInt()));
        });
    }

    void report(bool metered)
    {
        if (metered != m_metered) {
            m_metered = metered;
            m_onChange(metered);
        }
    }

    QDBusConnection m_bus;
    std::function<void(bool)> m_onChange;
    bool m_metered = false; ///< what was last reported; nothing reported reads as not metered
    quint64 m_question = 0;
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

QDBusConnection LinuxSystemEvents::systemBus() const
{
    if (m_systemBusAddress.isEmpty()) {
        return QDBusConnection::systemBus();
    }
    return QDBusConnection::connectToBus(m_systemBusAddress, QStringLiteral("dovrel-system:") + m_systemBusAddress);
}

bool LinuxSystemEvents::watchWake(QObject* context, std::function<void()> onWake)
{
    QDBusConnection bus = systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    auto* receiver = new WakeReceiver(std::move(onWake), context);
    return bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                       receiver, SLOT(prepareForSleep(bool)));
}

bool LinuxSystemEvents::watchMetered(QObject* context, std::function<void(bool metered)> onChange)
{
    QDBusConnection bus = systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    new MeteredWatcher(bus, std::move(onChange), context);
    return true;
}

#include "LinuxSystemEvents.moc"
