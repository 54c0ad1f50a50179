// A new user's first minutes, in the settings window against the real servers of the test
// world: add a server, list its shares, open a folder level and mount it, then keep it in sync
// with a local folder.

#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "harness/World.h"
#include "mount/Mounter.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"
#include "sync/SyncEngine.h"
#include "ui/settings/LoginDialog.h"
#include "ui/settings/SettingsWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

template <typename T> T* find(const QWidget* parent, const QString& name)
{
    return parent ? parent->findChild<T*>(name) : nullptr;
}

} // namespace

TEST(SettingsFlow, FromAnEmptyConfigurationToAMountedFolder)
{
    if (!World::start().isRunning()) {
        GTEST_SKIP() << World::start().skipReason().toStdString();
    }
    ScopedPlatform scope(LinuxPlatform::services(nullptr));
    FakeSettings settings;
    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    MountEngine engine(LiveBackendWithoutShortcuts::make(), &log);
    SyncEngine sync(&log);
    SettingsWindow window(&engine, &log, QStringLiteral("test"), nullptr, QStringLiteral(DOVREL_SMB_VIEW), &sync);
    window.show();
    const QString port = QString::number(World::start().smbPort());

    // Servers: add one and type its address.
    window.select(SettingsCategory::connection);
    find<QPushButton>(window.currentPane(), QStringLiteral("addServer"))->click();
    QWidget* server = find<QWidget>(window.currentPane(), QStringLiteral("server-") + Config::servers().first().id);
    ASSERT_TRUE(server);
    QTest::keyClicks(find<QLineEdit>(server, QStringLiteral("host")), QStringLiteral("127.0.0.1"));
    QTest::keyClicks(find<QLineEdit>(server, QStringLiteral("port")), port);
    ASSERT_EQ(Config::host(), QStringLiteral("127.0.0.1"));

    // Browse: list, open Media, go into Sub, mount that level.
    window.select(SettingsCategory::browse);
    QWidget* browse = window.currentPane();
    EXPECT_EQ(find<QLineEdit>(browse, QStringLiteral("host"))->text(), QStringLiteral("127.0.0.1:") + port);
    find<QPushButton>(browse, QStringLiteral("list"))->click();
    ASSERT_TRUE(waitFor([&] { return find<QWidget>(browse, QStringLiteral("share-Media")) != nullptr; }, 30000))
        << window.shareBrowser()->shareError().value_or(QString()).toStdString();
    find<QToolButton>(find<QWidget>(browse, QStringLiteral("share-Media")), QStringLiteral("open"))->click();
    ASSERT_TRUE(waitFor([&] { return find<QWidget>(browse, QStringLiteral("folder-Sub")) != nullptr; }, 30000))
        << window.shareBrowser()->folderError().value_or(QString()).toStdString();
    find<QToolButton>(find<QWidget>(browse, QStringLiteral("folder-Sub")), QStringLiteral("open"))->click();
    ASSERT_TRUE(waitFor([&] { return window.shareBrowser()->currentPath() == QStringLiteral("Media/Sub") &&
                                     !window.shareBrowser()->loadingFolders(); },
                        30000));
    waitFor([] { return false; }, 200);
    find<QPushButton>(browse, QStringLiteral("mountThisFolder"))->click();
    const MountSpec sub =
        Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("Media/Sub"), World::start().smbPort()));
    ASSERT_EQ(Config::mounts(), QList<MountSpec>{sub});

    // The engine mounts it within moments.
    const QString subPath = Paths::volumesRoot() + QStringLiteral("/Sub");
    EXPECT_TRUE(waitFor([&] { return engine.model()->shareStatuses().value(sub.id()) == ShareStatus::mounted(subPath); },
                        30000))
        << engine.model()->shareStatuses().value(sub.id()).label().toStdString();

    // Offline Sync: a two-way job on that mount, added and run from the pane.
    window.select(SettingsCategory::sync);
    QWidget* syncPane = window.currentPane();
    find<QComboBox>(syncPane, QStringLiteral("mount"))->setCurrentIndex(1);
    find<QComboBox>(syncPane, QStringLiteral("direction"))->setCurrentIndex(2);
    QTemporaryDir localDir;
    auto* localField = find<QLineEdit>(syncPane, QStringLiteral("local"));
    localField->clear();
    QTest::keyClicks(localField, localDir.filePath(QStringLiteral("Sub")));
    find<QPushButton>(syncPane, QStringLiteral("addJob"))->click();
    ASSERT_EQ(Config::syncJobs().size(), 1);
    const SyncJob job = Config::syncJobs().first();
    EXPECT_EQ(job.direction, SyncDirection::twoWay);
    QFile mine(localDir.filePath(QStringLiteral("Sub/from-the-computer.txt")));
    QDir().mkpath(localDir.filePath(QStringLiteral("Sub")));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    ASSERT_TRUE(waitFor([&] { return find<QWidget>(syncPane, QStringLiteral("job-") + job.id) != nullptr; }, 5000));
    find<QPushButton>(find<QWidget>(syncPane, QStringLiteral("job-") + job.id), QStringLiteral("syncNow"))->click();
    ASSERT_TRUE(waitFor([&] { return sync.model()->status(job.id).lastRun.isValid(); }, 60000));
    EXPECT_EQ(sync.model()->status(job.id).lastError, std::nullopt);
    EXPECT_TRUE(QFile::exists(localDir.filePath(QStringLiteral("Sub/inner.txt")))) << "the share's file came over";
    EXPECT_TRUE(QFile::exists(subPath + QStringLiteral("/from-the-computer.txt"))) << "and ours went up";

    // Closing the window closes the browse mount of Media; the configured Sub stays.
    window.close();
    window.shareBrowser()->drain();
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Media")), std::nullopt);
    EXPECT_EQ(Mounter::mountedPath(sub), subPath);
    EXPECT_TRUE(Mounter::isResponsive(subPath, 5));

    for (const MountInfo& info : Mounter::networkMounts()) {
        Mounter::unmountStale(info.path, 5);
    }
}

