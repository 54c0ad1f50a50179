// Offline sync through GVfs onto the real Samba and WebDAV servers of the test world.

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "harness/RealServersTest.h"
#include "harness/World.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

class SyncOnRealServers : public RealServersTest
{
protected:
    void SetUp() override
    {
        RealServersTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_engine.emplace(&m_log);
        m_engine->world().now = [this] { return m_clock; };
    }

    void TearDown() override
    {
        m_engine.reset();
        RealServersTest::TearDown();
    }

    QString mount(const MountSpec& spec)
    {
        Config::setMounts(Config::mounts() << spec);
        const MountResult result = Mounter::mount(spec, 20);
        EXPECT_EQ(result.kind(), MountResult::Kind::success) << result.message().toStdString();
        return result.path();
    }

    SyncJobStatus run(const SyncJob& job)
    {
        m_clock = m_clock.addSecs(60);
        Config::setSyncJobs({job});
        m_engine->runNow(job.id);
        m_engine->drain();
        m_log.drain();
        QCoreApplication::processEvents();
        return m_engine->model()->status(job.id);
    }

    QString tag() const { return m_clock.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")); }

    static void write(const QString& path, const QByteArray& content, qint64 ageSeconds)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        file.close();
        const timespec when{time(nullptr) - ageSeconds, 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<SyncEngine> m_engine;
    QDateTime m_clock = QDateTime::currentDateTime();
};

} // namespace

TEST_F(SyncOnRealServers, TwoWayOnASambaShareKeepsTimesMergesEditsAndCarriesDeletions)
{
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    const QString share = mount(docs);
    const QString local = m_dir.filePath(QStringLiteral("Docs"));
    SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Docs"), local, SyncDirection::twoWay);
    job.mirrorDeletes = true;
    job.subpath = QStringLiteral("synced");
    QDir().mkpath(share + QStringLiteral("/synced"));
    write(share + QStringLiteral("/synced/server.txt"), "from the server", 300);
    write(local + QStringLiteral("/local.txt"), "from the computer", 300);
    write(local + QStringLiteral("/gone.txt"), "to be deleted", 300);

    SyncJobStatus status = run(job);
    ASSERT_EQ(status.lastError, std::nullopt);
    EXPECT_EQ(status.lastSummary, QStringLiteral("3 file(s) transferred")) << "no chmod failure (rsync status 23)";
    EXPECT_EQ(run(job).lastSummary, QStringLiteral("0 file(s) transferred")) << "times kept on the share";

    write(local + QStringLiteral("/local.txt"), "edited on the computer", 0);
    write(share + QStringLiteral("/synced/server.txt"), "edited on the server", 0);
    QFile::remove(local + QStringLiteral("/gone.txt"));
    status = run(job);
    ASSERT_EQ(status.lastError, std::nullopt);
    EXPECT_EQ(read(share + QStringLiteral("/synced/local.txt")), "edited on the computer");
    EXPECT_EQ(read(local + QStringLiteral("/server.txt")), "edited on the server");
    EXPECT_FALSE(QFileInfo::exists(share + QStringLiteral("/synced/gone.txt")));
    EXPECT_EQ(read(share + QStringLiteral("/synced/.DovrelConflicts/deleted-") + tag() + QStringLiteral("/gone.txt")),
              "to be deleted");
    // The replaced versions are kept on the side that lost them.
    EXPECT_EQ(read(share + QStringLiteral("/synced/.DovrelConflicts/") + tag() + QStringLiteral("/local.txt")),
              "from the computer");
    EXPECT_EQ(read(local + QStringLiteral("/.DovrelConflicts/") + tag() + QStringLiteral("/server.txt")), "from the server");
}

TEST_F(SyncOnRealServers, UploadToWebdavSendsWhatChangedEvenWithoutTimes)
{
    const MountSpec dav(NetProtocol::webdavInsecure, QStringLiteral("127.0.0.1"), QStringLiteral("files"),
                        World::start().davPort());
    const QString remote = mount(dav);
    const QString local = m_dir.filePath(QStringLiteral("Up"));
    SyncJob job = SyncJob::create(dav.id(), QStringLiteral("Up"), local, SyncDirection::upload);
    job.subpath = QStringLiteral("Sub");
    write(local + QStringLiteral("/a.txt"), "one", 300);
    write(local + QStringLiteral("/dir/b.txt"), "two", 300);
    SyncJobStatus status = run(job);
    ASSERT_EQ(status.lastError, std::nullopt);
    EXPECT_EQ(status.lastSummary, QStringLiteral("2 file(s) transferred"));
    EXPECT_EQ(run(job).lastSummary, QStringLiteral("0 file(s) transferred"));
    write(local + QStringLiteral("/a.txt"), "ONE", 300); // same size, same time
    EXPECT_EQ(run(job).lastSummary, QStringLiteral("1 file(s) transferred"));
    EXPECT_EQ(read(remote + QStringLiteral("/Sub/a.txt")), "ONE");

    job.direction = SyncDirection::twoWay;
    EXPECT_TRUE(run(job).lastError.value_or(QString()).startsWith(QStringLiteral("Refused: two-way sync needs")));
}

TEST_F(SyncOnRealServers, ANameTheShareRefusesBlocksOnlyItselfAndAMountBelowIsRefused)
{
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    const QString share = mount(docs);
    const QString local = m_dir.filePath(QStringLiteral("Odd"));
    SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Odd"), local, SyncDirection::twoWay);
    job.mirrorDeletes = true;
    job.subpath = QStringLiteral("odd");
    QDir().mkpath(share + QStringLiteral("/odd"));
    write(local + QStringLiteral("/a:b?.txt"), "SMB cannot hold this name", 300);
    write(local + QStringLiteral("/fine.txt"), "fine", 300);
    write(share + QStringLiteral("/odd/news.txt"), "from the server", 300);

    for (int i = 0; i < 2; ++i) {
        const SyncJobStatus status = run(job);
        EXPECT_EQ(status.lastError, QStringLiteral("some files could not be copied: a:b?.txt"));
        EXPECT_EQ(read(local + QStringLiteral("/news.txt")), "from the server") << "the server's files still come down";
        EXPECT_EQ(read(share + QStringLiteral("/odd/fine.txt")), "fine");
        EXPECT_EQ(read(local + QStringLiteral("/a:b?.txt")), "SMB cannot hold this name") << "never moved aside";
    }
    EXPECT_FALSE(SyncState::load(job.id)->contains(QStringLiteral("a:b?.txt")));

    // A local folder holding the GVfs mount below it (here the private runtime folder) would let
    // a mirror walk into every other share: refused before anything runs.
    SyncJob wide = SyncJob::create(docs.id(), QStringLiteral("Wide"), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")),
                                   SyncDirection::download);
    wide.mirrorDeletes = true;
    const SyncJobStatus refused = run(wide);
    EXPECT_TRUE(refused.lastError.value_or(QString()).startsWith(QStringLiteral("Refused: local folder contains a mounted volume: ")))
        << refused.lastError.value_or(QString()).toStdString();
    EXPECT_EQ(read(share + QStringLiteral("/odd/fine.txt")), "fine");
}

TEST_F(SyncOnRealServers, NamesThatDifferOnlyInCaseNeverReplaceTheSharesFile)
{
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    const QString share = mount(docs);
    const QString local = m_dir.filePath(QStringLiteral("Case"));
    QDir().mkpath(share + QStringLiteral("/case"));
    write(share + QStringLiteral("/case/Report.txt"), "a colleague's version", 7200);
    write(local + QStringLiteral("/Report.txt"), "mine A", 60);
    write(local + QStringLiteral("/report.txt"), "mine B", 60);
    for (const SyncDirection direction : {SyncDirection::upload, SyncDirection::twoWay}) {
        SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Case"), local, direction);
        job.subpath = QStringLiteral("case");
        EXPECT_EQ(run(job).lastError, QStringLiteral("this computer holds Report.txt and report.txt, which the share "
                                                     "cannot tell apart; rename one"));
        EXPECT_EQ(read(share + QStringLiteral("/case/Report.txt")), "a colleague's version");
    }
}

TEST_F(SyncOnRealServers, AConflictsFolderThatIsALinkOnTheServerNeverLeadsPruningOutOfTheJob)
{
    // On the server, the job's conflicts folder is a link to the user's archive, which holds
    // folders named like old tags. Through the share it is a plain folder.
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    const QString share = mount(docs);
    const QString server = World::start().dir() + QStringLiteral("/shares/Docs");
    QDir(server + QStringLiteral("/linked")).removeRecursively();
    QDir(server + QStringLiteral("/Archive2019")).removeRecursively();
    QDir().mkpath(server + QStringLiteral("/linked"));
    write(server + QStringLiteral("/Archive2019/20190101T000000Z/tax.pdf"), "the user's", 3600);
    write(server + QStringLiteral("/Archive2019/deleted-20190201T000000Z/letters.txt"), "the user's too", 3600);
    ASSERT_TRUE(QFile::link(QStringLiteral("../Archive2019"), server + QStringLiteral("/linked/.DovrelConflicts")));
    write(server + QStringLiteral("/linked/report.txt"), "from the server", 300);
    const QString local = m_dir.filePath(QStringLiteral("Linked"));
    for (const SyncDirection direction : SyncDirection::allCases()) {
        SCOPED_TRACE(direction.rawValue().toStdString());
        SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Linked"), local, direction);
        job.subpath = QStringLiteral("linked");
        const SyncJobStatus status = run(job);
        EXPECT_EQ(status.lastError, std::nullopt);
        EXPECT_EQ(read(server + QStringLiteral("/Archive2019/20190101T000000Z/tax.pdf")), "the user's");
        EXPECT_EQ(read(server + QStringLiteral("/Archive2019/deleted-20190201T000000Z/letters.txt")), "the user's too");
    }
    EXPECT_TRUE(QFileInfo(share + QStringLiteral("/linked/.DovrelConflicts")).isDir());
}

TEST_F(SyncOnRealServers, AnUploadCutOffEarlierIsCopiedWholeByTheNextRun)
{
    // What a run killed mid-upload leaves on the share: rsync's partial file in its partial
    // folder, which GVfs will not let rsync open again to go on.
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    const QString share = mount(docs);
    const QString server = World::start().dir() + QStringLiteral("/shares/Docs");
    QDir(server + QStringLiteral("/cut")).removeRecursively();
    const QString local = m_dir.filePath(QStringLiteral("Cut"));
    QByteArray big(3 << 20, 'b');
    write(local + QStringLiteral("/sub/big.bin"), big, 300);
    write(share + QStringLiteral("/cut/sub/.DovrelPartial/big.bin"), big.left(1 << 20), 0);
    // Not Dovrel's: a file of the user's beside it, and one in a folder only named alike.
    write(share + QStringLiteral("/cut/sub/notes.txt"), "the user's", 300);
    write(share + QStringLiteral("/cut/sub/.DovrelPartialX/keep.bin"), "the user's too", 300);
    for (const SyncDirection direction : {SyncDirection::upload, SyncDirection::twoWay}) {
        SCOPED_TRACE(direction.rawValue().toStdString());
        SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Cut"), local, direction);
        job.subpath = QStringLiteral("cut");
        EXPECT_EQ(run(job).lastError, std::nullopt);
        EXPECT_TRUE(read(server + QStringLiteral("/cut/sub/big.bin")) == big) << "the whole file";
        EXPECT_FALSE(QFileInfo::exists(server + QStringLiteral("/cut/sub/.DovrelPartial")));
        // Moved aside, not removed: a folder of the user's own of that name would lose nothing.
        EXPECT_TRUE(read(server + QStringLiteral("/cut/.DovrelConflicts/") + tag() +
                         QStringLiteral("/sub/.DovrelPartial/big.bin")) == big.left(1 << 20));
        EXPECT_EQ(read(server + QStringLiteral("/cut/sub/notes.txt")), "the user's");
        EXPECT_EQ(read(server + QStringLiteral("/cut/sub/.DovrelPartialX/keep.bin")), "the user's too");
        write(share + QStringLiteral("/cut/sub/.DovrelPartial/big.bin"), big.left(1 << 20), 0);
        QFile::remove(server + QStringLiteral("/cut/sub/big.bin"));
    }
}

TEST_F(SyncOnRealServers, TwinsThatDifferOnlyInCaseOnTheServerAreNeverWrittenThrough)
{
    // Another client of the NAS made both names in the server's own folder; the share shows
    // both, but a rename onto one of them through it replaces the other.
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"), World::start().smbPort());
    mount(docs);
    const QString server = World::start().dir() + QStringLiteral("/shares/Docs/twins");
    const QString local = m_dir.filePath(QStringLiteral("Twins"));
    for (const SyncDirection direction : SyncDirection::allCases()) {
        SCOPED_TRACE(direction.rawValue().toStdString());
        QDir(server).removeRecursively();
        QDir(local).removeRecursively();
        write(server + QStringLiteral("/F2.txt"), "the server's F2", 7200);
        write(server + QStringLiteral("/f2.txt"), "the server's f2", 7200);
        write(local + QStringLiteral("/F2.txt"), "newer here", 60);
        write(local + QStringLiteral("/other.txt"), "other", 60);
        write(server + QStringLiteral("/theirs.txt"), "theirs", 60);
        // Made here as root: the server's user must be able to write into it.
        ASSERT_EQ(::chmod(QFile::encodeName(server).constData(), 0777), 0);
        SyncJob job = SyncJob::create(docs.id(), QStringLiteral("Twins"), local, direction);
        job.subpath = QStringLiteral("twins");
        EXPECT_EQ(run(job).lastError,
                  QStringLiteral("the server holds F2.txt and f2.txt, which this share cannot tell apart; rename one"));
        EXPECT_EQ(read(server + QStringLiteral("/F2.txt")), "the server's F2");
        EXPECT_EQ(read(server + QStringLiteral("/f2.txt")), "the server's f2");
        EXPECT_EQ(read(local + QStringLiteral("/F2.txt")), "newer here");
        EXPECT_EQ(read(local + QStringLiteral("/f2.txt")), "<missing>");
        EXPECT_TRUE(QDir(server).entryList({QStringLiteral(".dovrel-clock*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
            << "the file that read the server's clock is gone";
        // The rest of the job runs.
        if (direction != SyncDirection::download) {
            EXPECT_EQ(read(server + QStringLiteral("/other.txt")), "other");
        }
        if (direction != SyncDirection::upload) {
            EXPECT_EQ(read(local + QStringLiteral("/theirs.txt")), "theirs");
        }
    }
}
