// The engine's state machine against a scripted world and a manual clock.

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "platform/Platform.h"
#include "platform/fake/FakeCredentialStore.h"
#include "platform/fake/FakeMountService.h"
#include "platform/fake/FakeSystemEvents.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

// Every test host stands for one address of its own.
QHostAddress addressOf(const QString& host)
{
    return QHostAddress(host == QLatin1String("nas") ? QStringLiteral("192.0.2.1") : QStringLiteral("192.0.2.9"));
}

class ScriptedBackend;

/// What the engine's backend sees: every field may be changed between cycles.
struct ScriptedWorld
{
    QHash<QString, QString> mountedAt; // mount id → mount point
    QSet<QString> unresponsive;        // mount points that miss the health check
    QSet<QString> inUse;               // mount points where another process has a file open
    QHash<QString, int> missesLeft;    // mount points that miss this many checks, then answer
    QList<Reachability::StalledSession> stalled;
    QList<Reachability::StalledSession> unanswered; ///< sessions whose request waits for an answer
    std::optional<bool> callsWaiting;               ///< whether a call into a mount waits; none: not known
    int waitingAsked = 0;                           ///< how often that was asked
    int sessionLooks = 0;                           ///< how often the connections were looked at
    QSet<QString> hostsInALockedKeyring;
    bool namesResolve = true;
    int lookups = 0;
    QSet<QString> unreachableHosts;
    QSet<QString> hostsWithoutCredential;
    QSet<QString> hostsSpeakingSomethingElse; // something listens, but not the mount's protocol
    QSet<QString> hostsThatHang;              // accept connections, never answer
    bool keyringUnavailable = false;
    std::optional<MountResult> mountResult; // none: succeed at /v/<leaf>
    bool staleUnmountWorks = true;
    bool politeUnmountWorks = true;
    QDateTime now = QDateTime(QDate(2026, 12, 12), QTime(14, 0));

    QStringList calls; // "probe host", "mount id", "unmount-stale path", "eject path"
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    int mountDelayMs = 0;
    std::mutex mutex;

    std::shared_ptr<MountBackend> backend();
    std::shared_ptr<ScriptedBackend> scripted(); ///< one whose calls a test may replace

    bool unmount(const QString& path, bool works, const char* what)
    {
        std::lock_guard lock(mutex);
        calls.append(QString::fromLatin1(what) + path);
        if (works) {
            for (auto it = mountedAt.begin(); it != mountedAt.end();) {
                it = it.value() == path ? mountedAt.erase(it) : std::next(it);
            }
        }
        return works;
    }
};

/// The engine's view of a scripted world.
class ScriptedBackend : public MountBackend
{
public:
    explicit ScriptedBackend(ScriptedWorld* scriptedWorld) : world(scriptedWorld) {}

    // Where a test needs a call to behave otherwise: its own answer instead of the world's.
    std::function<bool(const QString& path)> responds;
    std::function<bool(const QString& host, double timeout)> probes;
    std::function<MountResult()> mounts;
    std::function<void()> lookedUp; ///< told of every look for where a share is mounted

    std::optional<QString> mountedPath(const MountSpec& spec) override
    {
        if (lookedUp) {
            lookedUp();
        }
        std::lock_guard lock(world->mutex);
        return world->mountedAt.contains(spec.id()) ? std::optional(world->mountedAt.value(spec.id())) : std::nullopt;
    }
    bool isResponsive(const QString& path, double) override
    {
        if (responds) {
            return responds(path);
        }
        std::lock_guard lock(world->mutex);
        if (world->missesLeft.value(path) > 0) {
            --world->missesLeft[path];
            return false;
        }
        return !world->unresponsive.contains(path);
    }
    bool unmountStale(const QString& path) override
    {
        return world->unmount(path, world->staleUnmountWorks, "unmount-stale ");
    }
    bool unmountForced(const QString& path) override
    {
        return world->unmount(path, world->staleUnmountWorks, "unmount-forced ");
    }
    bool unmountPolite(const QString& path) override { return world->unmount(path, world->politeUnmountWorks, "eject "); }
    bool inUse(const QString& path) override
    {
        std::lock_guard lock(world->mutex);
        return world->inUse.contains(path);
    }
    bool watchesConnections() const override { return true; }
    QList<Reachability::StalledSession> stalledSessions() override
    {
        std::lock_guard lock(world->mutex);
        ++world->sessionLooks;
        return world->stalled;
    }
    QList<Reachability::StalledSession> unansweredSessions(const QSet<quint16>&, std::chrono::milliseconds,
                                                           bool) override
    {
        std::lock_guard lock(world->mutex);
        ++world->sessionLooks;
        return world->unanswered;
    }
    std::optional<bool> callsWaiting() override
    {
        std::lock_guard lock(world->mutex);
        ++world->waitingAsked;
        return world->callsWaiting;
    }
    QList<QHostAddress> addressesOf(const QString& host) override
    {
        std::lock_guard lock(world->mutex);
        ++world->lookups;
        return world->namesResolve ? QList<QHostAddress>{addressOf(host)} : QList<QHostAddress>();
    }
    MountResult mount(const MountSpec& spec, double) override
    {
        if (mounts) {
            return mounts();
        }
        const int inFlight = ++world->running;
        world->maxRunning = std::max(world->maxRunning.load(), inFlight);
        QThread::msleep(world->mountDelayMs);
        --world->running;
        std::lock_guard lock(world->mutex);
        world->calls.append(QStringLiteral("mount ") + spec.id());
        if (world->mountResult) {
            return *world->mountResult;
        }
        const QString path = QStringLiteral("/v/") + spec.volumeLeaf();
        world->mountedAt.insert(spec.id(), path);
        world->unresponsive.remove(path);
        return MountResult::success(path);
    }
    bool tcpProbe(const QString& host, quint16, double timeout) override
    {
        if (probes) {
            return probes(host, timeout);
        }
        std::lock_guard lock(world->mutex);
        world->calls.append(QStringLiteral("probe ") + host);
        return !world->unreachableHosts.contains(host);
    }
    std::optional<bool> speaksProtocol(const QString& host, quint16, NetProtocol, double) override
    {
        std::lock_guard lock(world->mutex);
        world->calls.append(QStringLiteral("speaks ") + host);
        if (world->hostsThatHang.contains(host) || world->unreachableHosts.contains(host)) {
            return std::nullopt; // no answer on a new connection, however it fails
        }
        return !world->hostsSpeakingSomethingElse.contains(host);
    }
    KeyringAnswer credential(const QString& host, NetProtocol) override
    {
        std::lock_guard lock(world->mutex);
        if (world->keyringUnavailable) {
            return KeyringAnswer::unavailable;
        }
        if (world->hostsInALockedKeyring.contains(host)) {
            return KeyringAnswer::locked;
        }
        return world->hostsWithoutCredential.contains(host) ? KeyringAnswer::absent : KeyringAnswer::found;
    }
    QDateTime now() override
    {
        std::lock_guard lock(world->mutex);
        return world->now;
    }

