// The real programs on a private session bus in a private home: a running instance receives
// "--mount" and "--check" from a second launch, migrates legacy settings at start, and
// dovrelctl reads the result.

#include "app/RemoteRequests.h"
#include "config/SyncJob.h"
#include "platform/linux/IniSettingsStore.h"
#include "support/PrivateHome.h"
#include "support/PrivateSessionBus.h"

#include "support/QtPrinters.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QThread>

namespace {

constexpr int kStartTimeoutMs = 15000;

struct ProcessRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ProcessRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.closeWriteChannel();
    ProcessRun result;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("<timed out>");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool waitForLogCount(const QString& path, const QString& text, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (readText(path).count(text) >= count) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

class EntryPoint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning()) << "dbus-daemon could not be started";
        m_env = m_home.environment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override
    {
        if (m_instance.state() != QProcess::NotRunning) {
            m_instance.terminate();
            if (!m_instance.waitForFinished(5000)) {
                m_instance.kill();
                m_instance.waitForFinished();
            }
        }
    }

    void startInstance(const QStringList& arguments = {})
    {
        m_instance.setProcessEnvironment(m_env);
        m_instance.setProcessChannelMode(QProcess::ForwardedChannels);
        m_instance.start(QStringLiteral(DOVREL_BINARY), arguments);
        ASSERT_TRUE(m_instance.waitForStarted());
        ASSERT_TRUE(m_bus.waitForName(RemoteRequests::serviceName, kStartTimeoutMs))
            << "the running instance never claimed its bus name";
    }

    PrivateHome m_home;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_env;
    QProcess m_instance;
};

} // namespace

TEST_F(EntryPoint, SecondLaunchRequestsReachTheRunningInstance)
{
    startInstance();
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("Dovrel started (0 mount(s) configured)"), 1,
                                10000));

    const ProcessRun check =
        run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--unknown"), QStringLiteral("--check")}, m_env);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.err, QString());
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("received request to check now"), 1, 10000))
        << readText(m_home.logFile()).toStdString();

    // Only the first switch counts: this asks to mount all, not to check.
    const ProcessRun both =
        run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--mount"), QStringLiteral("--check")}, m_env);
    EXPECT_EQ(both.exitCode, 0);
    ASSERT_TRUE(
        waitForLogCount(m_home.logFile(), QStringLiteral("received request to mount all shares"), 1, 10000));
    QThread::msleep(300);
    EXPECT_EQ(readText(m_home.logFile()).count(QStringLiteral("received request to check now")), 1);

    // A plain second launch leaves the session to the first instance, and brings up its window.
    const ProcessRun second = run(QStringLiteral(DOVREL_BINARY), {}, m_env);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running in this session; its settings window is shown")))
        << second.err.toStdString();
    EXPECT_EQ(m_instance.state(), QProcess::Running);
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("settings window shown on request"), 1, 10000));

    // So does dovrelctl show, on a category.
    EXPECT_EQ(run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("show"), QStringLiteral("Offline Sync")}, m_env).exitCode, 0);
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("settings window shown on request"), 2, 10000));
    const ProcessRun unknown = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("show"), QStringLiteral("Nope")}, m_env);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("no settings category is named \"Nope\""))) << unknown.err.toStdString();
}

TEST_F(EntryPoint, WithoutATrayTheWindowStandsInUnlessStartedAtLogin)
{
    // The offscreen platform has no tray, as GNOME without its AppIndicator extension.
    startInstance({QStringLiteral("--at-login")});
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("no tray on this desktop yet"), 1, 15000))
        << readText(m_home.logFile()).toStdString();
    const ProcessRun again = run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--at-login")}, m_env);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.err.endsWith(QStringLiteral("already running in this session\n"))) << "no window: " << again.err.toStdString();
    EXPECT_FALSE(readText(m_home.logFile()).contains(QStringLiteral("settings window is shown instead")));
    m_instance.terminate();
    ASSERT_TRUE(m_instance.waitForFinished(10000));

    startInstance();
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("the settings window is shown instead"), 1, 15000))
        << readText(m_home.logFile()).toStdString();
}

