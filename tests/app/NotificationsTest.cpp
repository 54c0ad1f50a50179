// Desktop notifications against a small notification service of our own on a private bus.

#include "app/AttentionNotifier.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "core/DesktopNotifications.h"
#include "mount/EngineModel.h"
#include "support/FakeSettings.h"
#include "support/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

/// What a desktop's notification daemon offers, and what we need of it.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown;
    uint lastId = 0;

public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        shown << summary + QStringLiteral(" | ") + body;
        return ++lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

class Notifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        m_serviceBus.emplace(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("fake-notifications")));
        ASSERT_TRUE(m_serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(m_serviceBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                                 QDBusConnection::ExportAllSlots));
        m_notifications.emplace(m_bus.connection());
        Config::setMounts({MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"))});
        m_id = Config::mounts().first().id();
        m_attention.emplace(&m_model, &*m_notifications);
    }

    void TearDown() override
    {
        if (m_serviceBus) {
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        }
    }

    void setShare(const ShareStatus& status) { m_model.setShareStatuses({{m_id, status}}); }

    /// Waits until the service has shown `count` notifications, then a little more for extras.
    void expectShown(qsizetype count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_service.shown.size(), count, 5000);
        QTest::qWait(100);
        EXPECT_EQ(m_service.shown.size(), count) << m_service.shown.join(QLatin1Char('\n')).toStdString();
    }

    PrivateSessionBus m_bus;
    FakeSettings m_settings;
    FakeNotificationService m_service;
    std::optional<QDBusConnection> m_serviceBus;
    std::optional<DesktopNotifications> m_notifications;
    EngineModel m_model;
    std::optional<AttentionNotifier> m_attention;
    QString m_id;
};

TEST_F(Notifications, OnePerChangeOfStateAndAClickOpensItsCategory)
{
    const QDateTime until = QDateTime::currentDateTime().addSecs(300);
    setShare(ShareStatus::backoff(until));
    setShare(ShareStatus::backoff(until)); // the next check: still in back-off
    expectShown(1);
    EXPECT_TRUE(m_service.shown.first().startsWith(QLatin1String("A share needs attention | Media could not be mounted")));

    setShare(ShareStatus::noCredential(QStringLiteral("nas")));
    setShare(ShareStatus::noCredential(QStringLiteral("nas")));
    expectShown(2);
    EXPECT_TRUE(m_service.shown.last().contains(QLatin1String("no password for nas in your keyring")));

    setShare(ShareStatus::backoff(until)); // a new change of state
    expectShown(3);

    m_attention->automaticSyncEnded(QStringLiteral("J"), QStringLiteral("Photos"), QStringLiteral("Source not found: /x"));
    m_attention->automaticSyncEnded(QStringLiteral("J"), QStringLiteral("Photos"), QStringLiteral("Source not found: /x"));
    expectShown(4);
    m_attention->automaticSyncEnded(QStringLiteral("J"), QStringLiteral("Photos"), std::nullopt);
    m_attention->automaticSyncEnded(QStringLiteral("J"), QStringLiteral("Photos"), QStringLiteral("Source not found: /x"));
    expectShown(5);
    EXPECT_EQ(m_service.shown.last(), QStringLiteral("Offline sync failed | Photos: Source not found: /x"));

    // The user clicks the sync notification.
    QSignalSpy activated(&*m_notifications, &DesktopNotifications::activated);
    QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("ActionInvoked"));
    click << m_service.lastId << QStringLiteral("default");
    m_serviceBus->send(click);
    ASSERT_TRUE(activated.wait(5000));
    EXPECT_EQ(activated.first().first().toString(), QStringLiteral("Offline Sync"));
}

TEST_F(Notifications, NoneWhenSwitchedOff)
{
    Platform::settings().setValue(SettingsKey::notifyAttention, false);
    setShare(ShareStatus::backoff(QDateTime::currentDateTime().addSecs(60)));
    m_attention->automaticSyncEnded(QStringLiteral("J"), QStringLiteral("Photos"), QStringLiteral("failed"));
    expectShown(0);
}

} // namespace

#include "NotificationsTest.moc"
