// Sync jobs as stored, the rsync command line and output, and the local-folder safety check.

#include "config/Config.h"
#include "platform/CloudStore.h"
#include "sync/Rsync.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(SyncJobs, StoredListKeepsTheEntriesThatCanBeRead)
{
    SyncJob job = SyncJob::create(QStringLiteral("smb|nas|media"), QStringLiteral("Photos"),
                                  QStringLiteral("/home/a/DovrelSync/Photos"), SyncDirection::download);
    EXPECT_FALSE(job.mirrorDeletes);
    EXPECT_TRUE(job.enabled);
    EXPECT_EQ(job.id, job.id.toUpper());
    {
        FakeSettings settings;
        EXPECT_TRUE(Config::syncJobs().isEmpty());
        job.subpath = QStringLiteral("Photos/2024");
        job.direction = SyncDirection::twoWay;
        Config::setSyncJobs({job});
        EXPECT_EQ(Config::syncJobs(), QList<SyncJob>{job});
    }
    const QByteArray complete =
        R"([{"id":"A","name":"n","specID":"s","subpath":"","localPath":"/l","direction":"upload","mirrorDeletes":true,"enabled":false}])";
    const struct
    {
        QByteArray blob;
        qsizetype jobs;
    } cases[] = {
        {complete, 1},
        {QByteArray(), 0},
        {"not json", 0},
        {QByteArray(complete).replace(R"("subpath":"",)", ""), 0}, // a missing key: not a job
        {QByteArray(complete).replace("upload", "sideways"), 0},
        {QByteArray(complete).replace("true", "1"), 0},
        {"[" + complete.mid(1, complete.size() - 2) + ",{}]", 1}, // one bad entry hides only itself
    };
    for (const auto& c : cases) {
        FakeSettings settings({{SyncKey::jobs, c.blob}});
        EXPECT_EQ(Config::syncJobs().size(), c.jobs) << c.blob.constData();
        EXPECT_EQ(settings.store->stored().value(SyncKey::jobs).toByteArray(), c.blob) << "reading never rewrites";
    }
}

TEST(SyncJobs, IntervalAutoAndRoot)
{
    const struct
    {
        QVariant stored;
        double expected;
    } cases[] = {{QVariant(), 600}, {59.9, 600}, {60, 60}, {-5, 600}, {3600, 3600}, {QStringLiteral("x"), 600},
                 {1e12, 86400}};
    for (const auto& c : cases) {
        FakeSettings settings(c.stored.isValid() ? QVariantMap{{SyncKey::interval, c.stored}} : QVariantMap{});
        EXPECT_EQ(Config::syncInterval(), c.expected) << c.stored.toString().toStdString();
        EXPECT_FALSE(Config::autoSync());
    }
    PrivateHome home;
    EXPECT_EQ(Config::syncRoot(), home.path() + QStringLiteral("/DovrelSync"));
}

TEST(SyncJobs, SummaryLine)
{
    SyncJob job = SyncJob::create(QStringLiteral("id"), QStringLiteral("n"), QStringLiteral("/home/a/DovrelSync/Photos"),
                                  SyncDirection::download);
    job.subpath = QStringLiteral("Photos/2024");
    const QString mount = QStringLiteral("/run/user/1000/Dovrel/Volumes/media");
    EXPECT_EQ(job.summaryLine(mount),
              mount + QStringLiteral("/Photos/2024  \u2192  /home/a/DovrelSync/Photos"));
    EXPECT_EQ(job.summaryLine(std::nullopt), QStringLiteral("(mount not present)  \u2192  /home/a/DovrelSync/Photos"));
    job.direction = SyncDirection::upload;
    EXPECT_EQ(job.summaryLine(mount), QStringLiteral("/home/a/DovrelSync/Photos  \u2192  ") + mount +
                                          QStringLiteral("/Photos/2024"));
    job.direction = SyncDirection::twoWay;
    job.subpath.clear();
    EXPECT_EQ(job.summaryLine(mount), QStringLiteral("/home/a/DovrelSync/Photos  \u21c4  ") + mount);
    EXPECT_EQ(SyncDirection(SyncDirection::download).displayName(),
              QStringLiteral("Make available offline (server \u2192 computer)"));
}

