#include "SyncEngine.h"

#include "sync/SyncJobCatalog.h"

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "mount/Mounter.h"
#include "platform/DiskIdentity.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SystemEvents.h"
#include "platform/InstanceLock.h"
#include "sync/LocalFolder.h"
#include "sync/Rsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFirstTimerMs = 30000;
constexpr int kTimerMs = 60000;
constexpr int kMeteredLogHoldMs = 5000;     // a metered state is logged once it held this long
constexpr int kMeteredLogEverySecs = 60;    // and at most this often while it keeps changing
constexpr double kChangedSlack = 2.0; // seconds: rsync's modify window
constexpr int kNamesShown = 3;
constexpr qint64 kClockTolerance = 24 * 60 * 60; // seconds two clocks may differ before pruning waits
constexpr int kRunsBeforePruning = 3;            // later completed runs a kept folder waits for

const QString kTagFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
const QString kLegacyTagFormat = QStringLiteral("yyyyMMdd-HHmmss");
const QString kDeletedPrefix = QStringLiteral("deleted-");
const QString kNotConnected = QStringLiteral("The mount for this sync isn't connected yet.");

bool isRemoteWithoutTimes(const MountSpec& spec)
{
    return spec.proto == NetProtocol::webdav || spec.proto == NetProtocol::webdavInsecure;
}

QString counted(qsizetype n)
{
    return QLocale(QLocale::English).toString(qint64(n));
}

// "a, b, c and 4 more"
QString someNames(const QStringList& names)
{
    QString text = names.mid(0, kNamesShown).join(QStringLiteral(", "));
    if (names.size() > kNamesShown) {
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamesShown);
    }
    return text;
}

// Whether removing `removed` of a side's `total` files needs the user's word first. Removals
// that follow from the other side being completely empty always do, however few: that is far
// likelier an unplugged disk or a folder that is not mounted than a side whose files were all
// deleted.
bool isMassRemoval(qsizetype removed, qsizetype total, bool otherSideEmpty)
{
    return (removed > SyncEngine::massRemovalFloor && removed * 2 > total) || (removed > 0 && otherSideEmpty);
}

// When the versions in a conflicts folder entry were kept, from its name; none for a name no
// run makes. Only the exact names runs make count ("20240101T000000Z", "-2" after it when that
// was taken, "deleted-" before it, and the older "20240101-000000"): a folder of the user's
// whose name merely starts like one ("20200101T000000Z-keep forever") is not one.
std::optional<QDateTime> keptAt(const QString& entry)
{
    // \z, not $: "$" would also take a name that ends in a line break.
    static const QRegularExpression made(QStringLiteral("^(?:deleted-)?(\\d{8}T\\d{6}Z)(?:-[1-9]\\d{0,5})?\\z"));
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

// Marks the folders a run kept versions in (rsync makes one only when it first keeps
// something, so this comes after the passes) as this job's: only a folder with the mark is ever
// pruned. On a share a link shows as a plain folder, so a conflicts folder that is really a link
// to the user's own folders can only be told apart by what it holds.
// The mark says which job, after how many of its completed runs, and when by this computer's
// clock: pruning waits for later runs as well as for the days, and never trusts a time that is
// in the future or disagrees with the folder's name.
void markKept(const QString& root, const QString& tag, const QString& jobID, int completedRuns, const QDateTime& now,
              bool clockConfirmed)
{
    for (const QString& entry : {tag, kDeletedPrefix + tag}) {
        const QString folder = root + QLatin1Char('/') + SyncState::conflictsFolder + QLatin1Char('/') + entry;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + SyncState::keptMark).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            continue;
        }
        const QByteArray mark = jobID.toUtf8() + "\nrun " + QByteArray::number(completedRuns) + "\nkept " +
                                now.toUTC().toString(Qt::ISODate).toUtf8() + "\nclock " +
                                (clockConfirmed ? "confirmed" : "unconfirmed") + '\n';
        (void)!::write(fd, mark.constData(), size_t(mark.size()));
        ::close(fd);
    }
}

