#pragma once

#include "platform/MountService.h"

#include <QMutex>
#include <QWaitCondition>

#include <functional>

/// A mounting service for tests. Every switch may be changed while calls are running.
/// `hang` makes mount and unmount block until `release()`, like a call stuck on a dead server.
class FakeMountService : public MountService
{
public:
    ~FakeMountService() override;

    void setTable(const std::optional<QList<MountInfo>>& table);
    void setMountAttempt(const MountAttempt& attempt);
    /// Unmount answers: `polite` for the eject and polite modes, `forced` for the forced one.
    void setUnmountResults(UnmountOutcome polite, UnmountOutcome forced);
    void setHang(bool hang);
    void release();

    QList<QUrl> mountedUrls() const;
    /// How each mount asked so far would have answered a login question.
    QList<MountLogin::Kind> logins() const;
    QList<QPair<QString, UnmountMode>> unmountCalls() const;
    /// How many times the table was read.
    int tableReads() const;

    MountAttempt mount(const QUrl& url, const QString& volumeLeaf, const MountLogin& login,
                       std::chrono::milliseconds timeout) override;
    std::optional<QString> adopt(const QUrl& url, const QString& volumeLeaf, const QString& path) override;
    std::optional<QList<MountInfo>> mountTable() override;
    UnmountOutcome unmount(const QString& path, UnmountMode mode) override;
    /// Lists the real folder; hangs like the other calls.
    bool listFolder(const QString& path) override;

private:
    void waitWhileHanging();

    mutable QMutex m_mutex;
    QWaitCondition m_released;
    std::optional<QList<MountInfo>> m_table = QList<MountInfo>();
    MountAttempt m_attempt{true, 0, {}, {}};
    UnmountOutcome m_politeResult = UnmountOutcome::unmounted;
    UnmountOutcome m_forcedResult = UnmountOutcome::unmounted;
    int m_tableReads = 0;
    bool m_hang = false;
    QList<QUrl> m_mountedUrls;
    QList<MountLogin::Kind> m_logins;
    QList<QPair<QString, UnmountMode>> m_unmountCalls;
};
