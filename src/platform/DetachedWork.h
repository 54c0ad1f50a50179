#pragma once

#include "platform/Atomic.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

/// Runs `work` on a thread of its own and waits for it at most `timeout`.
///
/// For calls that can hang in the kernel on a dead server: such a thread cannot be
/// interrupted, so it is never taken from a shared pool (two stuck tasks would starve it).
/// After the deadline the caller goes on and the thread is abandoned; whatever it produces
/// later is dropped. `work` must own everything it touches.
template <typename T>
std::optional<T> runDetached(std::function<T()> work, std::chrono::milliseconds timeout)
{
    struct Shared
    {
        AtomicBox<std::optional<T>> result{std::nullopt};
        std::binary_semaphore done{0};
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        shared->result.set(work());
        shared->done.release();
    }).detach();
    if (!shared->done.try_acquire_for(timeout)) {
        return std::nullopt;
    }
    return shared->result.get();
}

/// Seconds as the library's duration, never negative and at most a day: converting a huge
/// number (or infinity) would overflow and make the deadline pass at once.
inline std::chrono::milliseconds secondsToDuration(double seconds)
{
    constexpr double kDayMs = 86400.0 * 1000.0;
    const double ms = seconds * 1000.0;
    return std::chrono::milliseconds(ms > 0 ? static_cast<long long>(std::min(ms, kDayMs)) : 0);
}
