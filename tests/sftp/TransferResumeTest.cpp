// Resuming transfers: partial names, the records that say which partial file is ours, what an
// upload does from what the server's folder holds, which failures are a lost connection, and
// the schedule of tries (on a fake clock).

#include "platform/Paths.h"
#include "sftp/SFTPService.h"
#include "sftp/TransferRecord.h"
#include "sftp/TransferRetry.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

void PrintTo(const SFTPError& error, std::ostream* os);

namespace {

using SFTPService::RemoteStat;
using SFTPService::UploadPlan;

TransferIdentity identity(TransferDirection direction = TransferDirection::upload)
{
    SSHConnection c = SSHConnection::make();
    c.id = QStringLiteral("0A0B0C0D-1111-2222-3333-444455556666");
    c.username = QStringLiteral("me");
    c.host = QStringLiteral("nas");
    return TransferIdentity::of(direction, c, QStringLiteral("docs/report.pdf"), QStringLiteral("/home/me/report.pdf"));
}

TEST(TransferNames, APartialNameIsFixedForItsTransferAndListsAsItself)
{
    const TransferIdentity base = identity();
    const QString first = base.partialName(QStringLiteral("report.pdf"), 0);
    EXPECT_TRUE(first.startsWith(QLatin1String(".report.pdf.dovrel-part-"))) << first.toStdString();
    EXPECT_EQ(first.size(), QStringLiteral(".report.pdf.dovrel-part-").size() + 8);
    EXPECT_EQ(identity().partialName(QStringLiteral("report.pdf"), 0), first) << "a later transfer finds it";
    EXPECT_NE(base.partialName(QStringLiteral("report.pdf"), 1), first);

    // Every part of the identity makes another name.
    QList<TransferIdentity> others;
    for (int field = 0; field < 5; ++field) {
        TransferIdentity other = base;
        switch (field) {
        case 0: other.direction = TransferDirection::download; break;
        case 1: other.connectionId = QStringLiteral("another"); break;
        case 2: other.destination = QStringLiteral("me@nas:2222"); break;
        case 3: other.remotePath = QStringLiteral("docs/report.pdf "); break;
        default: other.localPath = QStringLiteral("/home/me/Report.pdf"); break;
        }
        EXPECT_NE(other.key(), base.key()) << field;
        EXPECT_NE(other.partialName(QStringLiteral("report.pdf"), 0), first) << field;
    }

    // Blanks and ":" stay; what a listing cannot give back exactly, or what would be too long,
    // gives a name without the file's.
    struct Case
    {
        QString name;
        bool keepsName;
    };
    const QList<Case> cases{
        {QStringLiteral(" lead"), true},        {QStringLiteral("trail "), true},
        {QStringLiteral("a:b"), true},          {QStringLiteral("Grüße ñ"), true},
        {QStringLiteral("nl\nx"), false},       {QStringLiteral("esc\x1b[31m"), false},
        {QStringLiteral("back\\slash"), false}, {QString(240, QLatin1Char('x')), false},
        {QString(230, QLatin1Char('x')), true},
    };
    for (const Case& c : cases) {
        const QString part = base.partialName(c.name, 0);
        SCOPED_TRACE(part.toStdString());
        EXPECT_EQ(part.startsWith(QLatin1Char('.') + c.name + QStringLiteral(".dovrel-part-")), c.keepsName);
        EXPECT_TRUE(part.startsWith(QLatin1Char('.')));
        EXPECT_LE(part.toUtf8().size(), 255);
        EXPECT_FALSE(part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\n')));
    }
}

class TransferRecordTest : public ::testing::Test
{
protected:
    PrivateHome m_home;
};

TEST_F(TransferRecordTest, ARecordIsReadBackOnlyForItsOwnTransfer)
{
    TransferRecord record{identity(TransferDirection::download), QStringLiteral(".report.pdf.dovrel-part-0011aabb"),
                          SourceStamp{123456789012, QStringLiteral("Dec 13 08:11")}, 42, 0xfffffffffffffff1ULL, true};
    EXPECT_EQ(TransferRecord::load(record.identity), std::nullopt);
    ASSERT_TRUE(record.save());
    EXPECT_EQ(TransferRecord::load(record.identity), record);

    const QString folder = TransferRecord::folder();
    EXPECT_EQ(folder, m_home.stateHome() + QStringLiteral("/Dovrel/transfers"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{record.identity.key() + QStringLiteral(".json")});

    // Another transfer has a record of its own (none yet).
    TransferIdentity other = record.identity;
    other.direction = TransferDirection::upload;
    EXPECT_EQ(TransferRecord::load(other), std::nullopt);

    // A record that names another transfer, or no plain partial name, is no evidence.
    const QString file = folder + QLatin1Char('/') + record.identity.key() + QStringLiteral(".json");
    for (const auto& [from, to] : QList<QPair<QByteArray, QByteArray>>{
             {"docs/report.pdf", "docs/other.pdf"},
             {".report.pdf.dovrel-part-0011aabb", "../../etc/passwd"},
             {".report.pdf.dovrel-part-0011aabb", "report.pdf"}}) {
        ASSERT_TRUE(record.save());
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray changed = in.readAll().replace(from, to);
        in.close();
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(changed);
        out.close();
        EXPECT_EQ(TransferRecord::load(record.identity), std::nullopt) << to.toStdString();
    }

    // A link where the record goes is neither read nor written through.
    const QString elsewhere = m_home.path() + QStringLiteral("/elsewhere.json");
    ASSERT_TRUE(record.save());
    QFile::copy(file, elsewhere);
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(elsewhere, file));
    EXPECT_EQ(TransferRecord::load(record.identity), std::nullopt);
    const QByteArray before = [&] { QFile f(elsewhere); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    record.partialName = QStringLiteral(".x.dovrel-part-99999999");
    ASSERT_TRUE(record.save());
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_EQ([&] { QFile f(elsewhere); f.open(QIODevice::ReadOnly); return f.readAll(); }(), before);

    TransferRecord::remove(record.identity);
    EXPECT_EQ(TransferRecord::load(record.identity), std::nullopt);
}

TEST_F(TransferRecordTest, OneTransferOfAFileAtATime)
{
    const TransferIdentity a = identity();
    {
        const TransferLock first(a);
        EXPECT_TRUE(first.held());
        EXPECT_FALSE(TransferLock(a).held()) << "the same file again";
        TransferIdentity b = a;
        b.localPath = QStringLiteral("/home/me/other.pdf");
        EXPECT_TRUE(TransferLock(b).held()) << "another file";
    }
    EXPECT_TRUE(TransferLock(a).held()) << "free again once the first ended";
    EXPECT_TRUE(QDir(Paths::dovrelRuntimeDir() + QStringLiteral("/transfers")).entryList(QDir::Files).isEmpty())
        << "no lock file is left";
}

RemoteFile listed(const QString& name, qint64 size, const QString& mode = QStringLiteral("-rw-r--r--"), bool exact = true)
{
    return {name, mode.startsWith(QLatin1Char('d')), mode.startsWith(QLatin1Char('l')), size, mode, exact};
}

TEST(UploadPlans, OnlyOurOwnPartialFileIsResumedOrRemoved)
{
    const TransferIdentity id = identity();
    const QString file = QStringLiteral("report.pdf");
    const QString p0 = id.partialName(file, 0);
    const QString p1 = id.partialName(file, 1);
    const SourceStamp source{100, QStringLiteral("1700000000123456789")};
    const TransferRecord same{id, p0, source, 0, 0, false};
    TransferRecord changed = same;
    changed.source.time = QStringLiteral("1700000000999999999");
    TransferRecord unknown = same;
    unknown.source = {};
    TransferRecord claimed = same;
    claimed.claimed = true;

    using Send = UploadPlan::Send;
    struct Case
    {
        const char* what;
        std::optional<TransferRecord> record;
        QList<RemoteFile> folder;
        bool renameSent;
        QStringList refused;
        std::optional<UploadPlan> plan;
    };
    const QList<Case> cases{
        {"a first upload takes the first name", std::nullopt, {listed(file, 7)}, false, {}, UploadPlan{.partialName = p0}},
        {"a file of someone else's has it", std::nullopt, {listed(p0, 7)}, false, {}, UploadPlan{.partialName = p1}},
        {"a claim on it failed", std::nullopt, {}, false, {p0}, UploadPlan{.partialName = p1}},
        {"ours, smaller: the rest", same, {listed(p0, 40)}, false, {},
         UploadPlan{.partialName = p0, .send = Send::rest, .claim = false, .resumeFrom = 40}},
        {"ours, empty: the rest is all", same, {listed(p0, 0)}, false, {},
         UploadPlan{.partialName = p0, .send = Send::rest, .claim = false, .resumeFrom = 0}},
        {"ours, whole: only the rename", same, {listed(p0, 100)}, false, {},
         UploadPlan{.partialName = p0, .send = Send::nothing, .claim = false, .resumeFrom = 100}},
        {"ours, larger than the source", same, {listed(p0, 150)}, false, {},
         UploadPlan{.partialName = p0, .removeStale = true}},
        {"ours, the source changed", changed, {listed(p0, 40)}, false, {}, UploadPlan{.partialName = p0, .removeStale = true}},
        {"ours, the source never seen", unknown, {listed(p0, 40)}, false, {}, UploadPlan{.partialName = p0, .removeStale = true}},
        {"ours, gone", same, {}, false, {}, UploadPlan{.partialName = p0}},
        {"renamed before the connection went", same, {listed(file, 100)}, true, {},
         UploadPlan{.partialName = p0, .send = Send::nothing, .claim = false, .alreadyDone = true}},
        {"renamed? the target is not the source's size", same, {listed(file, 99)}, true, {}, UploadPlan{.partialName = p0}},
        {"no rename was sent", same, {listed(file, 100)}, false, {}, UploadPlan{.partialName = p0}},
        {"a link in its place", same, {listed(p0, 40, QStringLiteral("lrwxrwxrwx"))}, false, {}, UploadPlan{.partialName = p1}},
        {"an empty folder our claim left", claimed, {listed(p0, 4096, QStringLiteral("drwxr-xr-x"))}, false, {},
         UploadPlan{.partialName = p0, .removeClaim = true}},
        {"a folder we never claimed", same, {listed(p0, 4096, QStringLiteral("drwxr-xr-x"))}, false, {},
         UploadPlan{.partialName = p1}},
        {"a name listed inexactly", same, {listed(p0, 40, QStringLiteral("-rw-r--r--"), false)}, false, {},
         UploadPlan{.partialName = p1}},
        {"ours refused since", same, {listed(p0, 40)}, false, {p0}, UploadPlan{.partialName = p1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<UploadPlan> plan = SFTPService::planUpload(c.record, id, source, c.folder, file, c.renameSent, c.refused);
        ASSERT_EQ(plan.has_value(), c.plan.has_value());
        if (plan) {
            EXPECT_EQ(plan->partialName, c.plan->partialName);
            EXPECT_EQ(*plan, *c.plan);
        }
    }
    QList<RemoteFile> full;
    for (int n = 0; n < TransferIdentity::kCandidates; ++n) {
        full << listed(id.partialName(file, n), 1);
    }
    EXPECT_EQ(SFTPService::planUpload(std::nullopt, id, source, full, file, false, {}), std::nullopt);
}

TEST(UploadPlans, CommandsClaimTheNameBeforeAnythingIsWritten)
{
    const QString local = QStringLiteral("/l/f");
    const QString part = QStringLiteral("d/.f.dovrel-part-1");
    // The version already there is moved aside, and the new one takes its name: nothing replaces.
    const QString rename = QStringLiteral("-rename -l \"d/f\" \"d/.f.dovrel-replaced-T\"\n"
                                          "rename -l \"d/.f.dovrel-part-1\" \"d/f\"\n");
    using Send = UploadPlan::Send;
    const QList<QPair<UploadPlan, QString>> cases{
        {UploadPlan{.partialName = part},
         "mkdir \"d/.f.dovrel-part-1\"\nrmdir \"d/.f.dovrel-part-1\"\nput -p \"/l/f\" \"d/.f.dovrel-part-1\"\n" + rename},
        {UploadPlan{.partialName = part, .send = Send::rest, .claim = false},
         "reput -p \"/l/f\" \"d/.f.dovrel-part-1\"\n" + rename},
        {UploadPlan{.partialName = part, .send = Send::nothing, .claim = false}, rename},
        {UploadPlan{.partialName = part, .removeStale = true},
         "rm \"d/.f.dovrel-part-1\"\nmkdir \"d/.f.dovrel-part-1\"\nrmdir \"d/.f.dovrel-part-1\"\n"
         "put -p \"/l/f\" \"d/.f.dovrel-part-1\"\n" + rename},
        {UploadPlan{.partialName = part, .removeClaim = true},
         "rmdir \"d/.f.dovrel-part-1\"\nmkdir \"d/.f.dovrel-part-1\"\nrmdir \"d/.f.dovrel-part-1\"\n"
         "put -p \"/l/f\" \"d/.f.dovrel-part-1\"\n" + rename},
    };
    for (const auto& [plan, commands] : cases) {
        EXPECT_EQ(SFTPService::uploadCommands(plan, local, part, QStringLiteral("d/f"), QStringLiteral("d/.f.dovrel-replaced-T")),
                  commands);
    }
    EXPECT_EQ(SFTPService::downloadCommands(QStringLiteral("-r"), QStringLiteral("/l/.p"), true),
              QStringLiteral("ls -la \"./-r\"\nreget -p \"./-r\" \"/l/.p\"\nls -la \"./-r\"\n"));
    EXPECT_EQ(SFTPService::downloadCommands(QStringLiteral("r"), QStringLiteral("/l/.p"), false),
              QStringLiteral("reget -p \"r\" \"/l/.p\"\nls -la \"r\"\n"));
}

TEST(RemoteStats, OneFileItsSizeAndListedTime)
{
    using Kind = RemoteStat::Kind;
    const QString echo = QStringLiteral("Dovrel test server\nsftp> ls -la \"t/f.bin\"\n");
    struct Case
    {
        QString listing;
        RemoteStat stat;
    };
    const QList<Case> cases{
        {"-rw-r--r--    ? dovsftp  root      5000000 Dec 13 08:11 t/f.bin\nsftp> reget -p \"t/f.bin\" \"/l/p\"\n",
         {Kind::file, {5000000, QStringLiteral("Dec 13 08:11")}}},
        {"-rw-r--r--    ? dovsftp  root            0 Jan  1  2020 t/f.bin\nsftp> bye\n",
         {Kind::file, {0, QStringLiteral("Jan  1  2020")}}},
        // No date shown: a file, but nothing to compare a later look with.
        {"-rw-r--r--    ? dovsftp  root           12  t/f.bin\n", {Kind::file, {12, QString()}}},
        {"drwxr-xr-x    ? u  g      4096 Dec 13 08:11 t/f.bin/.\ndrwxr-xr-x    ? u  g      4096 Dec 13 08:11 t/f.bin/..\n",
         {Kind::folder, {}}},
        {"-rw-r--r--    ? u  g      1 Dec 13 08:11 t/f.bin/a\n-rw-r--r--    ? u  g      2 Dec 13 08:11 t/f.bin/b\n",
         {Kind::folder, {}}},
        {"prw-r--r--    ? u  g      0 Dec 13 08:11 t/f.bin\n", {Kind::other, {}}},
        {"Can't ls: \"/h/t/f.bin\" not found\n", {}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SFTPService::parseRemoteStat(echo + c.listing, QStringLiteral("t/f.bin")), c.stat) << c.listing.toStdString();
    }
    EXPECT_EQ(SFTPService::parseRemoteStat(QStringLiteral("sftp> ls -la \"other\"\n-rw-r--r--    ? u g 1 Dec 13 08:11 other\n"),
                                           QStringLiteral("t/f.bin")),
              RemoteStat{}) << "only the listing of that very file";

    // A download lists its file before and after: each look on its own.
    const QString both = QStringLiteral("sftp> ls -la \"f\"\n-rw-r--r--    ? u g 9 Dec 13 08:11 f\nsftp> reget -p \"f\" \"/l/p\"\n"
                                        "sftp> ls -la \"f\"\n-rw-r--r--    ? u g 7 Dec 13 08:12 f\n");
    EXPECT_EQ(SFTPService::parseRemoteStats(both, QStringLiteral("f")),
              (QList<RemoteStat>{{Kind::file, {9, QStringLiteral("Dec 13 08:11")}}, {Kind::file, {7, QStringLiteral("Dec 13 08:12")}}}));
    EXPECT_EQ(SFTPService::parseRemoteStat(both, QStringLiteral("f")), (RemoteStat{Kind::file, {7, QStringLiteral("Dec 13 08:12")}}));
}

TEST(LostConnections, OnlyTheConnectionGoingIsTriedAgain)
{
    using Reach = SFTPOutcome::Reach;
    const SFTPError closed = SFTPError::failed(QStringLiteral("Connection closed"));
    struct Case
    {
        const char* what;
        int code;
        bool underExpect;
        bool started;
        bool stalled;
        std::optional<SFTPError> error;
        QString output;
        Reach reach;
    };
    const QList<Case> cases{
        {"done", 0, false, true, false, std::nullopt, {}, Reach::answered},
        {"a file the server refused", 1, false, true, false,
         SFTPError::failed(QStringLiteral("remote open(\"/x\"): Permission denied")), {}, Reach::answered},
        {"the connection closed", 255, false, true, false, closed, {}, Reach::dropped},
        {"refused before any command", 255, false, false, false, closed, {}, Reach::unreachable},
        {"a refused login", 255, false, false, false, SFTPError::auth(), {}, Reach::answered},
        {"a changed host key", 255, false, false, false, closed, QStringLiteral("Host key verification failed.\r\n"),
         Reach::answered},
        {"the client killed", -1, false, true, false, closed, {}, Reach::dropped},
        {"a transfer that stalled", -1, false, true, true, SFTPError::timeout(), {}, Reach::dropped},
        {"a stop asked for", -1, false, true, false, SFTPError::cancelled(), {}, Reach::answered},
        {"under expect: the client killed", 8, true, true, false, closed, {}, Reach::dropped},
        {"under expect: no connection", 7, true, false, false, closed, {}, Reach::unreachable},
        {"under expect: no login in time", 6, true, false, false, SFTPError::timeout(), {}, Reach::unreachable},
        {"under expect: a refused login", 5, true, false, false, SFTPError::auth(), {}, Reach::answered},
        {"under expect: a refused file", 1, true, true, false, closed, {}, Reach::answered},
        {"under expect: the connection closed", 255, true, true, false, closed, {}, Reach::dropped},
        {"without expect, 8 is sftp's own", 8, false, true, false, closed, {}, Reach::answered},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SFTPService::reachOf(c.code, c.underExpect, c.started, c.stalled, c.error, c.output), c.reach) << c.what;
    }
}

/// Tries that end as scripted, and a clock that only counts.
struct ScriptedTries
{
    QList<TransferRetry::Try> outcomes{};
    QList<int> attempts{};
    QList<std::chrono::seconds> waits{};
    QStringList shown{};
    bool stopDuringWait = false;

    TransferRetry::Try run()
    {
        return TransferRetry::run(
            [this](int resume) {
                attempts << resume;
                return outcomes.value(attempts.size() - 1, TransferRetry::Try::done());
            },
            [this](int resume, int of) { shown << TransferRetry::resumingText(resume, of); },
            [this](std::chrono::seconds delay) {
                waits << delay;
                return !stopDuringWait;
            });
    }
};

TEST(TransferTries, ALostConnectionIsResumedThreeTimesAfter2And5And10Seconds)
{
    using std::chrono::seconds;
    const TransferRetry::Try lost = TransferRetry::Try::lost(SFTPError::failed(QStringLiteral("Connection closed")));
    const TransferRetry::Try refused = TransferRetry::Try::failed(SFTPError::failed(QStringLiteral("Permission denied")));

    ScriptedTries threeCuts{.outcomes = {lost, lost, lost, TransferRetry::Try::done()}};
    EXPECT_EQ(threeCuts.run().error, std::nullopt);
    EXPECT_EQ(threeCuts.attempts, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(threeCuts.waits, (QList<seconds>{seconds(2), seconds(5), seconds(10)}));
    EXPECT_EQ(threeCuts.shown, (QStringList{QStringLiteral("Connection lost \u2014 resuming (attempt 1 of 3)"),
                                            QStringLiteral("Connection lost \u2014 resuming (attempt 2 of 3)"),
                                            QStringLiteral("Connection lost \u2014 resuming (attempt 3 of 3)")}));

    ScriptedTries fourCuts{.outcomes = {lost, lost, lost, lost, TransferRetry::Try::done()}};
    const TransferRetry::Try gaveUp = fourCuts.run();
    EXPECT_EQ(gaveUp.error, lost.error);
    EXPECT_TRUE(gaveUp.connectionLost);
    EXPECT_EQ(fourCuts.attempts.size(), 4) << "three resumes, no more";

    ScriptedTries answered{.outcomes = {lost, refused, TransferRetry::Try::done()}};
    EXPECT_EQ(answered.run().error, refused.error);
    EXPECT_EQ(answered.attempts, (QList<int>{0, 1})) << "the server's answer is final";

    ScriptedTries refusedAtOnce{.outcomes = {refused}};
    EXPECT_EQ(refusedAtOnce.run().error, refused.error);
    EXPECT_TRUE(refusedAtOnce.waits.isEmpty());
    EXPECT_TRUE(refusedAtOnce.shown.isEmpty());

    ScriptedTries stopped{.outcomes = {lost, TransferRetry::Try::done()}};
    stopped.stopDuringWait = true;
    const TransferRetry::Try stop = stopped.run();
    ASSERT_TRUE(stop.error.has_value());
    EXPECT_EQ(stop.error->kind, SFTPError::Kind::cancelled);
    EXPECT_EQ(stopped.attempts, QList<int>{0}) << "a stop during the wait ends it";

    SFTPCancel cancel;
    cancel.request();
    EXPECT_FALSE(TransferRetry::sleepUnlessCancelled(seconds(10), &cancel)) << "a requested stop ends a wait at once";
}

} // namespace