// Finds what rsync left in its partial folders below the folder open at `dirfd` (`rel` is its
// path below the root, with a trailing "/"): regular files directly inside folders named exactly
// like rsync's partial folder. Nothing is followed through a link, and no other mount is walked
// (`mounts`: the mount points below the root, which a bind mount's device number does not tell).
void findPartials(int dirfd, dev_t device, const QByteArray& rel, const QSet<QByteArray>& mounts, QList<QByteArray>& found)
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
                if (::fstatat(child, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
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

struct SidesLook
{
    QStringList names;   ///< every spelling of every pair of case twins, sorted
    QString message;     ///< what the first pair is, in words; empty when there is none
    QStringList notUtf8; ///< names on either side that are not valid UTF-8, escaped
    std::optional<double> newestOnServer; ///< the newest modification time among the server's files
};

// The paths, on either side, that differ from another only in case. A share ignores case (a
// rename onto one replaces the other there), so a pass never writes through such a name and no
// deletion is carried for it: the user renames one. A name that is the same on both sides is
// one file, not a pair.
SidesLook lookAtBothSides(const QString& local, const QString& remote)
{
    SidesLook twins;
    // Folded path → its spellings on each side; folders count too (a file "Notes" and a folder
    // "notes" are one name to the share).
    QHash<QString, QSet<QString>> onComputer;
    QHash<QString, QSet<QString>> onServer;
    QSet<QString> folded;
    // Dovrel's own names, which a name of the user's may differ from only in case.
    static const QSet<QString> ours{SyncState::conflictsFolder.toCaseFolded(), SyncState::partialFolder.toCaseFolded(),
                                    SyncState::keptMark.toCaseFolded()};
    QString lookalike;
    for (const auto& [root, side] : {std::pair{&local, &onComputer}, std::pair{&remote, &onServer}}) {
        if (!QFileInfo(*root).isDir()) {
            continue;
        }
        const ScanResult scanned = SyncState::scan(*root);
        twins.notUtf8 += scanned.notUtf8;
        for (auto it = scanned.files.cbegin(); it != scanned.files.cend(); ++it) {
            if (side == &onServer && (!twins.newestOnServer || it.value() > *twins.newestOnServer)) {
                twins.newestOnServer = it.value();
            }
            const QString& path = it.key();
            for (qsizetype end = path.indexOf(QLatin1Char('/')); ; end = path.indexOf(QLatin1Char('/'), end + 1)) {
                const QString prefix = end < 0 ? path : path.left(end);
                const QString key = prefix.toCaseFolded();
                if (end < 0 || !(*side)[key].contains(prefix)) {
                    (*side)[key].insert(prefix);
                    folded.insert(key);
                    const QString last = prefix.section(QLatin1Char('/'), -1);
                    if (ours.contains(last.toCaseFolded()) && lookalike.isEmpty()) {
                        lookalike = prefix;
                    }
                }
                if (end < 0) {
                    break;
                }
            }
        }
    }
    if (!lookalike.isEmpty()) {
        twins.names << lookalike;
        twins.message = QStringLiteral("%1 differs only in case from a name of Dovrel's own, which the share cannot tell "
                                       "apart; rename it")
                            .arg(lookalike);
    }
    QList<QString> keys(folded.cbegin(), folded.cend());
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        QStringList here(onComputer.value(key).cbegin(), onComputer.value(key).cend());
        QStringList there(onServer.value(key).cbegin(), onServer.value(key).cend());
        here.sort();
        there.sort();
        QStringList spellings = here + there;
        spellings.removeDuplicates();
        if (spellings.size() < 2) {
            continue;
        }
        spellings.sort();
        twins.names += spellings;
        if (!twins.message.isEmpty()) {
            continue;
        }
        if (there.size() > 1) {
            twins.message = QStringLiteral("the server holds %1 and %2, which this share cannot tell apart; rename one")
                                .arg(there.at(0), there.at(1));
        } else if (here.size() > 1) {
            twins.message = QStringLiteral("this computer holds %1 and %2, which the share cannot tell apart; rename one")
                                .arg(here.at(0), here.at(1));
        } else {
            twins.message = QStringLiteral("%1 on this computer and %2 on the server differ only in case, which the share "
                                           "cannot tell apart; rename one")
                                .arg(here.value(0), there.value(0));
        }
    }
    twins.names.removeDuplicates();
    twins.names.sort();
    return twins;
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

// Moves what an interrupted run left in rsync's partial folders below `root` into the run's
// folder of kept versions there (`tag`), under the same path: rsync would open such a file
// again for writing without truncating it, which a share refuses, so the file would never be
// copied again. Moved, not removed: a folder of the user's own of that name loses nothing.
int moveStalePartialsAside(const QString& root, const QString& tag)
{
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        const QString to = root + QLatin1Char('/') + SyncState::conflictsFolder + QLatin1Char('/') + tag + QLatin1Char('/') +
                           QFile::decodeName(rel);
        if (QDir().mkpath(QFileInfo(to).path()) && renameWithoutReplacing(from, to)) {
            ++moved;
            ::rmdir(QFile::encodeName(QFileInfo(from).path()).constData()); // the partial folder, when empty
        }
    }
    return moved;
}

} // namespace

SyncEngine::SyncEngine(DovrelLog* log, QObject* parent)
    : QObject(parent), mountedPath([](const MountSpec& spec) { return Mounter::mountedPath(spec); }),
      now([] { return QDateTime::currentDateTime(); }), serverTime(probeServerTime), rsync(Rsync::program), passLimitSeconds(Rsync::maxSeconds),
      meteredLogHoldMs(kMeteredLogHoldMs),
      m_log(log), m_model(new SyncModel(this)), m_queue(QStringLiteral("com.vemsta.dovrel.sync"))
{}

SyncEngine::~SyncEngine() = default;

void SyncEngine::log(const QString& message, LogKind kind) const
{
    (m_log ? *m_log : DovrelLog::shared()).log(message, kind);
}

