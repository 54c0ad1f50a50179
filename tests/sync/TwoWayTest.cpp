// Sync runs with the real rsync between two local trees, the "server" tree standing in for a
// mounted share: each test builds both trees, changes one side, runs, and compares.

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SyncRuns : public ::testing::Test
{
protected:
    SyncRuns()
    {
        QDir().mkpath(m_local);
        QDir().mkpath(m_remote);
        Config::setMounts({m_spec});
        m_engine.world().mountedPath = [this](const MountSpec&) { return m_mountPoint; };
        m_engine.world().now = [this] { return m_clock; };
        // The server's clock agrees with this computer's unless a test moves it.
        m_engine.world().serverTime = [this](const QString&) { return std::optional(m_clock.addSecs(m_serverAhead)); };
        m_job = SyncJob::create(m_spec.id(), QStringLiteral("Both"), m_local, SyncDirection::twoWay);
        m_job.mirrorDeletes = true;
        Config::setSyncJobs({m_job});
    }

    void configure(const std::function<void(SyncJob&)>& change)
    {
        change(m_job);
        Config::setSyncJobs({m_job});
    }

    // One run, with its results on the main thread; each run a minute after the last.
    SyncJobStatus run(bool dryRun = false, bool allowMassRemoval = false, bool folderMoved = false)
    {
        m_clock = m_clock.addSecs(60);
        m_engine.runNow(m_job.id, dryRun, allowMassRemoval, folderMoved);
        m_engine.drain();
        m_log.drain();
        QCoreApplication::processEvents();
        return m_engine.model()->status(m_job.id);
    }

    // The backup tag of the last run: its time in UTC, to the second.
    QString tag() const { return m_clock.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")); }

    static void write(const QString& root, const QString& rel, const QByteArray& content, qint64 ageSeconds = 0)
    {
        const QString path = root + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        file.close();
        setAge(path, ageSeconds);
    }

    static void setAge(const QString& path, qint64 ageSeconds)
    {
        const timespec when{time(nullptr) - ageSeconds, 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    }

    static QByteArray read(const QString& root, const QString& rel)
    {
        QFile file(root + QLatin1Char('/') + rel);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Relative path → content of every file outside the backup folders.
    static QMap<QString, QByteArray> tree(const QString& root)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(root).relativeFilePath(it.next());
            if (!rel.startsWith(SyncState::conflictsFolder)) {
                files.insert(rel, read(root, rel));
            }
        }
        return files;
    }

    QStringList logLines()
    {
        QStringList lines;
        for (const QString& line : m_log.recent()) {
            lines.append(line.mid(20));
        }
        return lines;
    }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    FakeSettings m_settings;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    SyncEngine m_engine{&m_log};
    const QString m_local = m_dir.filePath(QStringLiteral("local"));
    const QString m_remote = m_dir.filePath(QStringLiteral("server"));
    std::optional<QString> m_mountPoint = m_remote;
    const MountSpec m_spec{NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Share")};
    QDateTime m_clock = QDateTime::currentDateTime();
    qint64 m_serverAhead = 0; ///< seconds the server's clock is ahead of this computer's
    SyncJob m_job;
};

} // namespace

TEST_F(SyncRuns, FirstTwoWayRunMergesBothSidesAndRecordsThem)
{
    // Names that a shell or rsync could misread.
    const QStringList odd{QStringLiteral("-dash.txt"), QStringLiteral("with space.txt"), QStringLiteral("quo\"te's.txt"),
                          QStringLiteral("new\nline.txt"), QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9/#%.txt")};
    write(m_local, QStringLiteral("a.txt"), "a");
    write(m_remote, QStringLiteral("b.txt"), "b");
    for (const QString& name : odd) {
        write(m_local, name, name.toUtf8());
    }
    write(m_local, QStringLiteral("._resource"), "mac");
    const SyncJobStatus status = run();
    EXPECT_EQ(status.lastError, std::nullopt);
    EXPECT_FALSE(status.running);
    QStringList expected = tree(m_remote).keys();
    expected << QStringLiteral("._resource"); // never copied
    expected.sort();
    EXPECT_EQ(tree(m_local).keys(), expected);
    EXPECT_EQ(read(m_remote, odd.last()), odd.last().toUtf8());
    const std::optional<Snapshot> recorded = SyncState::load(m_job.id);
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->contains(QStringLiteral("a.txt")) && recorded->contains(QStringLiteral("b.txt")));
    EXPECT_FALSE(recorded->contains(QStringLiteral("._resource")));
    EXPECT_EQ(recorded->size(), 2 + odd.size());
}

TEST_F(SyncRuns, DeletionsAreCarriedAcrossIntoTheConflictsFolder)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    write(m_remote, QStringLiteral("b.txt"), "b", 100);
    ASSERT_EQ(run().lastError, std::nullopt);

    QFile::remove(m_local + QStringLiteral("/a.txt"));
    QFile::remove(m_remote + QStringLiteral("/b.txt"));
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_TRUE(tree(m_local).isEmpty());
    EXPECT_TRUE(tree(m_remote).isEmpty());
    EXPECT_EQ(read(m_remote, QStringLiteral(".DovrelConflicts/deleted-") + tag() + QStringLiteral("/a.txt")), "a");
    EXPECT_EQ(read(m_local, QStringLiteral(".DovrelConflicts/deleted-") + tag() + QStringLiteral("/b.txt")), "b");
    EXPECT_TRUE(logLines().contains(QStringLiteral("two-way 'Both': 'a.txt' deleted locally \u2192 removed from server (backup kept)")));
    EXPECT_TRUE(SyncState::load(m_job.id)->isEmpty());
}

