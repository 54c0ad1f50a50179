// The share lister and the share browser against the real Samba of the test world (anonymous
// access refused), GVfs and the keyring on a private bus.

#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "harness/RealServersTest.h"
#include "harness/World.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ListerRun
{
    int code = -1;
    QString out;
    QString err;
};

ListerRun runLister(const QString& server)
{
    QProcess process;
    process.start(QStringLiteral(DOVREL_SMB_VIEW), {QStringLiteral("view"), QStringLiteral("-N"), server});
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

class BrowseOnRealServers : public RealServersTest
{
protected:

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(World::start().smbPort()); }

    void settle(ShareBrowser& browser)
    {
        browser.drain();
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
};

} // namespace

TEST_F(BrowseOnRealServers, ListerShowsTheDiskSharesWithTheSavedCredentialAndFailsFastWithout)
{
    const ListerRun listed = runLister(QStringLiteral("//") + server());
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    QStringList names;
    for (const SMBShare& share : ShareBrowser::parseShares(listed.out)) {
        names.append(share.name);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Docs"), QStringLiteral("Media"), QStringLiteral("Odd Name"),
                                  QStringLiteral("Public")}));
    EXPECT_TRUE(listed.out.contains(QStringLiteral("4 shares listed")));

    QElapsedTimer timer;
    timer.start();
    const ListerRun refused = runLister(QStringLiteral("//localhost:%1").arg(World::start().smbPort()));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("No saved password for localhost"))) << refused.err.toStdString();
    EXPECT_LT(timer.elapsed(), 5000) << "no prompt to wait for";

    for (const char* bad : {"//127.0.0.1;id", "//-oProxy", "127.0.0.1", "//[::1", "//host:0"}) {
        EXPECT_EQ(runLister(QString::fromUtf8(bad)).code, 2) << bad;
    }
}

TEST_F(BrowseOnRealServers, BrowserWalksASharesFoldersAndCleansUpOnlyItsOwnMounts)
{
    // Docs is mounted already, as the engine would have it.
    const MountResult docs = Mounter::mount(
        MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort()), 20);
    ASSERT_EQ(docs.kind(), MountResult::Kind::success) << docs.message().toStdString();

    ShareBrowser browser(QStringLiteral(DOVREL_SMB_VIEW), &m_log);
    browser.loadShares(server());
    settle(browser);
    ASSERT_EQ(browser.shareError(), std::nullopt);
    ASSERT_EQ(browser.shares().size(), 4);

    browser.openShareForBrowsing(server(), QStringLiteral("Media"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), std::nullopt);
    EXPECT_EQ(browser.folders(), QStringList{QStringLiteral("Sub")}) << "files are not folders";
    browser.descend(server(), QStringLiteral("Sub"));
    settle(browser);
    EXPECT_EQ(browser.currentPath(), QStringLiteral("Media/Sub"));
    EXPECT_TRUE(browser.folders().isEmpty());
    browser.goUp(server());
    browser.goUp(server());
    settle(browser);
    EXPECT_EQ(browser.openShare(), std::nullopt);

    browser.openShareForBrowsing(server(), QStringLiteral("Odd Name"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), std::nullopt);
    browser.openShareForBrowsing(server(), QStringLiteral("Docs"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), std::nullopt);
    ASSERT_TRUE(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Media")));

    // Odd Name became a configured mount meanwhile: it stays, like Docs, which was there before.
    Config::setMounts({MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Odd Name"))});
    browser.closeBrowsing();
    browser.cleanup();
    settle(browser);
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Media")), std::nullopt);
    EXPECT_TRUE(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Odd Name")));
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Docs")), docs.path());
    m_log.drain();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_log.recent().filter(QStringLiteral("closed browse mount ")).size(), 1);

    // No saved password for "localhost": a share that needs one says so and what to do; one
    // that lets guests in opens for a guest, and is mounted from here as a guest.
    const QString localhost = QStringLiteral("localhost:%1").arg(World::start().smbPort());
    browser.openShareForBrowsing(localhost, QStringLiteral("Docs"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), QStringLiteral("Docs needs a user name and password. Mount adds it; then "
                                                    "\u201cLog In\u2026\u201d in Status saves the password once."));
    EXPECT_FALSE(browser.opensAsGuest(localhost, QStringLiteral("Docs")));
    browser.openShareForBrowsing(localhost, QStringLiteral("Public"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), std::nullopt);
    EXPECT_TRUE(browser.opensAsGuest(localhost, QStringLiteral("Public")));
    EXPECT_FALSE(browser.opensAsGuest(server(), QStringLiteral("Public"))) << "another server's share";
    browser.closeBrowsing();
    browser.cleanup();
    settle(browser);
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("localhost"), QStringLiteral("Public")), std::nullopt);
}

TEST_F(BrowseOnRealServers, DovrelctlBrowseListsSharesAndFoldersAndLeavesNothingMounted)
{
    const auto dovrelctl = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(DOVRELCTL_BINARY), arguments);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return std::pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()));
    };
    const QString browse = QStringLiteral("browse");
    EXPECT_EQ(dovrelctl({browse, server()}), std::pair(0, QStringLiteral("Docs\nMedia\nOdd Name\nPublic\n")));
    EXPECT_EQ(dovrelctl({browse, server(), QStringLiteral("/Media/"), QStringLiteral("--json")}),
              std::pair(0, QStringLiteral("[\"Sub\"]\n")));
    EXPECT_EQ(dovrelctl({browse, server(), QStringLiteral("Media/Sub")}), std::pair(0, QString()));
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Media")), std::nullopt)
        << "its browse mount is closed again";
    EXPECT_EQ(dovrelctl({browse, QStringLiteral("localhost:%1").arg(World::start().smbPort())}).first, 1);
}