TEST_F(EntryPoint, WithoutASessionBusASecondInstanceStillLeavesTheFirstAlone)
{
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + m_home.path() + QStringLiteral("/no-such-bus"));
    m_instance.setProcessEnvironment(m_env);
    m_instance.setProcessChannelMode(QProcess::ForwardedChannels);
    m_instance.start(QStringLiteral(DOVREL_BINARY), {});
    ASSERT_TRUE(m_instance.waitForStarted());
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("Dovrel started (0 mount(s) configured)"), 1,
                                kStartTimeoutMs));

    const ProcessRun second = run(QStringLiteral(DOVREL_BINARY), {}, m_env);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running"))) << second.err.toStdString();
    EXPECT_EQ(readText(m_home.logFile()).count(QStringLiteral("Dovrel started")), 1)
        << "the second one started nothing";
    EXPECT_EQ(m_instance.state(), QProcess::Running);

    // The lock goes with the process, however it ends.
    m_instance.kill();
    m_instance.waitForFinished();
    QProcess third;
    third.setProcessEnvironment(m_env);
    third.start(QStringLiteral(DOVREL_BINARY), {});
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("Dovrel started"), 2, kStartTimeoutMs));
    third.kill();
    third.waitForFinished();
}

TEST_F(EntryPoint, RequestWithoutInstanceOrBusExitsZeroWithANote)
{
    const ProcessRun nobody = run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--check")}, m_env);
    EXPECT_EQ(nobody.exitCode, 0);
    EXPECT_TRUE(nobody.err.contains(QStringLiteral("not running"))) << nobody.err.toStdString();
    EXPECT_EQ(nobody.err.count(QLatin1Char('\n')), 1);

    QProcessEnvironment noBus = m_env;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + m_home.path() + QStringLiteral("/no-such-bus"));
    const ProcessRun busless = run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--mount")}, noBus);
    EXPECT_EQ(busless.exitCode, 0);
    EXPECT_TRUE(busless.err.contains(QStringLiteral("no session bus"))) << busless.err.toStdString();
    EXPECT_EQ(busless.err.count(QLatin1Char('\n')), 1);
}

TEST_F(EntryPoint, HeadlessRunsWithoutADisplayAndAnswersDovrelctl)
{
    // No display of any kind: a tray or a window would fail to start here.
    m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_env.remove(QStringLiteral("DISPLAY"));
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    startInstance({QStringLiteral("--headless")});
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("running headless"), 1, 10000));
    const ProcessRun status = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("status")}, m_env);
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.contains(QLatin1String("Last check:"))) << status.out.toStdString();
    EXPECT_EQ(run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("show")}, m_env).exitCode, 0);
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("settings window not shown: running headless"), 1, 10000));
    EXPECT_EQ(m_instance.state(), QProcess::Running);

    const ProcessRun help = run(QStringLiteral(DOVREL_BINARY), {QStringLiteral("--help")}, m_env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("--headless")));

    // `systemctl --user stop dovrel` sends SIGTERM: an orderly end, its last line in the log.
    m_instance.terminate();
    ASSERT_TRUE(m_instance.waitForFinished(10000));
    EXPECT_EQ(m_instance.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_instance.exitCode(), 0);
    EXPECT_TRUE(readText(m_home.logFile()).contains(QLatin1String("Dovrel stopped (SIGTERM)")));
}

TEST_F(EntryPoint, ABrokenSettingsFileIsKeptAsideBeforeStartUpWrites)
{
    QDir().mkpath(QFileInfo(m_home.settingsFile()).absolutePath());
    const QByteArray handEdited = "[General]\nhost=nas.local\nthis line was typed by hand\n";
    QFile file(m_home.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(handEdited);
    file.close();
    startInstance();
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("Dovrel started"), 1, 10000));
    const QStringList copies =
        QDir(QFileInfo(m_home.settingsFile()).absolutePath()).entryList({QStringLiteral("Dovrel.conf.broken-*")});
    ASSERT_EQ(copies.size(), 1);
    QFile copy(QFileInfo(m_home.settingsFile()).absolutePath() + QLatin1Char('/') + copies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), handEdited);
    EXPECT_EQ(readText(m_home.logFile()).count(QStringLiteral("a copy of it as it was is kept at")), 1);
}