TEST(Rsync, ArgumentsPerDirectionAndReceiver)
{
    // One list for the passes and the scans: the backups and partial files are never copied.
    // Other systems' names in any case, as a share that ignores case sees them; Dovrel's own exactly.
    const QStringList excludes{QStringLiteral("--exclude=.[dD][sS]_[sS][tT][oO][rR][eE]"),
                               QStringLiteral("--exclude=._*"),
                               QStringLiteral("--exclude=.[tT][rR][aA][sS][hH][eE][sS]"),
                               QStringLiteral("--exclude=.[sS][pP][oO][tT][lL][iI][gG][hH][tT]-[vV]100"),
                               QStringLiteral("--exclude=.[fF][sS][eE][vV][eE][nN][tT][sS][dD]"),
                               QStringLiteral("--exclude=.[tT][eE][mM][pP][oO][rR][aA][rR][yY][iI][tT][eE][mM][sS]"),
                               QStringLiteral("--exclude=.[dD][oO][cC][uU][mM][eE][nN][tT][rR][eE][vV][iI][sS][iI][oO][nN][sS]-[vV]100"),
                               QStringLiteral("--exclude=@[eE][aA][dD][iI][rR]"),
                               QStringLiteral("--exclude=#[rR][eE][cC][yY][cC][lL][eE]"),
                               QStringLiteral("--exclude=[tT][hH][uU][mM][bB][sS].[dD][bB]"),
                               QStringLiteral("--exclude=$[rR][eE][cC][yY][cC][lL][eE].[bB][iI][nN]"),
                               QStringLiteral("--exclude=.DovrelConflicts"),
                               QStringLiteral("--exclude=.DovrelPartial"),
                               QStringLiteral("--exclude=.dovrel-kept")};
    // Never across into another mount; local folders 0755 and files 0644 (before the umask).
    const auto common = [](const char* first, const char* chmod) {
        return QStringList{QString::fromLatin1(first),           QStringLiteral("--modify-window=2"),
                           QStringLiteral("--no-perms"),         QStringLiteral("--no-owner"),
                           QStringLiteral("--no-group"),         QStringLiteral("--one-file-system"),
                           QString::fromLatin1(chmod),           QStringLiteral("--human-readable"),
                           QStringLiteral("--stats"),            QStringLiteral("--partial-dir=.DovrelPartial"),
                           QStringLiteral("--info=progress2"),   QStringLiteral("--no-inc-recursive")};
    };
    // A mirroring one-way pass keeps what it deletes or replaces.
    RsyncPass download{QStringLiteral("/mnt/share"), QStringLiteral("/home/a/Photos"), true, true, false,
                       QStringLiteral("20261212T101500Z"), false, Receiver::local, {}, true};
    // Files on their way wait in the partial folder at the top, not beside their final names
    // (a preview writes none).
    const QStringList downloadArgs = common("-rlt", "--chmod=D755,F644") +
                                     QStringList{QStringLiteral("--temp-dir=.DovrelPartial"), QStringLiteral("--backup"),
                                                 QStringLiteral("--backup-dir=.DovrelConflicts/20261212T101500Z"),
                                                 QStringLiteral("--delete")} +
                                     excludes +
                                     QStringList{QStringLiteral("/mnt/share/"), QStringLiteral("/home/a/Photos")};
    EXPECT_EQ(Rsync::arguments(download), downloadArgs);

    RsyncPass twoWay{QStringLiteral("/home/a/Photos/"), QStringLiteral("/mnt/share"), true, false, true,
                     QStringLiteral("20261212-101500"), true, Receiver::networkMount,
                     // Left out exactly, whatever characters they hold.
                     {QStringLiteral("Report.txt"), QStringLiteral("sub/a*b[c]\\d?"), QStringLiteral("!")}, true};
    const QStringList twoWayArgs =
        common("-rlt", "--chmod=u=rwx,go=") +
        QStringList{QStringLiteral("--update"), QStringLiteral("--backup"),
                    QStringLiteral("--backup-dir=.DovrelConflicts/20261212-101500"), QStringLiteral("--dry-run"),
                    QStringLiteral("--exclude=/Report.txt"), QStringLiteral("--exclude=/sub/a\\*b\\[c]\\\\d\\?"),
                    QStringLiteral("--exclude=/!")} +
        excludes + QStringList{QStringLiteral("/home/a/Photos/"), QStringLiteral("/mnt/share")};
    EXPECT_EQ(Rsync::arguments(twoWay), twoWayArgs);

    // WebDAV keeps no times: content decides what changed.
    RsyncPass upload{QStringLiteral("/home/a/file.txt"), QStringLiteral("/mnt/dav"), false, false, false,
                     std::nullopt, false, Receiver::noTimes, {}};
    QStringList uploadArgs = common("-rl", "--chmod=u=rwx,go=");
    uploadArgs.insert(1, QStringLiteral("--checksum"));
    uploadArgs += excludes + QStringList{QStringLiteral("/home/a/file.txt"), QStringLiteral("/mnt/dav")};
    EXPECT_EQ(Rsync::arguments(upload), uploadArgs);
}

