// The SFTP service's texts and parsers, and the saved connections and their secrets.

#include "platform/CloudStore.h"
#include "platform/Platform.h"
#include "platform/fake/FakeCredentialStore.h"
#include "sftp/ListingJson.h"
#include "sftp/SFTPService.h"
#include "sftp/SftpText.h"
#include "sftp/SSHSecret.h"
#include "sftp/SSHStore.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QDir>

void PrintTo(const SFTPError& error, std::ostream* os)
{
    *os << error.description().toStdString();
}

namespace {

TEST(SftpCommands, OperandsAreQuotedSoEachMeansOneFile)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("plain"), QStringLiteral("\"plain\"")},
        {QStringLiteral("a \"b\""), QStringLiteral("\"a \\\"b\\\"\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("\"back\\\\slash\"")},
        {QStringLiteral("trail\\"), QStringLiteral("\"trail\\\\\"")},
        {QStringLiteral("star*[a]?"), QStringLiteral("\"star*[a]?\"")}, // sftp keeps quoted globs literal
        {QStringLiteral("-rf"), QStringLiteral("\"./-rf\"")},
        {QStringLiteral("/abs/-x"), QStringLiteral("\"/abs/-x\"")},
        {QString(), QStringLiteral("\"\"")},
    };
    for (const auto& [path, quoted] : cases) {
        EXPECT_EQ(SFTPService::q(path), quoted) << path.toStdString();
    }
    EXPECT_EQ(SFTPService::listCommands(QString()), QStringLiteral("cd \".\"\npwd\nls -lan .\n"));
    // The old file is moved aside, never removed, and only while the whole part is there to take
    // its place; nothing replaces anything.
    EXPECT_EQ(SFTPService::placeUploadCommands(QStringLiteral(".-f.dovrel-part-1"), QStringLiteral("-f"),
                                               QStringLiteral(".-f.dovrel-replaced-T")),
              QStringLiteral("ls \".-f.dovrel-part-1\"\n-rename -l \"./-f\" \".-f.dovrel-replaced-T\"\n"
                             "rename -l \".-f.dovrel-part-1\" \"./-f\"\n"));
    EXPECT_EQ(SFTPService::deleteCommands(QStringLiteral("d"), true), QStringLiteral("rmdir \"d\"\n"));
    EXPECT_EQ(SFTPService::deleteCommands(QStringLiteral("f"), false), QStringLiteral("rm \"f\"\n"));
    // A rename the user asks for never replaces what is there.
    EXPECT_EQ(SFTPService::renameCommands(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("rename -l \"a\" \"b\"\n"));
    EXPECT_FALSE(SFTPService::pathProblem(QStringLiteral("a\nb")).isEmpty());
    EXPECT_FALSE(SFTPService::pathProblem(QStringLiteral("a\rb")).isEmpty());
    EXPECT_TRUE(SFTPService::pathProblem(QStringLiteral("!touch x")).isEmpty());
}