TEST_F(SyncRuns, AFileDeletedOnOneSideButChangedOnTheOtherIsKept)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    QFile::remove(m_local + QStringLiteral("/a.txt"));
    write(m_remote, QStringLiteral("a.txt"), "edited on the server", 0);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_local, QStringLiteral("a.txt")), "edited on the server");
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("two-way 'Both': 'a.txt' deleted locally but changed on server since \u2014 keeping server copy")));
}

TEST_F(SyncRuns, NewestWinsAndTheReplacedVersionIsKept)
{
    write(m_local, QStringLiteral("doc.txt"), "old local", 300);
    write(m_remote, QStringLiteral("doc.txt"), "new on the server", 10);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_local, QStringLiteral("doc.txt")), "new on the server");
    EXPECT_EQ(read(m_local, QStringLiteral(".DovrelConflicts/") + tag() + QStringLiteral("/doc.txt")), "old local");
    EXPECT_EQ(tree(m_local), tree(m_remote));
}

TEST_F(SyncRuns, AnUnreadableSideIsNotAnEmptySide)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    write(m_local, QStringLiteral("sub/b.txt"), "b", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    const Snapshot before = *SyncState::load(m_job.id);

    // The share went away under its mount point: the folder is not there at all.
    m_mountPoint = m_dir.filePath(QStringLiteral("gone"));
    const SyncJobStatus failed = run();
    EXPECT_EQ(failed.lastError, QStringLiteral("the server folder ") + *m_mountPoint +
                                    QStringLiteral(" is missing; nothing was changed"));
    EXPECT_EQ(tree(m_local).size(), 2) << "nothing was moved aside";
    EXPECT_FALSE(QFileInfo::exists(m_local + QLatin1Char('/') + SyncState::conflictsFolder));
    EXPECT_EQ(*SyncState::load(m_job.id), before) << "the old snapshot stays";

    // A folder below the root that cannot be read (only without root's rights to read all).
    m_mountPoint = m_remote;
    if (geteuid() != 0) {
        ::chmod(QFile::encodeName(m_remote + QStringLiteral("/sub")).constData(), 0);
        EXPECT_TRUE(run().lastError.value_or(QString()).startsWith(QStringLiteral("the server folder cannot be read")));
        ::chmod(QFile::encodeName(m_remote + QStringLiteral("/sub")).constData(), 0755);
        EXPECT_EQ(tree(m_local).size(), 2);
    }
    EXPECT_EQ(run().lastError, std::nullopt) << "the next run recovers";
    EXPECT_EQ(tree(m_local), tree(m_remote));
}

TEST_F(SyncRuns, AnInterruptedTransferLeavesTheCompleteFileInPlace)
{
    const QByteArray oldContent(4 << 20, 'o');
    const QByteArray newContent(4 << 20, 'n');
    write(m_remote, QStringLiteral("big.bin"), oldContent, 600);
    write(m_local, QStringLiteral("big.bin"), newContent, 10);
    // rsync slowed to about 1 MB/s, stopped after a second.
    const QString slow = m_dir.filePath(QStringLiteral("slow-rsync"));
    QFile script(slow);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nexec /usr/bin/rsync --bwlimit=1000 \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_engine.world().rsync = slow;
    m_engine.world().passLimitSeconds = 1;
    const SyncJobStatus stopped = run();
    EXPECT_TRUE(stopped.lastError.value_or(QString()).startsWith(QStringLiteral("timed out after")))
        << stopped.lastError.value_or(QString()).toStdString();
    EXPECT_EQ(read(m_remote, QStringLiteral("big.bin")), oldContent) << "never a truncated file in its place";
    EXPECT_EQ(read(m_local, QStringLiteral("big.bin")), newContent);
    EXPECT_FALSE(SyncState::load(m_job.id)) << "no snapshot from a failed run";

    m_engine.world().rsync = QStringLiteral("/usr/bin/rsync");
    m_engine.world().passLimitSeconds = 3600;
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_remote, QStringLiteral("big.bin")), newContent);
    EXPECT_EQ(tree(m_local), tree(m_remote));
}

TEST_F(SyncRuns, AFileOnItsWayWhenEverythingWasKilledIsNeverTakenForOneOfTheUsers)
{
    write(m_local, QStringLiteral("big.bin"), QByteArray(4 << 20, 'n'), 10);
    // rsync, slowed, and its whole process group killed outright once the file it writes shows
    // at the destination: as a crash or a power cut would leave it.
    const QString killed = m_dir.filePath(QStringLiteral("killed-rsync"));
    QFile script(killed);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "for last; do :; done\n"
                 "setsid /usr/bin/rsync --bwlimit=500 \"$@\" & pid=$!\n"
                 "until find \"$last\" -name '*big.bin.*' | grep -q .; do sleep 0.05; done\n"
                 "kill -9 -$pid\n"
                 "exit 137\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_engine.world().rsync = killed;
    EXPECT_TRUE(run().lastError.has_value());

    m_engine.world().rsync = QStringLiteral("/usr/bin/rsync");
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(tree(m_local), tree(m_remote));
    EXPECT_EQ(tree(m_local).keys(), QStringList{QStringLiteral("big.bin")}) << "nothing but the user's file";
}