    ScriptedWorld* world;
};

std::shared_ptr<MountBackend> ScriptedWorld::backend()
{
    return scripted();
}

std::shared_ptr<ScriptedBackend> ScriptedWorld::scripted()
{
    return std::make_shared<ScriptedBackend>(this);
}

const MountSpec kMedia(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
const MountSpec kDocs(NetProtocol::smb, QStringLiteral("files"), QStringLiteral("homes/me/Docs"));
const MountSpec kDav(NetProtocol::webdav, QStringLiteral("cloud"), QStringLiteral("remote.php/dav"));

class MountEngineTest : public ::testing::Test
{
protected:
    void configure(const QList<MountSpec>& mounts, const QVariantMap& more = {})
    {
        QVariantMap stored = more;
        stored.insert(SettingsKey::mounts, MountSpec::encodeList(mounts));
        m_engine.reset(); // before its settings go
        m_settings.emplace(stored);
        m_engine = std::make_unique<MountEngine>(m_world->backend(), &m_log);
    }

    // Installs platform fakes until the engine and its settings are gone: a scope local to the
    // test would end while the engine's thread still reads through it.
    void usePlatform(PlatformServices services)
    {
        m_engine.reset();
        m_settings.reset();
        m_platform.emplace(std::move(services));
    }

    void resetWorld()
    {
        m_engine.reset(); // its primitives point into the old world
        m_world = std::make_unique<ScriptedWorld>();
    }

    // A fresh world with Media mounted and checked once, its log lines read.
    void mediaMountedAndChecked()
    {
        resetWorld();
        m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
        configure({kMedia});
        cycle();
        newLogLines();
    }

    // One ordinary cycle, as a kick runs it, with its results on the main thread.
    void cycle()
    {
        m_engine->kick(0);
        settle();
    }

    void settle()
    {
        m_engine->drain(); // runs the kick, which queues its cycle
        m_engine->drain(); // runs the cycle
        m_engine->drain(); // runs the confirmation a first miss queued
        m_log.drain();
        QCoreApplication::processEvents();
    }

    QStringList newLogLines()
    {
        QStringList messages;
        const QStringList recent = m_log.recent();
        for (qsizetype i = m_seenLines; i < recent.size(); ++i) {
            messages.append(recent[i].mid(20)); // after the time stamp
        }
        m_seenLines = recent.size();
        return messages;
    }

    // Waits on the main loop until the model shows a newer check than when called.
    bool waitForCycle(int timeoutMs)
    {
        QSignalSpy checks(m_engine->model(), &EngineModel::lastCheckChanged);
        const bool seen = checks.wait(timeoutMs);
        m_log.drain();
        QCoreApplication::processEvents();
        return seen;
    }

    ShareStatus statusOf(const MountSpec& spec) const
    {
        return m_engine->model()->shareStatuses().value(spec.id());
    }
    EngineStatus headline() const { return m_engine->model()->status(); }

    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    qsizetype m_seenLines = 0;
    std::unique_ptr<ScriptedWorld> m_world = std::make_unique<ScriptedWorld>();
    std::optional<ScopedPlatform> m_platform;
    std::optional<FakeSettings> m_settings;
    std::unique_ptr<MountEngine> m_engine;
};

} // namespace

TEST_F(MountEngineTest, OverallStatusRules)
{
    enum Kind { mounted, unreachable, noCredential, failing };
    const struct
    {
        QList<Kind> outcomes;
        EngineStatus expected;
    } cases[] = {
        {{}, EngineStatus::allMounted},
        {{mounted, mounted}, EngineStatus::allMounted},
        {{unreachable, unreachable}, EngineStatus::unreachable},
        {{mounted, unreachable}, EngineStatus::partial},
        {{noCredential, unreachable}, EngineStatus::noCredential},
        {{failing, unreachable}, EngineStatus::unreachable},
        {{failing, noCredential}, EngineStatus::noCredential},
        {{failing}, EngineStatus::partial},
    };
    for (const auto& c : cases) {
        resetWorld();
        QList<MountSpec> mounts;
        for (int i = 0; i < c.outcomes.size(); ++i) {
            const QString host = QStringLiteral("host%1").arg(i);
            const MountSpec spec(NetProtocol::smb, host, QStringLiteral("Share"));
            mounts.append(spec);
            switch (c.outcomes[i]) {
            case mounted:
                m_world->mountedAt.insert(spec.id(), QStringLiteral("/v/Share-%1").arg(i));
                break;
            case unreachable:
                m_world->unreachableHosts.insert(host);
                break;
            case noCredential:
                m_world->hostsWithoutCredential.insert(host);
                break;
            case failing:
                m_world->mountResult = MountResult::failure(13, QStringLiteral("Permission denied"));
                break;
            }
        }
        configure(mounts);
        cycle();
        EXPECT_EQ(headline(), c.expected) << "case with " << c.outcomes.size() << " mounts";
        EXPECT_EQ(m_engine->model()->shareStatuses().size(), mounts.size());
        EXPECT_TRUE(m_engine->model()->lastCheck().isValid());
    }
}

TEST_F(MountEngineTest, AHeartbeatMissOnAServerThatFrozeIsForcedOffAtOnceAndABusyOneIsNot)
{
    // The server froze just as the heartbeat's own check began (no watch saw it first): the check
    // misses, a new connection gets no answer, and the share is off without a second check.
    mediaMountedAndChecked();
    m_world->unresponsive.insert(QStringLiteral("/v/Media"));
    m_world->hostsThatHang.insert(QStringLiteral("nas"));
    m_world->calls.clear();
    cycle();
    const QStringList lines = newLogLines();
    EXPECT_EQ(lines.value(0), QStringLiteral("Media at /v/Media missed the 6s probe and a new connection to its server "
                                             "gets no answer; forcing it off"))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(m_world->calls.contains(QStringLiteral("unmount-forced /v/Media")));
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("nas is not answering")) << "its port still takes connections";

    // A busy server answers a new connection: never forced off for a slow check.
    mediaMountedAndChecked();
    m_world->unresponsive.insert(QStringLiteral("/v/Media"));
    cycle();
    EXPECT_EQ(newLogLines().value(0), QStringLiteral("Media at /v/Media missed the 6s probe; confirming now"));
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("unmount-forced /v/Media")));
}

