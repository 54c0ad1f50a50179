#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

/// Desktop notifications through the freedesktop notification service
/// (`org.freedesktop.Notifications` on the session bus). Each carries the settings category
/// to open when the user clicks it. Without a notification service nothing is shown and nothing
/// fails: the activity log already says what happened.
///
/// Lives on the main thread; `show` returns at once (the call to the service is asynchronous).
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void show(const QString& summary, const QString& body, const QString& category);

Q_SIGNALS:
    /// The user clicked a notification of ours; `category` is the one it was shown with.
    void activated(const QString& category);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, QString> m_categories;
};
