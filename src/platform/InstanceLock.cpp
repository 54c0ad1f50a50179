#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

InstanceLock::Outcome InstanceLock::acquire(const QString& file)
{
    if (file.isEmpty()) {
        return Outcome::unavailable;
    }
    QDir().mkpath(QFileInfo(file).path());
    // O_NOFOLLOW: a link planted in place of the file is refused, not followed.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Outcome::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::heldElsewhere : Outcome::unavailable;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    return Outcome::acquired;
}
