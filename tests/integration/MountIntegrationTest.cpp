// The mount primitives against real servers: Samba and Apache WebDAV on loopback, GVfs and
// gnome-keyring on a private session bus, in a private home.

#include "harness/RealServersTest.h"
#include "harness/World.h"
#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "mount/KeychainCheck.h"
#include "mount/MountEngine.h"
#include "mount/Mounter.h"
#include "mount/Reachability.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/GvfsMountService.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FakeSettings.h"
#include "support/PrivateSessionBus.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <cstdio>

namespace {

constexpr double kMountTimeout = 20;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Alive and not a zombie (nothing reaps here, so a zombie counts as gone).
bool processAlive(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

qint64 busNameProcess(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->servicePid(name).value();
}

/// Stops a process (SIGSTOP) for the object's lifetime, as a daemon that hangs.
class Frozen
{
public:
    explicit Frozen(qint64 pid) : m_pid(pid) { ::kill(pid_t(m_pid), SIGSTOP); }
    ~Frozen() { ::kill(pid_t(m_pid), SIGCONT); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

private:
    qint64 m_pid;
};

bool waitForGone(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (processAlive(pid) && timer.elapsed() < 5000) {
        QThread::msleep(50);
    }
    return !processAlive(pid);
}

const GvfsMount* gvfsMountOfShare(const QList<GvfsMount>& mounts, const QString& share)
{
    for (const GvfsMount& mount : mounts) {
        if (mount.spec.value(QStringLiteral("share")).compare(share, Qt::CaseInsensitive) == 0) {
            return &mount;
        }
    }
    return nullptr;
}

class RealServers : public RealServersTest
{
protected:
    MountSpec smb(const QString& host, const QString& path) const
    {
        return MountSpec(NetProtocol::smb, host, path, World::start().smbPort());
    }
};

} // namespace

TEST_F(RealServers, MountsShareSubFolderOddNameAndWebdavWithoutPrompt)
{
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    const MountSpec sub = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media/Sub"));
    const MountSpec odd = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Odd Name"));
    const MountSpec dav(NetProtocol::webdavInsecure, QStringLiteral("127.0.0.1"), QStringLiteral("files"),
                        World::start().davPort());
    const struct
    {
        MountSpec spec;
        const char* file;
        QByteArray content;
    } cases[] = {{media, "hello.txt", "hello\n"},
                 {sub, "inner.txt", "inner\n"},
                 {odd, "odd.txt", "odd\n"},
                 {dav, "hello.txt", "dav\n"}};

    for (const auto& c : cases) {
        const MountResult result = Mounter::mount(c.spec, kMountTimeout);
        ASSERT_EQ(result.kind(), MountResult::Kind::success)
            << c.spec.id().toStdString() << ": " << result.message().toStdString();
        EXPECT_EQ(result.path(), Paths::volumesRoot() + QLatin1Char('/') + c.spec.volumeLeaf());
        EXPECT_TRUE(QFileInfo(result.path()).isSymLink());
        EXPECT_EQ(Mounter::mountedPath(c.spec), result.path()) << c.spec.id().toStdString();
        EXPECT_TRUE(Mounter::isResponsive(result.path(), 5));
        EXPECT_EQ(readFile(result.path() + QLatin1Char('/') + QLatin1String(c.file)), c.content);
    }
    EXPECT_EQ(Mounter::mountedPath(QStringLiteral("127.0.0.1"), QStringLiteral("/media/sub/")),
              Paths::volumesRoot() + QStringLiteral("/Sub"));
    EXPECT_EQ(Mounter::mount(media, kMountTimeout),
              MountResult::success(Paths::volumesRoot() + QStringLiteral("/Media")))
        << "mounting again finds the same volume";

    // The sub-folder shares Samba's mount with its share: unmounting it only removes its volume.
    EXPECT_TRUE(Mounter::unmountPolite(*Mounter::mountedPath(sub)));
    EXPECT_EQ(Mounter::mountedPath(sub), std::nullopt);
    EXPECT_TRUE(Mounter::isResponsive(*Mounter::mountedPath(media), 5));
    for (const MountSpec& spec : {media, odd, dav}) {
        const QString path = *Mounter::mountedPath(spec);
        EXPECT_TRUE(Mounter::unmountPolite(path)) << spec.id().toStdString();
        EXPECT_EQ(Mounter::mountedPath(spec), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
    }
}

TEST_F(RealServers, MountsOnTheDefaultServerUseItsNonStandardPort)
{
    // A legacy configuration (host, port, shares) and a mount added with host and port left
    // blank: both are on the default server, on its port.
    m_settings.emplace(QVariantMap{{SettingsKey::host, QStringLiteral("127.0.0.1")},
                                   {SettingsKey::port, World::start().smbPort()},
                                   {SettingsKey::shares, QStringList{QStringLiteral("Media")}}});
    const MountSpec legacy = Config::mounts().first();
    const MountSpec blank = Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("Docs")));
    for (const MountSpec& spec : {legacy, blank}) {
        const MountResult result = Mounter::mount(spec, kMountTimeout);
        ASSERT_EQ(result.kind(), MountResult::Kind::success) << spec.id().toStdString() << ": " << result.message().toStdString();
        EXPECT_EQ(Mounter::mountedPath(spec), result.path());
    }
    // Samba answers as an SMB server; Apache on its own port does not; sshd says something else
    // at once; a Samba that hangs (its kernel still accepts the connection) says nothing.
    const QString local = QStringLiteral("127.0.0.1");
    EXPECT_TRUE(Reachability::smbAnswers(local, World::start().smbPort(), 5));
    EXPECT_FALSE(Reachability::smbAnswers(local, World::start().davPort(), 5));
    EXPECT_EQ(Reachability::smbAnswer(local, quint16(qEnvironmentVariableIntValue("WORLD_SSH_PORT")), 5),
              Reachability::SmbAnswer::other);
    World::start().freezeSamba(true);
    EXPECT_EQ(Reachability::smbAnswer(local, World::start().smbPort(), 2), Reachability::SmbAnswer::none);
    World::start().freezeSamba(false);
}

TEST_F(RealServers, WithoutCredentialMountFailsFastAndNeverPrompts)
{
    // "localhost" has no saved password; only "127.0.0.1" has.
    EXPECT_FALSE(KeychainCheck::hasSMBCredential(QStringLiteral("localhost")));
    EXPECT_TRUE(KeychainCheck::hasSMBCredential(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(KeychainCheck::hasCredential(QStringLiteral("127.0.0.1"), NetProtocol::afp))
        << "a password saved under another protocol counts";
    EXPECT_TRUE(KeychainCheck::hasCredential(QStringLiteral("127.0.0.1"), NetProtocol::webdavInsecure));

    for (const MountSpec& spec : {smb(QStringLiteral("localhost"), QStringLiteral("Docs")),
                                  MountSpec(NetProtocol::webdavInsecure, QStringLiteral("localhost"),
                                            QStringLiteral("files"), World::start().davPort())}) {
        QElapsedTimer timer;
        timer.start();
        const MountResult result = Mounter::mount(spec, kMountTimeout);
        EXPECT_EQ(result.kind(), MountResult::Kind::failure) << spec.id().toStdString();
        EXPECT_FALSE(result.message().isEmpty());
        EXPECT_LT(timer.elapsed(), 5000) << "no prompt to wait for";
        EXPECT_EQ(Mounter::mountedPath(spec), std::nullopt);
    }
}

TEST_F(RealServers, HungServerIsUnresponsiveAndForcedOffThenRemounts)
{
    const MountSpec docs = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs"));
    const MountResult mounted = Mounter::mount(docs, kMountTimeout);
    ASSERT_EQ(mounted.kind(), MountResult::Kind::success) << mounted.message().toStdString();
    ASSERT_TRUE(Mounter::isResponsive(mounted.path(), 5));

    World::start().freezeSamba(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Mounter::isResponsive(mounted.path(), 2));
    EXPECT_LT(timer.elapsed(), 3500) << "the caller is never held past the time-out";

    timer.restart();
    EXPECT_TRUE(Mounter::unmountStale(mounted.path(), 2));
    EXPECT_LT(timer.elapsed(), 7000);
    EXPECT_EQ(Mounter::mountedPath(docs), std::nullopt);

    World::start().freezeSamba(false);
    const MountResult again = Mounter::mount(docs, kMountTimeout);
    ASSERT_EQ(again.kind(), MountResult::Kind::success) << again.message().toStdString();
    // GVfs's FUSE bridge may still be answering the listing abandoned while the server hung;
    // the fresh mount answers once that is over.
    QElapsedTimer settling;
    settling.start();
    bool responsive = false;
    while (!(responsive = Mounter::isResponsive(again.path(), 5)) && settling.elapsed() < 30000) {
        QThread::msleep(200);
    }
    EXPECT_TRUE(responsive);
    std::fprintf(stderr, "remounted share answered after %lld ms\n", settling.elapsed());
    EXPECT_EQ(readFile(again.path() + QStringLiteral("/readme.txt")), QByteArray("docs\n"));
    EXPECT_TRUE(Mounter::unmountPolite(again.path()));
}

TEST_F(RealServers, StaleShareAndItsSubFolderGoTogetherAndOnlyTheirBackendIsEnded)
{
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    const MountSpec sub = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media/Sub"));
    const MountSpec docs = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs"));
    for (const MountSpec& spec : {media, sub, docs}) {
        const MountResult result = Mounter::mount(spec, kMountTimeout);
        ASSERT_EQ(result.kind(), MountResult::Kind::success) << result.message().toStdString();
    }
    const std::optional<QList<GvfsMount>> gvfs = GvfsMountService::trackerMounts();
    ASSERT_TRUE(gvfs);
    const GvfsMount* mediaMount = gvfsMountOfShare(*gvfs, QStringLiteral("Media"));
    const GvfsMount* docsMount = gvfsMountOfShare(*gvfs, QStringLiteral("Docs"));
    ASSERT_TRUE(mediaMount && docsMount);
    const qint64 mediaBackend = GvfsMountService::backendProcess(*mediaMount, *gvfs);
    const qint64 docsBackend = GvfsMountService::backendProcess(*docsMount, *gvfs);
    ASSERT_GT(mediaBackend, 0);
    ASSERT_GT(docsBackend, 0);

    // A number that is not (or no longer) the process behind the bus name is never signalled,
    // even when it is another backend of ours.
    EXPECT_FALSE(GvfsMountService::endBackend(mediaMount->dbusId, docsBackend));
    EXPECT_TRUE(processAlive(docsBackend));

    World::start().freezeSamba(true);
    const QString subPath = *Mounter::mountedPath(sub);
    const bool gone = Mounter::unmountStale(subPath, 2);
    World::start().freezeSamba(false);
    EXPECT_TRUE(gone);
    // The share shared the hung backend with its sub-folder: kept, it would be remounted onto
    // that backend again and again.
    EXPECT_EQ(Mounter::mountedPath(sub), std::nullopt);
    EXPECT_EQ(Mounter::mountedPath(media), std::nullopt);
    EXPECT_FALSE(QFileInfo(subPath).isSymLink());
    EXPECT_TRUE(waitForGone(mediaBackend));
    EXPECT_TRUE(processAlive(docsBackend)) << "another share's backend is left alone";
    ASSERT_TRUE(Mounter::mountedPath(docs));
    EXPECT_TRUE(Mounter::unmountStale(*Mounter::mountedPath(docs), 5));
}

TEST_F(RealServers, GvfsThatDoesNotAnswerLeavesEveryVolumeAlone)
{
    const MountSpec docs = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs"));
    const MountResult mounted = Mounter::mount(docs, kMountTimeout);
    ASSERT_EQ(mounted.kind(), MountResult::Kind::success) << mounted.message().toStdString();
    const QString registry = Paths::dovrelRuntimeDir() + QStringLiteral("/volumes.json");
    const QByteArray registered = readFile(registry);
    const qint64 gvfsd = busNameProcess(QStringLiteral("org.gtk.vfs.Daemon"));
    ASSERT_GT(gvfsd, 0);
    {
        const Frozen hung(gvfsd);
        EXPECT_EQ(GvfsMountService().mountTable(), std::nullopt) << "unknown, not \"nothing mounted\"";
        EXPECT_FALSE(Mounter::unmountPolite(mounted.path(), 10)) << "an eject that cannot be done is not done";
        const GvfsMountService::Registration other = GvfsMountService::registerVolume(
            QStringLiteral("smb://127.0.0.1/Other"), QStringLiteral("Other"), QStringLiteral("/nowhere/Other"));
        EXPECT_EQ(other.link, QString());
        EXPECT_FALSE(other.problem.isEmpty());
        EXPECT_TRUE(QFileInfo(mounted.path()).isSymLink()) << "no link of another volume is touched";
        EXPECT_EQ(readFile(registry), registered);
    }
    EXPECT_EQ(Mounter::mountedPath(docs), mounted.path());
    EXPECT_TRUE(Mounter::unmountPolite(mounted.path()));
}

TEST_F(RealServers, TheVolumeRegistryWaitsForAnotherProcessUpdatingIt)
{
    // Another process (dovrelctl browse, say) in the middle of its own update of the registry.
    QDir().mkpath(Paths::dovrelRuntimeDir());
    const QString lockFile = Paths::dovrelRuntimeDir() + QStringLiteral("/volumes.lock");
    QProcess holder;
    holder.start(QStringLiteral("flock"), {lockFile, QStringLiteral("sleep"), QStringLiteral("1.5")});
    ASSERT_TRUE(holder.waitForStarted());
    const int probe = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    QDeadlineTimer held(5000);
    while (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
        ::flock(probe, LOCK_UN);
        ASSERT_FALSE(held.hasExpired()) << "the other process never took the lock";
        QThread::msleep(10);
    }
    ::close(probe);

    std::atomic<bool> read{false};
    std::thread reader([&read] {
        GvfsMountService().mountTable();
        read = true;
    });
    QThread::msleep(400);
    EXPECT_FALSE(read) << "the registry is not read while another process updates it";
    ASSERT_TRUE(holder.waitForFinished(10000));
    reader.join();
    EXPECT_TRUE(read);
}

TEST_F(RealServers, RegistryNamingAPathOutsideTheVolumesRootNeverTouchesIt)
{
    // What another local user could have planted when the runtime folder was not private.
    const QString victim = QDir::homePath() + QStringLiteral("/victim-link");
    ASSERT_TRUE(QFile::link(QDir::homePath(), victim));
    const QString registry = Paths::dovrelRuntimeDir() + QStringLiteral("/volumes.json");
    QDir().mkpath(Paths::dovrelRuntimeDir());
    QFile planted(registry);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(R"({"volumes":[{"url":"smb://127.0.0.1/Gone","link":")" + victim.toUtf8() +
                  R"(","target":"/nowhere/Gone"},{"url":"smb://127.0.0.1/Docs","link":")" + victim.toUtf8() +
                  R"(","target":")" + QDir::homePath().toUtf8() + R"("}]})");
    planted.close();

    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    const MountResult mounted = Mounter::mount(media, kMountTimeout);
    ASSERT_EQ(mounted.kind(), MountResult::Kind::success) << mounted.message().toStdString();
    EXPECT_TRUE(QFileInfo(victim).isSymLink());
    for (const MountInfo& info : Mounter::networkMounts()) {
        EXPECT_NE(info.path, victim) << "a link outside the volumes root is never a volume";
    }
    EXPECT_TRUE(Mounter::unmountPolite(mounted.path()));
    EXPECT_TRUE(QFileInfo(victim).isSymLink());
    QFile::remove(victim);
}

