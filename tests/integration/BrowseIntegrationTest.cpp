// The share lister and the share browser against the real Samba of the test world (anonymous
// access refused), GVfs and the keyring on a private bus.

#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "harness/RealServersTest.h"
#include "harness/World.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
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
    EXPECT_EQ(refused.code, 3) << "a login would list them";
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
    EXPECT_EQ(browser.folderError(), QStringLiteral("Docs asks for a user name and password, and none in your keyring "
                                                    "is one it takes (on a server at another port than SMB's own, "
                                                    "each share asks once). Log In\u2026 asks for them once and "
                                                    "saves the password there."));
    EXPECT_TRUE(browser.folderNeedsLogin());
    EXPECT_FALSE(browser.opensAsGuest(localhost, QStringLiteral("Docs")));
    browser.openShareForBrowsing(localhost, QStringLiteral("Public"));
    settle(browser);
    EXPECT_EQ(browser.folderError(), std::nullopt);
    EXPECT_FALSE(browser.folderNeedsLogin());
    EXPECT_TRUE(browser.opensAsGuest(localhost, QStringLiteral("Public")));
    EXPECT_FALSE(browser.opensAsGuest(server(), QStringLiteral("Public"))) << "another server's share";
    browser.closeBrowsing();
    browser.cleanup();
    settle(browser);
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("localhost"), QStringLiteral("Public")), std::nullopt);

    // Mount on a share never opened here: with no password saved for its server, a share that
    // lets guests in is found to, and one that does not is not; with a password saved, nothing
    // is tried.
    ShareBrowser fresh(QStringLiteral(DOVREL_SMB_VIEW), &m_log);
    const struct
    {
        QString host;
        QString share;
        bool guest;
    } shares[] = {{localhost, QStringLiteral("Public"), true},
                  {localhost, QStringLiteral("Docs"), false},
                  {server(), QStringLiteral("Public"), false}};
    for (const auto& c : shares) {
        std::optional<bool> answer;
        fresh.findGuestAccess(c.host, c.share, [&answer](bool guest, const QString& unknown) {
            EXPECT_TRUE(unknown.isEmpty()) << unknown.toStdString();
            answer = guest;
        });
        settle(fresh);
        EXPECT_EQ(answer, c.guest) << c.host.toStdString() << " " << c.share.toStdString();
        EXPECT_EQ(fresh.opensAsGuest(c.host, c.share), c.guest);
    }
    // A server that neither lets a guest in nor refuses one (nothing listens) tells nothing:
    // said, never taken for "wants a password".
    QString unknown;
    bool guest = true;
    fresh.findGuestAccess(QStringLiteral("localhost:1"), QStringLiteral("Elsewhere"), [&](bool g, const QString& u) {
        guest = g;
        unknown = u;
    });
    settle(fresh);
    EXPECT_FALSE(guest);
    EXPECT_FALSE(unknown.isEmpty());
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("Public")), std::nullopt)
        << "not tried where a password is saved";
    EXPECT_TRUE(Mounter::mountedPath(QStringLiteral("localhost"), QStringLiteral("Public")))
        << "left open for its mount to take in";
    fresh.cleanup();
    settle(fresh);
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("localhost"), QStringLiteral("Public")), std::nullopt)
        << "closed again when no mount was added";
}

TEST_F(BrowseOnRealServers, AServerThatListsOnlyAfterALoginIsListedOnceLoggedInAndGvfsKeepsThePassword)
{
    // "localhost" has no saved password; the login saves one, which the other tests must not see.
    // GVfs's browsing daemon keeps the session it logged in with, too: this world's one ends.
    struct Forget
    {
        ~Forget()
        {
            QProcess::execute(QStringLiteral("secret-tool"),
                              {QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("localhost")});
            const QByteArray ours = "DOVREL_WORLD=" + QFile::encodeName(World::start().dir());
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                const QString proc = QStringLiteral("/proc/") + pid;
                QFile comm(proc + QStringLiteral("/comm"));
                QFile environment(proc + QStringLiteral("/environ"));
                if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("gvfsd-smb-brow") ||
                    !environment.open(QIODevice::ReadOnly) || !environment.readAll().split('\0').contains(ours)) {
                    continue;
                }
                const pid_t process = pid.toInt();
                ::kill(process, SIGTERM);
                while (::kill(process, 0) == 0) {
                    QThread::msleep(20); // until it is gone: it ends at once on TERM
                }
            }
        }
    } forget;
    const QString localhost = QStringLiteral("localhost:%1").arg(World::start().smbPort());
    ShareBrowser browser(QStringLiteral(DOVREL_SMB_VIEW), &m_log);
    browser.loadShares(localhost);
    settle(browser);
    EXPECT_TRUE(browser.sharesNeedLogin());
    EXPECT_EQ(browser.shareError(), QStringLiteral("localhost lists its shares only after a login, and your keyring "
                                                   "holds no password for it that it takes. Log In\u2026 asks for "
                                                   "the user name and password once and saves them in your keyring."));

    const QByteArray secret = qEnvironmentVariable("WORLD_SMB_PASSWORD").toUtf8();
    struct Case
    {
        QString user;
        QByteArray password;
        bool loggedIn;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("dovtest"), "wrong-password", false, QStringLiteral("localhost refused the user name or password.")},
        {QStringLiteral("dovtest\nroot"), secret, false, QStringLiteral("Type the user name and the password.")},
        {QStringLiteral("dovtest"), QByteArray("\0", 1) + secret, false,
         QStringLiteral("Type the user name and the password.")},
        // GVfs saves a server's login without the port, where a share on this port looks for it.
        {QStringLiteral("dovtest"), secret, true,
         QStringLiteral("Logged in to localhost; the password is saved in your keyring as dovtest@localhost (without "
                        "the port %1, so each share there asks for it once more)")
             .arg(World::start().smbPort())},
        // GVfs keeps the server's listing open: another login is never put to the server, and
        // is not said to be accepted.
        {QStringLiteral("mallory"), "not-the-password", true,
         QStringLiteral("localhost lists its shares without asking for a login (one made earlier, or the one in "
                        "your keyring); what you typed was not checked or saved")},
    };
    for (const Case& c : cases) {
        QByteArray password = c.password;
        const ShareBrowser::LoginOutcome outcome =
            ShareBrowser::logIn(QStringLiteral(DOVREL_SMB_VIEW), localhost, c.user, password);
        EXPECT_EQ(outcome.loggedIn, c.loggedIn) << c.user.toStdString();
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_TRUE(password.isEmpty()) << "wiped";
        if (!c.loggedIn) {
            EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent)
                << "nothing saved for a refused or bad login";
        }
    }
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::found);

    // From now on the server lists with what the keyring holds, as any other does.
    browser.loadShares(localhost);
    settle(browser);
    EXPECT_EQ(browser.shareError(), std::nullopt);
    EXPECT_FALSE(browser.sharesNeedLogin());
    EXPECT_EQ(browser.shares().size(), 4);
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