TEST_F(EntryPoint, StartMigratesLegacySettingsAndDovrelctlListsThem)
{
    QDir().mkpath(QFileInfo(m_home.settingsFile()).absolutePath());
    {
        QSettings legacy(m_home.settingsFile(), QSettings::IniFormat);
        legacy.setValue(QStringLiteral("host"), QStringLiteral("  nas.local "));
        legacy.setValue(QStringLiteral("port"), 445);
        legacy.setValue(QStringLiteral("shares"),
                        QStringList{QStringLiteral("/Media/"), QString(), QStringLiteral(" homes/me/Docs ")});
    }
    startInstance();
    // Start-up has run once the engine says so (the shortcuts are made before it starts).
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("Dovrel started (2 mount(s) configured)"), 1, 10000));

    QSettings stored(m_home.settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.contains(QStringLiteral("servers.v1")));
    EXPECT_FALSE(stored.contains(QStringLiteral("mounts.v2")));
    EXPECT_FALSE(stored.contains(QStringLiteral("checkInterval"))) << "defaults are not written";
    EXPECT_EQ(stored.value(QStringLiteral("host")).toString(), QStringLiteral("  nas.local "));
    EXPECT_EQ(stored.value(QStringLiteral("shares")).toStringList().size(), 3);
    EXPECT_EQ(QFileInfo(m_home.path() + QStringLiteral("/NAS/Docs")).symLinkTarget(),
              m_home.runtimeDir() + QStringLiteral("/Dovrel/Volumes/Docs"))
        << "the ~/NAS shortcuts are rebuilt at start";

    const ProcessRun list = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("list")}, m_env);
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList lines = list.out.split(QLatin1Char('\n'));
    const auto lineWith = [&](const QString& text) {
        for (const QString& line : lines) {
            if (line.startsWith(text)) {
                return line.simplified();
            }
        }
        return QString();
    };
    EXPECT_EQ(lineWith(QStringLiteral("default")),
              QStringLiteral("default nas.local nas.local SMB 445 (default)"));
    EXPECT_EQ(lineWith(QStringLiteral("smb|nas.local|media")),
              QStringLiteral("smb|nas.local|media smb://nas.local/Media Media SMB saved password"));
    EXPECT_EQ(lineWith(QStringLiteral("smb|nas.local|homes")),
              QStringLiteral("smb|nas.local|homes/me/docs smb://nas.local/homes/me/Docs Docs SMB saved password"));

    // Added again as a guest, through the running instance: the same mount, now a guest mount.
    const ProcessRun guest = run(QStringLiteral(DOVRELCTL_BINARY),
                                 {QStringLiteral("add"), QStringLiteral("--guest"), QStringLiteral("smb://NAS.local/media")}, m_env);
    ASSERT_EQ(guest.exitCode, 0) << guest.err.toStdString();
    EXPECT_EQ(guest.out, QStringLiteral("smb|nas.local|media now mounts as a guest (no password)\n"));
    // The same mount on another port, or spelt with blanks the name loses, is no new mount: it is
    // said as it is stored, not as "added".
    for (const QString& again : {QStringLiteral("smb://nas.local:4446/Media"), QStringLiteral("smb://nas.local/%20Media%20")}) {
        const ProcessRun repeated = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("add"), QStringLiteral("--guest"), again}, m_env);
        EXPECT_EQ(repeated.exitCode, 0) << repeated.err.toStdString();
        EXPECT_EQ(repeated.out, QStringLiteral("already configured: smb|nas.local|media (smb://nas.local/Media)\n"))
            << again.toStdString();
    }
    const QStringList guestLines =
        run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("list")}, m_env).out.simplified().split(QStringLiteral(" smb|"));
    EXPECT_EQ(guestLines.size(), 3) << "no second copy";
    EXPECT_TRUE(guestLines.contains(QStringLiteral("nas.local|media smb://nas.local/Media Media SMB guest")))
        << guestLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("list"), QStringLiteral("--guest")}, m_env).exitCode, 2)
        << "only add takes --guest";

    const ProcessRun json =
        run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("list"), QStringLiteral("--json")}, m_env);
    ASSERT_EQ(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    ASSERT_EQ(root.value(QStringLiteral("mounts")).toArray().size(), 2);
    const QJsonObject docs = root.value(QStringLiteral("mounts")).toArray().at(1).toObject();
    EXPECT_EQ(docs.value(QStringLiteral("url")).toString(), QStringLiteral("smb://nas.local/homes/me/Docs"));
    EXPECT_EQ(docs.value(QStringLiteral("volumeLeaf")).toString(), QStringLiteral("Docs"));
    EXPECT_EQ(root.value(QStringLiteral("servers"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toString(),
              QStringLiteral("default"));
}

TEST_F(EntryPoint, DovrelctlSyncAddsListsAndRunsJobs)
{
    const QString ctl = QStringLiteral(DOVRELCTL_BINARY);
    ASSERT_EQ(run(ctl, {QStringLiteral("add"), QStringLiteral("smb://127.0.0.1:1/Media")}, m_env).exitCode, 0);
    const QString mount = QStringLiteral("smb|127.0.0.1|media");
    const QString folder = m_home.path() + QStringLiteral("/DovrelSync/Media");
    const struct
    {
        QStringList arguments;
        const char* error;
    } refused[] = {
        {{QStringLiteral("smb|x|y"), folder}, "no configured mount has the id"},
        {{mount, m_home.path()}, "refused: refuses to use the home folder root itself"},
        {{mount, folder, QStringLiteral("--direction"), QStringLiteral("sideways")}, "unknown direction"},
        {{mount, folder, QStringLiteral("--subpath"), QStringLiteral("a/../../x")}, "must stay inside the share"},
        // Never the shell's current folder in disguise.
        {{mount, QStringLiteral("   ")}, "refused: local folder is empty"},
        {{mount, QString()}, "refused: local folder is empty"},
    };
    for (const auto& r : refused) {
        const ProcessRun added = run(ctl, QStringList{QStringLiteral("sync"), QStringLiteral("add")} + r.arguments, m_env);
        EXPECT_EQ(added.exitCode, 1) << r.error;
        EXPECT_TRUE(added.err.contains(QString::fromUtf8(r.error))) << added.err.toStdString();
    }
    const ProcessRun added =
        run(ctl, {QStringLiteral("sync"), QStringLiteral("add"), mount, folder, QStringLiteral("--direction"),
                  QStringLiteral("two-way"), QStringLiteral("--subpath"), QStringLiteral("/Photos/"),
                  QStringLiteral("--mirror-deletes")},
            m_env);
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const QString id = added.out.trimmed();
    const ProcessRun listed = run(ctl, {QStringLiteral("sync"), QStringLiteral("list"), QStringLiteral("--json")}, m_env);
    const QJsonObject job = QJsonDocument::fromJson(listed.out.toUtf8()).array().at(0).toObject();
    EXPECT_EQ(job.value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(job.value(QStringLiteral("direction")).toString(), QStringLiteral("twoWay"));
    EXPECT_EQ(job.value(QStringLiteral("subpath")).toString(), QStringLiteral("Photos"));
    EXPECT_EQ(job.value(QStringLiteral("localPath")).toString(), folder);
    EXPECT_TRUE(job.value(QStringLiteral("mirrorDeletes")).toBool());

    // Without a running Dovrel the run happens here.
    const ProcessRun here = run(ctl, {QStringLiteral("sync"), QStringLiteral("run"), id}, m_env);
    EXPECT_EQ(here.exitCode, 1);
    EXPECT_TRUE(here.err.contains(QStringLiteral("The mount for this sync isn't connected yet."))) << here.err.toStdString();

    startInstance();
    const ProcessRun started = run(ctl, {QStringLiteral("sync"), QStringLiteral("run"), id, QStringLiteral("--preview")}, m_env);
    EXPECT_EQ(started.exitCode, 0) << started.err.toStdString();
    QDeadlineTimer deadline(10000);
    QString status;
    while (!deadline.hasExpired() && !status.contains(QStringLiteral("failed:"))) {
        status = run(ctl, {QStringLiteral("sync"), QStringLiteral("status")}, m_env).out;
        QThread::msleep(100);
    }
    EXPECT_EQ(status, id + QStringLiteral("  Media: failed: The mount for this sync isn't connected yet.\n"));
    EXPECT_EQ(run(ctl, {QStringLiteral("sync"), QStringLiteral("run"), QStringLiteral("nope")}, m_env).exitCode, 1);

    // A blank at the end is part of the folder's name and is stored exactly.
    const QString trailing = m_home.path() + QStringLiteral("/DovrelSync/Backup ");
    ASSERT_EQ(run(ctl, {QStringLiteral("sync"), QStringLiteral("add"), mount, trailing}, m_env).exitCode, 0);
    const QJsonArray jobs = QJsonDocument::fromJson(
                                run(ctl, {QStringLiteral("sync"), QStringLiteral("list"), QStringLiteral("--json")}, m_env)
                                    .out.toUtf8())
                                .array();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs.at(1).toObject().value(QStringLiteral("localPath")).toString(), trailing);
}

TEST_F(EntryPoint, DovrelctlControlsTheRunningInstance)
{
    const ProcessRun notRunning = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("status")}, m_env);
    EXPECT_EQ(notRunning.exitCode, 1);
    EXPECT_TRUE(notRunning.err.contains(QStringLiteral("Dovrel is not running")));

    // Nothing listens on port 1, so the share is unreachable within the shortest probe.
    const ProcessRun added = run(QStringLiteral(DOVRELCTL_BINARY),
                                 {QStringLiteral("add"), QStringLiteral("smb://127.0.0.1:1/Media")}, m_env);
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, QStringLiteral("added smb|127.0.0.1|media\n"));
    {
        QSettings settings(m_home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("probeTimeout"), 1);
    }
    startInstance();
    ASSERT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("127.0.0.1:1 unreachable"), 1, 15000));

    const ProcessRun status =
        run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("status"), QStringLiteral("--json")}, m_env);
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(status.out.toUtf8()).object();
    EXPECT_EQ(root.value(QStringLiteral("status")).toString(), QStringLiteral("unreachable"));
    EXPECT_EQ(root.value(QStringLiteral("label")).toString(), QStringLiteral("NAS unreachable"));
    const QJsonObject mount = root.value(QStringLiteral("mounts")).toArray().at(0).toObject();
    EXPECT_EQ(mount.value(QStringLiteral("id")).toString(), QStringLiteral("smb|127.0.0.1|media"));
    EXPECT_EQ(mount.value(QStringLiteral("label")).toString(), QStringLiteral("127.0.0.1 unreachable"));

    const ProcessRun text = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("status")}, m_env);
    EXPECT_TRUE(text.out.startsWith(QStringLiteral("NAS unreachable\nLast check: ")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("  Media: 127.0.0.1 unreachable  [smb|127.0.0.1|media]")));

    const ProcessRun unknown =
        run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("eject"), QStringLiteral("smb|x|y")}, m_env);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("no configured mount has the id \"smb|x|y\"")));
    EXPECT_EQ(run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("check")}, m_env).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral(DOVRELCTL_BINARY),
                  {QStringLiteral("mount"), QStringLiteral("smb|127.0.0.1|media")}, m_env)
                  .exitCode,
              0);

    // Added while running: the engine takes it and says so.
    const ProcessRun live = run(QStringLiteral(DOVRELCTL_BINARY),
                                {QStringLiteral("add"), QStringLiteral("afp://127.0.0.1:1/Backups")}, m_env);
    EXPECT_EQ(live.exitCode, 0) << live.err.toStdString();
    EXPECT_TRUE(waitForLogCount(m_home.logFile(), QStringLiteral("added AFP mount afp://127.0.0.1:1/Backups"),
                                1, 10000));
    // Removed while running: through the engine, which the status then follows.
    const ProcessRun removed = run(QStringLiteral(DOVRELCTL_BINARY),
                                   {QStringLiteral("remove"), QStringLiteral("afp|127.0.0.1|backups")}, m_env);
    EXPECT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_TRUE(waitFor([&] {
        return !run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("status")}, m_env)
                    .out.contains(QStringLiteral("afp|127.0.0.1|backups"));
    }, 10000));
    const ProcessRun bad =
        run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("add"), QStringLiteral("ftp://x/y")}, m_env);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("unsupported scheme")));
}

