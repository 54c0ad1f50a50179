// Mounting on the real servers of tests/harness/world (needs root, like the integration tests):
//  - time from Mounter::mount to a responsive mount point, next to `gio mount` of the same URL
//    until its folder answers a listing (target: ratio at most 1.2). Each round unmounts first,
//    so both pay for GVfs's FUSE bridge forgetting the previous mount of the same folder;
//  - a forced unmount of a mount whose server hangs (target: under 1.5 s).

#include "harness/World.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 7;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

QString gvfsPathOf(const QString& uri)
{
    QProcess info;
    info.start(QStringLiteral("gio"),
               {QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::name"), uri});
    info.waitForFinished();
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("local path: "))) {
            return line.mid(12);
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    World& world = World::start();
    if (!world.isRunning()) {
        std::fprintf(stderr, "mount_bench: %s\n", qPrintable(world.skipReason()));
        return 1;
    }
    const PlatformServices services = LinuxPlatform::services(nullptr);
    Platform::install(services);

    const MountSpec docs(NetProtocol::smb, QStringLiteral("127.0.0.1"), QStringLiteral("Docs"),
                         world.smbPort());
    const QString uri = docs.url()->toString();
    QList<double> ours;
    QList<double> gio;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const MountResult result = Mounter::mount(docs, 20);
        const double mountMs = timer.nsecsElapsed() / 1e6;
        while (result.kind() == MountResult::Kind::success && !Mounter::isResponsive(result.path(), 5)) {
        }
        ours.append(timer.nsecsElapsed() / 1e6);
        if (qEnvironmentVariableIsSet("MOUNT_BENCH_VERBOSE")) {
            std::printf("  round %d: mount %.1f ms, responsive at %.1f ms\n", round, mountMs, ours.last());
        }
        Mounter::unmountPolite(result.path());

        timer.restart();
        QProcess::execute(QStringLiteral("gio"), {QStringLiteral("mount"), uri});
        const QString path = gvfsPathOf(uri);
        while (!Mounter::isResponsive(path, 5)) {
        }
        gio.append(timer.nsecsElapsed() / 1e6);
        QProcess::execute(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-u"), uri});
    }
    std::printf(
        "mount to responsive: Dovrel %.1f ms, gio mount + listing %.1f ms (median of %d), ratio %.2f\n",
        median(ours), median(gio), kRounds, median(ours) / median(gio));

    const MountResult hung = Mounter::mount(docs, 20);
    world.freezeSamba(true);
    QElapsedTimer forced;
    forced.start();
    const bool gone = Platform::mounts().unmount(hung.path(), UnmountMode::forced) == UnmountOutcome::unmounted;
    const double forcedMs = forced.nsecsElapsed() / 1e6;
    world.freezeSamba(false);
    std::printf("forced unmount of a hung mount: %.1f ms (%s)\n", forcedMs, gone ? "done" : "FAILED");

    World::stop();
    return gone ? 0 : 1;
}