TEST_F(RealServers, MountWhoseShareNeverAnswersFails)
{
    const MountSpec docs = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs"));
    const MountResult first = Mounter::mount(docs, kMountTimeout);
    ASSERT_EQ(first.kind(), MountResult::Kind::success) << first.message().toStdString();
    // GVfs keeps its mount when the server goes away; the folder answers only with errors.
    ASSERT_TRUE(World::start().stopSamba());
    const MountResult again = Mounter::mount(docs, kMountTimeout);
    ASSERT_TRUE(World::start().startSamba());
    EXPECT_EQ(again.kind(), MountResult::Kind::failure);
    EXPECT_TRUE(again.message().contains(QStringLiteral("did not answer"))) << again.message().toStdString();
    EXPECT_EQ(Mounter::mountedPath(docs), first.path()) << "still known, so the next check finds it stale";
    EXPECT_TRUE(Mounter::unmountStale(first.path(), 5));
}

TEST_F(RealServers, KeyringThatHangsIsUnavailableWithinTheTimeLimit)
{
    const qint64 keyring = busNameProcess(QStringLiteral("org.freedesktop.secrets"));
    ASSERT_GT(keyring, 0);
    QElapsedTimer timer;
    KeyringAnswer answer = KeyringAnswer::found;
    {
        const Frozen hung(keyring);
        timer.start();
        answer = KeychainCheck::lookup(QStringLiteral("127.0.0.1"), NetProtocol::smb, 2);
    }
    EXPECT_EQ(answer, KeyringAnswer::unavailable) << "not \"no saved password\"";
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("127.0.0.1"), NetProtocol::smb), KeyringAnswer::found);
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent);
}