TEST_F(SyncRuns, OneWayJobsRefusalsAndMissingMounts)
{
    write(m_remote, QStringLiteral("keep.txt"), "k");
    write(m_local, QStringLiteral("extra.txt"), "e");
    configure([](SyncJob& job) {
        job.direction = SyncDirection::download;
        job.mirrorDeletes = false;
    });
    EXPECT_EQ(run().lastSummary, QStringLiteral("1 file(s) transferred"));
    EXPECT_EQ(read(m_local, QStringLiteral("extra.txt")), "e") << "without mirror deletes nothing goes";
    EXPECT_EQ(QFileInfo(m_local + QStringLiteral("/keep.txt")).permissions() & QFile::ReadOther, QFile::ReadOther)
        << "normal modes in a local folder";
    configure([](SyncJob& job) { job.mirrorDeletes = true; });
    EXPECT_EQ(run(true).lastSummary, QStringLiteral("Preview: 0 file(s) transferred"));
    EXPECT_EQ(read(m_local, QStringLiteral("extra.txt")), "e") << "a preview deletes nothing";
    run();
    EXPECT_EQ(tree(m_local), tree(m_remote));
    EXPECT_TRUE(logLines().last().startsWith(QStringLiteral("sync 'Both' done")));

    configure([this](SyncJob& job) { job.localPath = m_home.path(); });
    EXPECT_EQ(run().lastError, QStringLiteral("Refused: refuses to use the home folder root itself"));

    Config::setMounts({MountSpec(NetProtocol::webdav, QStringLiteral("nas"), QStringLiteral("Share"))});
    configure([this](SyncJob& job) {
        job.specID = Config::mounts().first().id();
        job.localPath = m_local;
        job.direction = SyncDirection::twoWay;
    });
    EXPECT_TRUE(run().lastError.value_or(QString()).startsWith(QStringLiteral("Refused: two-way sync needs a share")));

    m_mountPoint.reset();
    EXPECT_EQ(run().lastError, QStringLiteral("The mount for this sync isn't connected yet."));
    // Once the mount is back the old message goes, before any run.
    m_mountPoint = m_remote;
    m_engine.refreshStatuses();
    m_engine.drain();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_engine.model()->status(m_job.id).lastError, std::nullopt);
}

TEST_F(SyncRuns, AJobRunningInAnotherProcessIsLeftAlone)
{
    write(m_remote, QStringLiteral("new.txt"), "n");
    const QString lockFile = SyncEngine::runLockFile(m_job.id);
    ASSERT_FALSE(lockFile.isEmpty());
    QDir().mkpath(QFileInfo(lockFile).path());
    // util-linux's flock holds the job's lock in a process of its own; cat answers once it does.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {lockFile, QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("held\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();

    EXPECT_EQ(run().lastError, QStringLiteral("Another Dovrel process is running this job right now; nothing was changed."));
    EXPECT_EQ(read(m_local, QStringLiteral("new.txt")), "<missing>");
    EXPECT_FALSE(SyncState::load(m_job.id).has_value()) << "no snapshot written";

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(run().lastSummary, QStringLiteral("1 file(s) transferred"));
    EXPECT_EQ(read(m_local, QStringLiteral("new.txt")), "n");
}

TEST_F(SyncRuns, RsyncExitStatusesAndAFullErrorPipe)
{
    configure([](SyncJob& job) {
        job.direction = SyncDirection::upload;
        job.mirrorDeletes = false;
    });
    const struct
    {
        QByteArray script;
        std::optional<QString> error;
        std::optional<QString> summary;
    } cases[] = {
        {"echo 'Number of regular files transferred: 3'; exit 24", std::nullopt, QStringLiteral("3 file(s) transferred")},
        {"exit 23", QStringLiteral("rsync exit code 23"), std::nullopt},
        {"echo '  no space left  ' >&2; exit 11", QStringLiteral("no space left"), std::nullopt},
        // A megabyte of warnings: rsync would block on a full pipe if nobody read it meanwhile.
        {"head -c 1048576 /dev/zero | tr '\\0' w >&2; exit 0", std::nullopt, QStringLiteral("0 file(s) transferred")},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString fake = m_dir.filePath(QStringLiteral("rsync-%1").arg(++n));
        QFile script(fake);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + c.script + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_engine.world().rsync = fake;
        m_engine.world().passLimitSeconds = 30;
        const SyncJobStatus status = run();
        EXPECT_EQ(status.lastError, c.error) << c.script.constData();
        if (c.summary) {
            EXPECT_EQ(status.lastSummary, c.summary) << c.script.constData();
        }
    }
}

// Every version a run found, by content: a version is kept when it is, after the run, in place
// or in the side's conflicts folder.
namespace {

QSet<QByteArray> everyVersion(const QString& root)
{
    QSet<QByteArray> versions;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (it.fileName() != SyncState::keptMark && file.open(QIODevice::ReadOnly)) {
            versions.insert(file.readAll());
        }
    }
    return versions;
}

} // namespace

TEST_F(SyncRuns, TheFolderStoredIsExactlyTheFolderThatRuns)
{
    write(m_remote, QStringLiteral("new.txt"), "n");
    write(m_dir.path(), QStringLiteral("Backup/mine.txt"), "keep me");
    // A trailing blank is part of the name: the run uses "Backup ", never its neighbour.
    configure([this](SyncJob& job) {
        job.direction = SyncDirection::download;
        job.localPath = m_dir.filePath(QStringLiteral("Backup "));
    });
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_dir.filePath(QStringLiteral("Backup ")), QStringLiteral("new.txt")), "n");
    EXPECT_EQ(read(m_dir.filePath(QStringLiteral("Backup")), QStringLiteral("new.txt")), "<missing>");
    EXPECT_EQ(read(m_dir.filePath(QStringLiteral("Backup")), QStringLiteral("mine.txt")), "keep me");

    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \n")}) {
        configure([&](SyncJob& job) { job.localPath = blank; });
        EXPECT_EQ(run().lastError, QStringLiteral("Refused: local folder is empty"));
    }
}

