#include "ConflictArchive.h"

#include "platform/DiskIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kClockTolerance = 24 * 60 * 60; // seconds two clocks may differ before pruning waits
constexpr int kRunsBeforePruning = 3;            // later completed runs a kept folder waits for

const QString kTagFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
const QString kLegacyTagFormat = QStringLiteral("yyyyMMdd-HHmmss");
const QString kDeletedPrefix = QStringLiteral("deleted-");

// Finds what rsync left in its partial folders below the folder open at `dirfd` (`rel` is its
// path below the root, with a trailing "/"): regular files directly inside folders named exactly
// like rsync's partial folder. Nothing is followed through a link, and no other mount is walked
// (`mounts`: the mount points below the root, which a bind mount's device number does not tell).
void findPartials(int dirfd, dev_t device, const QByteArray& rel, const QSet<QByteArray>& mounts,
                  QList<QByteArray>& found)
{
    DIR* dir = ::fdopendir(::dup(dirfd));
    if (!dir) {
        return;
    }
    const QByteArray partialName = QFile::encodeName(SyncState::partialFolder);
    const QByteArray conflictsName = QFile::encodeName(SyncState::conflictsFolder);
    QList<QByteArray> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || name == conflictsName || mounts.contains(rel + name)) {
            continue;
        }
        struct stat info
        {
        };
        if (::fstatat(dirfd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_dev == device) {
            folders << name;
        }
    }
    ::closedir(dir);
    for (const QByteArray& name : std::as_const(folders)) {
        const int child = ::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            continue;
        }
        if (name != partialName) {
            findPartials(child, device, rel + name + '/', mounts, found);
        } else if (DIR* partials = ::fdopendir(::dup(child))) {
            while (const dirent* entry = ::readdir(partials)) {
                struct stat info
                {
                };
                if (::fstatat(child, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode)) {
                    found << rel + name + '/' + QByteArray(entry->d_name);
                }
            }
            ::closedir(partials);
        }
        ::close(child);
    }
}

struct KeptMark
{
    int completedRuns = 0;       ///< the job's completed runs before the one that kept it
    QDateTime kept;              ///< when, by this computer's clock then
    bool clockConfirmed = false; ///< the server's clock agreed with it then
};

// This job's mark in `folder`: a regular file, not a link, naming the job; none otherwise.
std::optional<KeptMark> markIn(const QString& folder, const QString& jobID)
{
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + SyncState::keptMark).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info
    {
    };
    char content[512] = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = regular ? ::read(fd, content, sizeof content - 1) : -1;
    ::close(fd);
    const QList<QByteArray> lines = got > 0 ? QByteArray(content, int(got)).split('\n') : QList<QByteArray>();
    if (lines.size() < 4 || lines.at(0) != jobID.toUtf8() || !lines.at(1).startsWith("run ") ||
        !lines.at(2).startsWith("kept ") || !lines.at(3).startsWith("clock ")) {
        return std::nullopt;
    }
    bool ok = false;
    const int runs = lines.at(1).mid(4).toInt(&ok);
    QDateTime kept = QDateTime::fromString(QString::fromUtf8(lines.at(2).mid(5)), Qt::ISODate);
    if (!ok || !kept.isValid()) {
        return std::nullopt;
    }
    return KeptMark{runs, kept, lines.at(3) == "clock confirmed"};
}

// rename(2) that fails with EEXIST instead of replacing what is there. Where the file system
// has no such rename (GVfs's FUSE bridge), the target is looked for first.
bool renameWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(target.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

} // namespace

ConflictArchive::ConflictArchive(QString root, QString jobID)
    : m_root(std::move(root)), m_jobID(std::move(jobID))
{}

QString ConflictArchive::folder() const
{
    return m_root + QLatin1Char('/') + SyncState::conflictsFolder;
}

std::optional<QString> ConflictArchive::unusable() const
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(folder()).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        return folder() + QStringLiteral(" is not a folder (a link or a file)");
    }
    return std::nullopt;
}

// When the versions in a conflicts folder entry were kept, from its name; none for a name no
// run makes. Only the exact names runs make count ("20240101T000000Z", "-2" after it when that
// was taken, "deleted-" before it, and the older "20240101-000000"): a folder of the user's
// whose name merely starts like one ("20200101T000000Z-keep forever") is not one.
std::optional<QDateTime> ConflictArchive::keptAt(const QString& entry)
{
    // \z, not $: "$" would also take a name that ends in a line break.
    static const QRegularExpression made(
        QStringLiteral("^(?:deleted-)?(\\d{8}T\\d{6}Z)(?:-[1-9]\\d{0,5})?\\z"));
    static const QRegularExpression legacy(QStringLiteral("^(?:deleted-)?(\\d{8}-\\d{6})\\z"));
    if (const QRegularExpressionMatch match = made.match(entry); match.hasMatch()) {
        QDateTime when = QDateTime::fromString(match.captured(1), kTagFormat);
        if (when.isValid()) {
            when.setTimeSpec(Qt::UTC);
            return when;
        }
        return std::nullopt;
    }
    if (const QRegularExpressionMatch match = legacy.match(entry); match.hasMatch()) {
        const QDateTime when = QDateTime::fromString(match.captured(1), kLegacyTagFormat);
        return when.isValid() ? std::optional(when) : std::nullopt;
    }
    return std::nullopt;
}