TEST(SftpCommands, LaunchArgumentsKeepConnectionFieldsOutOfOptionsAndScript)
{
    SSHConnection c = SSHConnection::make();
    c.host = QStringLiteral("fe80::1");
    c.username = QStringLiteral("me");
    c.port = 2222;
    c.authKind = SSHAuthKind::key;
    c.privateKeyPath = QStringLiteral("~/.ssh/id");
    const QStringList direct = SFTPService::directArguments(c);
    EXPECT_EQ(direct.mid(0, 4), (QStringList{"-b", "-", "-o", "Port=2222"}));
    EXPECT_EQ(direct.last(), QStringLiteral("me@[fe80::1]"));
    EXPECT_TRUE(direct.contains(QDir::homePath() + QStringLiteral("/.ssh/id")) ||
                direct.contains(qEnvironmentVariable("HOME") + QStringLiteral("/.ssh/id")));
    EXPECT_EQ(direct.at(direct.indexOf(QStringLiteral("BatchMode=yes")) - 1), QStringLiteral("-o"));
    const QStringList password = SFTPService::passwordArguments(c, QStringLiteral("/run/b.cmds"));
    EXPECT_EQ(password.mid(0, 4), (QStringList{"-o", "BatchMode=no", "-b", "/run/b.cmds"}));
    const QString script = SFTPService::expectScript();
    EXPECT_FALSE(script.contains(QLatin1String("me@"))) << "no connection field in the script";
    EXPECT_TRUE(script.contains(QLatin1String("spawn -noecho /usr/bin/sftp {*}$argv")));
    EXPECT_FALSE(script.contains(QLatin1String("(?i)")));
    EXPECT_FALSE(script.contains(QLatin1String("env("))) << "the secret comes on standard input, not in an environment";

    for (const auto& [user, host] : QList<QPair<QString, QString>>{{"-oProxyCommand=x", "h"},
                                                                   {"u", "-oProxyCommand=x"},
                                                                   {"u x", "h"},
                                                                   {"u", "h\tx"},
                                                                   {"u", "h\x01"},
                                                                   {"a@b", "h"}}) {
        c.username = user;
        c.host = host;
        EXPECT_FALSE(c.destinationProblem().isEmpty()) << user.toStdString() << "@" << host.toStdString();
    }
}

RemoteFile entry(const QString& name, qint64 size = 0, bool exact = true)
{
    return {name, false, false, size, QStringLiteral("-rw-r--r--"), exact};
}