namespace {

class EngineOnRealServers : public RealServers
{
protected:
    void SetUp() override
    {
        RealServers::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_engine = std::make_unique<MountEngine>(LiveMountBackend::make(), &m_log);
    }

    void TearDown() override
    {
        m_engine.reset();
        RealServers::TearDown();
    }

    bool cycle(int timeoutMs)
    {
        const QDateTime before = m_engine->model()->lastCheck();
        m_engine->kick(0);
        return waitFor([&] { return m_engine->model()->lastCheck() != before; }, timeoutMs);
    }

    QStringList messages()
    {
        m_log.drain();
        QCoreApplication::processEvents();
        QStringList result;
        for (const QString& line : m_log.recent()) {
            result.append(line.mid(20));
        }
        return result;
    }

    QTemporaryDir m_logDir;
    DovrelLog m_log{m_logDir.filePath(QStringLiteral("Dovrel.log"))};
    std::unique_ptr<MountEngine> m_engine;
};

} // namespace

TEST_F(EngineOnRealServers, MountsConfiguredShareAndReportsUnreachableServerOnce)
{
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    const MountSpec closed(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Gone"), quint16(1));
    Config::setMounts({media, closed});

    ASSERT_TRUE(cycle(30000));
    const QString path = Paths::volumesRoot() + QStringLiteral("/Media");
    EXPECT_EQ(m_engine->model()->shareStatuses().value(media.id()), ShareStatus::mounted(path));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(closed.id()).label(),
              QStringLiteral("127.0.0.1 unreachable"));
    EXPECT_EQ(m_engine->model()->status(), EngineStatus::partial);
    ASSERT_TRUE(cycle(30000));
    const QStringList lines = messages();
    EXPECT_EQ(lines
                  .filter(QStringLiteral(
                      "127.0.0.1:1 unreachable (server offline or not on this network); waiting"))
                  .size(),
              1);
    EXPECT_TRUE(lines.contains(QStringLiteral("mounted Media at ") + path));
    EXPECT_EQ(readFile(path + QStringLiteral("/hello.txt")), QByteArray("hello\n"));
}

