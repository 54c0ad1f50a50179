// Caller-side cost of DovrelLog::log: what an engine pays per line while the file is on disk.
// Target: at most 10 µs per call over 10,000 calls.

#include "core/DovrelLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int kCallsPerBatch = 10000;

void BM_LogCallerSide(benchmark::State& state)
{
    QTemporaryDir dir;
    DovrelLog log(dir.filePath(QStringLiteral("Dovrel/Dovrel.log")));
    log.log(QStringLiteral("warm-up: the file exists before timing starts"));
    log.drain();
    const QString message =
        QStringLiteral("mounted smb://nas.local/Media at /run/user/1000/Dovrel/Volumes/Media");
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerBatch; ++i) {
            log.log(message);
        }
        state.PauseTiming();
        // Let the queue write the batch and the main thread take the lines, outside the timing.
        log.drain();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
    state.counters["us_per_call"] = benchmark::Counter(
        double(state.iterations()) * kCallsPerBatch,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_LogCallerSide)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
