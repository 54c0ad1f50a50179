// A server whose packets stop, as when a laptop leaves the Wi-Fi or a VPN drops (needs root, like
// the integration tests: the real Samba and Apache WebDAV of tests/harness/world, GVfs and
// gnome-keyring on a private bus, and iptables rules for the world's own ports on loopback).
//
// Dovrel's engine runs at its default settings with one share mounted and its ~/NAS shortcut.
// Each round, at a random phase of the heartbeat: every packet to and from the server's port is
// dropped, a file manager's call (a look-up of a name no cache holds) goes through ~/NAS every
// second, the drop is lifted after 40 s, and the share is polled every 0.2 s until it lists
// again. Reported as minimum, median and maximum: the longest call, the time from the drop to
// the forced unmount, and the time from the lift to the first listing that succeeds.
// Targets: longest call at most 15 s, back at most 3 s.
//
// Then the idle cost: the CPU time of this process per hour with 1 and with 20 healthy mounts,
// with the watch on the mounts' connections and without it (as before it existed).
//
//   DROP_BENCH_ROUNDS (default 10), DROP_BENCH_IDLE_SECONDS (default 120),
//   DROP_BENCH_ONLY=smb|webdav|idle runs one part,
//   DROP_BENCH_PHASE=check takes each round at the worst phase instead of a random one: a check
//   of the share begins the moment the server stops, before any watch has seen it.

#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "harness/World.h"
#include "mount/MountEngine.h"
#include "mount/Mounter.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <dirent.h>
#include <sys/stat.h>
#include <type_traits>
#include <thread>

namespace {

constexpr qint64 kDropMs = 40000;

// The rules in place now, removed on every way out (a signal included).
std::atomic<int> g_droppedPort{0};

bool dropRule(const char* action, int port, const char* direction)
{
    return QProcess::execute(QStringLiteral("iptables"),
                             {QStringLiteral("-w"), QString::fromLatin1(action), QStringLiteral("INPUT"),
                              QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-p"), QStringLiteral("tcp"),
                              QString::fromLatin1(direction), QString::number(port), QStringLiteral("-j"),
                              QStringLiteral("DROP")}) == 0;
}

bool drop(int port)
{
    g_droppedPort = port;
    return dropRule("-I", port, "--dport") && dropRule("-I", port, "--sport");
}

void lift()
{
    const int port = g_droppedPort.exchange(0);
    if (port != 0) {
        dropRule("-D", port, "--dport");
        dropRule("-D", port, "--sport");
    }
}

void thaw();

void liftAndLeave(int signal)
{
    lift();
    thaw();
    std::_Exit(128 + signal);
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Whether the folder lists and holds `file`: the share answers.
bool lists(const QString& folder, const char* file)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        found = found || std::strcmp(entry->d_name, file) == 0;
    }
    ::closedir(dir);
    return found;
}

/// A file manager's calls, one a second: each looks up a name no cache can answer.
class Calls
{
public:
    explicit Calls(const QString& folder)
        : m_thread([this, folder] {
              for (int i = 0; !m_stop; ++i) {
                  QElapsedTimer timer;
                  timer.start();
                  struct stat info{};
                  ::lstat(QFile::encodeName(folder + QStringLiteral("/.no-such-%1").arg(i)).constData(), &info);
                  m_longest = std::max<qint64>(m_longest, timer.elapsed());
                  const qint64 rest = 1000 - timer.elapsed();
                  if (rest > 0) {
                      QThread::msleep(rest);
                  }
              }
          })
    {
    }
    ~Calls()
    {
        m_stop = true;
        m_thread.join();
    }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;
    qint64 longest() const { return m_longest; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longest{0};
    std::thread m_thread;
};

struct Figures
{
    QList<double> longestCall, forcedOff, back;
};

QString summary(QList<double> values)
{
    if (values.isEmpty()) {
        return QStringLiteral("-");
    }
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3 s")
        .arg(values.first(), 0, 'f', 1)
        .arg(values[values.size() / 2], 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1);
}

bool waitUntil(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        wait(200);
    }
    return true;
}

// The frozen server of a freeze round, continued on every way out (a signal included).
std::atomic<int> g_frozen{0}; // 0 none, 1 Samba, 2 Apache

void thaw()
{
    switch (g_frozen.exchange(0)) {
    case 1:
        World::start().freezeSamba(false);
        break;
    case 2:
        World::start().freezeApache(false);
        break;
    default:
        break;
    }
}

/// How a round takes the server away and gives it back: its packets dropped, or its processes
/// stopped (SIGSTOP) while its machine still acknowledges.
struct Outage
{
    std::function<bool()> begin;
    std::function<void()> end;
};

Outage outageFor(const MountSpec& spec, bool freeze)
{
    if (!freeze) {
        return {[port = spec.effectivePort()] { return drop(port); }, [] { lift(); }};
    }
    const int which = spec.proto == NetProtocol::smb ? 1 : 2;
    return {[which] {
                g_frozen = which;
                if (which == 1) {
                    World::start().freezeSamba(true);
                } else {
                    World::start().freezeApache(true);
                }
                return true;
            },
            [] { thaw(); }};
}