TEST_F(EngineOnRealServers, AGuestShareMountsWithNoSavedPasswordAndAGuestIsOfferedNothingElse)
{
    // "localhost" has no saved password. Public lets guests in; Docs does not.
    ASSERT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent);
    MountSpec publicShare = smb(QStringLiteral("localhost"), QStringLiteral("Public"));
    publicShare.guest = true;
    MountSpec docs = smb(QStringLiteral("localhost"), QStringLiteral("Docs"));
    docs.guest = true;
    Config::setMounts({publicShare, docs});

    ASSERT_TRUE(cycle(60000));
    const QString path = Paths::volumesRoot() + QStringLiteral("/Public");
    EXPECT_EQ(m_engine->model()->shareStatuses().value(publicShare.id()), ShareStatus::mounted(path));
    EXPECT_EQ(readFile(path + QStringLiteral("/welcome.txt")), QByteArray("welcome\n"));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(docs.id()).label(),
              QStringLiteral("Mount failed: the server does not let guests in; it wants a user name and password"));
    EXPECT_EQ(Mounter::mountedPath(docs), std::nullopt);
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent)
        << "a guest login saves nothing";

    // The same share without the guest flag waits for a saved password, as before.
    Config::setMounts({smb(QStringLiteral("localhost"), QStringLiteral("Media"))});
    ASSERT_TRUE(cycle(60000));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(smb(QStringLiteral("localhost"), QStringLiteral("Media")).id()),
              ShareStatus::noCredential(QStringLiteral("localhost")));
}

TEST_F(EngineOnRealServers, AShareAnotherProgramMountedIsTakenInAndItsShortcutLeadsToIt)
{
    // The file manager's login mounts it first (here anonymously, as "Connect anonymously"
    // would); then the share is added to Dovrel.
    const QString url = QStringLiteral("smb://localhost:%1/Public").arg(World::start().smbPort());
    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("--anonymous"), url});
    gio.closeWriteChannel();
    ASSERT_TRUE(gio.waitForFinished(60000));
    ASSERT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    const MountSpec publicShare = smb(QStringLiteral("localhost"), QStringLiteral("Public"));
    const std::optional<QString> elsewhere = Mounter::mountedPath(publicShare);
    ASSERT_TRUE(elsewhere);
    ASSERT_FALSE(elsewhere->startsWith(Paths::volumesRoot())) << elsewhere->toStdString();
    // As the file manager shows it: its folder answers (just after an unmount of the same share
    // the kernel may still answer for the old mount for a moment).
    ASSERT_TRUE(waitFor([&] { return Mounter::isResponsive(*elsewhere, 5); }, 30000));

    // The same share name on another port of the server is another share: never taken for it.
    EXPECT_EQ(Mounter::adopt(MountSpec(NetProtocol::smb, QStringLiteral("localhost"), QStringLiteral("Public"), quint16(1)),
                             *elsewhere, 5),
              std::nullopt);
    ASSERT_EQ(m_engine->addMount(publicShare), std::nullopt);
    const QString link = Paths::volumesRoot() + QStringLiteral("/Public");
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(publicShare.id()) == ShareStatus::mounted(link); },
                        60000))
        << m_engine->model()->shareStatuses().value(publicShare.id()).label().toStdString() << "\n"
        << messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readFile(QDir::homePath() + QStringLiteral("/NAS/Public/welcome.txt")), QByteArray("welcome\n"))
        << "the ~/NAS shortcut leads to the share";
    EXPECT_EQ(ShortcutLinks::shownPath(publicShare, link), QStringLiteral("~/NAS/Public")) << "as the user sees it";
    EXPECT_EQ(Mounter::mountedPath(publicShare), link);
    EXPECT_TRUE(messages().contains(QStringLiteral("Public was mounted by another program at ") + *elsewhere +
                                    QStringLiteral("; taken in as ") + link));
    // Ejected like one of Dovrel's own: the link goes with the mount.
    ASSERT_TRUE(Mounter::unmountPolite(link));
    EXPECT_EQ(Mounter::mountedPath(publicShare), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(link));
}