void SyncEngine::start()
{
    scheduleTimer();
    followMeteredConnection();
    log(QStringLiteral("sync engine started (auto: ") +
        (Config::autoSync() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ") +
        QString::number(Config::syncJobs().size()) + QStringLiteral(" job(s))"));
}

void SyncEngine::scheduleTimer()
{
    const QPointer<SyncEngine> self(this);
    m_queue.post([this, self] {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
        m_timer = new QTimer(m_queue.context());
        m_timer->setTimerType(Qt::CoarseTimer);
        m_timer->setInterval(kFirstTimerMs);
        QObject::connect(m_timer, &QTimer::timeout, m_queue.context(), [this, self] {
            m_timer->setInterval(kTimerMs);
            if (self) {
                runDueJobs();
            }
        });
        m_timer->start();
    });
}

void SyncEngine::followMeteredConnection()
{
    const std::shared_ptr<SystemEvents> events = Platform::installed().events;
    if (!events) {
        return;
    }
    // Set up on the queue: the system bus is reached from there, never from the main thread,
    // and the answers arrive where the scheduling decisions are made.
    const QPointer<SyncEngine> self(this);
    m_queue.post([this, self, events] {
        events->watchMetered(m_queue.context(), [this, self](bool metered) {
            if (self) {
                meteredChanged(metered);
            }
        });
    });
}

void SyncEngine::checkDueJobs()
{
    m_queue.post([this] { runDueJobs(); });
}

void SyncEngine::meteredChanged(bool metered)
{
    if (metered == m_metered) {
        return;
    }
    m_metered = metered;
    if (!metered) {
        // Due jobs start at the next timer event; until then they wait for nothing.
        stopWaiting(QSet<QString>(m_waiting));
    }
    // The log follows a state that holds: a connection flipping several times a second must not
    // rotate the whole log away.
    if (!m_meteredLogTimer) {
        m_meteredLogTimer = new QTimer(m_queue.context());
        m_meteredLogTimer->setSingleShot(true);
        QObject::connect(m_meteredLogTimer, &QTimer::timeout, m_queue.context(), [this] { logMeteredState(); });
    }
    m_meteredLogTimer->start(meteredLogHoldMs);
}

void SyncEngine::logMeteredState()
{
    if (m_metered == m_meteredLogged) {
        return;
    }
    const QDateTime current = now();
    if (m_meteredLoggedAt.isValid() && m_meteredLoggedAt.secsTo(current) < kMeteredLogEverySecs) {
        m_meteredLogTimer->start(int(std::max<qint64>(1, kMeteredLogEverySecs - m_meteredLoggedAt.secsTo(current))) * 1000);
        return;
    }
    m_meteredLogged = m_metered;
    m_meteredLoggedAt = current;
    if (!m_metered) {
        log(QStringLiteral("the network connection is no longer metered; automatic sync resumes at its next check"));
        return;
    }
    log(Config::syncPauseOnMetered()
            ? QStringLiteral("the network connection is metered; automatic sync waits until it is not")
            : QStringLiteral("the network connection is metered; automatic sync goes on (pausing on metered "
                             "connections is off)"));
}

void SyncEngine::stopWaiting(const QSet<QString>& jobIDs)
{
    for (const QString& id : jobIDs) {
        setStatus(id, [](SyncJobStatus& s) { s.waitingForUnmetered = false; });
    }
    m_waiting.subtract(jobIDs);
}

void SyncEngine::runAll()
{
    m_queue.post([this] {
        for (const SyncJob& job : Config::syncJobs()) {
            if (job.enabled) {
                m_lastAutoRun.insert(job.id, now());
                run(job, RunRequest{});
            }
        }
    });
}

void SyncEngine::runNow(const QString& jobID, bool dryRun, bool allowMassRemoval, bool folderMoved)
{
    m_queue.post([this, jobID, dryRun, allowMassRemoval, folderMoved] {
        const QList<SyncJob> jobs = Config::syncJobs();
        const auto job = std::find_if(jobs.cbegin(), jobs.cend(), [&](const SyncJob& j) { return j.id == jobID; });
        if (job == jobs.cend()) {
            return;
        }
        m_lastAutoRun.insert(job->id, now());
        run(*job, RunRequest{dryRun, true, allowMassRemoval, folderMoved});
    });
}

void SyncEngine::refreshStatuses()
{
    m_queue.post([this] { clearErrorsOfReturnedMounts(); });
}

void SyncEngine::clearErrorsOfReturnedMounts()
{
    const QList<MountSpec> mounts = Config::mounts();
    for (const SyncJob& job : Config::syncJobs()) {
        const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == job.specID; });
        if (spec != mounts.cend() && mountedPath(*spec)) {
            setStatus(job.id, [](SyncJobStatus& s) {
                if (s.lastError == kNotConnected) {
                    s.lastError.reset();
                }
            });
        }
    }
}

void SyncEngine::runDueJobs()
{
    // A job's "not connected yet" is over once its mount is back, whether or not it runs now.
    clearErrorsOfReturnedMounts();
    const QList<SyncJob> jobs = Config::syncJobs();
    QSet<QString> waiting;
    if (Config::autoSync()) {
        // A metered connection holds back what is due: it stays due, and starts at the first
        // check after the connection is no longer metered.
        const bool hold = m_metered && Config::syncPauseOnMetered();
        const double interval = Config::syncInterval();
        for (const SyncJob& job : jobs) {
            if (!job.enabled) {
                continue;
            }
            const auto last = m_lastAutoRun.constFind(job.id);
            if (last != m_lastAutoRun.cend() && double(last->msecsTo(now())) / 1000.0 < interval) {
                continue;
            }
            if (hold) {
                waiting.insert(job.id);
                if (!m_waiting.contains(job.id)) {
                    m_waiting.insert(job.id);
                    setStatus(job.id, [](SyncJobStatus& s) { s.waitingForUnmetered = true; });
                }
                continue;
            }
            m_lastAutoRun.insert(job.id, now());
            run(job, RunRequest{false, false, false});
        }
    }
    // Turned off, disabled, removed or started: no longer waiting.
    stopWaiting(QSet<QString>(m_waiting).subtract(waiting));
}