bool dropRounds(const char* name, const MountSpec& spec, const char* file, int rounds, DovrelLog& log,
                bool freeze = false)
{
    const Outage outage = outageFor(spec, freeze);
    Config::setMounts({spec});
    ShortcutLinks::rebuild({spec});
    MountEngine engine(LiveMountBackend::make(), &log);
    engine.start();
    const QString shortcut = ShortcutLinks::directory() + QLatin1Char('/') + spec.volumeLeaf();
    if (!waitUntil([&] { return lists(shortcut, file); }, 60000)) {
        std::fprintf(stderr, "drop_bench: %s did not mount at %s\n", name, qPrintable(shortcut));
        return false;
    }
    Figures figures;
    const bool atCheck = qEnvironmentVariable("DROP_BENCH_PHASE") == QLatin1String("check");
    for (int round = 1; round <= rounds; ++round) {
        wait(int(QRandomGenerator::global()->bounded(Config::checkInterval() * 1000.0)));
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        if (!outage.begin()) {
            std::fprintf(stderr, "drop_bench: iptables cannot drop packets here\n");
            return false;
        }
        if (atCheck) {
            engine.kick(0);
        }
        double forcedOff = -1;
        double back = -1;
        qint64 longest = 0;
        {
            Calls calls(shortcut);
            while (sinceDrop.elapsed() < kDropMs) {
                if (forcedOff < 0 && !Mounter::mountedPath(spec)) {
                    forcedOff = double(sinceDrop.elapsed()) / 1000.0;
                }
                wait(200);
            }
            outage.end();
            QElapsedTimer sinceLift;
            sinceLift.start();
            // Every 0.2 s, each look no longer than the poll: a listing that hangs is abandoned.
            while (sinceLift.elapsed() < 120000) {
                std::atomic<bool> listed{false};
                std::thread([&listed, shortcut, file] { listed = lists(shortcut, file); }).detach();
                wait(200);
                if (listed) {
                    back = double(sinceLift.elapsed()) / 1000.0;
                    break;
                }
            }
            longest = calls.longest();
        }
        figures.longestCall.append(double(longest) / 1000.0);
        if (forcedOff >= 0) {
            figures.forcedOff.append(forcedOff);
        }
        if (back >= 0) {
            figures.back.append(back);
        }
        std::printf("  %s round %d: longest call %.1f s, forced off after %s, back %s after the lift\n", name, round,
                    double(longest) / 1000.0,
                    forcedOff >= 0 ? qPrintable(QStringLiteral("%1 s").arg(forcedOff, 0, 'f', 1)) : "never",
                    back >= 0 ? qPrintable(QStringLiteral("%1 s").arg(back, 0, 'f', 1)) : "never");
        std::fflush(stdout);
    }
    std::printf("%s, %d rounds (min / median / max): longest call %s; drop to forced unmount %s; lift to "
                "answering %s\n",
                name, rounds, qPrintable(summary(figures.longestCall)), qPrintable(summary(figures.forcedOff)),
                qPrintable(summary(figures.back)));
    const double worstCall = *std::max_element(figures.longestCall.cbegin(), figures.longestCall.cend());
    const double worstBack = figures.back.size() == rounds
                                 ? *std::max_element(figures.back.cbegin(), figures.back.cend())
                                 : 1e9;
    std::printf("%s targets: longest call %.1f s (at most 15), back %.1f s (at most 3)\n", name, worstCall,
                worstBack);
    return worstCall <= 15.0 && worstBack <= 3.0;
}

// The real world, with the watches of the connections on or off. Each look they make is timed
// on its own thread's CPU clock, so their own cost is told apart from the rest of the process
// (the heartbeat's listings, the machine's other load), and each walk of the connections counted.
class CountedWatch : public LiveMountBackend
{
public:
    struct Counts
    {
        std::atomic<int> walks{0};
        std::atomic<int> looks{0}; ///< seconds in which a call waited, so the connections were looked at
        std::atomic<long long> watchNs{0};
    };

    CountedWatch(bool watched, std::shared_ptr<Counts> counts) : m_watched(watched), m_counts(std::move(counts)) {}
    bool watchesConnections() const override { return m_watched; }
    QList<Reachability::StalledSession> stalledSessions() override
    {
        ++m_counts->walks;
        return timed([this] { return LiveMountBackend::stalledSessions(); });
    }
    QList<Reachability::StalledSession> unansweredSessions(const QSet<quint16>& ports, std::chrono::milliseconds after,
                                                           bool rewalk) override
    {
        ++m_counts->looks;
        return timed([&] { return LiveMountBackend::unansweredSessions(ports, after, rewalk); });
    }
    std::optional<bool> callsWaiting() override
    {
        return timed([this] { return LiveMountBackend::callsWaiting(); });
    }
    std::optional<quint64> retransmissions() override
    {
        return timed([this] { return LiveMountBackend::retransmissions(); });
    }

private:
    static long long threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    template <typename Look> std::invoke_result_t<Look> timed(Look look)
    {
        const long long before = threadCpuNs();
        auto result = look();
        m_counts->watchNs += threadCpuNs() - before;
        return result;
    }