TEST_F(SyncRuns, AMissingSideAfterTheFirstRunIsNotAnEmptySide)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    write(m_remote, QStringLiteral("b.txt"), "b", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    const Snapshot before = *SyncState::load(m_job.id);

    // The disk holding the local folder was unplugged.
    const QString away = m_dir.filePath(QStringLiteral("unplugged"));
    ASSERT_TRUE(QDir().rename(m_local, away));
    EXPECT_EQ(run().lastError, QStringLiteral("the local folder ") + m_local +
                                   QStringLiteral(" is missing; nothing was changed"));
    EXPECT_FALSE(QFileInfo::exists(m_local)) << "not made again";
    EXPECT_EQ(tree(m_remote).keys(), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_FALSE(QFileInfo::exists(m_remote + QLatin1Char('/') + SyncState::conflictsFolder));
    EXPECT_EQ(*SyncState::load(m_job.id), before);

    ASSERT_TRUE(QDir().rename(away, m_local));
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(tree(m_local), tree(m_remote));
}

TEST_F(SyncRuns, OnlyWhatBothSidesHoldIsRecorded)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    // While the second pass runs, a file appears locally that the server never got.
    const QString wrapper = m_dir.filePath(QStringLiteral("rsync-writes-meanwhile"));
    QFile script(wrapper);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\n/usr/bin/rsync \"$@\"; status=$?\n"
                                "case \"$*\" in *\"%1/ %2\"*) echo late > '%2/late.txt' ;; esac\nexit $status\n")
                     .arg(m_remote, m_local)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_engine.world().rsync = wrapper;
    ASSERT_EQ(run().lastError, std::nullopt);
    ASSERT_EQ(read(m_local, QStringLiteral("late.txt")), "late\n");
    EXPECT_FALSE(SyncState::load(m_job.id)->contains(QStringLiteral("late.txt")));

    m_engine.world().rsync = QStringLiteral("/usr/bin/rsync");
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_remote, QStringLiteral("late.txt")), "late\n") << "sent, not moved aside";
    EXPECT_EQ(read(m_local, QStringLiteral("late.txt")), "late\n");
}

TEST_F(SyncRuns, NamesRsyncNeverCopiesAreNeverRecordedOrMoved)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    // In any case: a share that ignores case would write ".ds_store" over the server's ".DS_Store",
    // or put a file into its recycle bin.
    const QStringList skipped{QStringLiteral("@eaDir/thumb.jpg"), QStringLiteral("#recycle/old.txt"),
                              QStringLiteral("._x/inner.txt"),    QStringLiteral("sub/Thumbs.db"),
                              QStringLiteral(".ds_store"),        QStringLiteral("#Recycle/older.txt"),
                              QStringLiteral("sub/THUMBS.DB")};
    for (const QString& rel : skipped) {
        write(m_local, rel, rel.toUtf8(), 100);
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_local + QStringLiteral("/pipe")).constData(), 0644), 0);
    ASSERT_EQ(run().lastError, std::nullopt);
    const Snapshot recorded = *SyncState::load(m_job.id);
    EXPECT_EQ(recorded.paths(), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(run().lastError, std::nullopt);
    for (const QString& rel : skipped) {
        EXPECT_EQ(read(m_local, rel), rel.toUtf8()) << "left where it was";
        EXPECT_EQ(read(m_remote, rel), "<missing>");
    }
    EXPECT_TRUE(QFileInfo(m_local + QStringLiteral("/pipe")).exists());
    EXPECT_FALSE(QFileInfo::exists(m_local + QLatin1Char('/') + SyncState::conflictsFolder));
}

TEST_F(SyncRuns, AFolderReplacedByAFileOnTheServerStaysAFile)
{
    write(m_local, QStringLiteral("d/inner.txt"), "inner", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    ASSERT_TRUE(QDir(m_remote + QStringLiteral("/d")).removeRecursively());
    write(m_remote, QStringLiteral("d"), "now a file", 10);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_remote, QStringLiteral("d")), "now a file");
    EXPECT_EQ(read(m_local, QStringLiteral("d")), "now a file");
    EXPECT_EQ(read(m_local, QStringLiteral(".DovrelConflicts/deleted-") + tag() + QStringLiteral("/d/inner.txt")), "inner");
}

TEST_F(SyncRuns, APassThatCopiesOnlySomeFilesLetsTheOtherPassRun)
{
    // The server holds a folder where this computer has a file: pass 1 cannot replace it.
    write(m_local, QStringLiteral("x"), "local file", 100);
    write(m_remote, QStringLiteral("x/y/z"), "server file", 100);
    write(m_remote, QStringLiteral("news.txt"), "from the server", 100);
    QSet<QByteArray> before = everyVersion(m_local) + everyVersion(m_remote);
    const SyncJobStatus status = run();
    EXPECT_EQ(read(m_local, QStringLiteral("news.txt")), "from the server") << "pass 2 still ran";
    ASSERT_TRUE(status.lastError);
    EXPECT_TRUE(status.lastError->startsWith(QStringLiteral("some files could not be copied: x")))
        << status.lastError->toStdString();
    EXPECT_TRUE(before.subtract(everyVersion(m_local) + everyVersion(m_remote)).isEmpty()) << "no version lost";
    EXPECT_FALSE(SyncState::load(m_job.id)->contains(QStringLiteral("x")));
    EXPECT_TRUE(SyncState::load(m_job.id)->contains(QStringLiteral("news.txt")));
}

TEST_F(SyncRuns, ARepeatedTagNeverReplacesAKeptVersion)
{
    write(m_local, QStringLiteral("doc.txt"), "v1", 300);
    ASSERT_EQ(run().lastError, std::nullopt);
    // Three runs in one second (or an hour the clock repeats), each replacing the file.
    const QDateTime second = m_clock.addSecs(60);
    const std::pair<QByteArray, qint64> edits[] = {{"v2", 200}, {"v3", 150}, {"v4", 100}};
    for (const auto& [next, age] : edits) {
        write(m_remote, QStringLiteral("doc.txt"), next, age);
        m_clock = second.addSecs(-60);
        ASSERT_EQ(run().lastError, std::nullopt);
    }
    EXPECT_EQ(read(m_local, QStringLiteral("doc.txt")), "v4");
    EXPECT_TRUE(everyVersion(m_local).contains(
        QSet<QByteArray>{QByteArray("v1"), QByteArray("v2"), QByteArray("v3"), QByteArray("v4")}));
}

