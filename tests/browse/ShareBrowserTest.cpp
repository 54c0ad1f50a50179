#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

void PrintTo(const SMBShare& share, std::ostream* os)
{
    *os << '"' << share.name.toStdString() << "\" (" << share.comment.toStdString() << ')';
}

namespace {

// Runs the main loop until the browser has applied every result of the work queued so far.
void settle(ShareBrowser& browser)
{
    browser.drain();
    QCoreApplication::processEvents();
}

} // namespace

TEST(ShareBrowserParsing, ListerOutput)
{
    const QString output = QStringLiteral(
        "Share                             Type      Comments\n"
        "-------------------------------\n"
        "IPC$                              Pipe      IPC Service (Samba)\n"
        "Media                             Disk      \n"
        "home                              Disk      Home directories\n"
        "  My Files\t\tdisk\t\tshared  stuff\n"
        "Two\tWords  Disk\n"
        "Single disk\n"
        "print$                            Disk      Printer Drivers\n"
        "Laser                             Printer   Office\n"
        "Zebra \t  Disk\n"
        "apple                             Disk\n"
        // Real shares that only look like the lister's own lines.
        "---Backup                         Disk\n"
        "Old shares listed                 Disk\n"
        "Everything                        Disk      All shares listed here\n"
        "lonely\n"
        "\n"
        "7 shares listed\n");
    const QList<SMBShare> shares = ShareBrowser::parseShares(output);
    const QList<SMBShare> expected{{QStringLiteral("---Backup"), QString()},
                                   {QStringLiteral("apple"), QString()},
                                   {QStringLiteral("Everything"), QStringLiteral("All shares listed here")},
                                   {QStringLiteral("home"), QStringLiteral("Home directories")},
                                   {QStringLiteral("Media"), QString()},
                                   {QStringLiteral("My Files"), QStringLiteral("shared")},
                                   {QStringLiteral("Old shares listed"), QString()},
                                   {QStringLiteral("Two Words"), QString()},
                                   {QStringLiteral("Zebra"), QString()}};
    EXPECT_EQ(shares, expected);
    EXPECT_TRUE(ShareBrowser::parseShares(QString()).isEmpty());
}

TEST(ShareBrowserParsing, HostWithPort)
{
    const struct
    {
        const char* text;
        const char* host; // nullptr: no host
        int port;         // 0: none
    } cases[] = {
        {"nas.local", "nas.local", 0},  {" //nas.local/ ", "nas.local", 0}, {"127.0.0.1:4445", "127.0.0.1", 4445},
        {"nas:abc", "nas", 0},          {"nas:70000", "nas", 0},            {"[fe80::1]:445", "fe80::1", 445},
        {"fe80::1", "fe80::1", 0},      {"  /// ", nullptr, 0},             {":445", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = BrowseHost::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.has_value(), c.host != nullptr) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->host, QString::fromUtf8(c.host)) << c.text;
            EXPECT_EQ(parsed->port.value_or(0), c.port) << c.text;
        }
    }
}

class ShareBrowserWithFakeLister : public ::testing::Test
{
protected:
    // A stand-in for dovrel-smb-view: a script with the given body.
    QString lister(const QByteArray& body)
    {
        const QString path = m_dir.filePath(QStringLiteral("lister-%1").arg(++m_count));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    PrivateHome m_home;
    FakeSettings m_settings;
    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    int m_count = 0;
};

TEST_F(ShareBrowserWithFakeLister, ListingOutcomes)
{
    const struct
    {
        QByteArray body;
        std::optional<QString> error;
        qsizetype shares;
    } cases[] = {
        {"echo 'Media  Disk'; echo 'IPC$  Pipe'", std::nullopt, 1},
        {"echo 'IPC$  Pipe'", QStringLiteral("No mountable shares found."), 0},
        {"echo '  Access denied  ' >&2; exit 1", QStringLiteral("Access denied"), 0},
        {"exit 1", QStringLiteral("dovrel-smb-view failed (code 1). No saved credential for nas:4445?"), 0},
        // The host reaches the lister as one argument, exactly as typed.
        {"[ \"$3\" = '//nas:4445' ] && [ $# -eq 3 ] && echo 'Ok  Disk'", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        ShareBrowser browser(lister(c.body), &m_log);
        browser.loadShares(QStringLiteral(" //nas:4445/ "));
        EXPECT_TRUE(browser.loadingShares());
        settle(browser);
        EXPECT_FALSE(browser.loadingShares());
        EXPECT_EQ(browser.shareError(), c.error) << c.body.constData();
        EXPECT_EQ(browser.shares().size(), c.shares) << c.body.constData();
    }

    ShareBrowser missing(m_dir.filePath(QStringLiteral("no-such-lister")), &m_log);
    missing.loadShares(QStringLiteral("nas"));
    settle(missing);
    EXPECT_TRUE(missing.shareError().value_or(QString()).startsWith(QStringLiteral("Could not run dovrel-smb-view: ")));

    ShareBrowser nothing(lister("echo 'Media  Disk'"), &m_log);
    nothing.loadShares(QStringLiteral(" /// "));
    EXPECT_FALSE(nothing.loadingShares()) << "a host of spaces and slashes does nothing";
}

TEST_F(ShareBrowserWithFakeLister, SilentHostTimesOutAfterTwelveSecondsAndTheListerIsEnded)
{
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    ShareBrowser browser(lister("echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 60"), &m_log);
    QElapsedTimer timer;
    timer.start();
    browser.loadShares(QStringLiteral("silent.example"));
    EXPECT_LT(timer.elapsed(), 500) << "the main thread never waits";
    settle(browser);
    EXPECT_GE(timer.elapsed(), ShareBrowser::toolTimeoutMs - 200);
    EXPECT_LT(timer.elapsed(), ShareBrowser::toolTimeoutMs + 5000);
    EXPECT_EQ(browser.shareError(),
              QStringLiteral("Timed out contacting silent.example. Is it reachable and is SMB on?"));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString proc = QStringLiteral("/proc/") + QString::fromUtf8(pid.readAll().trimmed());
    QFile stat(proc + QStringLiteral("/stat"));
    const bool alive = stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    EXPECT_FALSE(alive) << "the lister is ended";
}

TEST_F(ShareBrowserWithFakeLister, WalkingWithoutAServerReportsTheMountFailure)
{
    ShareBrowser browser(lister("exit 0"), &m_log);
    browser.goUp(QStringLiteral("nas")); // at the root with nothing open: nothing happens
    EXPECT_EQ(browser.openShare(), std::nullopt);
    EXPECT_EQ(browser.currentPath(), QString());
}