TEST_F(EngineOnRealServers, DovrelctlLoginSavesThePasswordThroughGvfsAndTheShareThatWaitedFollowsAtOnce)
{
    // "localhost" has no saved password; the login saves one, which the other tests must not see.
    const auto forgetLocalhost = [] {
        QProcess::execute(QStringLiteral("secret-tool"),
                          {QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("localhost")});
    };
    struct Forget
    {
        std::function<void()> run;
        ~Forget() { run(); }
    } forget{forgetLocalhost};
    const auto login = [](const QByteArray& typed) {
        QProcess ctl;
        ctl.start(QStringLiteral(DOVRELCTL_BINARY),
                  {QStringLiteral("login"), QStringLiteral("smb://localhost:%1/Docs").arg(World::start().smbPort()),
                   QStringLiteral("--user"), QStringLiteral("dovtest")});
        ctl.write(typed);
        ctl.closeWriteChannel();
        ctl.waitForFinished(120000);
        return std::tuple(ctl.exitCode(), QString::fromUtf8(ctl.readAllStandardOutput()),
                          QString::fromUtf8(ctl.readAllStandardError()));
    };
    const MountSpec docs = smb(QStringLiteral("localhost"), QStringLiteral("Docs"));
    Config::setMounts({docs});
    m_settings->store->setValue(SettingsKey::checkInterval, 3600); // no heartbeat can do it
    m_engine->start();
    ASSERT_TRUE(waitFor([&] {
        return m_engine->model()->shareStatuses().value(docs.id()) ==
               ShareStatus::noCredential(QStringLiteral("localhost"));
    }, 60000));

    const auto [refusedCode, refusedOut, refusedErr] = login("wrong-password\n");
    EXPECT_EQ(refusedCode, 1);
    EXPECT_TRUE(refusedErr.contains(QStringLiteral("the server refused the user name or password; nothing was saved")))
        << refusedErr.toStdString();
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent);
    EXPECT_FALSE(refusedErr.contains(QStringLiteral("wrong-password")));

    // A NUL byte would have GVfs take only what comes before it: refused, nothing tried.
    const auto [nulCode, nulOut, nulErr] =
        login(qEnvironmentVariable("WORLD_SMB_PASSWORD").toUtf8() + QByteArray("\0junk\n", 6));
    EXPECT_EQ(nulCode, 2);
    EXPECT_TRUE(nulErr.contains(QStringLiteral("NUL byte"))) << nulErr.toStdString();
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::absent);

    const auto [code, out, err] = login(qEnvironmentVariable("WORLD_SMB_PASSWORD").toUtf8() + "\n");
    ASSERT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("Logged in to Docs on localhost; the password is saved in your keyring as "
                                  "dovtest@localhost\n"));
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("localhost"), NetProtocol::smb), KeyringAnswer::found);
    const QString link = Paths::volumesRoot() + QStringLiteral("/Docs");
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(docs.id()) == ShareStatus::mounted(link); },
                        60000))
        << m_engine->model()->shareStatuses().value(docs.id()).label().toStdString() << "\n"
        << messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readFile(link + QStringLiteral("/readme.txt")), QByteArray("docs\n"));

    // Mounted already: GVfs asks nothing and saves nothing, and says so.
    const auto [againCode, againOut, againErr] = login(qEnvironmentVariable("WORLD_SMB_PASSWORD").toUtf8() + "\n");
    EXPECT_EQ(againCode, 1);
    EXPECT_TRUE(againErr.contains(QStringLiteral("is mounted already, so nothing was asked and no password was saved")))
        << againErr.toStdString();
}

TEST_F(EngineOnRealServers, ServerRestartIsUnreachableOnceThenRemounted)
{
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    Config::setMounts({media});
    m_settings->store->setValue(SettingsKey::probeTimeout, 1);
    const QString path = Paths::volumesRoot() + QStringLiteral("/Media");
    ASSERT_TRUE(cycle(30000));
    ASSERT_EQ(m_engine->model()->shareStatuses().value(media.id()), ShareStatus::mounted(path));

    ASSERT_TRUE(World::start().stopSamba());
    // The mount stops answering: suspected, then confirmed and removed; then nothing listens.
    // Samba's workers may serve the open session for a moment after the server went: on a
    // loaded machine that takes a few checks.
    QElapsedTimer outage;
    outage.start();
    while (m_engine->model()->shareStatuses().value(media.id()).label() != QLatin1String("127.0.0.1 unreachable") &&
           outage.elapsed() < 60000) {
        ASSERT_TRUE(cycle(60000));
    }
    EXPECT_EQ(m_engine->model()->shareStatuses().value(media.id()).label(),
              QStringLiteral("127.0.0.1 unreachable"));
    EXPECT_EQ(m_engine->model()->status(), EngineStatus::unreachable);
    const QString unreachable =
        QStringLiteral("127.0.0.1:%1 unreachable (server offline or not on this network); waiting")
            .arg(World::start().smbPort());
    EXPECT_EQ(messages().filter(unreachable).size(), 1);

    ASSERT_TRUE(World::start().startSamba());
    ASSERT_TRUE(cycle(30000));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(media.id()), ShareStatus::mounted(path));
    EXPECT_TRUE(waitFor([&] { return Mounter::isResponsive(path, 5); }, 20000));
}