void SyncEngine::setStatus(const QString& jobID, std::function<void(SyncJobStatus&)> change)
{
    QMetaObject::invokeMethod(
        m_model,
        [model = m_model, jobID, change = std::move(change)] {
            if (model) {
                SyncJobStatus status = model->status(jobID);
                change(status);
                model->setStatus(jobID, status);
            }
        },
        Qt::QueuedConnection);
}

std::optional<QString> SyncEngine::unsafeLocalPathReason(const QString& path)
{
    const auto checked = LocalFolder::check(path);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        return *reason;
    }
    return std::nullopt;
}

void SyncEngine::run(const SyncJob& job, const RunRequest& request)
{
    // Where: the share's mount point, and both folders checked once. From here on the run
    // uses exactly these two paths.
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == job.specID; });
    const std::optional<QString> mountPoint = spec != mounts.cend() ? mountedPath(*spec) : std::nullopt;
    if (!mountPoint) {
        if (request.manual) {
            setStatus(job.id, [](SyncJobStatus& s) { s.lastError = kNotConnected; });
        }
        return;
    }
    const auto refuse = [&](const QString& reason) {
        setStatus(job.id, [reason](SyncJobStatus& s) { s.lastError = QStringLiteral("Refused: ") + reason; });
        log(QStringLiteral("sync '") + job.name + QStringLiteral("' refused: ") + reason, LogKind::problem);
        if (!request.manual && automaticRunEnded) {
            automaticRunEnded(job.id, job.name, QStringLiteral("Refused: ") + reason);
        }
    };
    const auto checked = LocalFolder::check(job.localPath);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        refuse(*reason);
        return;
    }
    // The rules a job was added by, again: the settings file can be edited by hand.
    if (const std::optional<QString> reason = SyncJobCatalog::refusal(job.localPath, job.subpath)) {
        refuse(*reason);
        return;
    }
    const bool noTimes = isRemoteWithoutTimes(*spec);
    if (job.direction.isTwoWay() && noTimes) {
        // Newest-wins needs modification times on both sides.
        refuse(QStringLiteral("two-way sync needs a share that keeps modification times, and a WebDAV mount "
                              "cannot; use a one-way job"));
        return;
    }
    // Another process may be running this job (a dovrelctl run beside Dovrel): two rsyncs and
    // two snapshot writers on the same trees would undo each other's work.
    InstanceLock runLock;
    if (runLock.acquire(runLockFile(job.id)) == InstanceLock::Outcome::heldElsewhere) {
        const QString busy = QStringLiteral("Another Dovrel process is running this job right now; nothing was changed.");
        log(QStringLiteral("sync '") + job.name + QStringLiteral("' skipped: another process is running it"));
        if (request.manual) {
            setStatus(job.id, [busy](SyncJobStatus& s) { s.lastError = busy; });
        }
        return;
    }
    const Roots roots{std::get<LocalFolder>(checked).path(),
                      job.subpath.isEmpty() ? *mountPoint : *mountPoint + QLatin1Char('/') + job.subpath};
    // A snapshot that is there but cannot be used would silently stop deletions being carried:
    // files deleted on one side would come back from the other.
    if (job.direction.isTwoWay()) {
        if (const std::optional<QString> unusable = SyncState::unusableSnapshot(job.id)) {
            refuse(QStringLiteral("the record of what both sides held at the last run cannot be used (") + *unusable +
                   QStringLiteral("); remove it to start tracking deletions anew; nothing was changed"));
            return;
        }
    }
    const std::optional<Snapshot> snapshot = job.direction.isTwoWay() ? SyncState::load(job.id) : std::nullopt;
    const bool ranBefore = snapshot || SyncState::hasRun(job.id);

    // A run started by the user goes ahead on a metered connection, and says so.
    const bool metered = m_metered;
    m_waiting.remove(job.id);
    setStatus(job.id, [](SyncJobStatus& s) {
        s.running = true;
        s.lastError.reset();
        s.progress.reset();
        s.fraction.reset();
        s.heldForMassRemoval = false;
        s.heldForMovedFolder = false;
        s.waitingForUnmetered = false;
    });
    const QString verb = request.dryRun ? QStringLiteral("preview") : QStringLiteral("sync");
    log(verb + QStringLiteral(" '") + job.name + QStringLiteral("' [") + job.direction.shortName() +
        QStringLiteral("]: ") + job.summaryLine(*mountPoint) +
        (job.mirrorDeletes && !job.direction.isTwoWay() ? QStringLiteral(" (mirror deletes)") : QString()) +
        (metered ? QStringLiteral(" (on a metered connection)") : QString()));

    // Check both sides before anything changes. The local folder must still be on the disk it
    // was on: an unplugged disk leaves its empty mount-point folder behind, which is no side
    // whose files were all deleted.
    bool held = false;
    bool heldMoved = false;
    const std::optional<DiskIdentity> disk = DiskIdentity::of(roots.local);
    const std::optional<DiskIdentity> recordedDisk = SyncState::recordedDisk(job.id);
    std::optional<QString> failure;
    // A record that is there but cannot be read says nothing of where the folder was: that is
    // never taken for "no record", which would let an empty mount point pass.
    if (!recordedDisk && QFileInfo::exists(SyncState::diskRecordFile(job.id)) && !request.folderMoved) {
        heldMoved = true;
        failure = QStringLiteral("the record of which disk holds the local folder %1 cannot be read; nothing was changed")
                      .arg(roots.local);
    } else if (disk && recordedDisk && *disk != *recordedDisk && !request.folderMoved) {
        heldMoved = true;
        failure = QStringLiteral("the local folder %1 is no longer on the disk it was on (not mounted?); nothing was changed")
                      .arg(roots.local);
        log(QStringLiteral("sync '") + job.name + QStringLiteral("': the local folder was on ") + recordedDisk->describe() +
            QStringLiteral(", now on ") + disk->describe(), LogKind::problem);
    }
    if (!failure) {
        failure = checkBeforeChanging(job, roots, ranBefore, request, held);
    }
    // The destination folders are made only for a job that has never run: once it has, a
    // missing folder is an unplugged disk or a folder moved away, never an empty side.
    if (!failure && !ranBefore && !request.dryRun) {
        QDir().mkpath(job.direction == SyncDirection::upload ? roots.remote : roots.local);
        if (job.direction.isTwoWay()) {
            QDir().mkpath(roots.remote);
        }
    }
    const QString tag = failure || request.dryRun ? QString() : freshTag(roots);
    // Names a share cannot tell apart, and names that are not text, from both sides as they are
    // before anything changes.
    const SidesLook look = failure ? SidesLook{} : lookAtBothSides(roots.local, roots.remote);
    const SidesLook& twins = look;
    if (!twins.notUtf8.isEmpty()) {
        log(QStringLiteral("sync '") + job.name + QStringLiteral("': names that are not valid UTF-8 are copied but not "
                                                                "tracked (deletions are not carried for them): ") +
            someNames(twins.notUtf8) + QStringLiteral("; rename them"), LogKind::problem);
    }

    // Propagate: deletions since the last run move aside on the other side.
    if (!failure && job.direction.isTwoWay() && job.mirrorDeletes && !request.dryRun && snapshot) {
        failure = propagateDeletions(job, roots, *snapshot, tag, request.allowMassRemoval, held,
                                     QSet<QString>(twins.names.cbegin(), twins.names.cend()));
    }
    // Only the sides this job writes: a download never touches the server's kept versions, nor
    // an upload the computer's.
    const bool writesLocal = job.direction != SyncDirection::upload;
    const bool writesRemote = job.direction != SyncDirection::download;
    const bool clockOk = !failure && !request.dryRun && clockConfirmed(job, roots, writesRemote, look.newestOnServer);
    if (clockOk) {
        if (writesLocal) {
            pruneConflicts(roots.local, job.id);
        }
        if (writesRemote) {
            pruneConflicts(roots.remote, job.id);
        }
    }

    // Copy: each pass in turn. A pass that could copy only some files lets the next one run;
    // the run then fails naming what could not be copied.
    const Receiver remoteReceiver = noTimes ? Receiver::noTimes : Receiver::networkMount;
    struct Pass
    {
        RsyncPass rsync;
        double base;
        double span;
    };
    QList<Pass> passes;
    const auto pass = [&](const QString& from, const QString& to, Receiver receiver, double base, double span) {
        RsyncPass p;
        p.source = from;
        p.destination = to;
        p.mirrorDeletes = !job.direction.isTwoWay() && job.mirrorDeletes;
        p.updateOnly = job.direction.isTwoWay();
        p.dryRun = request.dryRun;
        p.receiver = receiver;
        if (!request.dryRun) {
            p.backupTag = tag;
        }
        passes.append({p, base, span});
    };
    switch (job.direction) {
    case SyncDirection::download:
        pass(roots.remote, roots.local, Receiver::local, 0, 1);
        break;
    case SyncDirection::upload:
        pass(roots.local, roots.remote, remoteReceiver, 0, 1);
        break;
    case SyncDirection::twoWay:
        pass(roots.local, roots.remote, remoteReceiver, 0, 0.5);
        pass(roots.remote, roots.local, Receiver::local, 0.5, 0.5);
        break;
    }
    qint64 files = 0;
    QStringList notCopied;
    std::optional<QString> passMessage; // of the first pass that could not copy everything
    bool onlySomeFailed = true;
    const QPointer<SyncEngine> self(this);
    for (Pass& p : passes) {
        if (failure) {
            break;
        }
        if (!QFileInfo::exists(p.rsync.source)) {
            failure = QStringLiteral("Source not found: ") + p.rsync.source;
            onlySomeFailed = false;
            break;
        }
        // Looked at now: the first pass of a two-way job may just have made the other side.
        p.rsync.sourceIsDir = QFileInfo(p.rsync.source).isDir();
        // Names that differ only in case are one file on a share that ignores case: neither
        // is written, so neither replaces the other (or the other's kept version).
        p.rsync.excludedPaths = twins.names;
        if (p.rsync.receiver != Receiver::local && !tag.isEmpty() && QFileInfo(p.rsync.destination).isDir()) {
            if (const int stale = moveStalePartialsAside(p.rsync.destination, tag); stale > 0) {
                log(QStringLiteral("sync '") + job.name + QStringLiteral("': moved %1 partial file(s) an interrupted run "
                                                                        "left on the server into .DovrelConflicts/%2; "
                                                                        "they are sent again whole")
                                                              .arg(stale)
                                                              .arg(tag), LogKind::conflict);
            }
        }
        const QString jobID = job.id;
        const double base = p.base;
        const double span = p.span;
        const RsyncResult result = Rsync::run(
            p.rsync,
            [self, jobID, base, span](const QString& line, std::optional<double> fraction) {
                if (self) {
                    self->setStatus(jobID, [line, fraction, base, span](SyncJobStatus& s) {
                        if (fraction) {
                            s.fraction = base + span * *fraction;
                        }
                        if (const QString words = Rsync::progressInWords(line, s.fraction); !words.isEmpty()) {
                            s.progress = words;
                        }
                    });
                }
            },
            passLimitSeconds, rsync);
        files += result.files.value_or(0);
        if (result.ok) {
            continue;
        }
        if (result.notCopied.isEmpty() && !result.someNotCopied) {
            failure = result.message;
            onlySomeFailed = false;
            break;
        }
        for (const QString& name : result.notCopied) {
            if (!notCopied.contains(name)) {
                notCopied.append(name);
            }
        }
        passMessage = passMessage.value_or(result.message);
    }
    if (!failure && (passMessage || !twins.message.isEmpty())) {
        QStringList problems;
        if (!twins.message.isEmpty()) {
            problems << twins.message;
        }
        if (passMessage) {
            problems << (notCopied.isEmpty() ? *passMessage
                                             : QStringLiteral("some files could not be copied: ") + someNames(notCopied));
        }
        failure = problems.join(QStringLiteral("; "));
    }
    if (!tag.isEmpty()) {
        if (writesLocal) {
            markKept(roots.local, tag, job.id, SyncState::completedRuns(job.id), now(), clockOk);
        }
        if (writesRemote) {
            markKept(roots.remote, tag, job.id, SyncState::completedRuns(job.id), now(), clockOk);
        }
    }
    // The passes ran (some files may not have been copied, or a pair of names was left alone):
    // the run counts, and a two-way job records what both sides now hold.
    const bool passesRan = !held && !heldMoved &&
                           (!failure || (onlySomeFailed && (passMessage || !twins.message.isEmpty())));
    if (passesRan && !request.dryRun) {
        SyncState::markRun(job.id);
    }
    // Where the folder is, once it holds something (an empty folder may be a mount point whose
    // disk is away); a move the user confirmed is remembered as well.
    if (!request.dryRun && disk && (!failure || request.folderMoved) && !heldMoved &&
        (request.folderMoved || !QDir(roots.local).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))) {
        if (!recordedDisk || *recordedDisk != *disk) {
            SyncState::recordDisk(job.id, *disk);
        }
    }

    // Record: the outcome, and for two-way jobs the files both sides now hold.
    const QString summary = QString::number(files) + QStringLiteral(" file(s) transferred");
    const QDateTime ended = now();
    setStatus(job.id, [failure, summary, request, ended, held, heldMoved, metered](SyncJobStatus& s) {
        s.running = false;
        s.lastRun = ended;
        s.ranOnMetered = metered;
        s.progress.reset();
        s.fraction.reset();
        s.heldForMassRemoval = held;
        s.heldForMovedFolder = heldMoved;
        if (failure) {
            s.lastError = failure;
        } else {
            s.lastSummary = request.dryRun ? QStringLiteral("Preview: ") + summary : summary;
            s.lastError.reset();
        }
    });
    log(failure ? verb + QStringLiteral(" '") + job.name + QStringLiteral("' FAILED \u2014 ") + *failure
                : verb + QStringLiteral(" '") + job.name + QStringLiteral("' done \u2014 ") + summary, failure ? LogKind::problem : LogKind::success);
    if (!request.manual && !request.dryRun && automaticRunEnded) {
        automaticRunEnded(job.id, job.name, failure);
    }
    if (job.direction.isTwoWay() && !request.dryRun && passesRan) {
        recordSnapshot(job, roots);
    }
}

