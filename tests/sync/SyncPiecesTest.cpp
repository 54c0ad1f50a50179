// The pieces of a sync run driven directly: the deletion plan and its guard, the passes and the
// names a share cannot tell apart, the archive of kept versions, and the scheduler.

#include "sync/ConflictArchive.h"
#include "sync/DeletionPlan.h"
#include "sync/SyncPlan.h"
#include "sync/SyncScheduler.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"

#include "config/Config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

namespace {

Snapshot files(int count, const QString& stem = QStringLiteral("f"), double time = 1000)
{
    Snapshot s;
    for (int i = 0; i < count; ++i) {
        s.insert(stem + QString::number(i), time);
    }
    return s;
}

} // namespace

TEST(DeletionPlan, CarriesWhatOneSideDeletedUnlessTheOtherChangedItOrTooMuchGoes)
{
    const Snapshot before{{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {"twin", 100}, {"Dir/x", 100}};
    // a: deleted here; b: deleted on the server; c: deleted here but changed there since;
    // d: deleted on the server, changed here within rsync's window (not a change).
    // twin: deleted here, but a name the share cannot tell from another; Dir/x: deleted here,
    // but in a folder that is such a name.
    const Snapshot local{{"b", 100}, {"d", 101.5}, {"e", 100}};
    const Snapshot remote{{"a", 100}, {"c", 200}, {"e", 100}, {"twin", 100}, {"Dir/x", 100}};
    DeletionPlan::TwoWay plan =
        DeletionPlan::twoWay(before, local, remote, {QStringLiteral("twin"), QStringLiteral("Dir")}, false);
    plan.fromLocal.sort();
    EXPECT_EQ(plan.fromLocal, (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_EQ(plan.fromRemote, QStringList(QStringLiteral("a")));
    EXPECT_EQ(plan.keptOnServer, QStringList(QStringLiteral("c")));
    EXPECT_TRUE(plan.keptHere.isEmpty());
    EXPECT_EQ(plan.held, std::nullopt);

    // The guard: more than the floor and more than half of a side, or anything at all when
    // the other side is completely empty.
    const struct
    {
        int kept;    // files still on both sides
        int deleted; // files deleted on this computer since the snapshot
        bool held;
    } cases[] = {
        {0, 20, true},                   // the computer's side is empty: held, below the floor too
        {1, 1, false},   {1, 20, false}, // at the floor
        {20, 21, true},                  // over it, and over half
        {21, 21, false}, {22, 21, false},
    };
    for (const auto& c : cases) {
        Snapshot snapshot = files(c.kept, QStringLiteral("k"));
        snapshot.insert(files(c.deleted, QStringLiteral("d")));
        const Snapshot here = files(c.kept, QStringLiteral("k"));
        const DeletionPlan::TwoWay guarded = DeletionPlan::twoWay(snapshot, here, snapshot, {}, false);
        EXPECT_EQ(guarded.held.has_value(), c.held) << c.kept << " kept, " << c.deleted << " deleted";
        EXPECT_EQ(guarded.fromRemote.size(), c.deleted);
        EXPECT_EQ(DeletionPlan::twoWay(snapshot, here, snapshot, {}, true).held, std::nullopt) << "allowed";
    }
    EXPECT_EQ(DeletionPlan::twoWay(files(30), {}, files(30), {}, false).held,
              QStringLiteral("would move 30 of 30 files on the server aside; nothing was changed"));
    EXPECT_EQ(DeletionPlan::mirrorHeld({}, files(3), QStringLiteral("on this computer")),
              QStringLiteral("would move 3 of 3 files on this computer aside; nothing was changed"));
    EXPECT_EQ(DeletionPlan::mirrorHeld(files(1), files(3), QStringLiteral("here")), std::nullopt);
}

TEST(SyncPlan, PassesPerDirection)
{
    const SyncRoots roots{QStringLiteral("/home/a/Photos"), QStringLiteral("/run/user/1/gvfs/share/Photos")};
    SyncPlan::Input input;
    input.tag = QStringLiteral("20261213T220000Z");
    input.excludedPaths = {QStringLiteral("F2.txt"), QStringLiteral("f2.txt")};
    input.mirrorDeletes = true;

    input.direction = SyncDirection::twoWay;
    QList<SyncPlan::Pass> passes = SyncPlan::passes(input, roots);
    ASSERT_EQ(passes.size(), 2);
    EXPECT_EQ(passes[0].rsync.source, roots.local);
    EXPECT_EQ(passes[0].rsync.receiver, Receiver::networkMount);
    EXPECT_EQ(passes[1].rsync.source, roots.remote);
    EXPECT_EQ(passes[1].rsync.receiver, Receiver::local);
    for (const SyncPlan::Pass& p : passes) {
        EXPECT_TRUE(p.rsync.updateOnly);
        EXPECT_FALSE(p.rsync.mirrorDeletes) << "two-way deletions are carried by the run, never by rsync";
        EXPECT_EQ(p.rsync.backupTag, input.tag);
        EXPECT_EQ(p.rsync.excludedPaths, input.excludedPaths);
        EXPECT_EQ(p.span, 0.5);
    }

    input.direction = SyncDirection::upload;
    input.remoteWithoutTimes = true;
    passes = SyncPlan::passes(input, roots);
    ASSERT_EQ(passes.size(), 1);
    EXPECT_EQ(passes[0].rsync.destination, roots.remote);
    EXPECT_EQ(passes[0].rsync.receiver, Receiver::noTimes);
    EXPECT_TRUE(passes[0].rsync.mirrorDeletes);
    EXPECT_FALSE(passes[0].rsync.updateOnly);

    input.direction = SyncDirection::download;
    input.dryRun = true;
    input.tag.clear();
    passes = SyncPlan::passes(input, roots);
    ASSERT_EQ(passes.size(), 1);
    EXPECT_EQ(passes[0].rsync.destination, roots.local);
    EXPECT_TRUE(passes[0].rsync.dryRun);
    EXPECT_EQ(passes[0].rsync.backupTag, std::nullopt) << "a preview keeps nothing";
}

TEST(SyncPlan, NamesAShareCannotTellApartOnEitherSide)
{
    const struct
    {
        Snapshot local;
        Snapshot remote;
        QStringList names;
        QString message;
    } cases[] = {
        {{{"F2.txt", 1}},
         {{"F2.txt", 1}, {"f2.txt", 1}},
         {"F2.txt", "f2.txt"},
         "the server holds F2.txt and f2.txt, which this share cannot tell apart; rename one"},
        {{{"a/x", 1}, {"A/y", 1}},
         {},
         {"A", "a"},
         "this computer holds A and a, which the share cannot tell apart; rename one"},
        {{{"Notes", 1}},
         {{"notes/n.txt", 1}},
         {"Notes", "notes"},
         "Notes on this computer and notes on the server differ only in case, which the share cannot tell "
         "apart; "
         "rename one"},
        {{{"same.txt", 1}, {"dir/a", 1}}, {{"same.txt", 1}, {"dir/b", 1}}, {}, {}},
        {{{".dovrelconflicts/x", 1}},
         {},
         {".dovrelconflicts"},
         ".dovrelconflicts differs only in case from a name of Dovrel's own, which the share cannot tell "
         "apart; "
         "rename it"},
        // A folder of twins is left out as one name with everything in it.
        {{{"Photos/a.jpg", 1}, {"Photos/b.jpg", 1}},
         {{"photos/a.jpg", 1}, {"photos/b.jpg", 1}, {"photos/c.jpg", 1}},
         {"Photos", "photos"},
         "Photos on this computer and photos on the server differ only in case, which the share cannot tell apart; "
         "rename one"},
        // Every such name is left out, not the first alone, and the message says there are more.
        {{{"x/.dovrelPartial/c", 1}, {".dovrelconflicts/a", 1}, {"sub/.DOVRELCONFLICTS/b", 1}},
         {{"G.txt", 1}, {"g.txt", 1}},
         {".dovrelconflicts", "G.txt", "g.txt", "sub/.DOVRELCONFLICTS", "x/.dovrelPartial"},
         ".dovrelconflicts differs only in case from a name of Dovrel's own, which the share cannot tell apart; "
         "rename it (and 3 more such names, left out as well)"},
    };
    for (const auto& c : cases) {
        const SyncPlan::NameClashes clashes = SyncPlan::nameClashes(c.local, c.remote);
        EXPECT_EQ(clashes.names, c.names) << c.message.toStdString();
        EXPECT_EQ(clashes.message, c.message);
    }
}

TEST(ConflictArchive, OnlyExactNamesRunsMakeCarryATime)
{
    const struct
    {
        QString entry;
        bool kept;
    } cases[] = {
        {"20240101T000000Z", true},
        {"20240101T000000Z-2", true},
        {"deleted-20240101T000000Z-17", true},
        {"20240101-000000", true},
        {"deleted-20240101-000000", true},
        {"20240101T000000Z-keep forever", false},
        {"deleted-20240101T000000Z-thesis drafts", false},
        {"20240101T000000Z\n", false},
        {"20240101T000000Z-0", false},
        {"20241301T000000Z", false}, // no thirteenth month
        {"my notes", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConflictArchive::keptAt(c.entry).has_value(), c.kept) << c.entry.toStdString();
    }
}

TEST(ConflictArchive, PrunesOnlyThisJobsMarkedFoldersOnceRunsAndDaysPassed)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ConflictArchive archive(root.path(), QStringLiteral("JOB"));
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-13T12:00:00Z"), Qt::ISODate);
    const QDateTime old = now.addDays(-40);
    const QString oldTag = ConflictArchive::freshTag({root.path(), root.path()}, old);
    const auto keep = [&](const QString& entry, const QByteArray& mark) {
        const QString folder = archive.folder() + QLatin1Char('/') + entry;
        QDir().mkpath(folder);
        QFile version(folder + QStringLiteral("/v.txt"));
        EXPECT_TRUE(version.open(QIODevice::WriteOnly));
        if (!mark.isNull()) {
            QFile file(folder + QLatin1Char('/') + SyncState::keptMark);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(mark);
        }
    };
    const QByteArray keptOld = "\nkept " + old.toUTC().toString(Qt::ISODate).toUtf8();
    const struct
    {
        QString entry;
        QByteArray mark;
        bool pruned;
    } cases[] = {
        {oldTag, "JOB\nrun 1" + keptOld + "\nclock confirmed\n", true},
        {oldTag + "-2", "OTHER\nrun 1" + keptOld + "\nclock confirmed\n", false},
        {oldTag + "-3", "JOB\nrun 1" + keptOld + "\nclock unconfirmed\n", false},
        {oldTag + "-4", "JOB\nrun 2" + keptOld + "\nclock confirmed\n", false},             // two runs since
        {oldTag + "-5", "JOB\nrun 1\nkept 2027-01-01T00:00:00Z\nclock confirmed\n", false}, // in the future
        {oldTag + "-6", "JOB\nrun 1\nkept 2026-12-12T00:00:00Z\nclock confirmed\n",
         false}, // not its name's day
        {"deleted-" + oldTag, "JOB\nrun 0" + keptOld + "\nclock confirmed\n", true},
        {oldTag + "-7", QByteArray(), false}, // kept before marks
        {oldTag + "-kept by me", "JOB\nrun 1" + keptOld + "\nclock confirmed\n", false},
        {ConflictArchive::freshTag({root.path(), root.path()}, now.addDays(-3)),
         "JOB\nrun 1\nkept " + now.addDays(-3).toUTC().toString(Qt::ISODate).toUtf8() + "\nclock confirmed\n",
         false}, // too young
    };
    for (const auto& c : cases) {
        keep(c.entry, c.mark);
    }
    const QList<ConflictArchive::Pruned> pruned = archive.prune({now, 30, 5});
    for (const auto& c : cases) {
        EXPECT_EQ(QFileInfo::exists(archive.folder() + QLatin1Char('/') + c.entry), !c.pruned)
            << c.entry.toStdString();
    }
    ASSERT_EQ(pruned.size(), 2);
    EXPECT_EQ(pruned[0].kept, old.addMSecs(-old.time().msec()));
}

TEST(ConflictArchive, MovingAsideNeverReplacesAKeptVersion)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ConflictArchive archive(root.path(), QStringLiteral("JOB"));
    for (const QByteArray content : {"first", "second", "third"}) {
        QDir().mkpath(root.filePath(QStringLiteral("a/b")));
        QFile file(root.filePath(QStringLiteral("a/b/notes.tar.gz")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QString error;
        EXPECT_TRUE(archive.moveAside(QStringLiteral("a/b/notes.tar.gz"), QStringLiteral("T"), error));
        EXPECT_TRUE(error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("a"))))
            << "the folders it left empty go too";
    }
    const QString kept = archive.folder() + QStringLiteral("/deleted-T/a/b/");
    EXPECT_EQ(QDir(kept).entryList(QDir::Files, QDir::Name),
              (QStringList{"notes (2).tar.gz", "notes (3).tar.gz", "notes.tar.gz"}));
    QString error;
    EXPECT_FALSE(archive.moveAside(QStringLiteral("gone.txt"), QStringLiteral("T"), error));
    EXPECT_TRUE(error.isEmpty()) << "a file no longer there is no error";
}

TEST(SyncScheduler, DueJobsRunOncePerIntervalAndWaitWhileMetered)
{
    SyncJob job = SyncJob::create(QStringLiteral("smb|nas|media"), QStringLiteral("Photos"),
                                  QStringLiteral("/home/a/Photos"), SyncDirection::download);
    FakeSettings settings;
    Config::setSyncJobs({job});
    Config::setAutoSync(true);
    Config::setSyncInterval(600);
    QDateTime clock = QDateTime::fromString(QStringLiteral("2026-12-13T12:00:00Z"), Qt::ISODate);
    QStringList ran;
    QHash<QString, bool> waiting;
    QObject context;
    SyncScheduler::Hooks hooks;
    hooks.run = [&](const SyncJob& j) {
        ran << j.id;
    };
    hooks.setWaiting = [&](const QString& id, bool w) {
        waiting[id] = w;
    };
    hooks.now = [&] {
        return clock;
    };
    hooks.log = [](const QString&) {
    };
    hooks.meteredLogHoldMs = [] {
        return 0;
    };
    SyncScheduler scheduler(&context, hooks);

    scheduler.runDueJobs();
    EXPECT_EQ(ran, QStringList{job.id}) << "never ran: due at once";
    clock = clock.addSecs(599);
    scheduler.runDueJobs();
    EXPECT_EQ(ran.size(), 1);
    clock = clock.addSecs(1);
    scheduler.meteredChanged(true);
    scheduler.runDueJobs();
    EXPECT_EQ(ran.size(), 1) << "held while metered";
    EXPECT_TRUE(waiting.value(job.id));
    scheduler.started(job.id); // the user runs it anyway
    EXPECT_FALSE(waiting.value(job.id));
    clock = clock.addSecs(600);
    scheduler.runDueJobs();
    EXPECT_TRUE(waiting.value(job.id));
    scheduler.meteredChanged(false);
    EXPECT_FALSE(waiting.value(job.id));
    scheduler.runDueJobs();
    EXPECT_EQ(ran.size(), 2);
    Config::setAutoSync(false);
    clock = clock.addSecs(6000);
    scheduler.runDueJobs();
    EXPECT_EQ(ran.size(), 2) << "automatic sync off";
}
