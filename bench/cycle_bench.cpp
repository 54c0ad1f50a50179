// The cost of a check cycle on the real test servers (needs root, like the integration tests):
// Samba with 40 shares, GVfs and gnome-keyring on a private bus. For 10, 20 and 40 configured,
// mounted and healthy shares, the CPU time of this process (every thread, including the
// listing workers) per mount per cycle. Targets: at most 1 ms, and flat: 40 shares cost no
// more per mount than 10 (ratio at most 1.5).

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "harness/World.h"
#include "mount/MountEngine.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/GvfsMountService.h"
#include "platform/linux/SecretCredentialStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kMaxShares = 40;
constexpr int kCycles = 10;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Waits in an event loop (no polling: this process's CPU time is what is measured).
bool runCycle(MountEngine& engine)
{
    const QDateTime before = engine.model()->lastCheck();
    QEventLoop loop;
    QObject::connect(engine.model(), &EngineModel::lastCheckChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    engine.kick(0);
    loop.exec();
    return engine.model()->lastCheck() != before;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("WORLD_EXTRA_SHARES", QByteArray::number(kMaxShares));
    World& world = World::start();
    if (!world.isRunning()) {
        std::fprintf(stderr, "cycle_bench: %s\n", qPrintable(world.skipReason()));
        return 1;
    }
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    PlatformServices services;
    services.settings = store;
    services.mounts = std::make_shared<GvfsMountService>();
    services.credentials = std::make_shared<SecretCredentialStore>();
    Platform::install(services);

    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    MountPrimitives primitives = MountPrimitives::real();
    primitives.rebuildShortcuts = [](const QList<MountSpec>&) {
    };

    bool ok = true;
    double perMountAt10 = 0;
    double perMountAt40 = 0;
    for (const int shares : {10, 20, 40}) {
        QList<MountSpec> mounts;
        for (int i = 1; i <= shares; ++i) {
            mounts.append(MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"),
                                    QStringLiteral("Bench%1").arg(i, 2, 10, QLatin1Char('0')), world.smbPort()));
        }
        Config::setMounts(mounts);
        MountEngine engine(primitives, &log);
        // The first cycle mounts what is new; the second is a warm-up.
        if (!runCycle(engine) || !runCycle(engine) || engine.model()->status() != EngineStatus::allMounted) {
            std::fprintf(stderr, "cycle_bench: %d shares did not all mount\n", shares);
            ok = false;
            break;
        }
        const double cpuBefore = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            runCycle(engine);
        }
        const double perMount = (processCpuMs() - cpuBefore) / (kCycles * shares);
        std::printf("%2d shares: %.3f ms CPU per mount per cycle (%.1f ms wall per cycle)\n", shares, perMount,
                    double(wall.elapsed()) / kCycles);
        ok = ok && perMount <= 1.0;
        if (shares == 10) {
            perMountAt10 = perMount;
        } else if (shares == 40) {
            perMountAt40 = perMount;
        }
    }
    if (ok) {
        std::printf("40 against 10 shares: ratio %.2f (target at most 1.5)\n", perMountAt40 / perMountAt10);
        ok = perMountAt40 <= 1.5 * perMountAt10;
    }
    for (const MountInfo& info : Mounter::networkMounts()) {
        Mounter::unmountStale(info.path, 5);
    }
    World::stop();
    return ok ? 0 : 1;
}
