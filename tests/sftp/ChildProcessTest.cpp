// Stopping a client that no longer moves: everything it started goes with it, even a process
// below it that ignores the polite request (ssh under sftp, sftp under expect).
#include "sftp/ChildProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <csignal>

namespace {

// Gone, or a zombie nobody reaps (this machine's PID 1 reaps no orphans).
bool gone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

TEST(ChildProcess, AStoppedChildTakesEveryProcessBelowItAlong)
{
    // The child ends at the terminate request; its own child ignores it.
    const ChildProcess::Spec spec{QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("sh -c 'trap \"\" TERM; exec sleep 60' & echo started; wait")},
                                  std::nullopt,
                                  {}};
    QList<pid_t> below;
    int polls = 0;
    const ChildProcess::Outcome outcome = ChildProcess::run(spec, [&](pid_t pid) {
        below = ChildProcess::descendants(pid);
        return ++polls < 5;
    });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.output, "started\n");
    ASSERT_FALSE(below.isEmpty());
    for (int i = 0; i < 50 && !gone(below.first()); ++i) {
        QThread::msleep(20);
    }
    for (pid_t pid : below) {
        EXPECT_TRUE(gone(pid)) << "pid " << pid << " outlived the stop";
        ::kill(pid, SIGKILL);
    }
}

} // namespace