TEST_F(EngineOnRealServers, HungServerIsForcedOffAtItsFirstMissAndRemountedAfterItResumes)
{
    Config::setMounts({smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs"))});
    m_settings->store->setValue(SettingsKey::healthTimeout, 2);
    m_settings->store->setValue(SettingsKey::mountTimeout, 10);
    const MountSpec docs = Config::mounts().first();
    const QString path = Paths::volumesRoot() + QStringLiteral("/Docs");
    ASSERT_TRUE(cycle(30000));
    ASSERT_EQ(m_engine->model()->shareStatuses().value(docs.id()), ShareStatus::mounted(path));

    World::start().freezeSamba(true);
    // The check misses and a new connection gets no answer either: forced off at once.
    ASSERT_TRUE(cycle(30000));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(docs.id()).label(), QStringLiteral("127.0.0.1 is not answering"));
    World::start().freezeSamba(false);
    EXPECT_EQ(Mounter::mountedPath(docs), std::nullopt);
    // The next cycle remounts it; on a loaded machine the attempt abandoned during the hang
    // can still be winding down in GVfs, and the cycle after that one does it.
    QStringList seen;
    for (int i = 0; i < 3 && m_engine->model()->shareStatuses().value(docs.id()) != ShareStatus::mounted(path); ++i) {
        ASSERT_TRUE(cycle(60000));
        seen.append(m_engine->model()->shareStatuses().value(docs.id()).label());
    }
    EXPECT_EQ(m_engine->model()->shareStatuses().value(docs.id()), ShareStatus::mounted(path))
        << seen.join(QStringLiteral(" / ")).toStdString();
    // The FUSE bridge may take a moment to forget the mount it lost.
    EXPECT_TRUE(waitFor([&] { return Mounter::isResponsive(path, 5); }, 20000));

    const QStringList lines = messages();
    // A new connection to the hung server gets no answer either: forced off at once, not
    // asked politely first, nor checked a second time.
    const qsizetype confirmed = lines.indexOf(
        QStringLiteral("Docs at ") + path +
        QStringLiteral(" missed the 2s probe and a new connection to its server gets no answer; forcing it off"));
    ASSERT_GE(confirmed, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.value(confirmed + 1), QStringLiteral("unmounted stale ") + path);
    EXPECT_EQ(lines.value(confirmed + 2), QStringLiteral("127.0.0.1:%1 accepts connections but does not answer; "
                                                         "waiting until it does")
                                              .arg(World::start().smbPort()));
    EXPECT_TRUE(lines.contains(QStringLiteral("mounted Docs at ") + path));
}

TEST_F(EngineOnRealServers, AServerThatTakesConnectionsAndSaysNothingIsAskedNotAttempted)
{
    // Something listens on the port and never says a word: an attempt would wait out its whole
    // time-out, holding up every other share's check and the watches meanwhile.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const MountSpec quiet(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Quiet"), silent.serverPort());
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    Config::setMounts({quiet, media});
    ASSERT_TRUE(cycle(120000));
    const QStringList lines = messages();
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(silent.serverPort());
    EXPECT_TRUE(lines.filter(QStringLiteral("mounting smb://") + address).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(address + QStringLiteral(" accepts connections but does not answer; waiting until it does")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(m_engine->model()->shareStatuses().value(quiet.id()).label(), QStringLiteral("127.0.0.1 is not answering"));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(media.id()),
              ShareStatus::mounted(Paths::volumesRoot() + QStringLiteral("/Media")));
}

TEST_F(EngineOnRealServers, ACopyIntoAShareWhoseServerStallsButAnswersIsNeverCutOff)
{
    // Only the Samba process serving GVfs's session stops (a worker stuck on a slow disk): the
    // server answers new connections all along, and a program is writing into the share.
    m_settings->store->setValue(SettingsKey::checkInterval, 3600);
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    Config::setMounts({media});
    m_engine->start();
    const QString path = Paths::volumesRoot() + QStringLiteral("/Media");
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(media.id()) == ShareStatus::mounted(path); },
                        60000));
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3>\"$1\" || exit 2; echo ready; while :; do echo data >&3 || exit 1; sleep 0.2; done"),
                  QStringLiteral("sh"), path + QStringLiteral("/copy-in-progress.txt")});
    ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().toStdString();

    // The worker: the smbd process on the server's side of the session GVfs keeps.
    const auto worker = [] {
        QProcess ss;
        ss.start(QStringLiteral("ss"), {QStringLiteral("-tnpH"), QStringLiteral("state"), QStringLiteral("established"),
                                        QStringLiteral("( sport = :%1 )").arg(World::start().smbPort())});
        ss.waitForFinished();
        static const QRegularExpression smbd(QStringLiteral("\"smbd\",pid=([0-9]+)"));
        const QRegularExpressionMatch match = smbd.match(QString::fromUtf8(ss.readAllStandardOutput()));
        return match.hasMatch() ? match.captured(1).toLongLong() : 0;
    }();
    if (worker <= 0 || !World::start().smbdWorkers().contains(worker)) {
        writer.kill();
        writer.waitForFinished();
        GTEST_SKIP() << "the Samba process serving the session cannot be found here (ss)";
    }
    const qsizetype seen = messages().size();
    const QString leftMounted = QStringLiteral(
        "Media at %1 missed two checks, but its server answers a new connection and files in it are open; left "
        "mounted, its calls wait for the server").arg(path);
    bool left = false;
    {
        Frozen stuck(worker);
        left = waitFor([&] { return messages().mid(seen).contains(leftMounted); }, 60000);
    }
    const QStringList lines = messages().mid(seen);
    EXPECT_TRUE(left) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("unmount")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    // The worker goes on: the copy goes on too, into the same mount.
    const qint64 before = QFileInfo(path + QStringLiteral("/copy-in-progress.txt")).size();
    EXPECT_TRUE(waitFor([&] { return QFileInfo(path + QStringLiteral("/copy-in-progress.txt")).size() > before; }, 30000));
    EXPECT_EQ(writer.state(), QProcess::Running) << "the copy was never cut off";
    writer.kill();
    writer.waitForFinished();
    ASSERT_TRUE(cycle(60000));
    EXPECT_EQ(m_engine->model()->shareStatuses().value(media.id()), ShareStatus::mounted(path));
    QFile::remove(path + QStringLiteral("/copy-in-progress.txt"));
}