TEST_F(EntryPoint, DovrelctlRejectsUnknownCommandsAndShowsMissingUrls)
{
    const ProcessRun bad = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("frobnicate")}, m_env);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("unknown command: frobnicate")));

    QDir().mkpath(QFileInfo(m_home.settingsFile()).absolutePath());
    {
        QSettings settings(m_home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mounts.v2"),
                          QByteArray(R"([{"proto":"afp","host":"","path":"Backups"}])"));
    }
    const ProcessRun list = run(QStringLiteral(DOVRELCTL_BINARY), {QStringLiteral("list")}, m_env);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("No servers saved."))) << list.out.toStdString();
    EXPECT_EQ(list.out.split(QLatin1Char('\n')).filter(QStringLiteral("afp||backups")).value(0).simplified(),
              QStringLiteral("afp||backups no URL Backups AFP saved password"));
}

TEST_F(EntryPoint, ConcurrentAddsLoseNothingAndAListThisVersionCannotReadIsKept)
{
    const QString ctl = QStringLiteral(DOVRELCTL_BINARY);
    // Twenty adds at once, then ten sync jobs at once: every one is saved.
    const auto together = [&](const std::function<QStringList(int)>& arguments, int count) {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(m_env);
            process->start(ctl, arguments(i));
            processes.push_back(std::move(process));
        }
        for (auto& process : processes) {
            ASSERT_TRUE(process->waitForFinished(30000));
            EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        }
    };
    together([](int i) { return QStringList{QStringLiteral("add"), QStringLiteral("smb://nas/Share%1").arg(i)}; }, 20);
    const ProcessRun listed = run(ctl, {QStringLiteral("list"), QStringLiteral("--json")}, m_env);
    EXPECT_EQ(QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("mounts")).toArray().size(), 20)
        << listed.out.toStdString();
    // Removing goes through the same door: five at once, the others kept; an unknown one is said.
    together([](int i) { return QStringList{QStringLiteral("remove"), QStringLiteral("smb|nas|share%1").arg(i + 10)}; }, 5);
    const ProcessRun unknown = run(ctl, {QStringLiteral("remove"), QStringLiteral("smb|nas|share10")}, m_env);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("no configured mount has the id \"smb|nas|share10\""))) << unknown.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(run(ctl, {QStringLiteral("list"), QStringLiteral("--json")}, m_env).out.toUtf8())
                  .object()
                  .value(QStringLiteral("mounts"))
                  .toArray()
                  .size(),
              15);
    together(
        [this](int i) {
            return QStringList{QStringLiteral("sync"), QStringLiteral("add"), QStringLiteral("smb|nas|share0"),
                               m_home.path() + QStringLiteral("/DovrelSync/J%1").arg(i)};
        },
        10);
    EXPECT_EQ(QJsonDocument::fromJson(run(ctl, {QStringLiteral("sync"), QStringLiteral("list"), QStringLiteral("--json")}, m_env)
                                          .out.toUtf8())
                  .array()
                  .size(),
              10);

    together(
        [](int i) {
            return QStringList{QStringLiteral("sftp"), QStringLiteral("add"), QStringLiteral("S%1").arg(i),
                               QStringLiteral("me@host%1").arg(i), QStringLiteral("--agent")};
        },
        10);
    const ProcessRun connections = run(ctl, {QStringLiteral("sftp"), QStringLiteral("list"), QStringLiteral("--json")}, m_env);
    EXPECT_EQ(QJsonDocument::fromJson(connections.out.toUtf8()).array().size(), 10) << connections.out.toStdString();

    // A mount this version cannot read (a newer version's): the add is refused, the list kept.
    QSettings settings(m_home.settingsFile(), QSettings::IniFormat);
    const QByteArray newer = R"([{"proto":"smb","host":"nas","path":"A"},{"proto":"nfs","host":"nas","path":"B"}])";
    settings.setValue(QStringLiteral("mounts.v2"), newer);
    settings.sync();
    const ProcessRun refused = run(ctl, {QStringLiteral("add"), QStringLiteral("smb://nas/C")}, m_env);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("the saved mounts cannot be read (entry 2: unknown protocol \"nfs\"); "
                                                    "nothing was changed")))
        << refused.err.toStdString();
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("mounts.v2")).toByteArray(), newer);
}

