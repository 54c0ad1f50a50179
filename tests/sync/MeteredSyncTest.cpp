// Automatic sync on a metered connection: the scheduling decision against fake system events
// (metered or not, flips, a run the user starts, the switch off), and the whole path against a
// stand-in NetworkManager on a private system bus. Runs use the real rsync between two local
// folders, the "server" folder standing in for a mounted share.

#include "config/Config.h"
#include "core/DovrelLog.h"
#include "platform/Platform.h"
#include "platform/SettingsStore.h"
#include "platform/fake/FakeSystemEvents.h"
#include "platform/linux/LinuxSystemEvents.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/PrivateSystemBus.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {

const QString kMeteredLine = QStringLiteral("the network connection is metered; automatic sync waits until it is not");
const QString kNoLongerLine =
    QStringLiteral("the network connection is no longer metered; automatic sync resumes at its next check");

/// What one automatic check did to the job.
struct Outcome
{
    bool ran = false;
    bool waiting = false;
    bool ranOnMetered = false;
};

class MeteredSync : public ::testing::Test
{
protected:
    MeteredSync()
    {
        QDir().mkpath(m_local);
        QDir().mkpath(m_remote);
        QFile photo(m_remote + QStringLiteral("/photo.jpg"));
        photo.open(QIODevice::WriteOnly);
        photo.write("a picture");
        photo.close();
        Config::setMounts({m_spec});
        m_job = SyncJob::create(m_spec.id(), QStringLiteral("Photos"), m_local, SyncDirection::download);
        Config::setSyncJobs({m_job});
        Platform::settings().setValue(SyncKey::autoSync, true);
    }

    /// A fresh engine (nothing run yet: every enabled job is due), following `events`.
    void makeEngine(std::shared_ptr<SystemEvents> events)
    {
        m_engine.reset();
        PlatformServices services = Platform::installed();
        services.events = std::move(events);
        m_events.emplace(services);
        m_engine.emplace(&m_log);
        m_engine->world().mountedPath = [this](const MountSpec&) { return std::optional(m_remote); };
        m_engine->world().now = [this] { return m_clock; };
        m_engine->world().meteredLogHoldMs = 0; // the log follows at once unless a test is about flapping
        m_engine->followMeteredConnection();
        m_engine->drain(); // the watch is set up on the engine's queue
    }

    void settle()
    {
        m_engine->drain();
        m_log.drain();
        QCoreApplication::processEvents();
    }

    SyncJobStatus status() const { return m_engine->model()->status(m_job.id); }

    /// One timer event, a little more than an interval after the last.
    Outcome check()
    {
        m_clock = m_clock.addSecs(qint64(Config::syncInterval()) + 1);
        m_engine->checkDueJobs();
        settle();
        const SyncJobStatus s = status();
        return {s.lastRun == m_clock && !s.lastError, s.waitingForUnmetered, s.ranOnMetered};
    }

    QStringList logLines()
    {
        m_log.drain();
        QCoreApplication::processEvents();
        QStringList lines;
        for (const QString& line : m_log.recent()) {
            lines.append(line.mid(20)); // after the time stamp
        }
        return lines;
    }

    bool waitForLogCount(const QString& line, qsizetype count)
    {
        return waitFor([&] { return logLines().count(line) >= count; }, 15000);
    }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    FakeSettings m_settings;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    const QString m_local = m_dir.filePath(QStringLiteral("local"));
    const QString m_remote = m_dir.filePath(QStringLiteral("server"));
    const MountSpec m_spec{NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Photos")};
    QDateTime m_clock = QDateTime(QDate(2026, 12, 13), QTime(9, 0));
    SyncJob m_job;
    std::optional<ScopedPlatform> m_events;
    std::optional<SyncEngine> m_engine; // last: its queue ends before what it uses
};

} // namespace