TEST_F(SyncRuns, OneWayMirrorKeepsWhatItRemovesAndDownloadsGetNormalModes)
{
    write(m_remote, QStringLiteral("dir/file.txt"), "f");
    write(m_local, QStringLiteral("stale.txt"), "only here");
    write(m_local, QStringLiteral("dir/file.txt"), "older here", 600);
    configure([](SyncJob& job) {
        job.direction = SyncDirection::download;
        job.mirrorDeletes = true;
    });
    ::umask(022);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(tree(m_local), tree(m_remote));
    EXPECT_EQ(read(m_local, QStringLiteral(".DovrelConflicts/") + tag() + QStringLiteral("/stale.txt")), "only here");
    EXPECT_EQ(read(m_local, QStringLiteral(".DovrelConflicts/") + tag() + QStringLiteral("/dir/file.txt")), "older here");
    struct stat folder
    {
    };
    struct stat file
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(m_local + QStringLiteral("/dir")).constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(m_local + QStringLiteral("/dir/file.txt")).constData(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
}

TEST_F(SyncRuns, ARunThatWouldRemoveMostOfASideStopsUntilAllowed)
{
    for (int i = 0; i < 30; ++i) {
        write(m_local, QStringLiteral("f%1.txt").arg(i), "x", 100);
    }
    configure([](SyncJob& job) {
        job.direction = SyncDirection::upload;
        job.mirrorDeletes = true;
    });
    ASSERT_EQ(run().lastError, std::nullopt);
    // The source emptied by mistake: the mirror would empty the server too.
    for (int i = 0; i < 25; ++i) {
        QFile::remove(m_local + QStringLiteral("/f%1.txt").arg(i));
    }
    const SyncJobStatus held = run();
    EXPECT_EQ(held.lastError, QStringLiteral("would move 25 of 30 files on the server aside; nothing was changed"));
    EXPECT_TRUE(held.heldForMassRemoval);
    EXPECT_EQ(tree(m_remote).size(), 30);

    const SyncJobStatus allowed = run(false, true);
    EXPECT_EQ(allowed.lastError, std::nullopt);
    EXPECT_FALSE(allowed.heldForMassRemoval);
    EXPECT_EQ(tree(m_remote).size(), 5);
    EXPECT_EQ(everyVersion(m_remote + QStringLiteral("/.DovrelConflicts")).size(), 1) << "25 copies of \"x\"";

    // Two-way deletions are held the same way.
    configure([](SyncJob& job) { job.direction = SyncDirection::twoWay; });
    ASSERT_EQ(run().lastError, std::nullopt);
    for (int i = 25; i < 29; ++i) {
        QFile::remove(m_local + QStringLiteral("/f%1.txt").arg(i));
    }
    for (int i = 0; i < 24; ++i) {
        write(m_remote, QStringLiteral("g%1.txt").arg(i), "g", 100);
    }
    ASSERT_EQ(run().lastError, std::nullopt);
    for (int i = 0; i < 24; ++i) {
        QFile::remove(m_local + QStringLiteral("/g%1.txt").arg(i));
    }
    EXPECT_EQ(run().lastError, QStringLiteral("would move 24 of 25 files on the server aside; nothing was changed"));
}

TEST_F(SyncRuns, OnlyVersionsThisJobKeptArePrunedAndOnlyAfterTheKeepPeriod)
{
    m_settings.store->setValue(QStringLiteral("syncKeepDays"), 7);
    const QString conflicts = m_local + QLatin1Char('/') + SyncState::conflictsFolder;
    // Versions kept by runs eight and six days ago: the server's newer file replaced ours.
    const QDateTime today = m_clock;
    m_clock = today.addDays(-8);
    write(m_local, QStringLiteral("a.txt"), "old", 7200);
    write(m_remote, QStringLiteral("a.txt"), "newer a", 60);
    ASSERT_EQ(run().lastError, std::nullopt);
    const QString oldTag = tag();
    m_clock = today.addDays(-6);
    write(m_local, QStringLiteral("b.txt"), "recent", 7200);
    write(m_remote, QStringLiteral("b.txt"), "newer b", 60);
    ASSERT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(everyVersion(conflicts), (QSet<QByteArray>{"old", "recent"}));
    // The user's own folders beside them, some named as if a run had made them: with a name
    // that only starts like a tag, or an exact tag but no mark of this job's (another job's,
    // or one kept before marks existed, or a look-alike planted by a link on a share).
    const QString old = today.addDays(-30).toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    write(conflicts, old + QStringLiteral("-keep forever/c.txt"), "keep forever");
    write(conflicts, QStringLiteral("deleted-") + old + QStringLiteral("-thesis drafts/d.txt"), "thesis drafts");
    write(conflicts, old + QStringLiteral("/e.txt"), "unmarked");
    write(conflicts, old + QStringLiteral("-2/") + SyncState::keptMark, "another job\n");
    write(conflicts, old + QStringLiteral("-2/f.txt"), "another job's");
    write(conflicts, today.addDays(-9).toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("/g.txt"), "legacy");
    write(conflicts, QStringLiteral("my notes/h.txt"), "not ours to prune");
    // A copy of a folder the job made, mark and all, under its name with a line break after it.
    write(conflicts, oldTag + QStringLiteral("\n/i.txt"), "a copy under a look-alike name");
    ASSERT_TRUE(QFile::copy(conflicts + QLatin1Char('/') + oldTag + QLatin1Char('/') + SyncState::keptMark,
                            conflicts + QLatin1Char('/') + oldTag + QStringLiteral("\n/") + SyncState::keptMark));

    m_clock = today;
    EXPECT_EQ(run(true).lastError, std::nullopt);
    EXPECT_TRUE(everyVersion(conflicts).contains("old")) << "a preview prunes nothing";
    // The run after it and the next wait: only three completed runs after the one that kept it
    // let a folder go, however old its name says it is.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run().lastError, std::nullopt);
        EXPECT_TRUE(everyVersion(conflicts).contains("old")) << "run " << i;
    }
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(conflicts + QLatin1Char('/') + oldTag));
    EXPECT_EQ(everyVersion(conflicts), (QSet<QByteArray>{"recent", "keep forever", "thesis drafts", "unmarked",
                                                         "another job's", "legacy", "not ours to prune",
                                                         "a copy under a look-alike name"}));
}

