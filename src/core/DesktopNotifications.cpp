#include "DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (m_bus.isConnected()) {
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
    }
}

void DesktopNotifications::show(const QString& summary, const QString& body, const QString& category)
{
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The body is plain text: a share or job name must not be read as markup by the server.
    QString plain = body;
    plain.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;")).replace(
        QLatin1Char('>'), QStringLiteral("&gt;"));
    call << QStringLiteral("Dovrel") << uint(0) << QStringLiteral("dovrel") << summary << plain
         << QStringList{QStringLiteral("default"), QStringLiteral("Open Settings")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("dovrel")}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, category](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid()) {
            m_categories.insert(reply.value(), category);
        }
        done->deleteLater();
    });
}

void DesktopNotifications::actionInvoked(uint id, const QString& action)
{
    const auto found = m_categories.constFind(id);
    if (found == m_categories.constEnd() || (action != QLatin1String("default"))) {
        return;
    }
    Q_EMIT activated(*found);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    m_categories.remove(id);
}