TEST_F(MeteredSync, AutomaticRunsWaitWhileMeteredUnlessTheSwitchIsOff)
{
    const struct
    {
        const char* name;
        std::optional<bool> metered; ///< none: the system offers no answer at all (no system bus)
        bool pauseOnMetered;
        Outcome expected;
    } cases[] = {
        {"not metered", false, true, {true, false, false}},
        {"metered", true, true, {false, true, false}},
        {"metered, switch off", true, false, {true, false, true}},
        {"not metered, switch off", false, false, {true, false, false}},
        {"no system bus", std::nullopt, true, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::settings().setValue(SyncKey::pauseOnMetered, c.pauseOnMetered);
        auto events = std::make_shared<FakeSystemEvents>(c.metered.has_value());
        makeEngine(events);
        events->setMetered(c.metered.value_or(false));
        settle();
        const Outcome outcome = check();
        EXPECT_EQ(outcome.ran, c.expected.ran);
        EXPECT_EQ(outcome.waiting, c.expected.waiting);
        EXPECT_EQ(outcome.ranOnMetered, c.expected.ranOnMetered);
        EXPECT_EQ(QFile::exists(m_local + QStringLiteral("/photo.jpg")), c.expected.ran);
        QFile::remove(m_local + QStringLiteral("/photo.jpg"));
    }
}

TEST_F(MeteredSync, AHeldRunStartsAtTheFirstCheckAfterTheConnectionIsNoLongerMetered)
{
    auto events = std::make_shared<FakeSystemEvents>();
    makeEngine(events);
    ASSERT_TRUE(check().ran) << "not metered: runs";

    events->setMetered(true);
    events->setMetered(true); // said again: no change
    settle();
    const Outcome held = check();
    EXPECT_FALSE(held.ran);
    EXPECT_TRUE(held.waiting);
    EXPECT_EQ(status().lastRun.secsTo(m_clock), 601) << "the earlier run's time stays";
    EXPECT_FALSE(check().ran) << "still metered, a check later";
    EXPECT_TRUE(status().waitingForUnmetered);

    events->setMetered(false);
    settle();
    EXPECT_FALSE(status().waitingForUnmetered) << "waits no longer, only for the next check";
    const Outcome after = check();
    EXPECT_TRUE(after.ran);
    EXPECT_FALSE(after.waiting);
    EXPECT_FALSE(after.ranOnMetered);

    // Once per change, never once per check.
    const QStringList lines = logLines();
    EXPECT_EQ(lines.count(kMeteredLine), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.count(kNoLongerLine), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("metered")).size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MeteredSync, AFlappingConnectionIsLoggedOnceItHoldsAndAtMostOnceAMinute)
{
    auto events = std::make_shared<FakeSystemEvents>();
    makeEngine(events);
    m_engine->world().meteredLogHoldMs = 200;
    // Flipping every few milliseconds: scheduling follows each change, the log none of them.
    for (int i = 0; i < 100; ++i) {
        events->setMetered(i % 2 == 0);
        QThread::msleep(1);
    }
    events->setMetered(true);
    settle();
    const Outcome held = check();
    EXPECT_TRUE(held.waiting) << "the raw state holds the run at once";
    // Once it has held, the log says so, once.
    ASSERT_TRUE(waitForLogCount(kMeteredLine, 1)) << logLines().join(QLatin1Char('\n')).toStdString();
    // Flapping on within the same minute (by the engine's clock): nothing more is logged until a
    // minute has passed since the last line.
    for (int i = 0; i < 20; ++i) {
        events->setMetered(i % 2 != 0);
    }
    events->setMetered(false);
    settle();
    QThread::msleep(500); // longer than the hold: the timer has come and gone
    settle();
    EXPECT_EQ(logLines().filter(QStringLiteral("metered")).size(), 1) << logLines().join(QLatin1Char('\n')).toStdString();
    m_clock = m_clock.addSecs(61);
    events->setMetered(true);
    events->setMetered(false);
    ASSERT_TRUE(waitForLogCount(kNoLongerLine, 1)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logLines().count(kMeteredLine), 1);
}

TEST_F(MeteredSync, WhatTheUserStartsRunsOnAMeteredConnectionAndSaysSo)
{
    auto events = std::make_shared<FakeSystemEvents>();
    makeEngine(events);
    events->setMetered(true);
    settle();
    ASSERT_TRUE(check().waiting);

    m_engine->runNow(m_job.id);
    settle();
    EXPECT_EQ(status().lastRun, m_clock) << "Sync Now runs";
    EXPECT_TRUE(status().ranOnMetered);
    EXPECT_FALSE(status().waitingForUnmetered) << "it ran: nothing waits";
    EXPECT_EQ(status().lastError, std::nullopt);
    EXPECT_TRUE(QFile::exists(m_local + QStringLiteral("/photo.jpg")));
    EXPECT_EQ(logLines().filter(QStringLiteral("(on a metered connection)")).size(), 1);

    // It counts as the job's run: the next automatic one is an interval later, and waits then.
    m_clock = m_clock.addSecs(60);
    m_engine->checkDueJobs();
    settle();
    EXPECT_FALSE(status().waitingForUnmetered) << "not due yet";
    EXPECT_TRUE(check().waiting);

    // Turning automatic sync off ends the wait at the next check.
    Platform::settings().setValue(SyncKey::autoSync, false);
    m_engine->checkDueJobs();
    settle();
    EXPECT_FALSE(status().waitingForUnmetered);
}

// --- The real system bus path ---------------------------------------------------------------

namespace {

// What NetworkManager's own policy file lets others do on the system bus: own its name (root
// only there; whoever runs the tests here) and read its properties.
const QString kNetworkManagerPolicy = QStringLiteral(
    "    <allow own=\"org.freedesktop.NetworkManager\"/>\n"
    "    <allow send_destination=\"org.freedesktop.NetworkManager\" "
    "send_interface=\"org.freedesktop.DBus.Properties\"/>");

/// The stand-in NetworkManager (tests/support/NetworkManagerStandIn.cpp), driven line by line.
class StandIn
{
public:
    StandIn(const QString& busAddress, uint metered)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(QStringLiteral(NM_STANDIN_BINARY), {QString::number(metered)});
        m_ready = answered("ready");
    }

    ~StandIn()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isReady() const { return m_ready; }
    bool send(const QByteArray& command)
    {
        m_process.write(command + '\n');
        return answered("ok");
    }
    /// Gone without a word, as a daemon that crashed.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    bool answered(const QByteArray& word)
    {
        QDeadlineTimer deadline(15000);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
        }
        return m_process.readLine().trimmed() == word;
    }

    QProcess m_process;
    bool m_ready = false;
};

} // namespace

