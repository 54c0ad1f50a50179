// The mount engine's costs:
//  - cycle overhead with 200 configured, healthy mounts (fake primitives): CPU time per mount
//    per cycle (target at most 1 ms);
//  - main-thread latency while every mount attempt hangs: maximum and 99th percentile of a
//    10 ms timer's lateness (target: maximum under 50 ms);
//  - recovery on the real test servers (needs root): from a network change to a mount that
//    answers (target at most 2.5 s plus the GVfs mount time).

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "harness/World.h"
#include "mount/MountEngine.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "platform/fake/FakeSystemEvents.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void installSettings(const QList<MountSpec>& mounts)
{
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    PlatformServices services = Platform::installed();
    services.settings = store;
    Platform::install(services);
    Config::setMounts(mounts);
}

// Every share mounted and answering at once: what is left is the engine's own work.
class HealthyShares : public LiveMountBackend
{
public:
    std::optional<QString> mountedPath(const MountSpec& spec) override { return QStringLiteral("/v/") + spec.path; }
    bool isResponsive(const QString&, double) override { return true; }
    void rebuildShortcuts(const QList<MountSpec>&) override {}
};

// A reachable server with a saved password whose mount hangs until `hang` is released.
class HangingMount : public LiveMountBackend
{
public:
    explicit HangingMount(std::mutex& hang) : m_hang(hang) {}
    std::optional<QString> mountedPath(const MountSpec&) override { return std::nullopt; }
    bool tcpProbe(const QString&, quint16, double) override { return true; }
    KeyringAnswer credential(const QString&, NetProtocol) override { return KeyringAnswer::found; }
    void removeEmptyLeftover(const QString&) override {}
    MountResult mount(const MountSpec&, double) override
    {
        std::lock_guard wait(m_hang);
        return MountResult::timedOut();
    }

private:
    std::mutex& m_hang;
};

void cycleOverhead(DovrelLog& log)
{
    constexpr int kMounts = 200;
    constexpr int kCycles = 50;
    QList<MountSpec> mounts;
    for (int i = 0; i < kMounts; ++i) {
        mounts.append(MountSpec(NetProtocol::smb, QStringLiteral("nas%1").arg(i % 7),
                                QStringLiteral("Share%1").arg(i)));
    }
    installSettings(mounts);
    MountEngine engine(std::make_shared<HealthyShares>(), &log);
    QSignalSpy checks(engine.model(), &EngineModel::lastCheckChanged);
    engine.kick(0);
    checks.wait(10000); // first cycle: logs "mounted at" once per mount
    const double before = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kCycles; ++i) {
        engine.kick(0);
        checks.wait(10000);
    }
    const double cpu = threadCpuMs() - before;
    std::printf(
        "cycle overhead, %d healthy mounts: %.3f ms CPU per mount per cycle (%.1f ms wall per cycle)\n",
        kMounts, cpu / kCycles / kMounts, double(wall.elapsed()) / kCycles);
}

// Lateness of a 10 ms timer on the main thread over five seconds: maximum and 99th percentile.
std::pair<qint64, qint64> timerLateness()
{
    QList<qint64> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 due = 10;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        lateness.append(std::max<qint64>(0, clock.elapsed() - due));
        due = clock.elapsed() + 10;
    });
    ticker.start(10);
    while (clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    ticker.stop();
    std::sort(lateness.begin(), lateness.end());
    return {lateness.last(), lateness[qsizetype(double(lateness.size()) * 0.99)]};
}

void mainThreadLatency(DovrelLog& log)
{
    const auto [idleMax, idleP99] = timerLateness();
    installSettings({MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"))});
    std::mutex hang;
    std::unique_lock held(hang);
    auto engine = std::make_unique<MountEngine>(std::make_shared<HangingMount>(hang), &log);
    for (int i = 0; i < 5; ++i) {
        engine->kick(0);
        engine->mountNow();
    }
    const auto [hungMax, hungP99] = timerLateness();
    std::printf("main-thread latency while a mount hangs: max %lld ms, p99 %lld ms "
                "(the same process with the engine idle: max %lld ms, p99 %lld ms)\n",
                hungMax, hungP99, idleMax, idleP99);
    held.unlock();
    engine.reset();
}

void recovery(DovrelLog& log)
{
    World& world = World::start();
    if (!world.isRunning()) {
        std::printf("recovery: skipped (%s)\n", qPrintable(world.skipReason()));
        return;
    }
    auto events = std::make_shared<FakeSystemEvents>();
    PlatformServices services = LinuxPlatform::services(Platform::installed());
    services.events = events;
    Platform::install(services);
    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"),
                         world.smbPort());
    installSettings({docs});
    MountEngine engine(LiveMountBackend::make(), &log);
    engine.start();
    QSignalSpy checks(engine.model(), &EngineModel::lastCheckChanged);
    checks.wait(10000);
    QList<double> times;
    for (int round = 0; round < 5; ++round) {
        if (auto path = Mounter::mountedPath(docs)) {
            Mounter::unmountPolite(*path);
        }
        QThread::msleep(1500); // let GVfs forget the mount
        QElapsedTimer timer;
        timer.start();
        events->networkChanged();
        while (!(Mounter::mountedPath(docs) && Mounter::isResponsive(*Mounter::mountedPath(docs), 5)) &&
               timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "recovery from a network change to a responsive mount: median %.0f ms (of which 2000 ms is the "
        "deliberate delay)\n",
        times[times.size() / 2]);
    World::stop();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    DovrelLog log(dir.filePath(QStringLiteral("Dovrel.log")));
    cycleOverhead(log);
    mainThreadLatency(log);
    recovery(log);
    return 0;
}
