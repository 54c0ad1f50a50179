// Offline sync's costs on local folders:
//  - scan of a 100,000-file tree, next to `find -printf '%P %T@\n'` of the same tree (target:
//    ratio at most 1.5);
//  - snapshot save plus load of those 100,000 entries (target: at most 0.5 s);
//  - a one-way run of 10,000 small files through the engine, next to the same rsync command
//    alone (target: ratio at most 1.05);
//  - the main thread's lateness (a 10 ms timer) while that run reports progress (target: max
//    under 50 ms).
// With SYNC_BENCH_MODE=twoway (SYNC_BENCH_FILES files, 100,000 by default) only this:
//  - a two-way run with nothing changed, next to plain `rsync -a` both ways on the same trees
//    (target: ratio at most 1.5), and the peak memory of the run per file, this process's and
//    rsync's largest process's together (target: at most 200 bytes).

#include "PeakMemory.h"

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

void runAndWait(SyncEngine& engine, const QString& jobID)
{
    const QDateTime before = engine.model()->status(jobID).lastRun;
    engine.runNow(jobID);
    while (engine.model()->status(jobID).lastRun == before) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

int twoWay(const QTemporaryDir& dir)
{
    const int count = qEnvironmentVariableIsSet("SYNC_BENCH_FILES")
                          ? qEnvironmentVariableIntValue("SYNC_BENCH_FILES")
                          : 100000;
    const QString local = dir.filePath(QStringLiteral("local"));
    const QString remote = dir.filePath(QStringLiteral("remote"));
    makeTree(local, count);
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), local, remote});

    const MountSpec spec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("S"));
    Config::setMounts({spec});
    DovrelLog log(dir.filePath(QStringLiteral("Dovrel.log")));
    SyncEngine engine(&log);
    engine.world().mountedPath = [remote](const MountSpec&) {
        return std::optional(remote);
    };
    SyncJob job = SyncJob::create(spec.id(), QStringLiteral("B"), local, SyncDirection::twoWay);
    job.mirrorDeletes = true;
    Config::setSyncJobs({job});
    runAndWait(engine, job.id); // the first run records what both sides hold
    if (engine.model()->status(job.id).lastError) {
        std::printf("first run failed: %s\n", qPrintable(*engine.model()->status(job.id).lastError));
        return 1;
    }

    QList<double> ours;
    QList<double> plain;
    qint64 peakKb = 0;
    for (int round = 0; round < 3; ++round) {
        // Taken in turn, so that both meet the same state of the machine's caches.
        const PeakMemory peak; // this run's alone
        ours << seconds([&] { runAndWait(engine, job.id); });
        peakKb = std::max(peakKb, peak.kb());
        plain << seconds([&] {
            QProcess::execute(QStringLiteral("rsync"),
                              {QStringLiteral("-a"), local + QLatin1Char('/'), remote});
            QProcess::execute(QStringLiteral("rsync"),
                              {QStringLiteral("-a"), remote + QLatin1Char('/'), local});
        });
    }
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    // rsync's own peak, from its largest process in a run of the same passes (a forked child
    // counts its parent's pages until it runs rsync, so the kernel's figure for children would
    // be this process's).
    qint64 rsyncKb = 0;
    const QString measured = dir.filePath(QStringLiteral("rsync-peak"));
    const QString wrapper = dir.filePath(QStringLiteral("rsync-measured"));
    QFile script(wrapper);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nexec /usr/bin/time -a -f %M -o '" + QFile::encodeName(measured) +
                 "' /usr/bin/rsync \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    engine.world().rsync = wrapper;
    runAndWait(engine, job.id);
    QFile peaks(measured);
    if (peaks.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : peaks.readAll().split('\n')) {
            rsyncKb = std::max(rsyncKb, line.trimmed().toLongLong());
        }
    }
    const double perFile = double(peakKb + rsyncKb) * 1024.0 / count;
    std::printf(
        "two-way run of %d files with nothing changed: %.2f s (median of 3), rsync -a both ways %.2f s, "
        "ratio %.2f (target at most 1.5); peak memory %lld kB here + %lld kB rsync's largest process = "
        "%.0f bytes per file (target at most 200)\n",
        count, ours[1], plain[1], ours[1] / plain[1], peakKb, rsyncKb, perFile);
    return ours[1] / plain[1] <= 1.5 && perFile <= 200 ? 0 : 1;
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
    if (qgetenv("SYNC_BENCH_MODE") == "twoway") {
        return twoWay(dir);
    }
    bool ok = true;

    const QString big = dir.filePath(QStringLiteral("big"));
    makeTree(big, 100000);
    ScanResult scanned;
    const double ours = median([&] { scanned = SyncState::scan(big); });
    const double find = median([&] {
        QProcess::execute(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("find '%1' -printf '%P %T@\\n' > /dev/null").arg(big)});
    });
    std::printf("scan of %lld files: %.3f s, find %.3f s, ratio %.2f (target at most 1.5)\n",
                qint64(scanned.files.size()), ours, find, ours / find);
    ok = ok && ours / find <= 1.5;
    std::optional<Snapshot> loaded;
    const double snapshot = median([&] {
        SyncState::save(QStringLiteral("bench"), scanned.files);
        loaded = SyncState::load(QStringLiteral("bench"));
    });
    std::printf("snapshot save + load of %lld entries: %.3f s (target at most 0.5)\n", qint64(loaded->size()),
                snapshot);
    ok = ok && snapshot <= 0.5 && loaded->size() == scanned.files.size();

    const QString small = dir.filePath(QStringLiteral("small"));
    makeTree(small, 10000);
    // Each timing copies into a fresh folder: a full run, not a check of what is there.
    int fresh = 0;
    const double rsyncAlone = median([&] {
        RsyncPass pass{small, dir.filePath(QStringLiteral("alone%1").arg(++fresh)),
                       true,  false,
                       false, std::nullopt,
                       false, Receiver::local};
        QProcess rsync;
        rsync.start(Rsync::program, Rsync::arguments(pass));
        rsync.waitForFinished(-1);
    });

    const MountSpec spec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("S"));
    Config::setMounts({spec});
    DovrelLog log(dir.filePath(QStringLiteral("Dovrel.log")));
    SyncEngine engine(&log);
    engine.world().mountedPath = [small](const MountSpec&) {
        return std::optional(small);
    };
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
    std::printf(
        "one-way run of 10,000 files: engine %.3f s, rsync alone %.3f s, ratio %.3f (target at most 1.05); "
        "%d status updates over 6 runs, main thread at most %lld ms late (target under 50; idle: %lld ms)\n",
        viaEngine, rsyncAlone, viaEngine / rsyncAlone, updates, worst - 10, idleWorst - 10);
    ok = ok && viaEngine / rsyncAlone <= 1.05 && worst - 10 < 50;
    return ok ? 0 : 1;
}