std::optional<QString> SyncEngine::checkBeforeChanging(const SyncJob& job, const Roots& roots, bool ranBefore,
                                                       const RunRequest& request, bool& heldForMassRemoval) const
{
    // Kept versions go only into a real folder inside the job's own: a link there would send
    // them (and their pruning) anywhere.
    for (const QString& root : {roots.local, roots.remote}) {
        const QString conflicts = root + QLatin1Char('/') + SyncState::conflictsFolder;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(conflicts).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            return conflicts + QStringLiteral(" is not a folder (a link or a file); nothing was changed");
        }
    }
    if (ranBefore) {
        if (!QFileInfo(roots.local).isDir()) {
            return QStringLiteral("the local folder ") + roots.local + QStringLiteral(" is missing; nothing was changed");
        }
        if (!QFileInfo(roots.remote).isDir()) {
            return QStringLiteral("the server folder ") + roots.remote + QStringLiteral(" is missing; nothing was changed");
        }
    }
    // A one-way mirror removes from the destination whatever the source lacks: a source that
    // was emptied by mistake must not empty the destination too.
    if (job.direction.isTwoWay() || !job.mirrorDeletes || request.dryRun || request.allowMassRemoval) {
        return std::nullopt;
    }
    const bool download = job.direction == SyncDirection::download;
    const QString& source = download ? roots.remote : roots.local;
    const QString& destination = download ? roots.local : roots.remote;
    if (!QFileInfo(destination).isDir() || !QFileInfo(source).isDir()) {
        return std::nullopt; // nothing there to remove; a missing source fails on its own
    }
    const ScanResult from = SyncState::scan(source);
    const ScanResult to = SyncState::scan(destination);
    if (!from.ok() || !to.ok()) {
        return QStringLiteral("a folder cannot be read (") + (from.ok() ? *to.error : *from.error) +
               QStringLiteral("); nothing was changed");
    }
    qsizetype removed = 0;
    for (auto it = to.files.cbegin(); it != to.files.cend(); ++it) {
        removed += from.files.contains(it.key()) ? 0 : 1;
    }
    if (isMassRemoval(removed, to.files.size(), from.files.isEmpty())) {
        heldForMassRemoval = true;
        return QStringLiteral("would move %1 of %2 files %3 aside; nothing was changed")
            .arg(counted(removed), counted(to.files.size()),
                 download ? QStringLiteral("on this computer") : QStringLiteral("on the server"));
    }
    return std::nullopt;
}