TEST_F(EntryPoint, NamesReachTheTerminalWithoutControlCharacters)
{
    const QString ctl = QStringLiteral(DOVRELCTL_BINARY);
    ASSERT_EQ(run(ctl, {QStringLiteral("add"), QStringLiteral("smb://nas/Media")}, m_env).exitCode, 0);
    const QString folder = m_home.path() + QStringLiteral("/DovrelSync/evil\u001b]0;owned\u0007\u001b[2J");
    // Such a folder is refused when a job is added...
    const ProcessRun refused =
        run(ctl, {QStringLiteral("sync"), QStringLiteral("add"), QStringLiteral("smb|nas|media"), folder}, m_env);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("the local folder holds a control character"))) << refused.err.toStdString();
    // ...and a job edited in by hand still reaches the terminal without them.
    IniSettingsStore(m_home.settingsFile())
        .setValue(SyncKey::jobs, SyncJob::encodeList({SyncJob::create(QStringLiteral("smb|nas|media"), QStringLiteral("Media"),
                                                                      folder, SyncDirection::download)}));
    const ProcessRun listed = run(ctl, {QStringLiteral("sync"), QStringLiteral("list")}, m_env);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_FALSE(listed.out.contains(QChar(0x1b)) || listed.out.contains(QChar(0x07))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("evil]0;owned[2J")));
}

