#include "SyncState.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hundred thousand files take about five megabytes.
constexpr qint64 kMaxSnapshotBytes = qint64(256) << 20;

QString describe(const QByteArray& path, int error)
{
    return QStringLiteral("cannot read %1: %2")
        .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
}

bool isUtf8(const QByteArray& name)
{
    if (std::all_of(name.cbegin(), name.cend(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder(name); // the decoding itself finds the error
    return !decoder.hasError();
}

// A name with every byte that is not printable ASCII written as \xNN.
QString escaped(const QByteArray& name)
{
    QString out;
    for (const char c : name) {
        const auto value = static_cast<unsigned char>(c);
        out += value >= 0x20 && value < 0x7f ? QString(QLatin1Char(c))
                                             : QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Walks the folder open at `dirfd` (taken over and closed here). `rel` is its path below the
// root with a trailing "/" (empty for the root), `path` its full path for messages.
using Found = QList<std::pair<QString, double>>;

void walk(int dirfd, dev_t device, const QByteArray& rel, const QByteArray& path, ScanResult& result,
          Found& found)
{
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        result.error = describe(path, errno);
        ::close(dirfd);
        return;
    }
    QByteArray relName = rel;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                result.error = describe(path, errno);
            }
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        const QByteArray nameBytes = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
        if (SyncState::isExcluded(nameBytes)) {
            continue; // never copied, so never recorded: neither it nor anything below it
        }
        struct stat info
        {
        };
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone since the listing
            }
            result.error = describe(path + '/' + name, errno);
            break;
        }
        relName.truncate(rel.size());
        relName.append(name);
        if (!isUtf8(nameBytes)) {
            result.notUtf8.append(escaped(relName));
            continue; // neither it nor anything below it is recorded
        }
        if (S_ISDIR(info.st_mode)) {
            if (info.st_dev != device) {
                continue; // another mount: the passes do not cross into it either
            }
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result.error = describe(path + '/' + name, errno);
                break;
            }
            walk(child, device, relName + '/', path + '/' + name, result, found);
            if (result.error) {
                break;
            }
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            continue; // FIFOs, sockets and devices are never copied
        }
        found.emplace_back(QString::fromUtf8(relName),
                           double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
    }
    ::closedir(dir);
}

// A JSON string, written by hand: QJsonObject inserts in sorted order, which is quadratic for
// a hundred thousand names.
void appendJsonString(QByteArray& out, const QString& text)
{
    out.append('"');
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out.append("\\u00");
                out.append(QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

QString stateFolder()
{
    const QString folder = Paths::dataHome() + QStringLiteral("/Dovrel/sync-state");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

namespace SyncState {

const QStringList& excludedNames()
{
    static const QStringList names{QStringLiteral(".DS_Store"),
                                   QStringLiteral("._*"),
                                   QStringLiteral(".Trashes"),
                                   QStringLiteral(".Spotlight-V100"),
                                   QStringLiteral(".fseventsd"),
                                   QStringLiteral(".TemporaryItems"),
                                   QStringLiteral(".DocumentRevisions-V100"),
                                   QStringLiteral("@eaDir"),
                                   QStringLiteral("#recycle"),
                                   QStringLiteral("Thumbs.db"),
                                   QStringLiteral("$RECYCLE.BIN"),
                                   conflictsFolder,
                                   partialFolder,
                                   keptMark};
    return names;
}

bool isExcluded(const QByteArray& name)
{
    static const QSet<QByteArray> exact = [] {
        QSet<QByteArray> bytes;
        for (const QString& pattern : excludedNames()) {
            if (!pattern.endsWith(QLatin1Char('*'))) {
                bytes.insert(QFile::encodeName(pattern));
            }
        }
        return bytes;
    }();
    return name.startsWith("._") || exact.contains(name);
}

ScanResult scan(const QString& root)
{
    ScanResult result;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(root));
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.error = describe(native, errno);
        return result;
    }
    // Collected first and hashed once at the size it needs: growing the hash on the way costs
    // more than the listing itself.
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        result.error = describe(native, errno);
        ::close(fd);
        return result;
    }
    Found found;
    walk(fd, info.st_dev, QByteArray(), native, result, found);
    if (!result.error) {
        result.files.reserve(found.size());
        for (auto& [rel, mtime] : found) {
            result.files.insert(std::move(rel), mtime);
        }
    }
    return result;
}

QString snapshotFile(const QString& jobID)
{
    QString name = jobID;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return stateFolder() + QLatin1Char('/') + name + QStringLiteral(".json");
}

std::optional<QString> unusableSnapshot(const QString& jobID)
{
    return loadForRun(jobID).unusable;
}

std::optional<Snapshot> load(const QString& jobID)
{
    return loadForRun(jobID).snapshot;
}

Loaded loadForRun(const QString& jobID)
{
    const QString path = snapshotFile(jobID);
    const RegularFile::Content content = RegularFile::read(path, kMaxSnapshotBytes);
    if (content.outcome == RegularFile::Outcome::missing) {
        return {};
    }
    if (content.outcome != RegularFile::Outcome::read) {
        return {std::nullopt,
                content.problem.isEmpty() ? path + QStringLiteral(" cannot be read") : content.problem};
    }
    const QString damaged = path + QStringLiteral(" is damaged");
    const QJsonDocument document = QJsonDocument::fromJson(content.bytes);
    if (!document.isObject()) {
        return {std::nullopt, damaged};
    }
    const QJsonObject object = document.object();
    Snapshot snapshot;
    snapshot.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isDouble()) {
            return {std::nullopt, damaged};
        }
        snapshot.insert(it.key(), it.value().toDouble());
    }
    return {std::move(snapshot), std::nullopt};
}

