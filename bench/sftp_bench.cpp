// The SFTP service against plain `sftp -b` on the real sshd of the test world (needs root, like
// the integration tests): listing a folder of 1,000 entries, downloading and uploading a 100 MB
// file. Each is the median of 15 runs after a warm-up, both through the same options. Target:
// the service costs at most 1.1 times the client alone.
//
// With SFTP_BENCH_ONLY=list only this: a folder of 200,000 entries listed and written as JSON
// (`dovrelctl sftp ls --json`), next to `sftp -b` running `cd` and `ls -la` (median of 3, taken in
// turn; target: ratio at most 1.2), and the peak memory of the listing and its JSON per entry
// (target: at most 500 bytes).
//
// Then transfers that lose their connection: 200 MB downloads and uploads whose sshd sessions
// are killed three times at random points (SFTP_BENCH_ROUNDS rounds, 3 by default), through a
// relay in front of the server that counts the bytes crossing it. Reported: what crossed again,
// as a share of the file, next to one uninterrupted transfer. Target: under 10 %.

#include "PeakMemory.h"

#include "harness/TcpRelay.h"
#include "harness/World.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/linux/LinuxPlatform.h"
#include "sftp/ChildProcess.h"
#include "sftp/ListingJson.h"
#include "sftp/SFTPService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <random>
#include <thread>
#include <cstdio>
#include <unistd.h>
#include <functional>
#include <fcntl.h>