TEST_F(MountEngineTest, ASlowShareWhoseServerAnswersIsLeftMountedWhileFilesInItAreOpen)
{
    // A copy into the share, and the server stalls on it (disks spinning up, a stuck worker) while
    // it answers new connections: two missed checks, yet forcing it off would end the copy.
    mediaMountedAndChecked();
    m_world->unresponsive.insert(QStringLiteral("/v/Media"));
    m_world->inUse.insert(QStringLiteral("/v/Media"));
    m_world->calls.clear();
    cycle();
    EXPECT_EQ(newLogLines(),
              (QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now"),
                           QStringLiteral("Media at /v/Media missed two checks, but its server answers a new connection "
                                          "and files in it are open; left mounted, its calls wait for the server")}));
    EXPECT_TRUE(m_world->calls.filter(QStringLiteral("unmount")).isEmpty()) << m_world->calls.join(' ').toStdString();
    EXPECT_EQ(statusOf(kMedia).kind(), ShareStatus::Kind::staleSuspected);

    // Still slow at the next check: still left alone, and said once.
    m_world->now = m_world->now.addSecs(25);
    cycle();
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now")});
    EXPECT_TRUE(m_world->calls.filter(QStringLiteral("unmount")).isEmpty());

    // The copy ended: a share that stays stale is replaced as before.
    m_world->inUse.clear();
    m_world->now = m_world->now.addSecs(25);
    cycle();
    EXPECT_TRUE(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media")));
    // A server that stopped answering new connections too is forced off, open files or not.
    mediaMountedAndChecked();
    m_world->unresponsive.insert(QStringLiteral("/v/Media"));
    m_world->inUse.insert(QStringLiteral("/v/Media"));
    m_world->hostsThatHang.insert(QStringLiteral("nas"));
    cycle();
    EXPECT_TRUE(m_world->calls.contains(QStringLiteral("unmount-forced /v/Media")));
}

TEST_F(MountEngineTest, AFirstMissIsConfirmedAtOnceAndADeadServerPathIsForcedOff)
{
    // The confirmation follows the first miss without waiting for another check; how the stale
    // mount goes depends on whether its server can still be talked to.
    const QHostAddress nas = addressOf(QStringLiteral("nas"));
    const struct
    {
        const char* name;
        bool serverAnswers;
        QList<Reachability::StalledSession> stalled;
        bool forced;
    } cases[] = {
        {"server answers: polite first", true, {}, false},
        {"port does not answer", false, {}, true},
        {"its session is not being answered", true, {{nas, 445}}, true},
        {"another server's session on that port", true, {{QHostAddress(QStringLiteral("192.0.2.7")), 445}}, false},
        {"this server, another port", true, {{nas, 139}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mediaMountedAndChecked();

        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->stalled = c.stalled;
        if (!c.serverAnswers) {
            m_world->unreachableHosts.insert(QStringLiteral("nas"));
        }
        cycle();
        QStringList lines = newLogLines();
        ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
        if (!c.serverAnswers) {
            // A new connection gets no answer either: off at the first miss, no second check.
            EXPECT_EQ(lines[0], QStringLiteral("Media at /v/Media missed the 6s probe and a new connection to its "
                                               "server gets no answer; forcing it off"));
            lines.removeFirst();
        } else {
            EXPECT_EQ(lines[0], QStringLiteral("Media at /v/Media missed the 6s probe; confirming now"));
            EXPECT_EQ(lines[1], c.forced ? QStringLiteral("Media at /v/Media is unresponsive (confirmed twice) and its "
                                                          "server does not answer; forcing it off")
                                         : QStringLiteral("Media at /v/Media is unresponsive (confirmed twice); "
                                                          "unmounting stale mount"));
            lines.remove(0, 2);
        }
        EXPECT_EQ(lines.value(0), QStringLiteral("unmounted stale /v/Media"));
        EXPECT_EQ(m_world->calls.contains(QStringLiteral("unmount-forced /v/Media")), c.forced);
        EXPECT_EQ(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media")), !c.forced);
        // A mount forced off is mounted again by the probe of its server's port, not at once.
        EXPECT_EQ(m_world->calls.contains(QStringLiteral("mount ") + kMedia.id()), !c.forced);
        if (!c.forced) {
            EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
            EXPECT_EQ(headline(), EngineStatus::allMounted);
        } else {
            EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("nas unreachable"));
            EXPECT_EQ(headline(), EngineStatus::unreachable);
        }
    }
}

TEST_F(MountEngineTest, SuspicionRecoversOrExpires)
{
    // A single slow check never unmounts anything: the confirmation finds it answering.
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    configure({kMedia});
    cycle();
    newLogLines();
    m_world->missesLeft.insert(QStringLiteral("/v/Media"), 1);
    cycle();
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now")});
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media")));

    // The strike went with the answer: the next miss is a new first miss.
    m_world->missesLeft.insert(QStringLiteral("/v/Media"), 1);
    cycle();
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now")});

    // A confirmation that comes after the stale window (a machine asleep between the two) is
    // a fresh suspicion, and not confirmed again at once.
    auto slow = m_world->scripted();
    slow->responds = [world = m_world.get()](const QString&) {
        std::lock_guard lock(world->mutex);
        world->now = world->now.addSecs(301);
        return false;
    };
    m_engine = std::make_unique<MountEngine>(slow, &m_log);
    cycle();
    EXPECT_EQ(newLogLines(), (QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now"),
                                          QStringLiteral("Media at /v/Media missed the 6s probe; will confirm next cycle")}));
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media")));
    EXPECT_EQ(statusOf(kMedia).kind(), ShareStatus::Kind::staleSuspected);
}

TEST_F(MountEngineTest, StaleUnmountThatFailsIsRetriedWithinSeconds)
{
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->unresponsive.insert(QStringLiteral("/v/Media"));
    m_world->staleUnmountWorks = false;
    configure({kMedia});
    cycle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::error(QStringLiteral("Stale mount could not be unmounted yet")));
    EXPECT_EQ(newLogLines(),
              (QStringList{QStringLiteral("Media at /v/Media missed the 6s probe; confirming now"),
                           QStringLiteral(
                               "Media at /v/Media is unresponsive (confirmed twice); unmounting stale mount"),
                           QStringLiteral("could not unmount stale /v/Media; trying again in 2s")}));
    {
        std::lock_guard lock(m_world->mutex);
        m_world->staleUnmountWorks = true;
    }
    // No check is asked for: the retry comes by itself, long before the next heartbeat.
    EXPECT_TRUE(waitFor([&] { return statusOf(kMedia) == ShareStatus::mounted(QStringLiteral("/v/Media")); }, 8000));
    std::lock_guard lock(m_world->mutex);
    EXPECT_EQ(m_world->calls.count(QStringLiteral("unmount-stale /v/Media")), 2);
}

