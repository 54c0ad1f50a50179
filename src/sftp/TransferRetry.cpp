#include "TransferRetry.h"

#include <thread>

namespace TransferRetry {

namespace {

/// How often a wait looks whether it was asked to stop.
constexpr std::chrono::milliseconds kWaitStep{100};

} // namespace

Try run(const std::function<Try(int resume)>& attempt, const std::function<void(int resume, int of)>& resuming,
        const Wait& wait)
{
    Try outcome = attempt(0);
    for (int resume = 1; resume <= kResumes && outcome.error && outcome.connectionLost; ++resume) {
        if (resuming) {
            resuming(resume, kResumes);
        }
        if (!wait(kDelays[std::size_t(resume - 1)])) {
            return Try::failed(SFTPError::cancelled());
        }
        outcome = attempt(resume);
    }
    return outcome;
}

bool sleepUnlessCancelled(std::chrono::seconds delay, const SFTPCancel* cancel)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (cancel && cancel->requested()) {
            return false;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    return !(cancel && cancel->requested());
}

QString resumingText(int resume, int of)
{
    return QStringLiteral("Connection lost \u2014 resuming (attempt %1 of %2)").arg(resume).arg(of);
}

} // namespace TransferRetry