TEST(SftpText, APrintableNameCarriesNothingThatChangesHowItReads)
{
    const struct
    {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("\u202Etxt.exe"), QStringLiteral("txt.exe")},
        {QStringLiteral("a\u2066b\u2069c\u200Fd\u200Be\uFEFF"), QStringLiteral("abcde")},
        {QStringLiteral("\x1b[31mred\x1b[0m\x07"), QStringLiteral("red")},
        // What real names need stays: a tab, joiners (emoji, Persian, Indic scripts).
        {QStringLiteral("a\tb \U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),
         QStringLiteral("a\tb \U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SFTPService::printable(c.name), c.shown);
    }
}

TEST(SftpListing, ParsesWhatServersPrint)
{
    // As sftp printed it for the test world's sshd: a banner (its escape written out by ssh),
    // the echoed commands, and a long listing laid out by the client itself, each name after
    // "./".
    const QString output = QStringLiteral(
        "Dovrel test server\n\\033[1mauthorised use only\\033[0m\n"
        "sftp> cd \"cap\"\n"
        "sftp> ls -lan .\n"
        "drwxr-xr-x    ? dovsftp  root         4096 Dec 12 21:45 ./.\n"
        "drwxr-xr-x    ? dovsftp  root         4096 Dec 12 21:45 ./..\n"
        "-rw-r--r--    ? dovsftp  root            2 Dec 12 21:45 ./.hidden\n"
        "lrwxrwxrwx    ? dovsftp  root            7 Dec 12 21:45 ./docs\n"
        "drwxr-xr-x    ? dovsftp  root         4096 Jan  1  2001 ./sub dir\n"
        "-rw-r--r--    ? 1001     1001     12345678901 Dec 12 21:45 ./Two words.txt\n"
        "sftp> bye\n");
    const QList<RemoteFile> expected{
        {QStringLiteral("sub dir"), true, false, 4096, QStringLiteral("drwxr-xr-x")},
        {QStringLiteral(".hidden"), false, false, 2, QStringLiteral("-rw-r--r--")},
        {QStringLiteral("docs"), false, true, 7, QStringLiteral("lrwxrwxrwx")},
        {QStringLiteral("Two words.txt"), false, false, 12345678901, QStringLiteral("-rw-r--r--")},
    };
    EXPECT_EQ(SFTPService::parseListing(output), expected);
    EXPECT_TRUE(SFTPService::parseListing(QStringLiteral("sftp> ls -lan .\nsftp> bye\n")).isEmpty());
}

TEST(SftpListing, TheFolderIsTheServersAbsolutePathWhenItCanBeReadExactly)
{
    const auto output = [](const QString& answer) {
        return QStringLiteral("sftp> cd \".\"\nsftp> pwd\n") + answer +
               QStringLiteral("\nsftp> ls -lan .\n-rw-r--r--    ? me  users  2 Dec 12 21:45 ./a\nsftp> bye\n");
    };
    EXPECT_EQ(SFTPService::parseWorkingDirectory(output(QStringLiteral("Remote working directory: /home/me"))),
              QStringLiteral("/home/me"));
    EXPECT_EQ(SFTPService::parseWorkingDirectory(output(QStringLiteral("Remote working directory: /"))),
              QStringLiteral("/"));
    EXPECT_EQ(SFTPService::parseWorkingDirectory(output(QStringLiteral("Remote working directory: /srv/two  blanks /é"))),
              QStringLiteral("/srv/two  blanks /é"))
        << "every character after the label";
    // What the text cannot give exactly is not taken: the path typed stays.
    for (const char* answer : {"Remote working directory: /srv/esc\\033x", "Remote working directory: relative",
                               "Remote working directory: ", "/home/me", "Couldn't canonicalise: No such file"}) {
        EXPECT_EQ(SFTPService::parseWorkingDirectory(output(QString::fromUtf8(answer))), QString()) << answer;
    }
    EXPECT_EQ(SFTPService::parseWorkingDirectory(output(QStringLiteral("Remote working directory: /a\nb"))), QString())
        << "a line break in the answer";
    // A name listed after it that prints what sftp would (line breaks are allowed in names) is
    // passed over: the answer is sftp's first.
    EXPECT_EQ(SFTPService::parseWorkingDirectory(
                  QStringLiteral("sftp> cd \"d\"\nsftp> pwd\nRemote working directory: /real\nsftp> ls -lan .\n"
                                 "-rw-r--r--    ? me  users  2 Dec 12 21:45 ./x\nsftp> pwd\n"
                                 "Remote working directory: /fake\nsftp> ls -lan .\nsftp> bye\n")),
              QStringLiteral("/real"));
    EXPECT_EQ(SFTPService::parseWorkingDirectory(QStringLiteral("sftp> cd \"d\"\nsftp> pwd\nsftp> ls -lan .\n"
                                                                "-rw-r--r--    ? me  users  2 Dec 12 21:45 ./x\nsftp> pwd\n"
                                                                "Remote working directory: /fake\nsftp> ls -lan .\n")),
              QString())
        << "no answer to the real pwd: none is looked for among the names";
    EXPECT_EQ(SFTPService::parseWorkingDirectory(QStringLiteral("sftp> ls -lan .\nsftp> bye\n")), QString());
    // Where a relative name leads: the folder's answer, ended by the echo of the look at the file.
    EXPECT_EQ(SFTPService::whereCommands(QStringLiteral("a b"), QStringLiteral("-f")),
              QStringLiteral("cd \"a b\"\npwd\nls -la \"./-f\"\n"));
    EXPECT_EQ(SFTPService::whereCommands(QStringLiteral(".")), QStringLiteral("cd \".\"\npwd\n"));
    EXPECT_EQ(SFTPService::parseWorkingDirectory(
                  QStringLiteral("sftp> cd \"a b\"\nsftp> pwd\nRemote working directory: /srv/a b\n"
                                 "sftp> ls -la \"./-f\"\nCan't ls: \"/srv/a b/-f\" not found\n"),
                  QStringLiteral("ls -la \"./-f\"")),
              QStringLiteral("/srv/a b"));
    EXPECT_EQ(SFTPService::parseWorkingDirectory(
                  QStringLiteral("sftp> cd \"d\"\nsftp> pwd\nRemote working directory: /d\nsftp> bye\n"),
                  QStringLiteral("ls -la \"f\"")),
              QString())
        << "not the command that came next";
    // One file has one name however the path is spelt; ".." stays, as links decide where it leads.
    const struct
    {
        const char* path;
        const char* clean;
    } spellings[] = {{"/home/me//./a.txt", "/home/me/a.txt"}, {"/", "/"}, {"//", "/"}, {"/srv/x/", "/srv/x"},
                     {"./a", "a"}, {".", "."}, {"/srv/link/../f", "/srv/link/../f"}, {"/a/ b /", "/a/ b "}};
    for (const auto& s : spellings) {
        EXPECT_EQ(SFTPService::cleanRemotePath(QString::fromUtf8(s.path)), QString::fromUtf8(s.clean)) << s.path;
    }
}

TEST(SftpListing, JsonNamesReadBackExactlyAndCarryNoRawControls)
{
    QList<RemoteFile> files;
    const QStringList names{QStringLiteral("plain.txt"), QStringLiteral("quote\" back\\slash"),
                            QStringLiteral("line\nbreak\ttab\rcr"), QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"),
                            QStringLiteral("esc\x1b[31m del\x7f c1\u0085 \u009b"), QString()};
    QJsonArray expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const RemoteFile f{names.at(i), i % 2 == 0, i % 3 == 0, qint64(i) << 40, QStringLiteral("-rw-r--r--"), i != 4};
        files << f;
        expected.append(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("isDirectory"), f.isDirectory},
                                    {QStringLiteral("isSymlink"), f.isSymlink}, {QStringLiteral("size"), f.size},
                                    {QStringLiteral("detail"), f.detail}, {QStringLiteral("exact"), f.exact}});
    }
    for (const QList<RemoteFile>& listing : {files, QList<RemoteFile>{}}) {
        QByteArray written;
        SFTPService::writeListingJson(listing, [&written](const QByteArray& piece) { written += piece; });
        EXPECT_TRUE(written.endsWith("]\n"));
        const QJsonDocument read = QJsonDocument::fromJson(written);
        ASSERT_TRUE(read.isArray()) << written.constData();
        EXPECT_EQ(read.array(), listing.isEmpty() ? QJsonArray() : expected);
        for (const char byte : written.chopped(1)) {
            const auto u = static_cast<unsigned char>(byte);
            EXPECT_TRUE(u >= 0x20 && u != 0x7f) << "a raw control byte " << int(u);
        }
        EXPECT_FALSE(written.contains("\xc2\x85") || written.contains("\xc2\x9b")) << "a raw C1 control";
    }
}