TEST_F(MountEngineTest, UnreachableServerIsLoggedOnceAndNotAttempted)
{
    m_world->unreachableHosts.insert(QStringLiteral("nas"));
    configure({kMedia});
    for (int i = 0; i < 3; ++i) {
        cycle();
    }
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral(
                                 "nas:445 unreachable (server offline or not on this network); waiting")});
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("nas unreachable"));
    EXPECT_EQ(headline(), EngineStatus::unreachable);
    EXPECT_EQ(m_world->calls.count(QStringLiteral("probe nas")), 3) << "re-probed every cycle, no back-off";
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("mount ") + kMedia.id()));
}

TEST_F(MountEngineTest, MissingCredentialIsReportedWithoutAttempt)
{
    m_world->hostsWithoutCredential.insert(QStringLiteral("cloud"));
    configure({kDav});
    cycle();
    cycle();
    EXPECT_EQ(
        newLogLines(),
        QStringList{QStringLiteral(
            "no WebDAV (HTTPS) keyring entry for cloud — connect once in the file manager and save the password")});
    EXPECT_EQ(statusOf(kDav).label(), QStringLiteral("No saved password for cloud"));
    EXPECT_EQ(headline(), EngineStatus::noCredential);
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("mount ") + kDav.id()));

    // Each press of Mount says why nothing happens, and what to do.
    const QString why = QStringLiteral("cannot mount remote.php/dav: no password for cloud is saved in the keyring; log in once "
                                       "(Log In\u2026 in Status, or dovrelctl login https://cloud/remote.php/dav), or "
                                       "turn on "
                                       "guest access for it in Shares");
    for (int press = 0; press < 2; ++press) {
        m_engine->mountNow(kDav.id());
        settle();
        EXPECT_EQ(newLogLines(), QStringList{why});
    }
    cycle();
    EXPECT_EQ(newLogLines(), QStringList()) << "the regular checks still say it once";

    // A guest mount needs no saved password: it is mounted as a guest.
    MountSpec guest = kDav;
    guest.guest = true;
    configure({guest});
    cycle();
    EXPECT_EQ(statusOf(kDav), ShareStatus::mounted(QStringLiteral("/v/") + kDav.volumeLeaf()));
}

TEST_F(MountEngineTest, APasswordInALockedKeyringIsNeverUsedUntilItIsUnlockedGuestsIncluded)
{
    // Mounting would have GVfs ask the keyring to unlock it: a prompt. Nothing is attempted.
    m_world->hostsInALockedKeyring.insert(QStringLiteral("cloud"));
    MountSpec guest(NetProtocol::smb, QStringLiteral("cloud"), QStringLiteral("Photos"));
    guest.guest = true;
    configure({kDav, guest});
    cycle();
    cycle();
    EXPECT_EQ(statusOf(kDav).label(), QStringLiteral("Keyring locked"));
    EXPECT_EQ(statusOf(guest).label(), QStringLiteral("Keyring locked"));
    EXPECT_EQ(newLogLines().filter(QStringLiteral("is in a locked keyring")).size(), 2) << "once each";
    EXPECT_TRUE(m_world->calls.filter(QStringLiteral("mount ")).isEmpty());

    m_world->hostsInALockedKeyring.clear();
    cycle();
    EXPECT_EQ(statusOf(kDav), ShareStatus::mounted(QStringLiteral("/v/") + kDav.volumeLeaf()));
    EXPECT_EQ(statusOf(guest), ShareStatus::mounted(QStringLiteral("/v/Photos")));
}

TEST_F(MountEngineTest, UnavailableKeyringIsNotAMissingPasswordAndIsRetried)
{
    m_world->keyringUnavailable = true;
    configure({kDav});
    cycle();
    cycle();
    EXPECT_EQ(newLogLines(),
              QStringList{QStringLiteral(
                  "keyring unavailable; cannot check for a saved password for cloud; will try again at the next check")});
    EXPECT_EQ(statusOf(kDav).label(), QStringLiteral("Keyring unavailable"));
    EXPECT_EQ(headline(), EngineStatus::partial) << "not \"no credential\": nobody knows";
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("mount ") + kDav.id()));

    m_world->keyringUnavailable = false;
    cycle();
    EXPECT_EQ(statusOf(kDav), ShareStatus::mounted(QStringLiteral("/v/") + kDav.volumeLeaf()));
    EXPECT_EQ(headline(), EngineStatus::allMounted);
}

TEST_F(MountEngineTest, RepeatedFailuresBackOffUntilLastPlusBackoffAndManualMountOverrides)
{
    m_world->mountResult = MountResult::failure(13, QStringLiteral("Permission denied"));
    configure({kMedia});
    for (int i = 0; i < 3; ++i) {
        m_world->now = m_world->now.addSecs(25);
        cycle();
    }
    const QDateTime lastFailure = m_world->now;
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("Mount failed: Permission denied"));
    EXPECT_EQ(newLogLines().filter(QStringLiteral("failed (13): Permission denied")).size(), 3);

    m_world->now = m_world->now.addSecs(25);
    cycle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::backoff(lastFailure.addSecs(600)));
    EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), 3)
        << "no attempt while backing off";

    m_world->mountResult.reset();
    m_engine->mountNow(kMedia.id());
    settle();
    EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), 4);
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));

    // The back-off ends at last + 600 s.
    resetWorld();
    m_world->mountResult = MountResult::failure(13, QStringLiteral("Permission denied"));
    configure({kMedia});
    for (int i = 0; i < 3; ++i) {
        cycle();
    }
    m_world->now = m_world->now.addSecs(599);
    cycle();
    EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), 3);
    m_world->now = m_world->now.addSecs(2);
    cycle();
    EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), 4) << "the back-off is over";
}

TEST_F(MountEngineTest, AChangedPasswordBacksOffAndEveryStatusOnTheWaySaysALoginWouldHelp)
{
    // The keyring holds a password the server no longer takes.
    m_world->mountResult = MountResult::loginRefused(13, QStringLiteral("the server refused the user name or password"));
    configure({kMedia});
    cycle();
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("Mount failed: the server refused the user name or password"));
    EXPECT_TRUE(statusOf(kMedia).wantsLogin());
    for (int i = 0; i < 3; ++i) {
        m_world->now = m_world->now.addSecs(25);
        cycle();
    }
    EXPECT_EQ(statusOf(kMedia).kind(), ShareStatus::Kind::backoff);
    EXPECT_TRUE(statusOf(kMedia).wantsLogin()) << "backing off, and a login is what ends it";

    // Any other refusal says nothing of a login.
    resetWorld();
    m_world->mountResult = MountResult::failure(13, QStringLiteral("Permission denied"));
    configure({kMedia});
    for (int i = 0; i < 4; ++i) {
        m_world->now = m_world->now.addSecs(25);
        cycle();
    }
    EXPECT_EQ(statusOf(kMedia).kind(), ShareStatus::Kind::backoff);
    EXPECT_FALSE(statusOf(kMedia).wantsLogin());
}