TEST_F(SyncRuns, AJobPrunesOnlyTheSideItWrites)
{
    // Versions this very job kept on the server in its two-way days; it now only downloads.
    m_settings.store->setValue(QStringLiteral("syncKeepDays"), 7);
    const QDateTime today = m_clock;
    m_clock = today.addDays(-8);
    write(m_local, QStringLiteral("a.txt"), "newer", 60);
    write(m_remote, QStringLiteral("a.txt"), "the server's old", 7200);
    ASSERT_EQ(run().lastError, std::nullopt);
    const QString serverConflicts = m_remote + QLatin1Char('/') + SyncState::conflictsFolder;
    ASSERT_EQ(everyVersion(serverConflicts), QSet<QByteArray>{"the server's old"});
    m_clock = today;
    configure([](SyncJob& job) {
        job.direction = SyncDirection::download;
        job.mirrorDeletes = false;
    });
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(everyVersion(serverConflicts), QSet<QByteArray>{"the server's old"}) << "a download never writes the server";
    configure([](SyncJob& job) { job.direction = SyncDirection::upload; });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run().lastError, std::nullopt);
    }
    EXPECT_EQ(everyVersion(serverConflicts), QSet<QByteArray>{"the server's old"});
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_TRUE(everyVersion(serverConflicts).isEmpty()) << "an upload prunes what the job kept there";
}

TEST_F(SyncRuns, AWrongClockNeverPrunesKeptVersions)
{
    m_settings.store->setValue(QStringLiteral("syncKeepDays"), 7);
    const QString conflicts = m_local + QLatin1Char('/') + SyncState::conflictsFolder;
    const QDateTime today = m_clock;
    // Kept an hour ago; then this computer's clock jumps forty days ahead of the server's.
    m_clock = today.addSecs(-3600);
    write(m_local, QStringLiteral("a.txt"), "kept an hour ago", 7200);
    write(m_remote, QStringLiteral("a.txt"), "newer a", 60);
    ASSERT_EQ(run().lastError, std::nullopt);
    m_clock = today.addDays(40);
    m_serverAhead = -40 * 86400;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run().lastError, std::nullopt);
    }
    EXPECT_TRUE(everyVersion(conflicts).contains("kept an hour ago"));

    // Kept while this computer's clock was sixty days behind (the folder is named for then);
    // the clock put right, the folder looks old at once.
    m_clock = today.addDays(-60);
    m_serverAhead = 60 * 86400;
    write(m_local, QStringLiteral("b.txt"), "the only copy", 7200);
    write(m_remote, QStringLiteral("b.txt"), "newer b", 60);
    ASSERT_EQ(run().lastError, std::nullopt);
    m_clock = today;
    m_serverAhead = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run().lastError, std::nullopt);
    }
    EXPECT_TRUE(everyVersion(conflicts).contains("the only copy"));
    EXPECT_TRUE(everyVersion(conflicts).contains("kept an hour ago")) << "an hour old, by the right clock";
}

TEST_F(SyncRuns, ASnapshotThatCannotBeUsedStopsTheRunRatherThanBringDeletedFilesBack)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    write(m_local, QStringLiteral("b.txt"), "b", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    QFile::remove(m_local + QStringLiteral("/a.txt"));
    const QString file = SyncState::snapshotFile(m_job.id);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "damaged");
        QFile::remove(file);
        if (link) {
            ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("elsewhere.json")), file));
        } else {
            QFile damaged(file);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
            damaged.write("{\"a.txt\": \"not a time\"}");
        }
        const std::optional<QString> error = run().lastError;
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->startsWith(QStringLiteral("Refused: the record of what both sides held at the last run cannot "
                                                     "be used ("))) << error->toStdString();
        EXPECT_EQ(read(m_local, QStringLiteral("a.txt")), "<missing>") << "not brought back from the server";
        EXPECT_EQ(read(m_remote, QStringLiteral("a.txt")), "a");
    }
    // Removed, deletions are tracked anew from the next run on.
    QFile::remove(file);
    EXPECT_EQ(run().lastError, std::nullopt);
}

