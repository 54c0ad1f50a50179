// The update check: version order, the appcast parser, and the check against a loopback HTTP
// server.

#include "app/UpdateChecker.h"
#include "core/UpdateFeed.h"
#include "support/FakeSettings.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

TEST(UpdateFeed, VersionsCompareNumberByNumber)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c : {Case{"1.10", "1.9", 1}, Case{"1.0", "1.0.0", 0}, Case{"0.1.0", "0.2", -1},
                          Case{"2", "1.99.99", 1}, Case{"1.2.3", "1.2.3", 0}, Case{" 1.4 ", "1.4", 0}}) {
        const int order = UpdateFeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

QByteArray appcast(const QString& items)
{
    return (QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

TEST(UpdateFeed, TheNewestItemWithAWebPageWins)
{
    const QByteArray feed = appcast(QStringLiteral(
        "<item><title>Old</title><sparkle:version>0.9</sparkle:version><link>https://example.org/0.9</link></item>"
        "<item><title>New</title><link>https://example.org/1.10</link>"
        "<enclosure url=\"https://example.org/dovrel_1.10.deb\" sparkle:shortVersionString=\"1.10\"/></item>"
        "<item><sparkle:version>1.9</sparkle:version><enclosure url=\"https://example.org/1.9.deb\"/></item>"
        "<item><sparkle:version>9.0</sparkle:version><link>file:///etc/passwd</link></item>"));
    const std::optional<FeedRelease> release = UpdateFeed::newest(feed);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->version, QStringLiteral("1.10"));
    EXPECT_EQ(release->downloadPage, QUrl(QStringLiteral("https://example.org/1.10")));

    // The version is the feed's text: one plain line, whatever it holds.
    const std::optional<FeedRelease> forged = UpdateFeed::newest(appcast(QStringLiteral(
        "<item><sparkle:version>&lt;a href=\"file:///etc/passwd\"&gt;9.9&lt;/a&gt;\nfake log line\u0085\tend"
        "</sparkle:version><link>https://example.org/9.9</link></item>")));
    ASSERT_TRUE(forged.has_value());
    EXPECT_EQ(forged->version, QStringLiteral("<a href=\"file:///etc/passwd\">9.9</a> fake log line end"));

    QString error;
    EXPECT_FALSE(UpdateFeed::newest("<rss><channel><item>", &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(UpdateFeed::newest("<html><body>Not found</body></html>", &error).has_value());
    EXPECT_FALSE(UpdateFeed::newest(appcast(QStringLiteral("<item><title>no version</title></item>")), &error));

    EXPECT_TRUE(UpdateFeed::acceptableFeedUrl(QUrl(QStringLiteral("https://example.org/appcast.xml"))));
    EXPECT_TRUE(UpdateFeed::acceptableFeedUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/appcast.xml"))));
    EXPECT_FALSE(UpdateFeed::acceptableFeedUrl(QUrl(QStringLiteral("http://example.org/appcast.xml"))));
    EXPECT_FALSE(UpdateFeed::acceptableFeedUrl(QUrl(QStringLiteral("file:///tmp/appcast.xml"))));
}

/// Answers every request with one canned HTTP response.
class FeedServer : public QTcpServer
{
public:
    QByteArray body;
    int status = 200;

    FeedServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/xml\r\n"
                                  "Content-Length: " + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(serverPort())); }
};

struct Shown
{
    UpdateChecker::Outcome outcome;
    bool quiet = false;
};

TEST(UpdateCheck, SaysWhatTheFeedSaysAndQuietChecksOnlySpeakOfNewerVersions)
{
    FeedServer server;
    ASSERT_TRUE(server.isListening());
    UpdateChecker checker(server.url(), QStringLiteral("1.2.0"));
    QList<Shown> shown;
    checker.present = [&shown](const UpdateChecker::Outcome& outcome, bool quiet) { shown.append({outcome, quiet}); };
    QSignalSpy checked(&checker, &UpdateChecker::checked);
    const auto run = [&](bool quiet) {
        quiet ? checker.checkQuietly() : checker.checkForUpdates();
        EXPECT_TRUE(checked.wait(10000));
    };

    server.body = appcast(QStringLiteral(
        "<item><sparkle:version>1.10</sparkle:version><link>https://example.org/dovrel-1.10</link></item>"));
    run(false);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.last().outcome.kind, UpdateChecker::Outcome::Kind::newer);
    EXPECT_EQ(shown.last().outcome.version, QStringLiteral("1.10"));
    EXPECT_EQ(shown.last().outcome.page, QUrl(QStringLiteral("https://example.org/dovrel-1.10")));
    run(true);
    EXPECT_EQ(shown.size(), 2) << "a quiet check speaks of a newer version";

    for (const char* version : {"1.2", "1.1.9"}) {
        server.body = appcast(QStringLiteral("<item><sparkle:version>%1</sparkle:version>"
                                             "<link>https://example.org/x</link></item>")
                                  .arg(QLatin1String(version)));
        run(true);
        EXPECT_EQ(shown.size(), 2) << "a quiet check keeps quiet: " << version;
        run(false);
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown.last().outcome.kind, UpdateChecker::Outcome::Kind::upToDate) << version;
        shown.removeLast();
    }

    server.body = "<html>maintenance</html>";
    run(false);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.last().outcome.kind, UpdateChecker::Outcome::Kind::failed);
    EXPECT_TRUE(shown.last().outcome.error.contains(QLatin1String("RSS"))) << shown.last().outcome.error.toStdString();

    const QUrl gone = server.url();
    server.close();
    UpdateChecker unreachable(gone, QStringLiteral("1.2.0"));
    unreachable.present = checker.present;
    QSignalSpy unreachableChecked(&unreachable, &UpdateChecker::checked);
    unreachable.checkForUpdates();
    ASSERT_TRUE(unreachableChecked.wait(20000));
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.last().outcome.kind, UpdateChecker::Outcome::Kind::failed);
}

TEST(UpdateCheck, WithoutAnAddressThereIsNoCheck)
{
    FakeSettings settings;
    EXPECT_FALSE(UpdateChecker::configuredFeed().isValid());
    Platform::settings().setValue(QStringLiteral("updateFeedURL"), QStringLiteral("http://example.org/appcast.xml"));
    EXPECT_FALSE(UpdateChecker::configuredFeed().isValid()) << "plain http from elsewhere is refused";
    Platform::settings().setValue(QStringLiteral("updateFeedURL"), QStringLiteral("https://example.org/appcast.xml"));
    EXPECT_EQ(UpdateChecker::configuredFeed(), QUrl(QStringLiteral("https://example.org/appcast.xml")));
}

} // namespace