namespace {

constexpr int kRuns = 15;

/// Medians of two ways of doing the same thing, run in turn (ours, plain, ours, …) so that a
/// drift of the machine (page cache, writeback, another process) weighs on both alike.
/// `prepare`, when given, runs before each timed run and is not timed.
std::pair<double, double> medianPair(const std::function<bool()>& ours, const std::function<bool()>& plain,
                                     const std::function<void()>& prepare = {}, int runs = kRuns)
{
    ours(); // warm-up
    plain();
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < runs; ++i) {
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
    return {a[a.size() / 2], b[b.size() / 2]};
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

/// `size` bytes that differ all through, from `seed`.
void randomFile(const QString& path, qint64 size, quint64 seed)
{
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint64 state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (qint64 done = 0; done < size; done += chunk.size()) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

/// The server side of every open connection goes away.
void cutSessions()
{
    QFile pidFile(World::start().dir() + QStringLiteral("/ssh/sshd.run.pid"));
    (void)pidFile.open(QIODevice::ReadOnly);
    for (pid_t session : ChildProcess::descendants(pid_t(pidFile.readAll().trimmed().toInt()))) {
        ::kill(session, SIGKILL);
    }
}

/// The size of the first hidden partial file in `dir`; -1 when there is none.
qint64 partialSize(const QString& dir)
{
    const QFileInfoList parts = QDir(dir).entryInfoList({QStringLiteral(".*.dovrel-part-*")}, QDir::Files | QDir::Hidden);
    return parts.isEmpty() ? -1 : parts.first().size();
}

/// Bytes crossing again, as a share of `size`, for transfers cut three times at random points.
/// `transfer` runs one transfer (returning whether it succeeded); `crossed` reads the relay's
/// counter in the transfer's direction; `partialDir` is where its partial file grows.
std::vector<double> resendShares(int rounds, qint64 size, const std::function<bool()>& transfer,
                                 const std::function<qint64()>& crossed, const QString& partialDir,
                                 const std::function<void()>& prepare)
{
    prepare();
    const qint64 before = crossed();
    if (!transfer()) {
        return {};
    }
    const qint64 once = crossed() - before;
    std::vector<double> shares;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const qint64 start = crossed();
        std::atomic<bool> running{true};
        bool ok = false;
        std::thread worker([&] {
            ok = transfer();
            running = false;
        });
        for (int third = 0; third < 3; ++third) {
            std::uniform_real_distribution<double> within(0.05 + 0.3 * third, 0.3 + 0.3 * third);
            const qint64 at = qint64(within(random) * double(size));
            while (running && partialSize(partialDir) <= at) {
                QThread::usleep(500);
            }
            cutSessions();
        }
        worker.join();
        if (!ok) {
            return {};
        }
        shares.push_back(100.0 * double(crossed() - start - once) / double(size));
    }
    std::sort(shares.begin(), shares.end());
    return shares;
}

void printShares(const char* what, const std::vector<double>& shares)
{
    if (shares.empty()) {
        std::printf("%s: a transfer failed\n", what);
        return;
    }
    std::printf("%s cut 3 times: %.2f %% sent again (min), %.2f %% (median), %.2f %% (max) over %zu rounds "
                "(target < 10 %%)\n",
                what, shares.front(), shares[shares.size() / 2], shares.back(), shares.size());
}

int largeListing(const SSHConnection& c, const QString& home)
{
    constexpr int kEntries = 200000;
    const QByteArray folder = QFile::encodeName(home + QStringLiteral("/list200k"));
    QDir().mkpath(QFile::decodeName(folder));
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray name = folder + "/entry-" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    qint64 peakKb = 0;
    qint64 written = 0;
    const auto [ours, plain] = medianPair(
        [&] {
            const PeakMemory peak;
            const SFTPListing listing = SFTPService::list(c, QStringLiteral("list200k"));
            written = 0;
            SFTPService::writeListingJson(listing.files, [&written](const QByteArray& piece) { written += piece.size(); });
            peakKb = std::max(peakKb, peak.kb());
            return listing.files.size() == kEntries;
        },
        [&] { return plainSftp(c, QStringLiteral("cd \"list200k\"\nls -la\n")); }, {}, 3);
    const double perEntry = double(peakKb) * 1024.0 / kEntries;
    std::printf("list 200,000 entries as JSON (%lld bytes): %.0f ms against sftp -b %.0f ms, ratio %.2f (target <= 1.2); "
                "peak memory %lld kB, %.0f bytes per entry (target <= 500)\n",
                written, ours, plain, ours / plain, peakKb, perEntry);
    return ours / plain <= 1.2 && perEntry <= 500 ? 0 : 1;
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
    Platform::install(LinuxPlatform::services(std::make_shared<MemorySettingsStore>(), LinuxPlatform::Needs::keyringOnly()));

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
    if (qgetenv("SFTP_BENCH_ONLY") == "list") {
        const int code = largeListing(c, home);
        World::stop();
        return code;
    }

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

    QDir().mkpath(home + QStringLiteral("/up"));
    QFile::setPermissions(home + QStringLiteral("/up"), QFile::Permissions(0x7777));
    const QString local = into.filePath(QStringLiteral("up.bin"));
    QFile::copy(home + QStringLiteral("/big.bin"), local);
    const auto [putOurs, putPlain] = medianPair([&] {
        const std::optional<SFTPError> error = SFTPService::upload(c, local, QStringLiteral("up"));
        if (error) {
            std::fprintf(stderr, "sftp_bench: upload: %s\n", qPrintable(error->description()));
        }
        return !error;
    }, [&] { return plainSftp(c, QStringLiteral("put -p \"%1\" \"up/plain.bin\"\n").arg(local)); },
    [&] {
        QFile::remove(home + QStringLiteral("/up/up.bin"));
        QFile::remove(home + QStringLiteral("/up/plain.bin"));
        ::sync();
    });
    std::printf("upload 100 MB: %.0f ms against sftp -b %.0f ms, ratio %.2f (target <= 1.1)\n", putOurs, putPlain,
                putOurs / putPlain);

    const int rounds = qEnvironmentVariableIsSet("SFTP_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("SFTP_BENCH_ROUNDS") : 3;
    if (rounds <= 0) {
        World::stop();
        return 0;
    }
    const qint64 large = qint64(200) << 20;
    TcpRelay relay(quint16(c.port));
    SSHConnection relayed = c;
    relayed.port = relay.port();
    randomFile(home + QStringLiteral("/large.bin"), large, 1);
    randomFile(local, large, 2);
    QTemporaryDir cutInto;
    printShares("download of 200 MB",
                resendShares(rounds, large,
                             [&] { return !SFTPService::download(relayed, QStringLiteral("large.bin"), cutInto.path()); },
                             [&] { return relay.toClient(); }, cutInto.path(),
                             [&] { QFile::remove(cutInto.filePath(QStringLiteral("large.bin"))); }));
    printShares("upload of 200 MB",
                resendShares(rounds, large, [&] { return !SFTPService::upload(relayed, local, QStringLiteral("up")); },
                             [&] { return relay.toServer(); }, home + QStringLiteral("/up"),
                             [&] { QFile::remove(home + QStringLiteral("/up/up.bin")); }));
    World::stop();
    return 0;
}