TEST_F(SyncRuns, ASideLeftCompletelyEmptyIsHeldHoweverFewFilesItHad)
{
    // Fewer files than the mass-removal floor: an empty side is still far likelier a disk
    // that is away than files that were all deleted.
    for (const SyncDirection direction : {SyncDirection::twoWay, SyncDirection::upload}) {
        SCOPED_TRACE(direction.rawValue().toStdString());
        QDir(m_local).removeRecursively();
        QDir(m_remote).removeRecursively();
        QDir().mkpath(m_local);
        QDir().mkpath(m_remote);
        SyncState::remove(m_job.id);
        configure([direction](SyncJob& job) {
            job.direction = direction;
            job.mirrorDeletes = true;
        });
        for (int i = 0; i < 3; ++i) {
            write(m_local, QStringLiteral("f%1.txt").arg(i), "x", 100);
        }
        ASSERT_EQ(run().lastError, std::nullopt);
        for (int i = 0; i < 3; ++i) {
            QFile::remove(m_local + QStringLiteral("/f%1.txt").arg(i));
        }
        const SyncJobStatus held = run();
        EXPECT_EQ(held.lastError, QStringLiteral("would move 3 of 3 files on the server aside; nothing was changed"));
        EXPECT_TRUE(held.heldForMassRemoval);
        EXPECT_EQ(tree(m_remote).size(), 3);
    }
}

TEST_F(SyncRuns, AnUnpluggedDiskIsNotAFolderWhoseFilesWereAllDeleted)
{
    // The job's folder is the root of a file system (a USB disk; here a tmpfs), which then
    // goes away and leaves its empty mount-point folder.
    if (geteuid() != 0 || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                       QStringLiteral("tmpfs"), m_local}) != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct Unmount
    {
        QString path;
        bool mounted = true;
        void now()
        {
            if (mounted) {
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path});
                mounted = false;
            }
        }
        ~Unmount() { now(); }
    } unmount{m_local};
    for (int i = 0; i < 3; ++i) {
        write(m_local, QStringLiteral("f%1.txt").arg(i), "on the disk", 100);
    }
    ASSERT_EQ(run().lastError, std::nullopt);
    ASSERT_EQ(tree(m_remote).size(), 3);
    unmount.now();
    ASSERT_TRUE(QDir(m_local).isEmpty());
    for (const SyncDirection direction : {SyncDirection::twoWay, SyncDirection::upload}) {
        SCOPED_TRACE(direction.rawValue().toStdString());
        configure([direction](SyncJob& job) { job.direction = direction; });
        const SyncJobStatus held = run();
        EXPECT_EQ(held.lastError, QStringLiteral("the local folder ") + m_local +
                                      QStringLiteral(" is no longer on the disk it was on (not mounted?); nothing was changed"));
        EXPECT_TRUE(held.heldForMovedFolder);
        EXPECT_FALSE(held.heldForMassRemoval);
        EXPECT_EQ(tree(m_remote).size(), 3);
    }
    // Confirming that the folder moved is not also agreeing to empty the server.
    const SyncJobStatus moved = run(false, false, true);
    EXPECT_FALSE(moved.heldForMovedFolder);
    EXPECT_TRUE(moved.heldForMassRemoval) << (moved.lastError ? moved.lastError->toStdString() : "ok");
    EXPECT_EQ(tree(m_remote).size(), 3);
    EXPECT_TRUE(run().heldForMassRemoval) << "the new place is remembered; only the removal is left to confirm";
}

TEST_F(SyncRuns, ADiskRecordThatCannotBeReadHoldsTheRunUntilThePlaceIsConfirmed)
{
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    ASSERT_EQ(run().lastError, std::nullopt);
    ASSERT_TRUE(SyncState::recordedDisk(m_job.id).has_value());
    QFile record(SyncState::diskRecordFile(m_job.id));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
    record.write("{\"mountPoint\":");
    record.close();
    const SyncJobStatus held = run();
    EXPECT_TRUE(held.heldForMovedFolder);
    EXPECT_EQ(held.lastError, QStringLiteral("the record of which disk holds the local folder ") + m_local +
                                  QStringLiteral(" cannot be read; nothing was changed"));
    EXPECT_EQ(run(false, false, true).lastError, std::nullopt);
    EXPECT_TRUE(SyncState::recordedDisk(m_job.id).has_value()) << "written anew";
}

TEST_F(SyncRuns, AFolderHoldingAnotherMountIsRefusedAndNoScanCrossesIntoOne)
{
    // Another file system below the local folder (here a tmpfs; a USB disk or a bind mount
    // alike): its files belong to no job.
    const QString other = m_local + QStringLiteral("/other");
    QDir().mkpath(other);
    if (geteuid() != 0 || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                       QStringLiteral("tmpfs"), other}) != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path}); }
    } unmount{other};
    write(other, QStringLiteral("theirs.txt"), "not this job's", 100);
    write(m_local, QStringLiteral("mine.txt"), "mine", 100);
    write(m_remote, QStringLiteral("other/theirs.txt"), "the server's", 100);
    for (const SyncDirection direction : SyncDirection::allCases()) {
        configure([&](SyncJob& job) { job.direction = direction; });
        EXPECT_EQ(run().lastError, QStringLiteral("Refused: local folder contains a mounted volume: ") + other);
    }
    EXPECT_EQ(read(other, QStringLiteral("theirs.txt")), "not this job's");
    EXPECT_EQ(read(m_remote, QStringLiteral("other/theirs.txt")), "the server's");
    EXPECT_EQ(read(m_remote, QStringLiteral("mine.txt")), "<missing>");
    // A mount that appears below a folder is never walked into by a scan either.
    const ScanResult scanned = SyncState::scan(m_local);
    EXPECT_EQ(scanned.files.paths(), QStringList{QStringLiteral("mine.txt")});
}

