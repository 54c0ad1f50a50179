#pragma once

#include "platform/Atomic.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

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

/// What a piece of work run off the main thread does besides handing its result back.
template <typename R>
struct PostBackOptions
{
    /// Called on the worker thread once the result is on its way (a count of running work).
    std::function<void()> ended;
    /// Called with the result on the main thread when the receiver was gone: what must not be
    /// left behind (a connection the receiver would have owned) is released here.
    std::function<void(R)> unclaimed;
};

/// Runs `work` on a thread of its own, never on the main thread (it may wait on a server, a
/// name server or a keyring for as long as they take), and hands its result to `done` on the
/// main thread while `receiver` (a main-thread object) lives; after it is gone nothing of the
/// receiver is touched. The one way Dovrel sends work off the main thread and back.
template <typename R>
void runThenPostBack(QObject* receiver, std::function<R()> work, std::function<void(R)> done,
                     PostBackOptions<R> options = {})
{
    QPointer<QObject> guard(receiver);
    std::thread([guard, work = std::move(work), done = std::move(done), options = std::move(options)]() mutable {
        R result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), unclaimed = options.unclaimed, result = std::move(result)]() mutable {
                if (guard) {
                    done(std::move(result));
                } else if (unclaimed) {
                    unclaimed(std::move(result));
                }
            },
            Qt::QueuedConnection);
        if (options.ended) {
            options.ended();
        }
    }).detach();
}

/// Seconds as the library's duration, never negative and at most a day: converting a huge
/// number (or infinity) would overflow and make the deadline pass at once.
inline std::chrono::milliseconds secondsToDuration(double seconds)
{
    constexpr double kDayMs = 86400.0 * 1000.0;
    const double ms = seconds * 1000.0;
    return std::chrono::milliseconds(ms > 0 ? static_cast<long long>(std::min(ms, kDayMs)) : 0);
}
