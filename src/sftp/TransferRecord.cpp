#include "TransferRecord.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;
/// A file name has at most this many bytes on the servers and file systems we meet.
constexpr qsizetype kMaxNameBytes = 255;

QString directionId(TransferDirection direction)
{
    return direction == TransferDirection::download ? QStringLiteral("download") : QStringLiteral("upload");
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

/// A name OpenSSH's client lists as itself: no control characters (written as escapes or
/// splitting the line), no backslash (which an escape looks like), no "/".
bool listsExactly(const QString& name)
{
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char('/') || c.category() == QChar::Other_Control ||
               c == QChar::ReplacementCharacter;
    });
}

/// `path` as a folder of this user's alone (mode 0700), made when missing; false when something
/// else stands there or it belongs to someone else.
bool privateFolder(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    return (info.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QString recordFile(const TransferIdentity& identity)
{
    const QString folder = TransferRecord::folder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + identity.key() + QStringLiteral(".json");
}

/// Keys whose lock this process holds: a second transfer of the same file here is refused even
/// where no lock file can be made.
std::mutex g_heldMutex;
QSet<QString> g_held;

} // namespace

TransferIdentity TransferIdentity::of(TransferDirection direction, const SSHConnection& connection,
                                      const QString& remotePath, const QString& localPath)
{
    return {direction, connection.id,
            QStringLiteral("%1@%2:%3").arg(connection.username, connection.host).arg(connection.port), remotePath,
            localPath};
}

QString TransferIdentity::key() const
{
    // A JSON array: no choice of fields can read as another choice.
    const QJsonArray fields{directionId(direction), connectionId, destination, remotePath, localPath};
    return sha256Hex(QJsonDocument(fields).toJson(QJsonDocument::Compact)).left(32);
}

QString TransferIdentity::partialName(const QString& fileName, int candidate) const
{
    const QString hash = sha256Hex((key() + QLatin1Char('/') + QString::number(candidate)).toUtf8()).left(8);
    const QString named = QLatin1Char('.') + fileName + QStringLiteral(".dovrel-part-") + hash;
    if (named.toUtf8().size() <= kMaxNameBytes && listsExactly(named)) {
        return named;
    }
    return QStringLiteral(".dovrel-part-") + hash;
}

QString TransferRecord::folder()
{
    const QString path = Paths::stateHome() + QStringLiteral("/Dovrel/transfers");
    return privateFolder(path) ? path : QString();
}

std::optional<TransferRecord> TransferRecord::load(const TransferIdentity& identity)
{
    const QString file = recordFile(identity);
    if (file.isEmpty()) {
        return std::nullopt;
    }
    const RegularFile::Content content = RegularFile::read(file, kMaxRecordBytes);
    if (content.outcome != RegularFile::Outcome::read) {
        return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(content.bytes).object();
    TransferRecord record;
    record.identity = identity;
    record.partialName = o.value(QStringLiteral("partial")).toString();
    record.source.size = o.value(QStringLiteral("sourceSize")).toInteger(-1);
    record.source.time = o.value(QStringLiteral("sourceTime")).toString();
    record.device = o.value(QStringLiteral("device")).toString().toULongLong();
    record.inode = o.value(QStringLiteral("inode")).toString().toULongLong();
    record.claimed = o.value(QStringLiteral("claimed")).toBool();
    // A record says exactly the transfer it belongs to; one that does not (or names no partial
    // file of a plain name) is no evidence that anything is ours.
    const bool same = o.value(QStringLiteral("direction")).toString() == directionId(identity.direction) &&
                      o.value(QStringLiteral("connection")).toString() == identity.connectionId &&
                      o.value(QStringLiteral("destination")).toString() == identity.destination &&
                      o.value(QStringLiteral("remote")).toString() == identity.remotePath &&
                      o.value(QStringLiteral("local")).toString() == identity.localPath;
    const bool plainName = !record.partialName.isEmpty() && record.partialName.startsWith(QLatin1Char('.')) &&
                           record.partialName.contains(QLatin1String(".dovrel-part-")) &&
                           listsExactly(record.partialName);
    if (!same || !plainName) {
        return std::nullopt;
    }
    return record;
}

bool TransferRecord::save() const
{
    const QString file = recordFile(identity);
    if (file.isEmpty() || !RegularFile::removeLink(file)) {
        return false;
    }
    const QJsonObject o{{QStringLiteral("direction"), directionId(identity.direction)},
                        {QStringLiteral("connection"), identity.connectionId},
                        {QStringLiteral("destination"), identity.destination},
                        {QStringLiteral("remote"), identity.remotePath},
                        {QStringLiteral("local"), identity.localPath},
                        {QStringLiteral("partial"), partialName},
                        {QStringLiteral("sourceSize"), source.size},
                        {QStringLiteral("sourceTime"), source.time},
                        {QStringLiteral("device"), QString::number(device)},
                        {QStringLiteral("inode"), QString::number(inode)},
                        {QStringLiteral("claimed"), claimed}};
    QSaveFile out(file);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

void TransferRecord::remove(const TransferIdentity& identity)
{
    const QString file = recordFile(identity);
    if (!file.isEmpty()) {
        ::unlink(QFile::encodeName(file).constData());
    }
}

TransferLock::TransferLock(const TransferIdentity& identity)
{
    const QString key = identity.key();
    {
        const std::lock_guard lock(g_heldMutex);
        if (g_held.contains(key)) {
            return;
        }
        g_held.insert(key);
    }
    m_held = true;
    m_key = key;
    const QString runtime = Paths::dovrelRuntimeDir();
    const QString folder = runtime.isEmpty() ? QString() : runtime + QStringLiteral("/transfers");
    if (folder.isEmpty() || !privateFolder(folder)) {
        return; // this process alone, then
    }
    const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + key + QStringLiteral(".lock"));
    // The file is removed by whoever releases it: a lock taken on a file that was removed
    // meanwhile is no lock, so it is taken again on the one the name holds now.
    for (int tries = 0; tries < 8; ++tries) {
        const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            if (errno == EWOULDBLOCK) {
                const std::lock_guard lock(g_heldMutex);
                g_held.remove(key);
                m_held = false;
            }
            return;
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &held) == 0 && ::stat(file.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            m_file = file;
            return;
        }
        ::close(fd);
    }
}

TransferLock::~TransferLock()
{
    if (!m_held) {
        return;
    }
    if (m_fd >= 0) {
        ::unlink(m_file.constData());
        ::close(m_fd);
    }
    const std::lock_guard lock(g_heldMutex);
    g_held.remove(m_key);
}