TEST_F(MeteredSync, FollowsNetworkManagerOnTheSystemBus)
{
    PrivateSystemBus bus(kNetworkManagerPolicy);
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon could not be started";
    // The only test in this program that reaches the system bus: its connection is made on
    // first use, with this address.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    makeEngine(std::make_shared<LinuxSystemEvents>());

    // Nobody owns NetworkManager's name yet: not metered. Asking did not start anything.
    settle();
    ASSERT_TRUE(check().ran);

    StandIn networkManager(bus.address(), 1); // comes with a metered connection
    ASSERT_TRUE(networkManager.isReady());
    ASSERT_TRUE(waitForLogCount(kMeteredLine, 1)) << logLines().join(QLatin1Char('\n')).toStdString();
    const Outcome held = check();
    EXPECT_FALSE(held.ran);
    EXPECT_TRUE(held.waiting);

    // Another property changing, and guess-yes after yes, change nothing; guess-no ends it.
    ASSERT_TRUE(networkManager.send("connectivity 2"));
    ASSERT_TRUE(networkManager.send("metered 3"));
    ASSERT_TRUE(networkManager.send("metered 4"));
    ASSERT_TRUE(waitForLogCount(kNoLongerLine, 1)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logLines().count(kMeteredLine), 1) << "said once per change";
    const Outcome resumed = check();
    EXPECT_TRUE(resumed.ran);
    EXPECT_FALSE(resumed.ranOnMetered);

    // Metered again, then NetworkManager goes away: nothing says metered any more.
    ASSERT_TRUE(networkManager.send("metered 1"));
    ASSERT_TRUE(waitForLogCount(kMeteredLine, 2));
    EXPECT_FALSE(check().ran);
    networkManager.kill();
    ASSERT_TRUE(waitForLogCount(kNoLongerLine, 2)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(check().ran);
    m_engine.reset();
}
