#include "FileLock.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::mutex& mutexFor(const QString& name)
{
    static std::mutex tableMutex;
    static QHash<QString, std::shared_ptr<std::mutex>> table;
    const std::lock_guard<std::mutex> guard(tableMutex);
    std::shared_ptr<std::mutex>& entry = table[name];
    if (!entry) {
        entry = std::make_shared<std::mutex>();
    }
    return *entry;
}

} // namespace

FileLock::FileLock(const QString& name)
    : m_guard(mutexFor(name))
{
    const QString dir = Paths::dovrelRuntimeDir();
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    m_fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name + QStringLiteral(".lock")).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}
