#include "FakeMountService.h"

#include <QDir>
#include <QMutexLocker>

FakeMountService::~FakeMountService()
{
    release();
}

void FakeMountService::setTable(const std::optional<QList<MountInfo>>& table)
{
    QMutexLocker lock(&m_mutex);
    m_table = table;
}

void FakeMountService::setMountAttempt(const MountAttempt& attempt)
{
    QMutexLocker lock(&m_mutex);
    m_attempt = attempt;
}

void FakeMountService::setUnmountResults(UnmountOutcome polite, UnmountOutcome forced)
{
    QMutexLocker lock(&m_mutex);
    m_politeResult = polite;
    m_forcedResult = forced;
}

void FakeMountService::setHang(bool hang)
{
    QMutexLocker lock(&m_mutex);
    m_hang = hang;
    if (!hang) {
        m_released.wakeAll();
    }
}

void FakeMountService::release()
{
    setHang(false);
}

QList<QUrl> FakeMountService::mountedUrls() const
{
    QMutexLocker lock(&m_mutex);
    return m_mountedUrls;
}

QList<MountLogin::Kind> FakeMountService::logins() const
{
    QMutexLocker lock(&m_mutex);
    return m_logins;
}

QList<QPair<QString, UnmountMode>> FakeMountService::unmountCalls() const
{
    QMutexLocker lock(&m_mutex);
    return m_unmountCalls;
}

int FakeMountService::tableReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_tableReads;
}

void FakeMountService::waitWhileHanging()
{
    while (m_hang) {
        m_released.wait(&m_mutex);
    }
}

MountAttempt FakeMountService::mount(const QUrl& url, const QString&, const MountLogin& login,
                                     std::chrono::milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_mountedUrls.append(url);
    m_logins.append(login.kind);
    waitWhileHanging();
    return m_attempt;
}

std::optional<QString> FakeMountService::adopt(const QUrl&, const QString&, const QString& path)
{
    return path;
}

std::optional<QList<MountInfo>> FakeMountService::mountTable()
{
    QMutexLocker lock(&m_mutex);
    ++m_tableReads;
    return m_table;
}

UnmountOutcome FakeMountService::unmount(const QString& path, UnmountMode mode)
{
    QMutexLocker lock(&m_mutex);
    m_unmountCalls.append({path, mode});
    waitWhileHanging();
    return mode == UnmountMode::forced ? m_forcedResult : m_politeResult;
}

bool FakeMountService::listFolder(const QString& path)
{
    {
        QMutexLocker lock(&m_mutex);
        waitWhileHanging();
    }
    return QDir(path).exists() && QDir(path).isReadable();
}