    bool m_watched;
    std::shared_ptr<Counts> m_counts;
};

void idleCost(const World& world, int seconds, DovrelLog& log)
{
    const QString onlyShares = qEnvironmentVariable("DROP_BENCH_IDLE_SHARES");
    for (const bool watched : {false, true}) {
        for (const int shares : {1, 20}) {
            if (!onlyShares.isEmpty() && onlyShares.toInt() != shares) {
                continue;
            }
            QList<MountSpec> mounts;
            for (int i = 1; i <= shares; ++i) {
                mounts.append(MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"),
                                        QStringLiteral("Bench%1").arg(i, 2, 10, QLatin1Char('0')), world.smbPort()));
            }
            Config::setMounts(mounts);
            auto counts = std::make_shared<CountedWatch::Counts>();
            MountEngine engine(std::make_shared<CountedWatch>(watched, counts), &log);
            engine.start();
            if (!waitUntil([&] { return engine.model()->status() == EngineStatus::allMounted; }, 120000)) {
                std::fprintf(stderr, "drop_bench: %d shares did not mount\n", shares);
                return;
            }
            wait(2000);
            const double before = processCpuMs();
            const long long watchBefore = counts->watchNs;
            const int walksBefore = counts->walks;
            const int looksBefore = counts->looks;
            wait(seconds * 1000);
            const double perHour = (processCpuMs() - before) * 3600.0 / seconds;
            const double watchPerHour = double(counts->watchNs - watchBefore) / 1e6 * 3600.0 / seconds;
            std::printf("idle, %2d healthy mounts, %s: %.0f ms CPU per hour, of which the watches' own looks "
                        "%.0f ms (%d of %d s with a call waiting, so the connections looked at; %d walks of them)\n",
                        shares, watched ? "with the connection watches" : "without them", perHour, watchPerHour,
                        counts->looks - looksBefore, seconds, counts->walks - walksBefore);
            std::fflush(stdout);
        }
    }
    for (const MountInfo& info : Mounter::networkMounts()) {
        Mounter::unmountStale(info.path, 5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, liftAndLeave);
    std::signal(SIGTERM, liftAndLeave);
    std::signal(SIGHUP, liftAndLeave);
    qputenv("WORLD_EXTRA_SHARES", "20");
    World& world = World::start();
    if (!world.isRunning()) {
        std::fprintf(stderr, "drop_bench: %s\n", qPrintable(world.skipReason()));
        return 1;
    }
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    Platform::install(LinuxPlatform::services(store));

    const int rounds = qEnvironmentVariableIsSet("DROP_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("DROP_BENCH_ROUNDS") : 10;
    const int idleSeconds =
        qEnvironmentVariableIsSet("DROP_BENCH_IDLE_SECONDS") ? qEnvironmentVariableIntValue("DROP_BENCH_IDLE_SECONDS") : 120;
    const QString only = qEnvironmentVariable("DROP_BENCH_ONLY");
    // DROP_BENCH_MODE=freeze: the server's processes are stopped instead of its packets dropped.
    const bool freeze = qEnvironmentVariable("DROP_BENCH_MODE") == QLatin1String("freeze");
    QTemporaryDir logDir;
    DovrelLog log(logDir.filePath(QStringLiteral("Dovrel.log")));

    bool ok = true;
    if (only.isEmpty() || only == QLatin1String("smb")) {
        ok = dropRounds("SMB", MountSpec(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Media"), world.smbPort()),
                        "hello.txt", rounds, log, freeze) && ok;
        for (const MountInfo& info : Mounter::networkMounts()) {
            Mounter::unmountStale(info.path, 5);
        }
    }
    if (only.isEmpty() || only == QLatin1String("webdav")) {
        ok = dropRounds("WebDAV",
                        MountSpec(NetProtocol::webdavInsecure, QStringLiteral("127.0.0.1"), QStringLiteral("files"),
                                  world.davPort()),
                        "hello.txt", rounds, log, freeze) && ok;
        for (const MountInfo& info : Mounter::networkMounts()) {
            Mounter::unmountStale(info.path, 5);
        }
    }
    if (only.isEmpty() || only == QLatin1String("idle")) {
        idleCost(world, idleSeconds, log);
    }
    lift();
    thaw();
    if (qEnvironmentVariableIsSet("DROP_BENCH_VERBOSE")) {
        log.drain();
        for (const QString& line : log.recent()) {
            std::printf("  log: %s\n", qPrintable(line));
        }
    }
    World::stop();
    return ok ? 0 : 1;
}