TEST_F(MountEngineTest, OnlyWhatTheServerRefusedCountsTowardTheBackOff)
{
    // A way to the server that failed cannot cause a prompt: it is tried again at every check
    // however often it fails; a refusal backs off after three.
    const struct
    {
        const char* name;
        MountResult result;
        bool serverGoesAway; // the port stops answering right after the attempt
        bool serverHangs;    // it accepts connections and answers nothing
        bool backsOff;
        int attempts; // in five checks
    } cases[] = {
        {"time-out", MountResult::timedOut(), false, false, false, 5},
        {"network error", MountResult::failure(37, QStringLiteral("Host unreachable"), true), false, false, false, 5},
        {"refusal while the server went away", MountResult::failure(0, QStringLiteral("Connection timed out")), true,
         false, false, 5},
        {"login refused", MountResult::failure(14, QStringLiteral("Password dialog cancelled")), false, false, true, 3},
        {"no such share", MountResult::failure(1, QStringLiteral("No such file or directory")), false, false, true, 3},
        // Never attempted while it says nothing (asked before each attempt instead, which takes
        // less time than an attempt would); last, so that it can answer again below.
        {"refusal from a server that hangs", MountResult::failure(0, QStringLiteral("Connection timed out")), false,
         true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetWorld();
        m_world->mountResult = c.result;
        if (c.serverHangs) {
            m_world->hostsThatHang.insert(QStringLiteral("nas"));
        }
        configure({kMedia});
        if (c.serverGoesAway) {
            // Answers the probe before the attempt, not the one after it.
            auto p = m_world->scripted();
            p->probes = [world = m_world.get(), calls = std::make_shared<int>(0)](const QString&, double) {
                std::lock_guard lock(world->mutex);
                return (*calls)++ % 2 == 0;
            };
            m_engine = std::make_unique<MountEngine>(p, &m_log);
        }
        for (int i = 0; i < 5; ++i) {
            m_world->now = m_world->now.addSecs(25);
            cycle();
        }
        EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), c.attempts);
        EXPECT_EQ(statusOf(kMedia).kind() == ShareStatus::Kind::backoff, c.backsOff);
    }
    // The server that hung answers again: the next check mounts, and its silence was logged once.
    m_world->hostsThatHang.clear();
    m_world->mountResult.reset();
    cycle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
    EXPECT_EQ(newLogLines().filter(QStringLiteral("nas:445 accepts connections but does not answer")).size(), 1);
}

TEST_F(MountEngineTest, UserEjectBacksOff)
{
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    configure({kMedia});
    cycle();
    newLogLines();
    m_engine->unmountNow(kMedia.id());
    settle();
    EXPECT_EQ(newLogLines(), (QStringList{QStringLiteral("user requested eject of Media"),
                                          QStringLiteral("ejected /v/Media")}));
    cycle();
    // Said as what it is: the user's eject, and when it mounts again by itself.
    EXPECT_EQ(statusOf(kMedia), ShareStatus::ejected(m_world->now.addSecs(600)));
    EXPECT_TRUE(statusOf(kMedia).label().startsWith(QStringLiteral("Ejected \u2014 mounts again at ")));
    EXPECT_TRUE(statusOf(kMedia).label().endsWith(QStringLiteral(", or press Mount")));
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("mount ") + kMedia.id()));

    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->politeUnmountWorks = false;
    m_engine->unmountNow(kMedia.id());
    settle();
    EXPECT_EQ(newLogLines().last(),
              QStringLiteral("could not eject /v/Media — volume is busy (files in use)"));
    EXPECT_FALSE(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media"))) << "never forced";
}

TEST_F(MountEngineTest, HeadlineAgreesWithTheRowsRightAfterAnEjectAndAManualMount)
{
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->mountedAt.insert(kDocs.id(), QStringLiteral("/v/Docs"));
    configure({kMedia, kDocs});
    cycle();
    ASSERT_EQ(headline(), EngineStatus::allMounted);
    m_engine->unmountNow(kMedia.id());
    settle();
    EXPECT_EQ(statusOf(kMedia).kind(), ShareStatus::Kind::ejected) << "the ejected share stays off";
    EXPECT_EQ(headline(), EngineStatus::allMounted) << "a share the user ejected is no warning";
    m_engine->mountNow(kMedia.id());
    settle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
    EXPECT_EQ(headline(), EngineStatus::allMounted);
}

TEST_F(MountEngineTest, PausedChecksNothingButManualMountWorks)
{
    configure({kMedia, kDocs}, {{SettingsKey::autoMount, false}});
    cycle();
    EXPECT_EQ(headline(), EngineStatus::paused);
    EXPECT_TRUE(m_world->calls.isEmpty());
    EXPECT_EQ(statusOf(kMedia), ShareStatus::unmounted());

    m_engine->mountNow();
    settle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
    EXPECT_EQ(statusOf(kDocs), ShareStatus::mounted(QStringLiteral("/v/Docs")));
    EXPECT_EQ(headline(), EngineStatus::paused) << "the headline stays paused";
}

TEST_F(MountEngineTest, AutoMountTurnedOnInThisProcessChecksAtOnce)
{
    configure({kMedia}, {{SettingsKey::autoMount, false}, {SettingsKey::checkInterval, 3600.0}});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000)) << "the first cycle runs a second after start";
    EXPECT_EQ(headline(), EngineStatus::paused);

    // Saved by the settings window or the control interface: no heartbeat is waited for.
    ASSERT_TRUE(Config::setAutoMount(true));
    ASSERT_TRUE(waitForCycle(5000));
    settle();
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
}

TEST_F(MountEngineTest, AddAndRemoveMounts)
{
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    configure({kMedia});
    cycle();
    newLogLines();

    m_engine->addMount(
        MountSpec(NetProtocol::smb, QStringLiteral("NAS"), QStringLiteral("media"), quint16(139)));
    settle();
    EXPECT_EQ(Config::mounts(), QList<MountSpec>{kMedia}) << "same identity: nothing changes";
    EXPECT_TRUE(newLogLines().filter(QStringLiteral("added")).isEmpty());

    m_engine->addMount(kDocs);
    settle();
    EXPECT_EQ(Config::mounts(), (QList<MountSpec>{kMedia, kDocs}));
    EXPECT_TRUE(newLogLines().contains(QStringLiteral("added SMB mount smb://files/homes/me/Docs")));

    m_engine->removeMount(kMedia.id());
    settle();
    EXPECT_EQ(Config::mounts(), QList<MountSpec>{kDocs});
    EXPECT_FALSE(m_engine->model()->shareStatuses().contains(kMedia.id()));
    EXPECT_TRUE(m_world->mountedAt.contains(kMedia.id())) << "the share stays mounted";
}

