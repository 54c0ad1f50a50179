#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

Content read(const QString& path, qint64 cap)
{
    Content content;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) {
            content.outcome = Outcome::refused;
            content.problem = path + QStringLiteral(" is a link");
        } else if (errno != ENOENT) {
            content.outcome = Outcome::refused;
            content.problem = path + QStringLiteral(" cannot be read");
        }
        return content;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        content.outcome = Outcome::refused;
        content.problem = path + QStringLiteral(" is not a regular file");
        return content;
    }
    if (info.st_size > cap) {
        ::close(fd);
        content.outcome = Outcome::refused;
        content.problem = path + QStringLiteral(" is larger than %1 bytes").arg(cap);
        return content;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        content.outcome = Outcome::refused;
        content.problem = path + QStringLiteral(" cannot be read");
        return content;
    }
    content.bytes = file.read(cap + 1);
    if (content.bytes.size() > cap) {
        content.bytes.clear();
        content.outcome = Outcome::refused;
        content.problem = path + QStringLiteral(" is larger than %1 bytes").arg(cap);
        return content;
    }
    content.outcome = Outcome::read;
    return content;
}

bool occupiedByOther(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool removeLink(const QString& path)
{
    struct stat info
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return true;
    }
    return ::unlink(native.constData()) == 0;
}

} // namespace RegularFile