QString ConflictArchive::freshTag(const SyncRoots& roots, const QDateTime& now)
{
    const QString base = now.toUTC().toString(kTagFormat);
    const auto taken = [&](const QString& tag) {
        for (const QString& root : {roots.local, roots.remote}) {
            const QString folder = root + QLatin1Char('/') + SyncState::conflictsFolder + QLatin1Char('/');
            if (QFileInfo::exists(folder + tag) || QFileInfo::exists(folder + kDeletedPrefix + tag)) {
                return true;
            }
        }
        return false;
    };
    QString tag = base;
    for (int n = 2; taken(tag); ++n) {
        tag = base + QStringLiteral("-%1").arg(n);
    }
    return tag;
}

bool ConflictArchive::moveAside(const QString& rel, const QString& tag, QString& error) const
{
    error.clear();
    const QString source = m_root + QLatin1Char('/') + rel;
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
        return false;
    }
    const QString target = folder() + QLatin1Char('/') + kDeletedPrefix + tag + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(target).path());
    // Never onto a version kept before: a taken name gets " (2)", " (3)"… before its extension.
    int attempt = 1;
    QString candidate = target;
    while (!renameWithoutReplacing(source, candidate)) {
        if (errno != EEXIST) {
            error = QStringLiteral("could not move deleted file ") + source +
                    QStringLiteral(" to conflicts: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const QFileInfo info(target);
        const QString suffix = info.completeSuffix();
        candidate = info.path() + QLatin1Char('/') + info.baseName() +
                    QStringLiteral(" (%1)").arg(++attempt) +
                    (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    // The folders this move left empty go too, so a folder the other side replaced with a file
    // is not brought back by the next pass.
    QString parent = QFileInfo(source).path();
    while (parent.size() > m_root.size() && parent.startsWith(m_root + QLatin1Char('/')) &&
           ::rmdir(QFile::encodeName(parent).constData()) == 0) {
        parent = QFileInfo(parent).path();
    }
    return true;
}

int ConflictArchive::moveStalePartialsAside(const QString& tag) const
{
    const QString& root = m_root;
    const int fd =
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info
    {
    };
    QList<QByteArray> found;
    if (::fstat(fd, &info) == 0) {
        QSet<QByteArray> mounts;
        for (const QString& below : DiskIdentity::mountPointsBelow(root)) {
            mounts.insert(QFile::encodeName(below));
        }
        findPartials(fd, info.st_dev, QByteArray(), mounts, found);
    }
    ::close(fd);
    int moved = 0;
    for (const QByteArray& rel : std::as_const(found)) {
        const QString from = root + QLatin1Char('/') + QFile::decodeName(rel);
        const QString to = folder() + QLatin1Char('/') + tag + QLatin1Char('/') + QFile::decodeName(rel);
        if (QDir().mkpath(QFileInfo(to).path()) && renameWithoutReplacing(from, to)) {
            ++moved;
            ::rmdir(QFile::encodeName(QFileInfo(from).path()).constData()); // the partial folder, when empty
        }
    }
    return moved;
}

void ConflictArchive::mark(const QString& tag, int completedRuns, const QDateTime& now,
                           bool clockConfirmed) const
{
    for (const QString& entry : {tag, kDeletedPrefix + tag}) {
        const QString kept = folder() + QLatin1Char('/') + entry;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(kept).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(kept + QLatin1Char('/') + SyncState::keptMark).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            continue;
        }
        const QByteArray mark = m_jobID.toUtf8() + "\nrun " + QByteArray::number(completedRuns) + "\nkept " +
                                now.toUTC().toString(Qt::ISODate).toUtf8() + "\nclock " +
                                (clockConfirmed ? "confirmed" : "unconfirmed") + '\n';
        (void)!::write(fd, mark.constData(), size_t(mark.size()));
        ::close(fd);
    }
}

QList<ConflictArchive::Pruned> ConflictArchive::prune(const PruneRule& rule) const
{
    const QDir conflicts(folder());
    if (!conflicts.exists()) {
        return {};
    }
    const QDateTime cutoff = rule.now.addDays(-rule.keepDays);
    QList<std::pair<QDateTime, QString>> expired;
    for (const QString& entry : conflicts.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Only folders a run made: never a link, whatever it points to.
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(conflicts.filePath(entry)).constData(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            continue;
        }
        const std::optional<QDateTime> kept = keptAt(entry);
        if (!kept || *kept >= cutoff) {
            continue;
        }
        // Made by this job, at least three of its runs ago, at a time that is neither in the
        // future nor other than its name says. A folder kept while the clocks disagreed carries a
        // time nobody can vouch for: it is never pruned.
        const std::optional<KeptMark> mark = markIn(conflicts.filePath(entry), m_jobID);
        if (mark && mark->clockConfirmed &&
            rule.completedRuns - (mark->completedRuns + 1) >= kRunsBeforePruning && mark->kept <= rule.now &&
            std::abs(mark->kept.secsTo(*kept)) <= kClockTolerance) {
            expired.append({*kept, entry});
        }
    }
    std::sort(expired.begin(), expired.end());
    QList<Pruned> pruned;
    for (const auto& [kept, entry] : expired) {
        QDir(conflicts.filePath(entry)).removeRecursively();
        pruned.append({kept, conflicts.filePath(entry)});
    }
    return pruned;
}

bool ConflictArchive::clocksAgree(const QDateTime& ours, const QDateTime& witness)
{
    return std::abs(witness.secsTo(ours)) <= kClockTolerance;
}