TEST_F(MountEngineTest, BurstOfKicksRunsCyclesOneAfterAnother)
{
    configure({kMedia, kDocs});
    m_world->mountResult = MountResult::failure(5, QStringLiteral("I/O error"));
    m_world->mountDelayMs = 30;
    for (int i = 0; i < 5; ++i) {
        m_engine->kick(0);
        m_engine->mountNow();
    }
    settle();
    settle();
    EXPECT_EQ(m_world->maxRunning.load(), 1);
    EXPECT_GE(m_world->calls.filter(QStringLiteral("mount ")).size(), 4);
}

TEST_F(MountEngineTest, NetworkChangeAndWakeScheduleACycleSecondsLater)
{
    auto events = std::make_shared<FakeSystemEvents>();
    PlatformServices services = Platform::installed();
    services.events = events;
    usePlatform(services);
    configure({kMedia});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000)) << "the first cycle runs a second after start";
    EXPECT_TRUE(newLogLines().contains(QStringLiteral("Dovrel started (1 mount(s) configured)")));

    const struct
    {
        std::function<void()> event;
        qint64 expectedMs;
    } cases[] = {{[&] { events->networkChanged(); }, 2000}, {[&] { events->woke(); }, 3000}};
    for (const auto& c : cases) {
        m_engine->drain();
        QElapsedTimer timer;
        timer.start();
        c.event();
        ASSERT_TRUE(waitForCycle(10000));
        EXPECT_GE(timer.elapsed(), c.expectedMs - 200);
        EXPECT_LT(timer.elapsed(), c.expectedMs + 2500);
    }
    EXPECT_TRUE(newLogLines().contains(QStringLiteral("woke from sleep; scheduling check")));
}

TEST_F(MountEngineTest, AStalledSessionIsCheckedAtOnceAndAServerThatLeftIsBackAsSoonAsItAnswers)
{
    // The heartbeat is 25 s away throughout: everything here is the watches' doing.
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->mountedAt.insert(kDocs.id(), QStringLiteral("/v/Docs"));
    configure({kMedia, kDocs});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    newLogLines();

    // Packets to nas stop: its share's session stalls and its port stops answering.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->stalled = {{addressOf(QStringLiteral("nas")), 445}};
        m_world->unreachableHosts.insert(QStringLiteral("nas"));
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia).label() == QLatin1String("nas unreachable"); }, 8000));
    QStringList lines = newLogLines();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Media at /v/Media missed the 6s probe and a new connection to its server gets no answer; forcing it off")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(statusOf(kDocs), ShareStatus::mounted(QStringLiteral("/v/Docs"))) << "the other server's share stays";
    EXPECT_EQ(headline(), EngineStatus::partial);

    // The packets flow again: the share comes back without waiting for a check.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->stalled.clear();
        m_world->unreachableHosts.clear();
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia) == ShareStatus::mounted(QStringLiteral("/v/Media")); }, 5000));
    EXPECT_TRUE(newLogLines().contains(QStringLiteral("nas:445 answers again; checking its shares now")));
    EXPECT_EQ(headline(), EngineStatus::allMounted);

    // The packets stop again soon after: the new session's stall is news, not one already checked.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->stalled = {{addressOf(QStringLiteral("nas")), 445}};
        m_world->unreachableHosts.insert(QStringLiteral("nas"));
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia).label() == QLatin1String("nas unreachable"); }, 8000))
        << newLogLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MountEngineTest, AServerThatLeavesARequestUnansweredIsForcedOffOnlyWhenANewConnectionGetsNoAnswerEither)
{
    // The heartbeat is 25 s away throughout: everything here is the watch's doing.
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->mountedAt.insert(kDocs.id(), QStringLiteral("/v/Docs"));
    configure({kMedia, kDocs});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    newLogLines();
    const QString suspicion = QStringLiteral("nas:445 has left a request unanswered for 2s; checking its shares now");

    // A long copy, a slow listing: a request waits, but the share answers its check.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->unanswered = {{addressOf(QStringLiteral("nas")), 445}};
    }
    ASSERT_TRUE(waitFor([&] { return m_log.recent().filter(suspicion).size() == 1; }, 5000));
    m_engine->drain();
    {
        std::lock_guard lock(m_world->mutex);
        m_world->unanswered.clear();
        EXPECT_TRUE(m_world->calls.filter(QStringLiteral("unmount")).isEmpty()) << "a busy server is left alone";
    }
    EXPECT_EQ(statusOf(kMedia), ShareStatus::mounted(QStringLiteral("/v/Media")));
    newLogLines();

    // The server freezes: the share misses its check, and a new connection gets no answer.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->hostsThatHang.insert(QStringLiteral("nas"));
        m_world->unanswered = {{addressOf(QStringLiteral("nas")), 445}};
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia).label() == QLatin1String("nas is not answering"); }, 15000))
        << newLogLines().join(QLatin1Char('\n')).toStdString();
    QStringList lines = newLogLines();
    EXPECT_TRUE(lines.contains(suspicion)) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Media at /v/Media missed the 6s probe and a new connection to its server gets no answer; forcing it off")))
        << lines.join(QLatin1Char('\n')).toStdString();
    {
        std::lock_guard lock(m_world->mutex);
        EXPECT_TRUE(m_world->calls.contains(QStringLiteral("unmount-forced /v/Media"))) << "at once, not politely";
        EXPECT_FALSE(m_world->calls.contains(QStringLiteral("unmount-stale /v/Media")));
    }
    EXPECT_EQ(statusOf(kDocs), ShareStatus::mounted(QStringLiteral("/v/Docs"))) << "another server's share stays";

    // It answers again: its protocol does, which its port did all along; the share is back at once.
    {
        std::lock_guard lock(m_world->mutex);
        m_world->hostsThatHang.clear();
        m_world->unanswered.clear();
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia) == ShareStatus::mounted(QStringLiteral("/v/Media")); }, 5000))
        << newLogLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(newLogLines().contains(QStringLiteral("nas:445 answers again; checking its shares now")));
}

