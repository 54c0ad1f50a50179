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
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hundred thousand files take about five megabytes.
constexpr qint64 kMaxSnapshotBytes = qint64(256) << 20;
// The first line of a snapshot file.
/// The first line: the form, and how many records follow, so a file cut short at a record's end
/// is told from a whole one ("Dovrel snapshot 3 COUNT\n"). The form before had no count.
constexpr char kSnapshotHeader[] = "Dovrel snapshot 3 ";
constexpr char kUncountedHeader[] = "Dovrel snapshot 2\n";

QString describe(const QByteArray& path, int error)
{
    return QStringLiteral("cannot read %1: %2")
        .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
}

bool isUtf8(QByteArrayView name)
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
void walk(int dirfd, dev_t device, const QByteArray& rel, const QByteArray& path, ScanResult& result)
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
            walk(child, device, relName + '/', path + '/' + name, result);
            if (result.error) {
                break;
            }
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            continue; // FIFOs, sockets and devices are never copied
        }
        result.files.insert(QByteArrayView(relName),
                            double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
    }
    ::closedir(dir);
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

bool isOwnName(const QString& name)
{
    return name == conflictsFolder || name == partialFolder || name == keptMark;
}

bool isExcluded(const QByteArray& name)
{
    // Other systems' names in any case (a share cannot tell ".DS_Store" from ".ds_store"), so
    // neither spelling is ever written over the other; Dovrel's own exactly, so a name of the
    // user's that only looks like one is named to the user rather than skipped unseen.
    static const QSet<QByteArray> own{QFile::encodeName(conflictsFolder), QFile::encodeName(partialFolder),
                                      QFile::encodeName(keptMark)};
    static const QSet<QByteArray> others = [] {
        QSet<QByteArray> bytes;
        for (const QString& pattern : excludedNames()) {
            if (!pattern.endsWith(QLatin1Char('*')) && !isOwnName(pattern)) {
                bytes.insert(QFile::encodeName(pattern).toLower());
            }
        }
        return bytes;
    }();
    return name.startsWith("._") || own.contains(name) || others.contains(name.toLower());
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
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        result.error = describe(native, errno);
        ::close(fd);
        return result;
    }
    walk(fd, info.st_dev, QByteArray(), native, result);
    if (result.error) {
        result.files = {}; // a tree not read completely is never taken for its files
    }
    result.files.squeeze();
    return result;
}

namespace {

QString stateFile(const QString& jobID, const QString& suffix)
{
    QString name = jobID;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return stateFolder() + QLatin1Char('/') + name + suffix;
}

// The snapshot as earlier versions wrote it: a JSON object of paths to times.
QString legacySnapshotFile(const QString& jobID)
{
    return stateFile(jobID, QStringLiteral(".json"));
}

Loaded readLegacy(const QString& path, const QByteArray& bytes)
{
    const QString damaged = path + QStringLiteral(" is damaged");
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        return {std::nullopt, damaged};
    }
    const QJsonObject object = document.object();
    Snapshot snapshot;
    snapshot.reserve(object.size(), bytes.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isDouble()) {
            return {std::nullopt, damaged};
        }
        snapshot.insert(it.key(), it.value().toDouble());
    }
    return {std::move(snapshot), std::nullopt};
}