namespace {

/// Reads what `process` prints until `text` has come (or the process ended).
bool printedSoFar(QProcess& process, QString& out, const QString& text)
{
    while (!out.contains(text)) {
        if (!process.waitForReadyRead(30000)) {
            return false;
        }
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    return true;
}

void appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

} // namespace

TEST_F(EntryPoint, DovrelctlLogPrintsTheLastLinesAndFollowsThemAcrossARotation)
{
    const QString ctl = QStringLiteral(DOVRELCTL_BINARY);
    const QString log = m_env.value(QStringLiteral("XDG_STATE_HOME")) + QStringLiteral("/Dovrel/Dovrel.log");
    QDir().mkpath(QFileInfo(log).path());
    appendTo(log, "2026-01-01 00:00:00 one\n2026-01-01 00:00:01 two\x1b[31m\n\n2026-01-01 00:00:02 three\n");
    const ProcessRun last = run(ctl, {QStringLiteral("log"), QStringLiteral("-n"), QStringLiteral("2")}, m_env);
    EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
    EXPECT_EQ(last.out, QStringLiteral("2026-01-01 00:00:01 two[31m\n2026-01-01 00:00:02 three\n"))
        << "no escape sequence reaches the terminal";

    QProcess follow;
    follow.setProcessEnvironment(m_env);
    follow.start(ctl, {QStringLiteral("log"), QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--follow")});
    QString out;
    ASSERT_TRUE(printedSoFar(follow, out, QStringLiteral("three\n")));
    appendTo(log, "2026-01-01 00:00:03 four\n");
    ASSERT_TRUE(printedSoFar(follow, out, QStringLiteral("four\n")));
    // Written to the old file just before it is rotated away, then the new file begins.
    appendTo(log, "2026-01-01 00:00:04 five\n");
    QFile::remove(log + QStringLiteral(".old"));
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".old")));
    appendTo(log, "2026-01-01 00:00:05 six\n");
    ASSERT_TRUE(printedSoFar(follow, out, QStringLiteral("six\n")));
    follow.kill();
    follow.waitForFinished();
    EXPECT_EQ(out, QStringLiteral("2026-01-01 00:00:02 three\n2026-01-01 00:00:03 four\n2026-01-01 00:00:04 five\n"
                                  "2026-01-01 00:00:05 six\n"));
}