TEST_F(MountEngineTest, WhileNoCallIntoAMountWaitsTheConnectionsAreNotLookedAt)
{
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    {
        std::lock_guard lock(m_world->mutex);
        m_world->callsWaiting = false;
        // What the connections would say if asked: they are not, since no call waits.
        m_world->unanswered = {{addressOf(QStringLiteral("nas")), 445}};
    }
    configure({kMedia});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    const auto asked = [&] {
        std::lock_guard lock(m_world->mutex);
        return m_world->waitingAsked;
    };
    const int before = asked();
    ASSERT_TRUE(waitFor([&] { return asked() >= before + 3; }, 30000)) << "asked every second or two";
    {
        std::lock_guard lock(m_world->mutex);
        EXPECT_EQ(m_world->sessionLooks, 0);
        // A call waits now: the looks begin, and the request left unanswered is seen.
        m_world->callsWaiting = true;
    }
    const QString suspicion = QStringLiteral("nas:445 has left a request unanswered for 2s; checking its shares now");
    ASSERT_TRUE(waitFor([&] { return m_log.recent().filter(suspicion).size() == 1; }, 10000));
}

TEST_F(MountEngineTest, AConfirmationEndsWhenTheServerAnswersWhileTheSharesSessionIsStillStuck)
{
    // The packets flow again during the confirmation, but the share's session waits for the
    // kernel's next retransmission, seconds away: the share is replaced, not waited for.
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    configure({kMedia});
    auto misses = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto p = m_world->scripted();
    p->responds = [world = m_world.get(), misses, release](const QString& path) {
        {
            std::lock_guard lock(world->mutex);
            if (!world->unresponsive.contains(path)) {
                return true;
            }
        }
        if ((*misses)++ > 0) { // the confirmation's listing hangs on the stuck session
            for (int i = 0; i < 1000 && !*release; ++i) {
                QThread::msleep(10);
            }
        }
        return false;
    };
    m_engine = std::make_unique<MountEngine>(p, &m_log);
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    newLogLines();

    {
        std::lock_guard lock(m_world->mutex);
        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->stalled = {{addressOf(QStringLiteral("nas")), 445}}; // and its port answers
    }
    m_engine->kick(0);
    const bool replaced = waitFor(
        [&] {
            std::lock_guard lock(m_world->mutex);
            return m_world->calls.contains(QStringLiteral("unmount-forced /v/Media")) &&
                   m_world->mountedAt.contains(kMedia.id());
        },
        5000);
    *release = true;
    m_engine->drain();
    m_log.drain();
    QCoreApplication::processEvents();
    const QStringList lines = newLogLines();
    ASSERT_TRUE(replaced) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Media at /v/Media is unresponsive (confirmed twice) and its connection "
                                              "stays stuck while its server answers again; replacing it")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MountEngineTest, AStalledSessionIsKnownByTheAddressItsServerHadWhenTheShareWasMounted)
{
    // The name server often goes with the path, and asking it each second would hold up the
    // checks: the stall is matched without asking again.
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    configure({kMedia});
    m_engine->start();
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia) == ShareStatus::mounted(QStringLiteral("/v/Media")); }, 5000));
    {
        std::lock_guard lock(m_world->mutex);
        m_world->namesResolve = false;
        m_world->unresponsive.insert(QStringLiteral("/v/Media"));
        m_world->stalled = {{addressOf(QStringLiteral("nas")), 445}};
        m_world->unreachableHosts.insert(QStringLiteral("nas"));
    }
    ASSERT_TRUE(waitFor([&] { return statusOf(kMedia).label() == QLatin1String("nas unreachable"); }, 8000))
        << newLogLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(newLogLines().contains(QStringLiteral(
        "Media at /v/Media missed the 6s probe and a new connection to its server gets no answer; forcing it off")));
    std::lock_guard lock(m_world->mutex);
    EXPECT_EQ(m_world->lookups, 1) << "once, when the share was mounted";
}

