// Offline sync's costs on local folders:
//  - scan of a 100,000-file tree, next to `find -printf '%P %T@\n'` of the same tree (target:
//    ratio at most 1.5);
//  - snapshot save plus load of those 100,000 entries (target: at most 0.5 s);
//  - a one-way run of 10,000 small files through the engine, next to the same rsync command
//    alone (target: ratio at most 1.05);
//  - the main thread's lateness (a 10 ms timer) while that run reports progress (target: max
//    under 50 ms).

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "sync/Rsync.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

void makeTree(const QString& root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString dir = root + QStringLiteral("/d%1/e%2").arg(i / 1000).arg((i / 100) % 10);
        if (i % 100 == 0) {
            QDir().mkpath(dir);
        }
        QFile file(dir + QStringLiteral("/file-%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(i));
    }
}

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// The median of five timings, the first after a warm-up run.
double median(const std::function<void()>& work)
{
    work();
    QList<double> times;
    for (int i = 0; i < 5; ++i) {
        times.append(seconds(work));
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    PlatformServices services;
    services.settings = store;
    Platform::install(services);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    bool ok = true;

    const QString big = dir.filePath(QStringLiteral("big"));
    makeTree(big, 100000);
    ScanResult scanned;
    const double ours = median([&] { scanned = SyncState::scan(big); });
    const double find = median([&] {
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                 QStringLiteral("find '%1' -printf '%P %T@\\n' > /dev/null").arg(big)});
    });
    std::printf("scan of %lld files: %.3f s, find %.3f s, ratio %.2f (target at most 1.5)\n",
                qint64(scanned.files.size()), ours, find, ours / find);
    ok = ok && ours / find <= 1.5;
    std::optional<Snapshot> loaded;
    const double snapshot = median([&] {
        SyncState::save(QStringLiteral("bench"), scanned.files);
        loaded = SyncState::load(QStringLiteral("bench"));
    });
    std::printf("snapshot save + load of %lld entries: %.3f s (target at most 0.5)\n", qint64(loaded->size()), snapshot);
    ok = ok && snapshot <= 0.5 && loaded->size() == scanned.files.size();

    const QString small = dir.filePath(QStringLiteral("small"));
    makeTree(small, 10000);
    // Each timing copies into a fresh folder: a full run, not a check of what is there.
    int fresh = 0;
    const double rsyncAlone = median([&] {
        RsyncPass pass{small, dir.filePath(QStringLiteral("alone%1").arg(++fresh)), true, false, false, std::nullopt,
                       false, Receiver::local};
        QProcess rsync;
        rsync.start(Rsync::program, Rsync::arguments(pass));
        rsync.waitForFinished(-1);
    });

    const MountSpec spec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("S"));
    Config::setMounts({spec});
    DovrelLog log(dir.filePath(QStringLiteral("Dovrel.log")));
    SyncEngine engine(&log);
    engine.world().mountedPath = [small](const MountSpec&) { return std::optional(small); };
    SyncJob job = SyncJob::create(spec.id(), QStringLiteral("B"), QString(), SyncDirection::download);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        worst = std::max(worst, clock.elapsed() - last);
        last = clock.elapsed();
    });
    int updates = 0;
    QObject::connect(engine.model(), &SyncModel::statusesChanged, &app, [&] { ++updates; });
    // The same timer with nothing running, for comparison: this machine's own scheduling.
    clock.start();
    ticker.start(10);
    while (clock.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    const qint64 idleWorst = worst;
    worst = 0;
    const double viaEngine = median([&] {
        job.localPath = dir.filePath(QStringLiteral("engine%1").arg(++fresh));
        Config::setSyncJobs({job});
        const QDateTime before = engine.model()->status(job.id).lastRun;
        engine.runNow(job.id);
        while (engine.model()->status(job.id).lastRun == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    });
    ticker.stop();
    std::printf("one-way run of 10,000 files: engine %.3f s, rsync alone %.3f s, ratio %.3f (target at most 1.05); "
                "%d status updates over 6 runs, main thread at most %lld ms late (target under 50; idle: %lld ms)\n",
                viaEngine, rsyncAlone, viaEngine / rsyncAlone, updates, worst - 10, idleWorst - 10);
    ok = ok && viaEngine / rsyncAlone <= 1.05 && worst - 10 < 50;
    return ok ? 0 : 1;
}