bool save(const QString& jobID, const Snapshot& snapshot)
{
    QByteArray json;
    json.reserve(int(snapshot.size()) * 48 + 2);
    json.append('{');
    bool first = true;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (!first) {
            json.append(',');
        }
        first = false;
        appendJsonString(json, it.key());
        json.append(':');
        json.append(QByteArray::number(it.value(), 'g', 17));
    }
    json.append('}');
    const QString path = snapshotFile(jobID);
    if (!RegularFile::removeLink(path)) {
        return false;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
}

namespace {

QString ranMarker(const QString& jobID)
{
    QString file = snapshotFile(jobID);
    file.chop(int(QStringLiteral(".json").size()));
    return file + QStringLiteral(".ran");
}

} // namespace

namespace {

QString diskRecord(const QString& jobID)
{
    QString file = snapshotFile(jobID);
    file.chop(int(QStringLiteral(".json").size()));
    return file + QStringLiteral(".disk");
}

} // namespace

void remove(const QString& jobID)
{
    QFile::remove(snapshotFile(jobID));
    QFile::remove(ranMarker(jobID));
    QFile::remove(diskRecord(jobID));
}

QString diskRecordFile(const QString& jobID)
{
    return diskRecord(jobID);
}

std::optional<DiskIdentity> recordedDisk(const QString& jobID)
{
    const RegularFile::Content content = RegularFile::read(diskRecord(jobID), 64 * 1024);
    if (content.outcome != RegularFile::Outcome::read) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(content.bytes).object();
    const QString mountPoint = object.value(QStringLiteral("mountPoint")).toString();
    if (mountPoint.isEmpty()) {
        return std::nullopt;
    }
    return DiskIdentity{mountPoint, object.value(QStringLiteral("uuid")).toString()};
}

void recordDisk(const QString& jobID, const DiskIdentity& disk)
{
    const QString path = diskRecord(jobID);
    if (!RegularFile::removeLink(path)) {
        return;
    }
    QSaveFile file(path);
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("mountPoint"), disk.mountPoint},
                                                      {QStringLiteral("uuid"), disk.uuid}})
                                .toJson(QJsonDocument::Compact);
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size()) {
        file.commit();
    }
}

bool hasRun(const QString& jobID)
{
    return QFileInfo::exists(ranMarker(jobID));
}

int completedRuns(const QString& jobID)
{
    const RegularFile::Content content = RegularFile::read(ranMarker(jobID), 64);
    if (content.outcome != RegularFile::Outcome::read) {
        return 0;
    }
    bool ok = false;
    const int count = content.bytes.trimmed().toInt(&ok);
    return ok && count > 0 ? count : 1; // an empty marker: it ran before runs were counted
}

void markRun(const QString& jobID)
{
    const QString path = ranMarker(jobID);
    const int next = completedRuns(jobID) + 1;
    if (!RegularFile::removeLink(path)) {
        return;
    }
    QSaveFile marker(path);
    const QByteArray text = QByteArray::number(next) + '\n';
    if (marker.open(QIODevice::WriteOnly) && marker.write(text) == text.size()) {
        marker.commit();
    }
}

} // namespace SyncState
