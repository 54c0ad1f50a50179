// The SFTP service against plain `sftp -b` on the real sshd of the test world (needs root, like
// the integration tests): listing a folder of 1,000 entries, and downloading a 100 MB file.
// Each is the median of 9 runs after a warm-up, both through the same options. Target: the
// service costs at most 1.1 times the client alone.

#include "harness/World.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/SecretCredentialStore.h"
#include "sftp/ChildProcess.h"
#include "sftp/SFTPService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <functional>

namespace {

constexpr int kRuns = 15;

/// Medians of two ways of doing the same thing, run in turn (ours, plain, ours, …) so that a
/// drift of the machine (page cache, writeback, another process) weighs on both alike.
/// `prepare`, when given, runs before each timed run and is not timed.
std::pair<double, double> medianPair(const std::function<bool()>& ours, const std::function<bool()>& plain,
                                     const std::function<void()>& prepare = {})
{
    ours(); // warm-up
    plain();
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < kRuns; ++i) {
        for (auto [run, times] : {std::pair{&ours, &a}, std::pair{&plain, &b}}) {
            if (prepare) {
                prepare();
            }
            QElapsedTimer clock;
            clock.start();
            if (!(*run)()) {
                std::fprintf(stderr, "sftp_bench: a run failed\n");
                World::stop();
                std::exit(1);
            }
            times->push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[kRuns / 2], b[kRuns / 2]};
}

bool plainSftp(const SSHConnection& c, const QString& commands)
{
    const ChildProcess::Outcome outcome = ChildProcess::run(
        {SFTPService::binary, SFTPService::directArguments(c), (commands + QStringLiteral("bye\n")).toUtf8(), {}}, {});
    if (outcome.code != 0) {
        std::fprintf(stderr, "sftp_bench: sftp -b: %s\n", outcome.output.right(300).constData());
    }
    return outcome.code == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    World& world = World::start();
    if (!world.isRunning()) {
        std::fprintf(stderr, "sftp_bench: %s\n", qPrintable(world.skipReason()));
        return 1;
    }
    PlatformServices services = PlatformServices::settingsOnly(std::make_shared<MemorySettingsStore>());
    services.credentials = std::make_shared<SecretCredentialStore>();
    Platform::install(services);

    const QString home = qEnvironmentVariable("WORLD_SSH_HOME");
    QDir().mkpath(home + QStringLiteral("/list1000"));
    for (int i = 0; i < 1000; ++i) {
        QFile file(home + QStringLiteral("/list1000/entry-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        (void)file.open(QIODevice::WriteOnly);
        file.write("x");
    }
    {
        QFile big(home + QStringLiteral("/big.bin"));
        (void)big.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'd');
        for (int i = 0; i < 100; ++i) {
            big.write(block);
        }
    }
    SSHConnection c = SSHConnection::make();
    c.host = QStringLiteral("127.0.0.1");
    c.port = qEnvironmentVariable("WORLD_SSH_PORT").toLongLong();
    c.username = qEnvironmentVariable("WORLD_SSH_USER");

    const SFTPListing probe = SFTPService::list(c, QStringLiteral("list1000"));
    if (probe.error || probe.files.size() != 1000) {
        std::fprintf(stderr, "sftp_bench: listing gave %lld entries: %s\n%s\n", static_cast<long long>(probe.files.size()),
                     probe.error ? qPrintable(probe.error->description()) : "", qPrintable(probe.raw.left(500)));
        World::stop();
        return 1;
    }
    const auto [listOurs, listPlain] = medianPair([&] {
        const SFTPListing listing = SFTPService::list(c, QStringLiteral("list1000"));
        if (listing.files.size() != 1000) {
            std::fprintf(stderr, "sftp_bench: listing: %lld entries %s\n", static_cast<long long>(listing.files.size()),
                         listing.error ? qPrintable(listing.error->description()) : "");
            std::fprintf(stderr, "sftp_bench: the folder holds %lld entries\n",
                         static_cast<long long>(QDir(qEnvironmentVariable("WORLD_SSH_HOME") + QStringLiteral("/list1000")).entryList(QDir::Files).size()));
            QFile dump(QStringLiteral("/tmp/sftp_bench_raw.txt"));
            (void)dump.open(QIODevice::WriteOnly);
            dump.write(listing.raw.toUtf8());
        }
        return listing.files.size() == 1000;
    }, [&] { return plainSftp(c, QStringLiteral("cd \"list1000\"\nls -la\n")); });
    std::printf("list 1,000 entries: %.0f ms against sftp -b %.0f ms, ratio %.2f (target <= 1.1)\n", listOurs,
                listPlain, listOurs / listPlain);

    QTemporaryDir into;
    const auto [getOurs, getPlain] = medianPair([&] {
        const std::optional<SFTPError> error = SFTPService::download(c, QStringLiteral("big.bin"), into.path());
        if (error) {
            std::fprintf(stderr, "sftp_bench: download: %s\n", qPrintable(error->description()));
        }
        return !error;
    }, [&] { return plainSftp(c, QStringLiteral("get -p \"big.bin\" \"%1/plain.bin\"\n").arg(into.path())); },
    // Each download lands in an empty folder, as a new download does: replacing a copy that is
    // already there costs more for ours (a rename over a 100 MB file) than for a truncating
    // sftp, and that is the price of never leaving a cut-off file under the real name.
    [&] {
        QFile::remove(into.filePath(QStringLiteral("big.bin")));
        QFile::remove(into.filePath(QStringLiteral("plain.bin")));
        ::sync();
    });
    std::printf("download 100 MB: %.0f ms against sftp -b %.0f ms, ratio %.2f (target <= 1.1)\n", getOurs, getPlain,
                getOurs / getPlain);
    World::stop();
    return 0;
}