TEST_F(SyncRuns, ConflictFoldersThatAreLinksAreNeverFollowed)
{
    // A kept-versions folder that is a link (made by someone with write access to the share)
    // must neither receive versions nor have its target pruned.
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    write(elsewhere, QStringLiteral("20200101T000000Z/precious.txt"), "precious");
    QDir().mkpath(m_remote + QLatin1Char('/') + SyncState::conflictsFolder);
    QFile::link(elsewhere + QStringLiteral("/20200101T000000Z"),
                m_remote + QLatin1Char('/') + SyncState::conflictsFolder + QStringLiteral("/20200101T000001Z"));
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(elsewhere, QStringLiteral("20200101T000000Z/precious.txt")), "precious");

    QDir(m_local + QLatin1Char('/') + SyncState::conflictsFolder).removeRecursively();
    QFile::link(elsewhere, m_local + QLatin1Char('/') + SyncState::conflictsFolder);
    EXPECT_EQ(run().lastError, m_local + QLatin1Char('/') + SyncState::conflictsFolder +
                                   QStringLiteral(" is not a folder (a link or a file); nothing was changed"));
    EXPECT_EQ(read(elsewhere, QStringLiteral("20200101T000000Z/precious.txt")), "precious");
}

TEST_F(SyncRuns, AFileAndAFolderOrDovrelsOwnNamesThatDifferOnlyInCaseAreLeftAlone)
{
    write(m_local, QStringLiteral("Notes"), "a file of notes", 60);
    write(m_remote, QStringLiteral("notes/a.txt"), "a folder of notes", 60);
    EXPECT_EQ(run().lastError, QStringLiteral("Notes on this computer and notes on the server differ only in case, which "
                                              "the share cannot tell apart; rename one"));
    EXPECT_EQ(read(m_remote, QStringLiteral("Notes")), "<missing>");
    EXPECT_EQ(read(m_local, QStringLiteral("notes/a.txt")), "<missing>");
    QFile::remove(m_local + QStringLiteral("/Notes"));
    QDir(m_remote + QStringLiteral("/notes")).removeRecursively();

    // On a share that ignores case this would land among Dovrel's own kept versions.
    write(m_local, QStringLiteral(".dovrelconflicts/x.txt"), "the user's", 60);
    EXPECT_EQ(run().lastError, QStringLiteral(".dovrelconflicts differs only in case from a name of Dovrel's own, which "
                                              "the share cannot tell apart; rename it"));
    EXPECT_EQ(read(m_remote, QStringLiteral(".dovrelconflicts/x.txt")), "<missing>");
}

TEST_F(SyncRuns, APairOfNamesLeftAloneDoesNotStopTheRestBeingTracked)
{
    write(m_local, QStringLiteral("Twin.txt"), "one", 100);
    write(m_local, QStringLiteral("twin.txt"), "two", 100);
    write(m_local, QStringLiteral("doc.txt"), "doc", 100);
    write(m_local, QStringLiteral("other.txt"), "other", 100);
    const QString pair = QStringLiteral("this computer holds Twin.txt and twin.txt, which the share cannot tell apart; rename one");
    EXPECT_EQ(run().lastError, pair);
    QFile::remove(m_remote + QStringLiteral("/doc.txt"));
    EXPECT_EQ(run().lastError, pair);
    EXPECT_EQ(read(m_local, QStringLiteral("doc.txt")), "<missing>") << "the deletion was carried";
    // Put back from the kept versions: a new file for the next run, not a deletion to carry again.
    write(m_local, QStringLiteral("doc.txt"), "doc", 100);
    EXPECT_EQ(run().lastError, pair);
    EXPECT_EQ(read(m_local, QStringLiteral("doc.txt")), "doc");
    EXPECT_EQ(read(m_remote, QStringLiteral("doc.txt")), "doc");
}

TEST_F(SyncRuns, NamesThatDifferOnlyInCaseAreNotSentToTheShare)
{
    // The share ignores case: both would land on one file there, one replacing the other.
    write(m_remote, QStringLiteral("Report.txt"), "a colleague's", 7200);
    write(m_local, QStringLiteral("Report.txt"), "mine A", 60);
    write(m_local, QStringLiteral("report.txt"), "mine B", 60);
    write(m_local, QStringLiteral("other.txt"), "other", 60);
    configure([](SyncJob& job) { job.direction = SyncDirection::upload; });
    EXPECT_EQ(run().lastError,
              QStringLiteral("this computer holds Report.txt and report.txt, which the share cannot tell apart; rename one"));
    EXPECT_EQ(read(m_remote, QStringLiteral("Report.txt")), "a colleague's");
    EXPECT_EQ(read(m_remote, QStringLiteral("report.txt")), "<missing>");
    EXPECT_EQ(read(m_remote, QStringLiteral("other.txt")), "other");
}

TEST_F(SyncRuns, AOneWayJobThatRanBeforeNeverMakesItsFolderAgain)
{
    write(m_remote, QStringLiteral("a.txt"), "a");
    configure([](SyncJob& job) {
        job.direction = SyncDirection::download;
        job.mirrorDeletes = false;
    });
    QDir(m_local).removeRecursively();
    EXPECT_EQ(run(true).lastError, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(m_local)) << "a preview makes nothing";
    EXPECT_EQ(run().lastError, std::nullopt) << "a first run makes its folder";
    EXPECT_EQ(read(m_local, QStringLiteral("a.txt")), "a");
    ASSERT_TRUE(QDir(m_local).removeRecursively()); // the disk it was on went away
    EXPECT_EQ(run().lastError, QStringLiteral("the local folder ") + m_local +
                                   QStringLiteral(" is missing; nothing was changed"));
    EXPECT_FALSE(QFileInfo::exists(m_local));
}

TEST_F(SyncRuns, AFirstTwoWayRunIntoAServerFolderNotThereYetNestsNothing)
{
    configure([](SyncJob& job) { job.subpath = QStringLiteral("new/folder"); });
    write(m_local, QStringLiteral("a.txt"), "a", 100);
    EXPECT_EQ(run().lastError, std::nullopt);
    EXPECT_EQ(read(m_remote, QStringLiteral("new/folder/a.txt")), "a");
    EXPECT_EQ(tree(m_local).keys(), QStringList{QStringLiteral("a.txt")});
}