TEST(SftpListing, ALineBreakInANameNeverMakesAnEntryOfItsOwn)
{
    // What follows a line break in a name is printed as it is, and may read like any line sftp
    // prints; only sftp puts a "/" on a line, so a line without the "./" before a name belongs to
    // the name above it. The name that holds it is listed once, marked.
    const QString at = QStringLiteral("-rw-r--r--    ? dovsftp  root            1 Dec 13 05:45 ./");
    const QString forged = QStringLiteral("-rw-r--r--    ? dovsftp  root            9 Dec 13 05:45 ");
    struct Case
    {
        const char* what;
        QStringList lines; ///< what sftp printed between its echo of the listing and of "bye"
        QList<RemoteFile> entries;
    };
    const RemoteFile keep = entry(QStringLiteral("keep"), 1);
    const QList<Case> cases{
        {"an entry in another owner's layout",
         {at + QStringLiteral("x"), QStringLiteral("-rw-r--r--    1 u g 99 Jan  1 12:00 victim")},
         {entry(QStringLiteral("x\n-rw-r--r--    1 u g 99 Jan  1 12:00 victim"), 1, false)}},
        {"the very line of an entry that is there, without its \"./\"",
         {at + QStringLiteral("keep"), at + QStringLiteral("x"), forged + QStringLiteral("keep")},
         {keep, entry(QStringLiteral("x\n") + forged + QStringLiteral("keep"), 1, false)}},
        {"a \".\" that is no \"./\"",
         {at + QStringLiteral("keep"), at + QStringLiteral("x"), forged + QStringLiteral(". victim"),
          forged + QStringLiteral(".\\/victim")},
         {keep, entry(QStringLiteral("x\n") + forged + QStringLiteral(". victim\n") + forged +
                          QStringLiteral(".\\/victim"),
                      1, false)}},
        {"sftp's own echoes, then the entries that follow them",
         {at + QStringLiteral("m"), QStringLiteral("sftp> bye"), QStringLiteral("sftp> ls -lan ."),
          forged + QStringLiteral("victim"), at + QStringLiteral("z")},
         {entry(QStringLiteral("m\nsftp> bye\nsftp> ls -lan .\n") + forged + QStringLiteral("victim"), 1, false),
          entry(QStringLiteral("z"), 1)}},
        {"a folder whose name goes on over three lines",
         {QStringLiteral("drwxr-xr-x    ? dovsftp  root         4096 Dec 13 05:45 ./d"), forged + QStringLiteral("a"),
          QStringLiteral(""), at + QStringLiteral("keep")},
         {{QStringLiteral("d\n") + forged + QStringLiteral("a\n"), true, false, 4096, QStringLiteral("drwxr-xr-x"),
           false},
          keep}},
    };
    for (const Case& c : cases) {
        const QString output = QStringLiteral("sftp> cd \".\"\nsftp> pwd\nRemote working directory: /d\nsftp> ls -lan .\n") +
                               c.lines.join(QLatin1Char('\n')) + QStringLiteral("\nsftp> bye\n");
        EXPECT_EQ(SFTPService::parseListing(output), c.entries) << c.what;
        EXPECT_EQ(SFTPService::parseWorkingDirectory(output), QStringLiteral("/d")) << c.what;
    }
}