TEST_F(MountEngineTest, TheSharesOfASilentServerAreAskedTogetherAndItsPortOnce)
{
    // Every question to a server that went silent waits out its whole time-out: asked one after
    // another, each further share of that server would keep a file manager waiting longer.
    const MountSpec photos(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Photos"));
    m_world->mountedAt.insert(kMedia.id(), QStringLiteral("/v/Media"));
    m_world->mountedAt.insert(photos.id(), QStringLiteral("/v/Photos"));
    configure({kMedia, photos});
    auto p = m_world->scripted();
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto asking = std::make_shared<std::atomic<int>>(0);
    auto together = std::make_shared<std::atomic<int>>(0);
    p->responds = [world = m_world.get(), asked, asking, together](const QString& path) {
        {
            std::lock_guard lock(world->mutex);
            if (!world->unresponsive.contains(path)) {
                return true;
            }
        }
        // Hangs until the other share is asked too (or for long enough to tell it never is).
        const int pair = (++*asked + 1) / 2 * 2;
        const int inFlight = ++*asking;
        *together = std::max(together->load(), inFlight);
        QElapsedTimer waited;
        waited.start();
        while (*asked < pair && waited.elapsed() < 3000) {
            QThread::msleep(5);
        }
        --*asking;
        return false;
    };
    m_engine = std::make_unique<MountEngine>(p, &m_log);
    cycle();
    newLogLines();

    m_world->unresponsive = {QStringLiteral("/v/Media"), QStringLiteral("/v/Photos")};
    m_world->unreachableHosts.insert(QStringLiteral("nas"));
    m_world->calls.clear();
    cycle();
    const QStringList lines = newLogLines();
    EXPECT_EQ(together->load(), 2) << "the two shares were asked one after the other";
    for (const QString& share : {QStringLiteral("Media"), QStringLiteral("Photos")}) {
        EXPECT_TRUE(lines.contains(QStringLiteral("%1 at /v/%1 missed the 6s probe and a new connection to its server "
                                                  "gets no answer; forcing it off")
                                       .arg(share)))
            << lines.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(statusOf(photos).label(), QStringLiteral("nas unreachable"));
    EXPECT_EQ(m_world->calls.count(QStringLiteral("probe nas")), 1) << m_world->calls.join(QLatin1Char(' ')).toStdString();
}

TEST_F(MountEngineTest, AServerThatAcceptsConnectionsButTimesOutIsNotAttemptedEverySecond)
{
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->mountResult = MountResult::timedOut();
    configure({kMedia});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    QThread::msleep(2500);
    QCoreApplication::processEvents();
    m_engine->drain();
    std::lock_guard lock(m_world->mutex);
    EXPECT_EQ(m_world->calls.count(QStringLiteral("mount ") + kMedia.id()), 1);
    EXPECT_GE(m_world->calls.count(QStringLiteral("probe nas")), 2) << "its port was asked again";
}

TEST_F(MountEngineTest, AServerThatTakesConnectionsButSaysNothingIsNeverCalledOffline)
{
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->hostsThatHang.insert(QStringLiteral("nas"));
    m_world->mountResult = MountResult::failure(0, QStringLiteral("Connection timed out"));
    configure({kMedia});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    // Its return is asked of its protocol, every second, and it says nothing.
    const auto asked = [&] {
        std::lock_guard lock(m_world->mutex);
        return m_world->calls.count(QStringLiteral("speaks nas"));
    };
    const qsizetype before = asked();
    ASSERT_TRUE(waitFor([&] { return asked() >= before + 2; }, 10000));
    cycle();
    const QStringList lines = newLogLines();
    EXPECT_TRUE(lines.filter(QStringLiteral("unreachable")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("nas is not answering"));
}

TEST_F(MountEngineTest, AServerThatWentAwayIsAskedBesideTheChecksNotWithinThem)
{
    // Each probe of a server that does not answer waits its whole time-out: asked within the
    // checks, every such server would delay the watch over all the other shares each cycle.
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>();
    usePlatform(services);
    m_world->unreachableHosts.insert(QStringLiteral("nas"));
    configure({kMedia});
    struct Probe
    {
        bool withinChecks;
        double timeout;
    };
    auto probes = std::make_shared<QList<Probe>>();
    auto checks = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto p = m_world->scripted();
    p->lookedUp = [checks] { *checks = QThread::currentThread(); };
    p->probes = [world = m_world.get(), probes, checks](const QString& host, double timeout) {
        std::lock_guard lock(world->mutex);
        probes->append({QThread::currentThread() == checks->load(), timeout});
        return !world->unreachableHosts.contains(host);
    };
    m_engine = std::make_unique<MountEngine>(p, &m_log);
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    for (int i = 0; i < 3; ++i) {
        cycle();
    }
    QThread::msleep(1500); // the return probe after the checks asked for the whole time-out
    const auto count = [&](bool withinChecks, double timeout) {
        std::lock_guard lock(m_world->mutex);
        return std::count_if(probes->cbegin(), probes->cend(), [&](const Probe& probe) {
            return probe.withinChecks == withinChecks && (timeout == 0 || probe.timeout == timeout);
        });
    };
    EXPECT_EQ(count(true, 0), 1) << "only the first check asked";
    EXPECT_GE(count(false, 3.0), 1) << "a return probe waited the whole probe time-out";
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("nas unreachable"));

    // The user's Mount asks at once.
    m_engine->mountNow(kMedia.id());
    settle();
    EXPECT_EQ(count(true, 0), 2);
}

TEST_F(MountEngineTest, WithoutSystemBusTheEngineRunsAndSaysSoOnce)
{
    PlatformServices services = Platform::installed();
    services.events = std::make_shared<FakeSystemEvents>(false);
    usePlatform(services);
    configure({});
    m_engine->start();
    ASSERT_TRUE(waitForCycle(5000));
    EXPECT_EQ(newLogLines().filter(QStringLiteral("no system bus")).size(), 1);
    EXPECT_EQ(headline(), EngineStatus::allMounted);
}

TEST_F(MountEngineTest, MainThreadKeepsAnsweringWhileAMountHangs)
{
    std::mutex hang;
    std::unique_lock held(hang); // released at the end of the test
    auto primitives = m_world->scripted();
    primitives->mounts = [&hang] {
        std::lock_guard waitForRelease(hang);
        return MountResult::timedOut();
    };
    m_settings.emplace(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({kMedia})}});
    m_engine = std::make_unique<MountEngine>(primitives, &m_log);
    m_engine->kick(0);
    m_engine->mountNow();
    m_engine->kick(0);

    // A 10 ms timer on the main thread: how late does it ever fire?
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        worst = std::max(worst, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    while (clock.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_engine->model()->status(); // the model stays readable
    }
    ticker.stop();
    EXPECT_LT(worst, 250) << "the main thread was held for " << worst << " ms";
    held.unlock();
    m_engine.reset(); // finishes the queued cycles while the lock they use still exists
}

TEST_F(MountEngineTest, ACycleReadsTheMountTableOnceAndWaitsWhileItCannotBeRead)
{
    // The real primitives over a mounting service that counts its table readings: twenty
    // healthy mounts are checked against one reading, not twenty.
    auto service = std::make_shared<FakeMountService>();
    PlatformServices services = Platform::installed();
    services.mounts = service;
    services.credentials = std::make_shared<FakeCredentialStore>();
    usePlatform(services);
    QList<MountSpec> mounts;
    QList<MountInfo> table;
    for (int i = 0; i < 20; ++i) {
        const QString share = QStringLiteral("Share%1").arg(i);
        QDir().mkpath(m_dir.filePath(share));
        mounts.append(MountSpec(NetProtocol::smb, QStringLiteral("nas"), share));
        table.append({QStringLiteral("//nas/") + share, m_dir.filePath(share), QStringLiteral("smbfs")});
    }
    service->setTable(table);
    m_settings.emplace(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList(mounts)}});
    m_engine = std::make_unique<MountEngine>(LiveBackendWithoutShortcuts::make(), &m_log);

    const int before = service->tableReads();
    cycle();
    EXPECT_EQ(service->tableReads() - before, 1);
    for (const MountSpec& spec : mounts) {
        EXPECT_TRUE(statusOf(spec).isGood()) << spec.id().toStdString();
    }
    EXPECT_EQ(headline(), EngineStatus::allMounted);
    newLogLines();

    // A table that cannot be read is not an empty one: nothing is mounted again, no failure is
    // counted, and the shown state stays until the table answers again.
    service->setTable(std::nullopt);
    cycle();
    cycle();
    EXPECT_TRUE(service->mountedUrls().isEmpty());
    EXPECT_EQ(newLogLines(), QStringList{QStringLiteral(
                                 "the mount list cannot be read (GVfs does not answer); checks wait until it can")});
    EXPECT_TRUE(statusOf(mounts.first()).isGood());
    service->setTable(table);
    cycle();
    EXPECT_TRUE(service->mountedUrls().isEmpty());
    EXPECT_EQ(headline(), EngineStatus::allMounted);
}

TEST_F(MountEngineTest, AFailedMountWhereNoSuchServerListensSaysSo)
{
    // GVfs calls a port where something else listens a cancelled password dialog.
    m_world->mountResult = MountResult::failure(14, QStringLiteral("Password dialog cancelled"));
    m_world->hostsSpeakingSomethingElse.insert(kMedia.effectiveHost());
    configure({kMedia});
    cycle();
    EXPECT_EQ(statusOf(kMedia).label(),
              QStringLiteral("Mount failed: no SMB server answered at %1:445").arg(kMedia.effectiveHost()));
    m_world->hostsSpeakingSomethingElse.clear();
    m_world->now = m_world->now.addSecs(25);
    cycle();
    EXPECT_EQ(statusOf(kMedia).label(), QStringLiteral("Mount failed: Password dialog cancelled"));
}