Loaded readSnapshot(const QString& path, const QByteArray& bytes)
{
    const QString damaged = path + QStringLiteral(" is damaged");
    qsizetype start = 0;
    std::optional<qsizetype> count;
    if (bytes.startsWith(QByteArrayView(kUncountedHeader))) {
        start = QByteArrayView(kUncountedHeader).size();
    } else if (bytes.startsWith(QByteArrayView(kSnapshotHeader))) {
        const qsizetype lineEnd = bytes.indexOf('\n');
        const qsizetype from = QByteArrayView(kSnapshotHeader).size();
        bool ok = false;
        const QByteArrayView number = lineEnd > from ? QByteArrayView(bytes).sliced(from, lineEnd - from) : QByteArrayView();
        count = number.toLongLong(&ok);
        if (!ok || *count < 0 || number.startsWith('+') || number.startsWith('-')) {
            return {std::nullopt, damaged};
        }
        start = lineEnd + 1;
    } else {
        return {std::nullopt, damaged};
    }
    const QByteArrayView header(bytes.constData(), start);
    // Room for every file at once instead of growing on the way: one record ends at each NUL.
    Snapshot snapshot;
    snapshot.reserve(qsizetype(std::count(bytes.cbegin(), bytes.cend(), '\0')), bytes.size());
    const char* const end = bytes.constData() + bytes.size();
    for (const char* at = bytes.constData() + header.size(); at != end;) {
        const char* tab = static_cast<const char*>(std::memchr(at, '\t', size_t(end - at)));
        const char* nul = tab ? static_cast<const char*>(std::memchr(tab, '\0', size_t(end - tab))) : nullptr;
        if (!nul || nul == tab + 1) {
            return {std::nullopt, damaged};
        }
        bool ok = false;
        const double mtime = QByteArrayView(at, tab - at).toDouble(&ok);
        const QByteArrayView rel(tab + 1, nul - tab - 1);
        if (!ok || !std::isfinite(mtime) || !isUtf8(rel)) {
            return {std::nullopt, damaged};
        }
        snapshot.insert(rel, mtime);
        at = nul + 1;
    }
    // Fewer records than the header says (cut short), or more: read as fewer files, it would
    // turn the rest into deletions.
    if (count && *count != qsizetype(std::count(bytes.cbegin() + start, bytes.cend(), '\0'))) {
        return {std::nullopt, damaged};
    }
    snapshot.squeeze();
    return {std::move(snapshot), std::nullopt};
}

} // namespace

QString snapshotFile(const QString& jobID)
{
    return stateFile(jobID, QStringLiteral(".snapshot"));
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
    QString path = snapshotFile(jobID);
    RegularFile::Content content = RegularFile::read(path, kMaxSnapshotBytes);
    bool legacy = false;
    if (content.outcome == RegularFile::Outcome::missing) {
        path = legacySnapshotFile(jobID);
        content = RegularFile::read(path, kMaxSnapshotBytes);
        legacy = true;
    }
    if (content.outcome == RegularFile::Outcome::missing) {
        return {};
    }
    if (content.outcome != RegularFile::Outcome::read) {
        return {std::nullopt,
                content.problem.isEmpty() ? path + QStringLiteral(" cannot be read") : content.problem};
    }
    return legacy ? readLegacy(path, content.bytes) : readSnapshot(path, content.bytes);
}

bool save(const QString& jobID, const Snapshot& snapshot)
{
    QByteArray out;
    out.reserve(qsizetype(sizeof(kSnapshotHeader)) + 24 + snapshot.size() * 24 + snapshot.bytes());
    out.append(kSnapshotHeader);
    out.append(QByteArray::number(snapshot.size()));
    out.append('\n');
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        out.append(QByteArray::number(snapshot.mtimeAt(i), 'g', 17));
        out.append('\t');
        out.append(snapshot.pathAt(i));
        out.append('\0');
    }
    const QString path = snapshotFile(jobID);
    if (!RegularFile::removeLink(path)) {
        return false;
    }
    QSaveFile file(path);
    if (!(file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.commit())) {
        return false;
    }
    QFile::remove(legacySnapshotFile(jobID)); // read for the last time
    return true;
}

namespace {

QString ranMarker(const QString& jobID)
{
    return stateFile(jobID, QStringLiteral(".ran"));
}

} // namespace

namespace {

QString diskRecord(const QString& jobID)
{
    return stateFile(jobID, QStringLiteral(".disk"));
}

} // namespace

void remove(const QString& jobID)
{
    QFile::remove(snapshotFile(jobID));
    QFile::remove(legacySnapshotFile(jobID));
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
