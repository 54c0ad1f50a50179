// The discovery lists at scale, on the offscreen platform: the Browse pane's list of servers on
// this network and the Shares pane's server choices, shown in one window, fed through the
// interface Avahi's browser reports to (no network, no Avahi).
//  - 500 services announced, five every 2 ms, each appearing and then resolved: the time until
//    both views list all 500, and the longest stall of the main thread meanwhile (the worst
//    lateness of a 10 ms timer, until a second after they were listed). Targets: listed within
//    2 s, no stall over 100 ms;
//  - then 20 of them flapping, each withdrawn and announced again 7 times a second, for 5 s:
//    the CPU time of the process as a share of one core, and the worst lateness of the timer;
//    next to the same 5 s with nothing changing.
// DISCOVERY_BENCH_SERVICES=N announces N services instead of 500.

#include "config/SettingsKey.h"
#include "core/DovrelLog.h"
#include "discover/NetworkDiscovery.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "support/IdleEngine.h"
#include "ui/DiscoveryViews.h"
#include "ui/Icons.h"
#include "ui/settings/ConnectionPanes.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr int kPerFeed = 5;
constexpr int kFeedEveryMs = 2;
constexpr int kFlapping = 20;
constexpr int kFlapsPerSecond = 7;
constexpr int kFlapForMs = 5000;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

ServiceInstance service(int i)
{
    return ServiceInstance{2, 0, QStringLiteral("Server %1").arg(i, 3, 10, QLatin1Char('0')),
                           QStringLiteral("_smb._tcp"), QStringLiteral("local")};
}

void announce(NetworkDiscovery& discovery, int i)
{
    const ServiceInstance instance = service(i);
    ResolvedService resolved;
    resolved.hostName = QStringLiteral("nas%1.local").arg(i);
    resolved.address = QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
    resolved.addressProtocol = 0;
    resolved.port = 445;
    discovery.instanceAppeared(instance);
    discovery.instanceResolved(instance, resolved);
}

// The worst lateness of a 10 ms timer on the main thread, while it runs.
class StallWatch
{
public:
    StallWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] {
            m_worst = std::max(m_worst, m_clock.elapsed() - m_due);
            m_due = m_clock.elapsed() + 10;
        });
        m_clock.start();
        m_due = 10;
        m_ticker.start(10);
    }

    qint64 worstMs() const { return m_worst; }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_due = 0;
    qint64 m_worst = 0;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    PlatformServices services = Platform::installed();
    services.settings = store;
    Platform::install(services);
    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));
    MountEngine engine(IdleMountBackend::make(), &log);

    NetworkDiscovery discovery;
    discovery.browsingStarted();
    discovery.initialListingDone();
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* list = new NetworkServerList(&discovery, ServiceKinds::all(), &window);
    auto* shares = new SharesPane(&engine, &discovery, &window);
    layout->addWidget(list);
    layout->addWidget(shares);
    window.resize(1000, 700);
    window.show();
    auto* choices = shares->findChild<QComboBox*>(QStringLiteral("fromServer"));
    const int firstChoice = choices->count() - 1;
    runFor(500);
    const int drawnBefore = Icons::drawnSymbols();
    const int count = qEnvironmentVariableIsSet("DISCOVERY_BENCH_SERVICES")
                          ? std::max(kFlapping, qEnvironmentVariableIntValue("DISCOVERY_BENCH_SERVICES"))
                          : 500;

    // 500 services, as Avahi reports what it has cached: a few at a time, as fast as it can.
    bool ok = true;
    {
        QEventLoop loop;
        QElapsedTimer clock;
        qint64 listedAfter = -1;
        const auto listed = [&] {
            if (listedAfter < 0 && list->list()->count() == count &&
                choices->count() == firstChoice + count) {
                listedAfter = clock.elapsed();
                QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            }
        };
        QObject::connect(&discovery, &NetworkDiscovery::changed, &loop, listed); // after the views
        int next = 0;
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, &loop, [&] {
            for (int i = 0; i < kPerFeed && next < count; ++i) {
                announce(discovery, next++);
            }
            if (next == count) {
                feeder.stop();
            }
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        StallWatch stalls;
        const double cpuBefore = processCpuMs();
        clock.start();
        feeder.start(kFeedEveryMs);
        loop.exec();
        const double cpu = processCpuMs() - cpuBefore;
        std::printf("%d services announced: listed after %lld ms, longest main-thread stall %lld ms, "
                    "%.0f ms CPU, %d icons drawn\n",
                    count, listedAfter, stalls.worstMs(), cpu, Icons::drawnSymbols() - drawnBefore);
        ok = ok && listedAfter >= 0 && listedAfter <= 2000 && stalls.worstMs() <= 100;
    }

    const auto measure = [&](const char* what, const std::function<void()>& during) {
        StallWatch stalls;
        QTimer changes;
        QObject::connect(&changes, &QTimer::timeout, &changes, during);
        if (during) {
            changes.start(1000 / (2 * kFlapsPerSecond)); // withdrawn, then back
        }
        const double cpuBefore = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        runFor(kFlapForMs);
        const double share = (processCpuMs() - cpuBefore) / double(wall.elapsed()) * 100;
        std::printf("%-52s %5.1f %% of a core, longest main-thread stall %lld ms\n", what, share,
                    stalls.worstMs());
        return share;
    };
    const int listed = list->list()->count(); // fewer than announced when they were not all listed in time
    measure(qPrintable(QStringLiteral("%1 listed, nothing changing:").arg(listed)), nullptr);
    bool present = true;
    measure(qPrintable(QStringLiteral("%1 listed, 20 of them flapping 7 times a second:").arg(listed)), [&] {
        for (int i = 0; i < kFlapping; ++i) {
            if (present) {
                discovery.instanceGone(service(i * (count / kFlapping)));
            } else {
                announce(discovery, i * (count / kFlapping));
            }
        }
        present = !present;
    });
    return ok ? 0 : 1;
}
