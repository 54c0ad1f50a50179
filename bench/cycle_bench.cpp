// The cost of a check cycle on the real test servers (needs root, like the integration tests):
// Samba with 40 shares, GVfs and gnome-keyring on a private bus. For 10, 20 and 40 configured,
// mounted and healthy shares, the CPU time of this process (every thread, including the
// listing workers) per mount per cycle. Targets: at most 1 ms, and flat: 40 shares cost no
// more per mount than 10 (ratio at most 1.5).
//
// Then the desktop's share of a cycle, with the same 40 shares: the CPU time of the whole
// process per cycle with the engine and what start-up wires to it without a desktop (as
// `dovrel --headless`: the attention notices and the sync engine), then with the tray icon and
// its menu too, then with the settings window open on its Status pane as well (offscreen).
// Target: the tray and the window cost at most 1.5 times the engine alone per cycle.

#include "app/AttentionNotifier.h"
#include "app/MenuController.h"
#include "core/DesktopNotifications.h"
#include "core/DovrelLog.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "harness/World.h"
#include "mount/MountEngine.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/LinuxPlatform.h"
#include "sync/SyncEngine.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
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
constexpr int kDesktopCycles = 20;

// The real world, except that the user's ~/NAS shortcuts are left alone.
class WithoutShortcuts : public LiveMountBackend
{
public:
    void rebuildShortcuts(const QList<MountSpec>&) override {}
};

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

// The resident set of this process, in MB.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

// The CPU time of the whole process per cycle, after one cycle to settle what the last set-up
// added.
double cpuPerCycle(MountEngine& engine, const char* setUp)
{
    runCycle(engine);
    const double before = processCpuMs();
    for (int cycle = 0; cycle < kDesktopCycles; ++cycle) {
        runCycle(engine);
    }
    const double perCycle = (processCpuMs() - before) / kDesktopCycles;
    std::printf("%-32s %6.2f ms CPU per cycle, RSS %.0f MB\n", setUp, perCycle, residentMB());
    return perCycle;
}

// The engine alone, then with the tray, then with the settings window: what each adds per cycle.
bool measureTheDesktop(const std::shared_ptr<MountBackend>& backend, DovrelLog& log)
{
    MountEngine engine(backend, &log);
    // The first cycles mount what is not mounted yet.
    for (int cycle = 0; cycle < 5 && engine.model()->status() != EngineStatus::allMounted; ++cycle) {
        runCycle(engine);
    }
    if (engine.model()->status() != EngineStatus::allMounted) {
        std::fprintf(stderr, "cycle_bench: the %d shares did not all mount\n", kMaxShares);
        for (auto it = engine.model()->shareStatuses().cbegin(); it != engine.model()->shareStatuses().cend(); ++it) {
            if (!it->isGood()) {
                std::fprintf(stderr, "  %s: %s\n", qPrintable(it.key()), qPrintable(it->label()));
            }
        }
        return false;
    }
    // What start-up wires to the engine in every mode.
    SyncEngine sync(&log);
    DesktopNotifications notifications;
    AttentionNotifier attention(engine.model(), &notifications);
    QObject::connect(engine.model(), &EngineModel::shareStatusesChanged, &sync, [&sync] { sync.refreshStatuses(); });
    const double headless = cpuPerCycle(engine, "engine alone (as --headless)");

    MenuController menu(&engine);
    menu.openSettings = menu.openAbout = menu.openTransfer = [] {};
    menu.rebuildMenu();
    const double tray = cpuPerCycle(engine, "with the tray and its menu");

    SettingsWindow window(&engine, &log, QStringLiteral("bench"), nullptr, ShareBrowser::defaultToolPath(), &sync);
    window.show();
    QCoreApplication::processEvents();
    const double shown = cpuPerCycle(engine, "with the Status pane shown too");

    std::printf("tray: %.2f x the engine alone; tray and window: %.2f x (target at most 1.5)\n", tray / headless,
                shown / headless);
    return shown <= 1.5 * headless;
}

} // namespace

int main(int argc, char** argv)
{
    // The tray and the window need a display; the offscreen one draws everything as a desktop
    // would, without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    qputenv("WORLD_EXTRA_SHARES", QByteArray::number(kMaxShares));
    World& world = World::start();
    if (!world.isRunning()) {
        std::fprintf(stderr, "cycle_bench: %s\n", qPrintable(world.skipReason()));
        return 1;
    }
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    Platform::install(LinuxPlatform::services(store));

    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    const auto backend = std::make_shared<WithoutShortcuts>();

    const auto benchMounts = [&world](int shares) {
        QList<MountSpec> mounts;
        for (int i = 1; i <= shares; ++i) {
            mounts.append(MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"),
                                    QStringLiteral("Bench%1").arg(i, 2, 10, QLatin1Char('0')), world.smbPort()));
        }
        return mounts;
    };
    bool ok = true;
    // `--desktop`: only the desktop's share, with 40 shares.
    if (!QCoreApplication::arguments().contains(QStringLiteral("--desktop"))) {
        double perMountAt10 = 0;
        double perMountAt40 = 0;
        for (const int shares : {10, 20, 40}) {
            Config::setMounts(benchMounts(shares));
            MountEngine engine(backend, &log);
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
        std::printf("\n");
    }
    Config::setMounts(benchMounts(kMaxShares));
    std::printf("%d shares, %d cycles each:\n", kMaxShares, kDesktopCycles);
    ok = measureTheDesktop(backend, log) && ok;
    for (const MountInfo& info : Mounter::networkMounts()) {
        Mounter::unmountStale(info.path, 5);
    }
    World::stop();
    return ok ? 0 : 1;
}