TEST(SettingsFlow, WithNoSavedPasswordTheStatusPaneLogsInOnceAndTheShareMounts)
{
    if (!World::start().isRunning()) {
        GTEST_SKIP() << World::start().skipReason().toStdString();
    }
    ScopedPlatform scope(LinuxPlatform::services(nullptr));
    FakeSettings settings;
    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    // "localhost" has no saved password; the one saved here must not outlive the test.
    struct Forget
    {
        ~Forget()
        {
            QProcess::execute(QStringLiteral("secret-tool"),
                              {QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("localhost")});
            for (const MountInfo& info : Mounter::networkMounts()) {
                Mounter::unmountStale(info.path, 5);
            }
        }
    } forget;
    // No program on this desktop opens smb:// addresses: Dovrel's own login is offered.
    QTemporaryDir bin;
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 3\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    struct RestorePath
    {
        QByteArray value;
        ~RestorePath() { qputenv("PATH", value); }
    } restorePath{path};

    const MountSpec docs(NetProtocol::smb, QStringLiteral("localhost"), QStringLiteral("Docs"), World::start().smbPort());
    Config::setMounts({docs});
    MountEngine engine(LiveBackendWithoutShortcuts::make(), &log);
    engine.start();
    SettingsWindow window(&engine, &log, QStringLiteral("test"), nullptr, QStringLiteral(DOVREL_SMB_VIEW));
    window.show();
    window.select(SettingsCategory::status);
    QPushButton* logIn = nullptr;
    ASSERT_TRUE(waitFor([&] {
        logIn = find<QPushButton>(find<QWidget>(window.currentPane(), docs.id()), QStringLiteral("logIn"));
        return logIn != nullptr;
    }, 60000)) << engine.model()->shareStatuses().value(docs.id()).label().toStdString();
    logIn->click();
    LoginDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window.findChild<LoginDialog*>();
        return dialog && dialog->isVisible();
    }, 30000));

    const auto result = [&] { return find<QLabel>(dialog, QStringLiteral("result"))->text(); };
    auto* user = find<QLineEdit>(dialog, QStringLiteral("user"));
    user->clear();
    QTest::keyClicks(user, QStringLiteral("dovtest"));
    QTest::keyClicks(find<QLineEdit>(dialog, QStringLiteral("password")), QStringLiteral("not-the-password"));
    find<QPushButton>(dialog, QStringLiteral("logIn"))->click();
    EXPECT_TRUE(find<QLineEdit>(dialog, QStringLiteral("password"))->text().isEmpty()) << "Dovrel keeps no copy";
    ASSERT_TRUE(waitFor([&] { return result().startsWith(QStringLiteral("Could not log in")); }, 60000))
        << result().toStdString();
    EXPECT_TRUE(result().contains(QStringLiteral("the server refused the user name or password")));

    QTest::keyClicks(find<QLineEdit>(dialog, QStringLiteral("password")), qEnvironmentVariable("WORLD_SMB_PASSWORD"));
    find<QPushButton>(dialog, QStringLiteral("logIn"))->click();
    ASSERT_TRUE(waitFor([&] { return result().startsWith(QStringLiteral("Logged in")); }, 60000)) << result().toStdString();
    EXPECT_EQ(result(), QStringLiteral("Logged in to Docs on localhost; the password is saved in your keyring as "
                                       "dovtest@localhost"));
    EXPECT_TRUE(find<QLabel>(dialog, QStringLiteral("why"))
                    ->text()
                    .startsWith(QStringLiteral("Asked here because no file manager opened the share: ")));
    // Nothing left to type or cancel: Done closes it.
    EXPECT_FALSE(find<QLineEdit>(dialog, QStringLiteral("password"))->isEnabled());
    QPushButton* done = find<QPushButton>(dialog, QStringLiteral("logIn"));
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    done->click();
    EXPECT_FALSE(dialog->isVisible());
    const QString link = Paths::volumesRoot() + QStringLiteral("/Docs");
    EXPECT_TRUE(waitFor([&] { return engine.model()->shareStatuses().value(docs.id()) == ShareStatus::mounted(link); },
                        60000))
        << engine.model()->shareStatuses().value(docs.id()).label().toStdString();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    World::start(); // before anything opens the session bus
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    World::stop();
    return result;
}