QString SyncEngine::runLockFile(const QString& jobID)
{
    const QString dir = Paths::dovrelRuntimeDir();
    if (dir.isEmpty()) {
        return {};
    }
    // Hashed: the id comes from the settings file and is no file name to trust.
    return dir + QStringLiteral("/sync-") +
           QString::fromLatin1(QCryptographicHash::hash(jobID.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".lock");
}

std::optional<QString> SyncEngine::propagateDeletions(const SyncJob& job, const Roots& roots,
                                                      const Snapshot& snapshot, const QString& tag,
                                                      bool allowMassRemoval, bool& heldForMassRemoval,
                                                      const QSet<QString>& untouchable)
{
    // A side that cannot be read is not a side whose files were all deleted.
    const ScanResult local = SyncState::scan(roots.local);
    if (!local.ok()) {
        return QStringLiteral("the local folder cannot be read (") + *local.error +
               QStringLiteral("); nothing was changed");
    }
    const ScanResult remote = SyncState::scan(roots.remote);
    if (!remote.ok()) {
        return QStringLiteral("the server folder cannot be read (") + *remote.error +
               QStringLiteral("); nothing was changed");
    }
    const QString prefix = QStringLiteral("two-way '") + job.name + QStringLiteral("': '");
    QStringList fromRemote; // deleted locally: moved aside on the server
    QStringList fromLocal;  // deleted on the server: moved aside here
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QString& rel = it.key();
        const double t = it.value();
        const bool onLocal = local.files.contains(rel);
        const bool onRemote = remote.files.contains(rel);
        if (onLocal == onRemote || untouchable.contains(rel)) {
            continue;
        }
        if (onRemote) {
            if (remote.files.value(rel) > t + kChangedSlack) {
                log(prefix + rel + QStringLiteral("' deleted locally but changed on server since \u2014 keeping server copy"), LogKind::conflict);
            } else {
                fromRemote.append(rel);
            }
        } else {
            if (local.files.value(rel) > t + kChangedSlack) {
                log(prefix + rel + QStringLiteral("' deleted on server but changed locally since \u2014 keeping local copy"), LogKind::conflict);
            } else {
                fromLocal.append(rel);
            }
        }
    }
    if (!allowMassRemoval) {
        if (isMassRemoval(fromRemote.size(), remote.files.size(), local.files.isEmpty())) {
            heldForMassRemoval = true;
            return QStringLiteral("would move %1 of %2 files on the server aside; nothing was changed")
                .arg(counted(fromRemote.size()), counted(remote.files.size()));
        }
        if (isMassRemoval(fromLocal.size(), local.files.size(), remote.files.isEmpty())) {
            heldForMassRemoval = true;
            return QStringLiteral("would move %1 of %2 files on this computer aside; nothing was changed")
                .arg(counted(fromLocal.size()), counted(local.files.size()));
        }
    }
    for (const QString& rel : fromRemote) {
        if (moveToConflicts(roots.remote, rel, tag)) {
            log(prefix + rel + QStringLiteral("' deleted locally \u2192 removed from server (backup kept)"), LogKind::removal);
        }
    }
    for (const QString& rel : fromLocal) {
        if (moveToConflicts(roots.local, rel, tag)) {
            log(prefix + rel + QStringLiteral("' deleted on server \u2192 removed locally (backup kept)"), LogKind::removal);
        }
    }
    return std::nullopt;
}