TEST(SftpListing, EachNameIsTakenExactlyOrMarked)
{
    // The name is everything after the "./" that follows the date: blanks inside, before and
    // after it are part of it. What sftp escapes, and what a line break splits, cannot be
    // known from the text and is marked.
    struct Case
    {
        QString listed; ///< the text after the date, its blank and "./"
        QString name;
        bool exact;
    };
    const QList<Case> cases{
        {QStringLiteral("a b"), QStringLiteral("a b"), true},
        {QStringLiteral("a  b"), QStringLiteral("a  b"), true},
        {QStringLiteral(" lead"), QStringLiteral(" lead"), true},
        {QStringLiteral("lead"), QStringLiteral("lead"), true},
        {QStringLiteral("trail "), QStringLiteral("trail "), true},
        {QStringLiteral("tab\there"), QStringLiteral("tab\there"), true},
        {QStringLiteral("Jan  1 00:00 x"), QStringLiteral("Jan  1 00:00 x"), true},
        {QStringLiteral("Grüße ñ"), QStringLiteral("Grüße ñ"), true},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\slash"), true},
        {QStringLiteral("esc\\033[31mred"), QStringLiteral("esc\\033[31mred"), false}, // an ESC byte, or that text
        {QStringLiteral("bad\\377byte"), QStringLiteral("bad\\377byte"), false},
        {QStringLiteral("cr\rx"), QStringLiteral("cr\rx"), false},
        {QStringLiteral("nl\nsecond"), QStringLiteral("nl\nsecond"), false},
        {QStringLiteral("ends\n"), QStringLiteral("ends\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed.toStdString());
        const QString output = QStringLiteral("sftp> ls -lan .\n-rw-r--r--    ? dovsftp  root           10 Dec 13 05:45 ./") +
                               c.listed + QStringLiteral("\nsftp> bye\n");
        EXPECT_EQ(SFTPService::parseListing(output), QList<RemoteFile>{entry(c.name, 10, c.exact)});
    }

    // The five names of the report, listed together: five entries, none merged or trimmed.
    const QString together = QStringLiteral(
        "sftp> ls -lan .\n"
        "-rw-r--r--    ? dovsftp  root            1 Dec 13 05:45 ./ lead\n"
        "-rw-r--r--    ? dovsftp  root            2 Dec 13 05:45 ./a  b\n"
        "-rw-r--r--    ? dovsftp  root            3 Dec 13 05:45 ./a b\n"
        "-rw-r--r--    ? dovsftp  root            4 Dec 13 05:45 ./lead\n"
        "-rw-r--r--    ? dovsftp  root            5 Dec 13 05:45 ./trail \n"
        "sftp> bye\n");
    EXPECT_EQ(SFTPService::parseListing(together),
              (QList<RemoteFile>{entry(QStringLiteral(" lead"), 1), entry(QStringLiteral("a  b"), 2),
                                 entry(QStringLiteral("a b"), 3), entry(QStringLiteral("lead"), 4),
                                 entry(QStringLiteral("trail "), 5)}));

    // Nor can a name's second line pass for sftp's echo of the listing and hide what came before.
    const QString echoed = QStringLiteral(
        "sftp> cd \"d\"\nsftp> pwd\nRemote working directory: /d\nsftp> ls -lan .\n"
        "-rw-r--r--    ? dovsftp  root            1 Dec 13 05:45 ./aaa-real.txt\n"
        "-rw-r--r--    ? dovsftp  root            2 Dec 13 05:45 ./mmm\n"
        "sftp> ls -lan .\n"
        "-rw-r--r--    ? dovsftp  root            3 Dec 13 05:45 ./zzz\n"
        "sftp> bye\n");
    EXPECT_EQ(SFTPService::parseListing(echoed),
              (QList<RemoteFile>{entry(QStringLiteral("aaa-real.txt"), 1), entry(QStringLiteral("mmm\nsftp> ls -lan ."), 2, false),
                                 entry(QStringLiteral("zzz"), 3)}));

    // Lines another server lays out differently, and a link whose listing may show its target.
    const QString other = QStringLiteral(
        "sftp> ls -lan .\n"
        "-rw-r--r--   1 owner with blank  group  5 2024-01-02 10:00 ./odd\n"
        "lrwxrwxrwx    ? u        g               7 Dec 12 21:45 ./docs -> /srv/docs\n"
        "-rw-r--r--    ? u        g               3  ./no date\n"
        "sftp> bye\n");
    for (const RemoteFile& file : SFTPService::parseListing(other)) {
        EXPECT_FALSE(file.exact) << file.name.toStdString();
    }
    EXPECT_EQ(SFTPService::parseListing(other).size(), 3);
}

TEST(SftpFailures, ExitCodesAndOutputMapToErrors)
{
    struct Case
    {
        int code;
        QString output;
        std::optional<SFTPError> error;
    };
    const QList<Case> cases{
        {0, QStringLiteral("error everywhere"), std::nullopt},
        {5, {}, SFTPError::auth()},
        {6, {}, SFTPError::timeout()},
        {7, QStringLiteral("Connection closed"),
         SFTPError::failed(QStringLiteral("Could not connect \u2014 check the host, port and that the server is reachable."))},
        {7, QStringLiteral("Host key verification failed.\r\nConnection closed"),
         SFTPError::failed(QStringLiteral("Host key verification failed."))},
        {255, QStringLiteral("u@h: PERMISSION DENIED (publickey).\r\nConnection closed\r\n"), SFTPError::auth()},
        // A banner may say anything; a refused file says "Permission denied" too.
        {1, QStringLiteral("Permission denied (publickey).\nsftp> rm \"x\"\nremote rm \"/h/x\": No such file or directory\n"),
         SFTPError::failed(QStringLiteral("remote rm \"/h/x\": No such file or directory"))},
        {1, QStringLiteral("dest open \"/h/x\": Permission denied\r\n"),
         SFTPError::failed(QStringLiteral("dest open \"/h/x\": Permission denied"))},
        {255, QStringLiteral("Permission denied (publickey).\nssh: connect to host h port 1: Connection refused\nConnection closed\n"),
         SFTPError::failed(QStringLiteral("ssh: connect to host h port 1: Connection refused"))},
        {1, QStringLiteral("line one\n  Upload failure: disk full \t\nsftp> bye\n"),
         SFTPError::failed(QStringLiteral("Upload failure: disk full"))},
        {1, QStringLiteral("sftp> rmdir \"d\"\nremote rmdir \"/h/d\": Failure\n"),
         SFTPError::failed(QStringLiteral("remote rmdir \"/h/d\": Failure"))},
        {1, QStringLiteral("stat remote: No such file or directory"),
         SFTPError::failed(QStringLiteral("stat remote: No such file or directory"))},
        {1, QStringLiteral("\x1b[31mremote error\x1b[0m\x07"), SFTPError::failed(QStringLiteral("remote error"))},
        {3, QStringLiteral("nothing useful"), SFTPError::failed(QStringLiteral("Transfer failed (code 3) (sftp: nothing useful)"))},
        {3, QString(), SFTPError::failed(QStringLiteral("Transfer failed (code 3)"))},
        {255, QStringLiteral("sftp> reget \"f\" \"/l/p\"\nClient loop: send disconnect: Broken pipe\n"),
         SFTPError::failed(QStringLiteral("The connection to the server closed (sftp: Client loop: send disconnect: Broken pipe)"))},
        {1, QStringLiteral("write: No space left on device\nsftp> bye\n"),
         SFTPError::failed(QStringLiteral("write: No space left on device"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SFTPService::checkFailure(c.code, c.output), c.error) << c.code << " " << c.output.toStdString();
    }
    EXPECT_EQ(SFTPError::auth().description(),
              QStringLiteral("Authentication failed \u2014 check the username, key or password."));
    EXPECT_EQ(SFTPError::timeout().description(), QStringLiteral("The server didn't respond in time."));
}

TEST(SshConnection, DefaultsDisplayAndStoredForm)
{
    const SSHConnection c = SSHConnection::make();
    EXPECT_EQ(c.name, QStringLiteral("New Connection"));
    EXPECT_EQ(c.port, 22);
    EXPECT_EQ(c.remotePath, QStringLiteral("."));
    EXPECT_EQ(c.authKind, SSHAuthKind::agent);
    EXPECT_FALSE(c.username.isEmpty());
    EXPECT_EQ(c.id, c.id.toUpper());
    EXPECT_EQ(QUuid::fromString(c.id).isNull(), false);

    SSHConnection shown = c;
    shown.username = QStringLiteral("u");
    shown.host = QStringLiteral("nas");
    EXPECT_EQ(shown.displayHost(), QStringLiteral("u@nas"));
    shown.port = 2222;
    EXPECT_EQ(shown.displayHost(), QStringLiteral("u@nas:2222"));

    EXPECT_EQ(SSHConnection::decodeList(*SSHConnection::encodeList({c, shown})), (QList<SSHConnection>{c, shown}));
    const QByteArray complete = R"([{"id":"A","name":"n","host":"h","port":22,"username":"u","authKind":"key",)"
                                R"("privateKeyPath":"k","remotePath":"."}])";
    EXPECT_TRUE(SSHConnection::decodeList(complete).has_value());
    for (const QByteArray& bad : {QByteArray(complete).replace(R"(,"remotePath":".")", ""),
                                  QByteArray(complete).replace("\"key\"", "\"kerberos\""),
                                  QByteArray(complete).replace("22", "1e300"), QByteArray("{"), QByteArray("{}")}) {
        EXPECT_FALSE(SSHConnection::decodeList(bad).has_value()) << bad.toStdString();
    }
}

class SshStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformServices services = PlatformServices::settingsOnly(m_settings.store);
        services.credentials = m_keyring;
        m_scope.emplace(services);
        Platform::settings().setValue(SSHStore::cloudFolderKey, m_cloudDir.path());
    }

    static SSHConnection named(const QString& name)
    {
        SSHConnection c = SSHConnection::make();
        c.name = name;
        c.host = QStringLiteral("h");
        return c;
    }

    FakeSettings m_settings;
    std::shared_ptr<FakeCredentialStore> m_keyring = std::make_shared<FakeCredentialStore>();
    std::optional<ScopedPlatform> m_scope;
    QTemporaryDir m_cloudDir;
};

TEST_F(SshStoreTest, UpsertKeepsPlaceRemoveDropsEveryCopyAndItsSecret)
{
    auto store = SSHStore::create();
    EXPECT_TRUE(store->connections().isEmpty());
    SSHConnection a = named(QStringLiteral("a")), b = named(QStringLiteral("b"));
    store->upsert(a);
    store->upsert(b);
    a.name = QStringLiteral("a2");
    store->upsert(a);
    EXPECT_EQ(store->connections(), (QList<SSHConnection>{a, b}));

    ASSERT_TRUE(SSHSecret::set(b.id, QStringLiteral("pw")));
    store->save({b, a, b});
    const int deletesBefore = m_keyring->deleteCount();
    store->remove(b.id);
    EXPECT_EQ(store->connections(), QList<SSHConnection>{a});
    EXPECT_EQ(m_keyring->deleteCount() - deletesBefore, 1);
    EXPECT_FALSE(SSHSecret::has(b.id));

    // A new start reads what was saved; the cloud copy wins over the local one.
    EXPECT_EQ(SSHStore::create()->connections(), QList<SSHConnection>{a});
    Platform::settings().setValue(SSHStore::key, *SSHConnection::encodeList({b}));
    EXPECT_EQ(SSHStore::create()->connections(), QList<SSHConnection>{a});
    QFile::remove(m_cloudDir.filePath(QStringLiteral("cloud-store.json")));
    EXPECT_EQ(SSHStore::create()->connections(), QList<SSHConnection>{b});
    Platform::settings().setValue(SSHStore::key, QByteArray("[{\"id\":\"x\"}]"));
    EXPECT_TRUE(SSHStore::create()->connections().isEmpty()) << "an incomplete entry makes the list unreadable";
}

TEST_F(SshStoreTest, FindByIdOrByAUniqueName)
{
    auto store = SSHStore::create();
    const SSHConnection one = named(QStringLiteral("Box")), two = named(QStringLiteral("Box")),
                        other = named(QStringLiteral("Other"));
    store->save({one, two, other});
    QString problem;
    EXPECT_EQ(store->find(QStringLiteral("Other"), &problem), other);
    EXPECT_EQ(store->find(two.id.toUpper()), two) << "ids in any case";
    EXPECT_EQ(store->find(QStringLiteral("Box"), &problem), std::nullopt) << "a shared name names none of them";
    EXPECT_EQ(problem, QStringLiteral("2 SFTP connections are called \"Box\"; name one by its id (see dovrelctl sftp list)"));
    EXPECT_EQ(store->find(QStringLiteral("box"), &problem), std::nullopt);
    EXPECT_EQ(problem, QStringLiteral("no SFTP connection is called \"box\" (see dovrelctl sftp list)"));
}

TEST_F(SshStoreTest, ChangesMadeElsewhereReplaceTheList)
{
    auto store = SSHStore::create();
    store->save({named(QStringLiteral("a"))});
    QSignalSpy changed(store.get(), &SSHStore::connectionsChanged);
    CloudStore other(m_cloudDir.path());
    other.setBlob(SSHStore::key, "[]");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_EQ(Platform::settings().value(SSHStore::key).toByteArray(), QByteArray("[]"));

    other.setBlob(SSHStore::key, "not json");
    store->cloud().synchronize();
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_EQ(changed.size(), 1) << "an unreadable change is ignored";
}

TEST_F(SshStoreTest, SecretsGoToTheKeyringOnly)
{
    EXPECT_TRUE(SSHSecret::set(QStringLiteral("ID"), QStringLiteral("s3cret")));
    EXPECT_EQ(SSHSecret::get(QStringLiteral("ID")), QStringLiteral("s3cret"));
    EXPECT_TRUE(SSHSecret::set(QStringLiteral("ID"), QString()));
    EXPECT_FALSE(SSHSecret::has(QStringLiteral("ID")));
    EXPECT_EQ(m_keyring->secretCount(), 0);
    m_keyring->setUnavailable(true);
    EXPECT_FALSE(SSHSecret::set(QStringLiteral("ID"), QStringLiteral("s3cret"))) << "no keyring: not saved, and said so";
    EXPECT_FALSE(SSHSecret::keyringAvailable());
}

} // namespace
