#include "platform/DetachedWork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace {

// Runs the main loop until `done` holds; the work always ends, so the state must come.
template <typename Predicate> bool spinUntil(Predicate done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

} // namespace

TEST(RunThenPostBack, TheResultComesBackOnTheMainThreadOnlyWhileItsReceiverLives)
{
    std::optional<int> delivered;
    std::optional<int> unclaimed;
    std::atomic<int> ended{0};
    Qt::HANDLE deliveredOn = nullptr;
    Qt::HANDLE workedOn = nullptr;
    const PostBackOptions<int> options{[&ended] { ++ended; },
                                       [&unclaimed](int r) {
                                           unclaimed = r;
                                       }};

    auto receiver = std::make_unique<QObject>();
    runThenPostBack<int>(
        receiver.get(),
        [&workedOn] {
            workedOn = QThread::currentThreadId();
            return 7;
        },
        [&](int r) {
            delivered = r;
            deliveredOn = QThread::currentThreadId();
        },
        options);
    ASSERT_TRUE(spinUntil([&] { return delivered.has_value() && ended == 1; }));
    EXPECT_EQ(delivered, 7);
    EXPECT_EQ(deliveredOn, QThread::currentThreadId()) << "handed back on the main thread";
    EXPECT_NE(workedOn, QThread::currentThreadId()) << "never worked on the main thread";
    EXPECT_EQ(unclaimed, std::nullopt);

    // The receiver goes while the work runs: nothing of it is touched, what it would have owned
    // is released.
    delivered.reset();
    std::atomic<bool> release{false};
    runThenPostBack<int>(
        receiver.get(),
        [&release] {
            while (!release) {
                QThread::msleep(1);
            }
            return 8;
        },
        [&](int r) { delivered = r; }, options);
    receiver.reset();
    release = true;
    ASSERT_TRUE(spinUntil([&] { return unclaimed.has_value() && ended == 2; }));
    EXPECT_EQ(unclaimed, 8);
    EXPECT_EQ(delivered, std::nullopt);
}
