#pragma once

#include "sftp/SftpTypes.h"

#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

/// When a transfer whose connection was lost tries again: up to three more times, after 2, 5
/// and 10 seconds, each resuming what the tries before it moved. Only a lost connection is
/// tried again; an answer of the server (a refused file, a full disk), a refused login and a
/// stop asked for are final.
namespace TransferRetry {

inline constexpr std::array<std::chrono::seconds, 3> kDelays{std::chrono::seconds(2), std::chrono::seconds(5),
                                                             std::chrono::seconds(10)};
inline constexpr int kResumes = int(kDelays.size());

/// How one try of a transfer ended.
struct Try
{
    std::optional<SFTPError> error;
    /// The connection went (dropped, stalled, or not to be had again): another try may do better.
    bool connectionLost = false;

    static Try done() { return {}; }
    static Try lost(SFTPError error) { return {std::move(error), true}; }
    static Try failed(SFTPError error) { return {std::move(error), false}; }
};

/// Waits `delay`; false when the wait was cut short by a stop.
using Wait = std::function<bool(std::chrono::seconds delay)>;

/// Runs `attempt(0)`, then while its try lost the connection and resumes are left: reports
/// `resuming(n, kResumes)`, waits `kDelays[n-1]` and runs `attempt(n)`. A stop during a wait
/// ends with `cancelled`. The last try's outcome is the result.
Try run(const std::function<Try(int resume)>& attempt, const std::function<void(int resume, int of)>& resuming,
        const Wait& wait);

/// Sleeps `delay` in short steps, awake to `cancel`; false when it was requested.
bool sleepUnlessCancelled(std::chrono::seconds delay, const SFTPCancel* cancel);

/// "Connection lost — resuming (attempt 2 of 3)"
QString resumingText(int resume, int of);

} // namespace TransferRetry