void SyncEngine::recordSnapshot(const SyncJob& job, const Roots& roots)
{
    const ScanResult local = SyncState::scan(roots.local);
    const ScanResult remote = local.ok() ? SyncState::scan(roots.remote) : ScanResult{};
    if (!local.ok() || !remote.ok()) {
        // The old snapshot stays: the next run compares against it.
        log(QStringLiteral("two-way '") + job.name + QStringLiteral("': state not recorded, ") +
            *(local.ok() ? remote.error : local.error), LogKind::problem);
        return;
    }
    Snapshot both;
    both.reserve(local.files.size());
    for (auto it = local.files.cbegin(); it != local.files.cend(); ++it) {
        if (remote.files.contains(it.key())) {
            both.insert(it.key(), it.value());
        }
    }
    if (!SyncState::save(job.id, both)) {
        log(QStringLiteral("two-way '") + job.name + QStringLiteral("': state not recorded, ") +
            SyncState::snapshotFile(job.id) + QStringLiteral(" could not be written; the next run compares with the one "
                                                             "before"), LogKind::problem);
    }
}

bool SyncEngine::moveToConflicts(const QString& root, const QString& rel, const QString& tag)
{
    const QString source = root + QLatin1Char('/') + rel;
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
        return false;
    }
    const QString target = root + QLatin1Char('/') + SyncState::conflictsFolder + QLatin1Char('/') + kDeletedPrefix +
                           tag + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(target).path());
    // Never onto a version kept before: a taken name gets " (2)", " (3)"… before its extension.
    int attempt = 1;
    QString candidate = target;
    while (!renameWithoutReplacing(source, candidate)) {
        if (errno != EEXIST) {
            log(QStringLiteral("could not move deleted file ") + source + QStringLiteral(" to conflicts: ") +
                QString::fromLocal8Bit(std::strerror(errno)), LogKind::problem);
            return false;
        }
        const QFileInfo info(target);
        const QString suffix = info.completeSuffix();
        candidate = info.path() + QLatin1Char('/') + info.baseName() + QStringLiteral(" (%1)").arg(++attempt) +
                    (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    // The folders this move left empty go too, so a folder the other side replaced with a file
    // is not brought back by the next pass.
    QString folder = QFileInfo(source).path();
    while (folder.size() > root.size() && folder.startsWith(root + QLatin1Char('/')) &&
           ::rmdir(QFile::encodeName(folder).constData()) == 0) {
        folder = QFileInfo(folder).path();
    }
    return true;
}

std::optional<QDateTime> SyncEngine::probeServerTime(const QString& remoteFolder)
{
    // A file of its own, under a name nothing else has, gone again at once.
    const QByteArray probe = QFile::encodeName(remoteFolder + QLatin1Char('/') + SyncState::clockProbe + QLatin1Char('-') +
                                               QString::number(QRandomGenerator::global()->generate64(), 36));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    (void)!::write(fd, "clock\n", 6);
    ::close(fd);
    std::optional<QDateTime> time;
    struct stat info
    {
    };
    if (::lstat(probe.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        time = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    }
    ::unlink(probe.constData());
    return time;
}

bool SyncEngine::clockConfirmed(const SyncJob& job, const Roots& roots, bool writesRemote,
                                std::optional<double> newestOnServer)
{
    // The server's clock as a second witness: the time it gives a file written there now, or,
    // for a job that never writes the server, the newest time among its files, which must be
    // within a day of this clock (a quiet server cannot vouch for it, so kept versions wait).
    // A file's time there can be one a client set, so for such a job this is the weaker witness.
    const QDateTime current = now();
    std::optional<QDateTime> witness;
    if (writesRemote && QFileInfo(roots.remote).isDir()) {
        witness = serverTime(roots.remote);
    } else if (newestOnServer) {
        witness = QDateTime::fromSecsSinceEpoch(qint64(*newestOnServer));
    }
    const qint64 apart = witness ? witness->secsTo(current) : 0;
    const bool agrees = witness && std::abs(apart) <= kClockTolerance;
    const auto keeps = [](const QString& root) {
        return QFileInfo(root + QLatin1Char('/') + SyncState::conflictsFolder).isDir();
    };
    if (!agrees && ((job.direction != SyncDirection::upload && keeps(roots.local)) || (writesRemote && keeps(roots.remote)))) {
        log(QStringLiteral("sync '") + job.name +
            (witness ? QStringLiteral("': this computer's clock and the server's differ by more than a day; kept versions "
                                      "are not pruned until they agree")
                     : QStringLiteral("': the server's clock cannot be compared with this computer's; kept versions are "
                                      "not pruned this time")), LogKind::problem);
    }
    return agrees;
}

void SyncEngine::pruneConflicts(const QString& root, const QString& jobID)
{
    const QDir conflicts(root + QLatin1Char('/') + SyncState::conflictsFolder);
    if (!conflicts.exists()) {
        return;
    }
    const QDateTime current = now();
    const QDateTime cutoff = current.addDays(-Config::syncKeepDays());
    const int completed = SyncState::completedRuns(jobID);
    QList<std::pair<QDateTime, QString>> expired;
    for (const QString& entry : conflicts.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Only folders a run made: never a link, whatever it points to.
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(conflicts.filePath(entry)).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        const std::optional<QDateTime> kept = keptAt(entry);
        if (!kept || *kept >= cutoff) {
            continue;
        }
        // Made by this job, at least three of its runs ago, at a time that is neither in the
        // future nor other than its name says.
        const std::optional<KeptMark> mark = markIn(conflicts.filePath(entry), jobID);
        // A folder kept while the clocks disagreed carries a time nobody can vouch for: it is
        // never pruned.
        if (mark && mark->clockConfirmed && completed - (mark->completedRuns + 1) >= kRunsBeforePruning &&
            mark->kept <= current &&
            std::abs(mark->kept.secsTo(*kept)) <= kClockTolerance) {
            expired.append({*kept, entry});
        }
    }
    std::sort(expired.begin(), expired.end());
    for (const auto& [kept, entry] : expired) {
        QDir(conflicts.filePath(entry)).removeRecursively();
        log(QStringLiteral("removed versions kept since ") + kept.toString(Qt::ISODate) + QStringLiteral(" in ") +
            conflicts.filePath(entry), LogKind::removal);
    }
}

QString SyncEngine::freshTag(const Roots& roots) const
{
    const QString base = now().toUTC().toString(kTagFormat);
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