TEST(Rsync, ProgressAndStatistics)
{
    const struct
    {
        const char* text;
        std::optional<double> fraction;
    } progress[] = {
        // The bytes of the whole run decide, also while one large file is on its way.
        {"        176.26M  24%  168.06MB/s    0:00:03 (xfr#1, to-chk=0/1)", 0.24},
        {"  176.26M  24%  168.06MB/s  0:00:03\r  470.58M  64%  170.00MB/s  0:00:01", 0.64},
        {"      1,024 100%    1.00MB/s    0:00:00 (xfr#3, to-chk=7/10)", 1.0},
        {"(xfer#3, to-check=7/10)", 0.3},
        {"to-chk=9/10) ... to-chk=1/10)", 0.9},
        {"to-chk=5/0)", std::nullopt},
        {"to-chk=12/10)", 0.0},
        {"sending incremental file list", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& p : progress) {
        const auto f = Rsync::parseFraction(QString::fromUtf8(p.text));
        ASSERT_EQ(f.has_value(), p.fraction.has_value()) << p.text;
        if (f) {
            EXPECT_NEAR(*f, *p.fraction, 1e-9) << p.text;
        }
    }
    // Under the bar, in words: the whole run's share when known, the rate, rsync's time left.
    const struct
    {
        const char* line;
        std::optional<double> overall;
        const char* words;
    } shown[] = {
        {"        968  39%  218.33MB/s    0:01:02 (xfr#3, to-chk=4/8)", std::nullopt,
         "39 % \u00b7 218 MB/s \u00b7 about 1 min left"},
        {"    176.26M  24%  105.14kB/s    0:00:03", 0.62, "62 % \u00b7 105 kB/s \u00b7 less than a minute left"},
        {"  1,234,567   7%    1.20GB/s    2:30:00", std::nullopt, "7 % \u00b7 1.2 GB/s \u00b7 about 2.5 h left"},
        {"      1,024 100%    0.00kB/s    0:00:09 (xfr#3, to-chk=0/10)", std::nullopt, "100 % \u00b7 0 kB/s"},
        {"12:30:00 99% 5MB/s.txt", 0.5, ""}, // a file name, not rsync's line
        {"sending incremental file list", 0.5, ""},
    };
    for (const auto& s : shown) {
        EXPECT_EQ(Rsync::progressInWords(QString::fromUtf8(s.line), s.overall), QString::fromUtf8(s.words)) << s.line;
    }

    const Rsync::Stats stats = Rsync::parseStats(QStringLiteral(
        "Number of files: 2,000\nNumber of regular files transferred: 1,204\n"
        "Total file size: 9G\nTotal transferred file size: 1.21G bytes\n"));
    EXPECT_EQ(stats.files, 1204);
    EXPECT_EQ(stats.bytes, QStringLiteral("1.21G bytes"));
    EXPECT_EQ(Rsync::parseStats(QStringLiteral("Number of regular files transferred:\n")).files, std::nullopt);
    EXPECT_EQ(Rsync::parseStats(QString()).files, std::nullopt);
}

TEST(SyncSafety, LocalFolderReasons)
{
    PrivateHome home;
    QDir().mkpath(home.path() + QStringLiteral("/NAS"));
    QDir().mkpath(home.runtimeDir() + QStringLiteral("/Dovrel/Volumes/Media"));
    QFile::link(home.runtimeDir() + QStringLiteral("/Dovrel/Volumes/Media"), home.path() + QStringLiteral("/NAS/Media"));
    QFile::link(home.runtimeDir() + QStringLiteral("/Dovrel/Volumes/Media"), home.path() + QStringLiteral("/sneaky"));
    const QString volumes = home.runtimeDir() + QStringLiteral("/Dovrel/Volumes");
    const struct
    {
        QString path;
        std::optional<QString> reason;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("local folder is empty")},
        {QStringLiteral("relative/dir"), QStringLiteral("local folder must be an absolute path")},
        {QStringLiteral("/"), QStringLiteral("refuses to sync the whole disk (/)")},
        {QStringLiteral("/tmp/.."), QStringLiteral("refuses to sync the whole disk (/)")},
        {home.path() + QStringLiteral("/"), QStringLiteral("refuses to use the home folder root itself")},
        {QStringLiteral("~"), QStringLiteral("refuses to use the home folder root itself")},
        {volumes + QStringLiteral("/"), QStringLiteral("local folder can't be ") + volumes},
        {volumes + QStringLiteral("/Media/x"), QStringLiteral("local folder can't be on a mounted volume")},
        {home.runtimeDir() + QStringLiteral("/gvfs/smb-share:server=nas,share=x"),
         QStringLiteral("local folder can't be on a mounted volume")},
        {home.path() + QStringLiteral("/sneaky/inside"), QStringLiteral("local folder can't be on a mounted volume")},
        {QStringLiteral("~/NAS/Media"),
         QStringLiteral("local folder can't be in ") + home.path() + QStringLiteral("/NAS, the shortcuts to your shares")},
        {home.runtimeDir() + QStringLiteral("/Dovrel"), QStringLiteral("local folder contains a mounted volume: ") + volumes},
        {home.runtimeDir(), QStringLiteral("local folder contains a mounted volume: ") + volumes},
        {QStringLiteral("\t\n"), QStringLiteral("local folder is empty")},
        {QStringLiteral("~/DovrelSync/Photos"), std::nullopt},
        {home.path() + QStringLiteral("/Backup "), std::nullopt},
        {home.path() + QStringLiteral("/Sync/it's \"odd\" #1 %"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncEngine::unsafeLocalPathReason(c.path), c.reason) << c.path.toStdString();
    }
}

TEST(Rsync, NamesItCouldNotCopy)
{
    const QString errors = QStringLiteral(
        "rsync: [receiver] mkstemp \"/mnt/share/docs/.a:b?.txt.Xq3Fz1\" failed: Invalid argument (22)\n"
        "rsync: [generator] recv_generator: failed to stat \"/mnt/share/c:d.txt\": Invalid argument (22)\n"
        "cannot delete non-empty directory: folder\n"
        "could not make way for new regular file: x\n"
        "rsync: [sender] send_files failed to open \"/home/a/Photos/locked.jpg\": Permission denied (13)\n"
        "rsync: [receiver] rename \"/mnt/share/.DovrelPartial/e f.txt\" failed: Invalid argument (22)\n"
        "rsync: [receiver] mkstemp \"/mnt/share/docs/.a:b?.txt.Zz9999\" failed: Invalid argument (22)\n"
        "rsync: [receiver] symlink \"/mnt/share/lnk\" -> \"/etc/hostname\" failed: Operation not supported (95)\n"
        "rsync: [receiver] open \"/mnt/share/sub/.DovrelPartial/big.bin\" failed: Operation not supported (95)\n"
        "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at main.c(1394)\n");
    EXPECT_EQ(Rsync::notCopiedNames(errors, QStringLiteral("/home/a/Photos/"), QStringLiteral("/mnt/share")),
              QStringList({QStringLiteral("docs/a:b?.txt"), QStringLiteral("c:d.txt"), QStringLiteral("folder"),
                           QStringLiteral("x"), QStringLiteral("locked.jpg"), QStringLiteral("e f.txt"),
                           QStringLiteral("lnk"), QStringLiteral("sub/big.bin")}));
    EXPECT_TRUE(Rsync::notCopiedNames(QStringLiteral("rsync error: some files could not be transferred\n"), QString(),
                                      QString())
                    .isEmpty());
}

TEST(SyncSafety, StateFilesFromOutsideAreReadOnlyWhenRegularAndSmall)
{
    PrivateHome home;
    const QString notes = home.path() + QStringLiteral("/notes.txt");
    QFile note(notes);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(R"({"a.txt":1})");
    note.close();

    // A snapshot that is a link is no snapshot, and saving replaces the link, not its target.
    const QString snapshot = SyncState::snapshotFile(QStringLiteral("job"));
    ASSERT_TRUE(QFile::link(notes, snapshot));
    EXPECT_FALSE(SyncState::load(QStringLiteral("job")).has_value());
    ASSERT_TRUE(SyncState::save(QStringLiteral("job"), {{QStringLiteral("b.txt"), 2.0}}));
    EXPECT_FALSE(QFileInfo(snapshot).isSymLink());
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll(), R"({"a.txt":1})");
    note.close();

    // The synced copy: a link, a FIFO, a device or something undecodable is never replaced,
    // and reading one neither hangs nor fills the memory.
    const QString folder = home.path() + QStringLiteral("/cloud");
    QDir().mkpath(folder);
    CloudStore store(folder);
    const struct
    {
        std::function<void()> make;
        QString problem;
    } cases[] = {
        {[&] { QFile::link(notes, store.file()); }, store.file() + QStringLiteral(" is a link")},
        {[&] { ::mkfifo(QFile::encodeName(store.file()).constData(), 0600); },
         store.file() + QStringLiteral(" is not a regular file")},
        {[&] { QFile::link(QStringLiteral("/dev/zero"), store.file()); }, store.file() + QStringLiteral(" is a link")},
        {[&] {
             QFile garbage(store.file());
             garbage.open(QIODevice::WriteOnly);
             garbage.write("[1,2,3]");
         },
         store.file() + QStringLiteral(" is not a JSON object")},
    };
    for (const auto& c : cases) {
        QFile::remove(store.file());
        c.make();
        EXPECT_EQ(store.blob(QStringLiteral("k")), std::nullopt);
        EXPECT_FALSE(store.setBlob(QStringLiteral("k"), "v"));
        EXPECT_EQ(store.problem(), c.problem);
    }
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll(), R"({"a.txt":1})");
    QFile::remove(store.file());
    EXPECT_TRUE(store.setBlob(QStringLiteral("k"), "v"));
    EXPECT_EQ(store.blob(QStringLiteral("k")), QByteArray("v"));
}