TEST_F(EngineOnRealServers, AFrozenServerIsFoundByItsUnansweredRequestForcedOffAndBackWhenItAnswers)
{
    // No heartbeat comes during the test: what happens is the unanswered-request watch's doing.
    // Samba first: by the time WebDAV freezes its kept-alive connection has closed, and the
    // request goes out on a new connection in the same millisecond that connection began.
    m_settings->store->setValue(SettingsKey::checkInterval, 3600);
    const struct
    {
        MountSpec spec;
        QString file;
        std::function<void(bool)> freeze;
    } servers[] = {
        {smb(QStringLiteral("127.0.0.1"), QStringLiteral("Docs")), QStringLiteral("readme.txt"),
         [](bool frozen) { World::start().freezeSamba(frozen); }},
        {MountSpec(NetProtocol::webdavInsecure, QStringLiteral("127.0.0.1"), QStringLiteral("files"),
                   World::start().davPort()),
         QStringLiteral("hello.txt"), [](bool frozen) { World::start().freezeApache(frozen); }},
    };
    QList<MountSpec> all;
    for (const auto& server : servers) {
        all.append(server.spec);
    }
    Config::setMounts(all);
    m_engine->start();
    for (const auto& server : servers) {
        const MountSpec& spec = server.spec;
        SCOPED_TRACE(spec.id().toStdString());
        const QString path = Paths::volumesRoot() + QLatin1Char('/') + spec.volumeLeaf();
        ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(spec.id()) == ShareStatus::mounted(path); },
                            60000));
        const qsizetype seen = messages().size();

        // The server stops (its machine still acknowledges), and a program asks the share something.
        server.freeze(true);
        std::atomic<bool> returned{false};
        std::atomic<qint64> blockedMs{0};
        std::thread caller([&] {
            QElapsedTimer blocked;
            blocked.start();
            struct stat info{};
            ::lstat(QFile::encodeName(path + QStringLiteral("/never-seen-before.txt")).constData(), &info);
            blockedMs = blocked.elapsed();
            returned = true;
        });
        const QString notAnswering = QStringLiteral("127.0.0.1 is not answering");
        const bool forcedOff =
            waitFor([&] { return m_engine->model()->shareStatuses().value(spec.id()).label() == notAnswering; }, 90000);
        const bool callReturned = waitFor([&] { return returned.load(); }, 90000);
        const QStringList lines = messages().mid(seen);
        server.freeze(false);
        caller.join();
        ASSERT_TRUE(forcedOff) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(callReturned) << "the caller is let go when the share is forced off";
        std::printf("a call through the frozen %s share blocked %lld ms\n", qPrintable(spec.proto.displayName()),
                    static_cast<long long>(blockedMs.load()));
        const QString address = QStringLiteral("127.0.0.1:") + QString::number(spec.effectivePort());
        EXPECT_TRUE(lines.contains(address + QStringLiteral(" has left a request unanswered for 2s; checking its shares now")))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("a new connection to its server gets no answer; forcing it off")).size() == 1)
            << lines.join(QLatin1Char('\n')).toStdString();

        // It answers again: the share is mounted again without waiting for a check.
        ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(spec.id()) == ShareStatus::mounted(path); },
                            60000))
            << messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(waitFor([&] { return QFile::exists(path + QLatin1Char('/') + server.file); }, 20000));
    }
}

namespace {

/// Every packet to and from one port on loopback is dropped while the object lives: a server
/// that went silent, as when a laptop leaves the Wi-Fi or a VPN drops. Only this world's own
/// port is touched.
class SilentPort
{
public:
    explicit SilentPort(quint16 port) : m_port(QString::number(port))
    {
        m_active = rule(QStringLiteral("-I"), QStringLiteral("--dport")) &&
                   rule(QStringLiteral("-I"), QStringLiteral("--sport"));
    }
    ~SilentPort() { lift(); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    bool active() const { return m_active; }
    void lift()
    {
        if (std::exchange(m_active, false)) {
            rule(QStringLiteral("-D"), QStringLiteral("--dport"));
            rule(QStringLiteral("-D"), QStringLiteral("--sport"));
        }
    }

private:
    bool rule(const QString& action, const QString& direction) const
    {
        return QProcess::execute(QStringLiteral("iptables"),
                                 {QStringLiteral("-w"), action, QStringLiteral("INPUT"), QStringLiteral("-i"),
                                  QStringLiteral("lo"), QStringLiteral("-p"), QStringLiteral("tcp"), direction,
                                  m_port, QStringLiteral("-j"), QStringLiteral("DROP")}) == 0;
    }

    QString m_port;
    bool m_active = false;
};

/// A file manager's calls into a folder, one a second, each looking up a name no cache can
/// answer; how long the longest one blocked.
class FileManagerCalls
{
public:
    explicit FileManagerCalls(const QString& folder)
        : m_thread([this, folder] {
              while (!m_stop) {
                  QElapsedTimer timer;
                  timer.start();
                  struct stat info{};
                  const QByteArray name = QFile::encodeName(folder + QStringLiteral("/.no-such-") +
                                                            QString::number(timer.msecsSinceReference()));
                  ::lstat(name.constData(), &info);
                  m_longestMs = std::max<qint64>(m_longestMs, timer.elapsed());
                  QThread::msleep(1000);
              }
          })
    {
    }
    ~FileManagerCalls()
    {
        m_stop = true;
        m_thread.join();
    }
    FileManagerCalls(const FileManagerCalls&) = delete;
    FileManagerCalls& operator=(const FileManagerCalls&) = delete;

    qint64 longestMs() const { return m_longestMs; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longestMs{0};
    std::thread m_thread;
};

} // namespace

TEST_F(EngineOnRealServers, ASilentServerIsForcedOffWithoutWaitingForTheHeartbeatAndIsBackWhenItAnswers)
{
    // The heartbeat is ten minutes away: only the watch on the share's connection can notice,
    // and only the probe of the silent server's port can bring the share back.
    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    Config::setMounts({media});
    m_settings->store->setValue(SettingsKey::checkInterval, 600);
    const QString path = Paths::volumesRoot() + QStringLiteral("/Media");
    m_engine->start();
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(media.id()) == ShareStatus::mounted(path); },
                        30000));

    SilentPort silent(World::start().smbPort());
    if (!silent.active()) {
        GTEST_SKIP() << "iptables cannot drop packets here";
    }
    qint64 longestCall = 0;
    {
        FileManagerCalls calls(path);
        ASSERT_TRUE(waitFor([&] { return !Mounter::mountedPath(media); }, 60000))
            << messages().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(waitFor(
            [&] { return m_engine->model()->shareStatuses().value(media.id()).label() == QLatin1String("127.0.0.1 unreachable"); },
            30000));
        silent.lift();
        ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(media.id()) == ShareStatus::mounted(path); },
                            30000))
            << messages().join(QLatin1Char('\n')).toStdString();
        longestCall = calls.longestMs();
    }
    const QStringList lines = messages();
    EXPECT_TRUE(lines.contains(QStringLiteral("Media at ") + path +
                               QStringLiteral(" missed the 6s probe and a new connection to its server gets no "
                                              "answer; forcing it off")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("127.0.0.1:%1 answers again; checking its shares now")
                                   .arg(World::start().smbPort())));
    EXPECT_TRUE(waitFor([&] { return Mounter::isResponsive(path, 5); }, 20000));
    // Not a speed target (the benchmark has that), only the proof that nothing waited for the
    // ten-minute heartbeat.
    EXPECT_LT(longestCall, 60000);
}

TEST_F(EngineOnRealServers, AfterAWakeAShareWhoseServerWentSilentDuringSleepIsForcedOffAndReturns)
{
    // A stand-in logind on a bus of the test's own says the machine woke. Nothing touched the
    // share while "asleep", so no connection stalled: only the check after the wake finds it.
    PrivateSessionBus systemBus;
    ASSERT_TRUE(systemBus.isRunning());
    QDBusConnection logind = systemBus.connection();
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    ScopedPlatform scope(LinuxPlatform::services(
        Platform::installed(),
        LinuxPlatform::Needs::eventsOnly(systemBus.address())));

    const MountSpec media = smb(QStringLiteral("127.0.0.1"), QStringLiteral("Media"));
    Config::setMounts({media});
    m_settings->store->setValue(SettingsKey::checkInterval, 600);
    const QString path = Paths::volumesRoot() + QStringLiteral("/Media");
    m_engine->start();
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(media.id()) == ShareStatus::mounted(path); },
                        30000));
    ASSERT_FALSE(messages().filter(QStringLiteral("no system bus")).size()) << "the wake is watched";

    SilentPort silent(World::start().smbPort());
    if (!silent.active()) {
        GTEST_SKIP() << "iptables cannot drop packets here";
    }
    QThread::msleep(2000);
    QDBusMessage woke = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
    woke << false;
    ASSERT_TRUE(logind.send(woke));
    ASSERT_TRUE(waitFor(
        [&] { return m_engine->model()->shareStatuses().value(media.id()).label() == QLatin1String("127.0.0.1 unreachable"); },
        60000))
        << messages().join(QLatin1Char('\n')).toStdString();
    silent.lift();
    ASSERT_TRUE(waitFor([&] { return m_engine->model()->shareStatuses().value(media.id()) == ShareStatus::mounted(path); },
                        30000))
        << messages().join(QLatin1Char('\n')).toStdString();
    const QStringList lines = messages();
    EXPECT_TRUE(lines.contains(QStringLiteral("woke from sleep; scheduling check")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Media at ") + path +
                               QStringLiteral(" missed the 6s probe and a new connection to its server gets no "
                                              "answer; forcing it off")))
        << lines.join(QLatin1Char('\n')).toStdString();
    m_engine.reset(); // before the bus it listens on goes
}

TEST(NetworkChange, NewInterfaceTriggersACycleAboutTwoSecondsLater)
{
    // A VPN appearing looks the same to the kernel: a new link with its own addresses. A veth
    // pair is such a link that every kernel here offers.
    const QStringList addLink{QStringLiteral("link"), QStringLiteral("add"),      QStringLiteral("dovrel-t0"),
                              QStringLiteral("type"), QStringLiteral("veth"),     QStringLiteral("peer"),
                              QStringLiteral("name"), QStringLiteral("dovrel-t1")};
    const QStringList deleteLink{QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dovrel-t0")};
    if (QProcess::execute(QStringLiteral("ip"), addLink) != 0) {
        GTEST_SKIP() << "cannot add a network interface here";
    }
    QProcess::execute(QStringLiteral("ip"), deleteLink);

    FakeSettings settings;
    ScopedPlatform scope(LinuxPlatform::services(Platform::installed(), LinuxPlatform::Needs::eventsOnly()));
    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    MountEngine engine(LiveMountBackend::make(), &log);
    QSignalSpy checks(engine.model(), &EngineModel::lastCheckChanged);
    engine.start();
    ASSERT_TRUE(checks.wait(10000)) << "the first cycle";
    QThread::msleep(300);
    QCoreApplication::processEvents();
    checks.clear();

    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("ip"), addLink);
    const bool cycled = checks.wait(10000);
    const qint64 elapsed = timer.elapsed();
    QProcess::execute(QStringLiteral("ip"), deleteLink);
    ASSERT_TRUE(cycled);
    EXPECT_GE(elapsed, 1800);
    EXPECT_LT(elapsed, 5000);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    World::start(); // before anything opens the session bus
    const int result = RUN_ALL_TESTS();
    World::stop();
    return result;
}