TEST(SyncScan, ANameThatIsNotUtf8IsNeverTakenForAnother)
{
    // Latin-1 "café" beside the name a lossy decoding of it would give.
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    for (const QByteArray& name : {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd")}) {
        const int fd = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const ScanResult scanned = SyncState::scan(dir.path());
    EXPECT_TRUE(scanned.ok());
    EXPECT_EQ(scanned.files.paths(), QStringList{QStringLiteral("caf\uFFFD")});
    EXPECT_EQ(scanned.notUtf8, QStringList{QStringLiteral("caf\\xe9")});
}

TEST(SyncSnapshot, FilesAreFoundByTheirExactPathAndKeptCompactly)
{
    FileList files{{QStringLiteral("a.txt"), 1.0}, {QStringLiteral("dir/caf\u00e9"), 2.5}};
    files.insert(QStringLiteral("a.txt"), 3.0); // a time set again, not a second entry
    EXPECT_EQ(files.size(), 2);
    EXPECT_EQ(files.mtime(QByteArrayView("a.txt")), 3.0);
    EXPECT_TRUE(files.contains(QStringLiteral("dir/caf\u00e9")));
    for (const char* other : {"A.txt", "a.txt ", "dir", "dir/", "dir/cafe\xcc\x81", ""}) {
        EXPECT_FALSE(files.contains(QByteArrayView(other))) << other;
    }

    // Many more, so the index grows several times; then most go.
    for (int i = 0; i < 5000; ++i) {
        files.insert(QStringLiteral("many/%1").arg(i), double(i));
    }
    ASSERT_EQ(files.size(), 5002);
    EXPECT_EQ(files.mtime(QByteArrayView("many/4999")), 4999.0);
    EXPECT_LT(files.bytes(), 5002 * 64) << "a few dozen bytes a file";
    files.keepIf([&](qsizetype i) { return !files.pathAt(i).startsWith("many/") || files.mtimeAt(i) < 10; });
    EXPECT_EQ(files.size(), 12);
    EXPECT_TRUE(files.contains(QByteArrayView("many/9")));
    EXPECT_FALSE(files.contains(QByteArrayView("many/10")));
    EXPECT_EQ(files, (FileList{{QStringLiteral("dir/caf\u00e9"), 2.5},
                               {QStringLiteral("a.txt"), 3.0},
                               {QStringLiteral("many/0"), 0},
                               {QStringLiteral("many/1"), 1},
                               {QStringLiteral("many/2"), 2},
                               {QStringLiteral("many/3"), 3},
                               {QStringLiteral("many/4"), 4},
                               {QStringLiteral("many/5"), 5},
                               {QStringLiteral("many/6"), 6},
                               {QStringLiteral("many/7"), 7},
                               {QStringLiteral("many/8"), 8},
                               {QStringLiteral("many/9"), 9}}))
        << "the same files and times, in any order";
}

TEST(SyncSnapshot, TheEarlierFormIsReadOnceAndOddNamesSurviveTheNewOne)
{
    PrivateHome home;
    const QString job = QStringLiteral("job");
    const QString legacy = QFileInfo(SyncState::snapshotFile(job)).path() + QStringLiteral("/job.json");
    QFile old(legacy);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(R"({"a.txt": 1.5, "dir/b\n.txt": 2})");
    old.close();

    const std::optional<Snapshot> read = SyncState::load(job);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (Snapshot{{QStringLiteral("a.txt"), 1.5}, {QStringLiteral("dir/b\n.txt"), 2}}));

    // Recorded anew: the earlier file goes, and names with tabs, line breaks and blanks at either
    // end come back exactly.
    const Snapshot odd{{QStringLiteral(" lead"), 1},       {QStringLiteral("trail "), 2},
                       {QStringLiteral("tab\there"), 3.25}, {QStringLiteral("line\nbreak/x"), 4},
                       {QStringLiteral("a:b"), 5},          {QStringLiteral("caf\u00e9/\u20ac"), 1733990400.123456}};
    ASSERT_TRUE(SyncState::save(job, odd));
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_EQ(SyncState::load(job), odd);

    // A damaged file is said to be one, never read as fewer files.
    using namespace std::string_view_literals;
    const auto records = [](std::string_view text, const char* header = "Dovrel snapshot 2\n") {
        return QByteArray(header) + QByteArray(text.data(), qsizetype(text.size()));
    };
    // The form written now says how many records follow; the one before did not, and is read.
    QFile written(SyncState::snapshotFile(job));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("Dovrel snapshot 3 6\n"));
    written.close();
    for (const QByteArray& whole : {records("1\ta\0" "2\tb\0"sv), records("1\ta\0" "2\tb\0"sv, "Dovrel snapshot 3 2\n"),
                                    records(""sv, "Dovrel snapshot 3 0\n")}) {
        QFile file(SyncState::snapshotFile(job));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole);
        file.close();
        EXPECT_TRUE(SyncState::loadForRun(job).snapshot.has_value()) << whole.toStdString();
    }
    ASSERT_TRUE(QFile::remove(SyncState::snapshotFile(job)));
    for (const QByteArray& damaged :
         {QByteArray(R"({"a.txt": 1})"), records("1\ta.txt"sv), records("1a.txt\0"sv), records("x\ta.txt\0"sv),
          records("inf\ta.txt\0"sv), records("1\t\0"sv), records("1\tcaf\xe9\0"sv),
          records("1\ta\0" "2\tb"sv),
          // Cut short at a record's end, or right after its first line: fewer records than it says.
          records("1\ta\0" "2\tb\0"sv, "Dovrel snapshot 3 5\n"), records(""sv, "Dovrel snapshot 3 5\n"),
          records("1\ta\0"sv, "Dovrel snapshot 3 0\n"), records("1\ta\0"sv, "Dovrel snapshot 3 x\n"),
          records("1\ta\0"sv, "Dovrel snapshot 3 -1\n"), records("1\ta\0"sv, "Dovrel snapshot 3 1"),
          records("1\ta\0"sv, "Dovrel snapshot 3 \n")}) {
        QFile file(SyncState::snapshotFile(job));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        const SyncState::Loaded loaded = SyncState::loadForRun(job);
        EXPECT_FALSE(loaded.snapshot.has_value()) << damaged.toStdString();
        EXPECT_TRUE(loaded.unusable.has_value() && loaded.unusable->endsWith(QStringLiteral(" is damaged")))
            << damaged.toStdString();
    }
}
