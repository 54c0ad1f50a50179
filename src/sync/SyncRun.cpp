#include "SyncRun.h"

#include "config/Config.h"
#include "mount/Mounter.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "sync/ConflictArchive.h"
#include "sync/DeletionPlan.h"
#include "sync/LocalFolder.h"
#include "sync/Rsync.h"
#include "sync/SyncJobCatalog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <thread>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNamesShown = 3;
constexpr int kMeteredLogHoldMs = 5000; // a metered state is logged once it held this long

const QString kNotConnected = QStringLiteral("The mount for this sync isn't connected yet.");

// "a, b, c and 4 more"
QString someNames(const QStringList& names)
{
    QString text = names.mid(0, kNamesShown).join(QStringLiteral(", "));
    if (names.size() > kNamesShown) {
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamesShown);
    }
    return text;
}

// Both sides at once, the server's on a thread of its own: that side mostly waits for the
// network, this computer's for its disk.
std::pair<ScanResult, ScanResult> scanBoth(const SyncRoots& roots, bool local, bool remote)
{
    ScanResult there;
    std::thread server;
    if (remote) {
        server = std::thread([&there, &roots] { there = SyncState::scan(roots.remote); });
    }
    ScanResult here = local ? SyncState::scan(roots.local) : ScanResult{};
    if (server.joinable()) {
        server.join();
    }
    return {std::move(here), std::move(there)};
}

std::optional<QDateTime> probeServerTime(const QString& remoteFolder)
{
    // A file of its own, under a name nothing else has, gone again at once.
    const QByteArray probe =
        QFile::encodeName(remoteFolder + QLatin1Char('/') + SyncState::clockProbe + QLatin1Char('-') +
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

} // namespace

SyncWorld SyncWorld::real()
{
    SyncWorld world;
    world.mountedPath = [](const MountSpec& spec) {
        return Mounter::mountedPath(spec);
    };
    world.now = [] {
        return QDateTime::currentDateTime();
    };
    world.serverTime = probeServerTime;
    world.rsync = Rsync::program;
    world.passLimitSeconds = Rsync::maxSeconds;
    world.meteredLogHoldMs = kMeteredLogHoldMs;
    return world;
}

SyncRun::SyncRun(SyncJob job, SyncRequest request, const SyncWorld& world, Report report)
    : m_job(std::move(job)), m_request(request), m_world(world), m_report(std::move(report))
{}

void SyncRun::log(const QString& message, LogKind kind) const
{
    m_report.log(message, kind);
}

QString SyncRun::lockFile(const QString& jobID)
{
    const QString dir = Paths::dovrelRuntimeDir();
    if (dir.isEmpty()) {
        return {};
    }
    // Hashed: the id comes from the settings file and is no file name to trust.
    return dir + QStringLiteral("/sync-") +
           QString::fromLatin1(
               QCryptographicHash::hash(jobID.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".lock");
}

SyncRun::Outcome SyncRun::execute()
{
    // Where: the share's mount point, and both folders checked once. From here on the run uses
    // exactly these two paths.
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(),
                                   [&](const MountSpec& m) { return m.id() == m_job.specID; });
    const std::optional<QString> mountPoint =
        spec != mounts.cend() ? m_world.mountedPath(*spec) : std::nullopt;
    if (!mountPoint) {
        if (m_request.manual) {
            m_report.status([](SyncJobStatus& s) { s.lastError = kNotConnected; });
        }
        return {};
    }
    const auto refuse = [&](const QString& reason) {
        m_report.status([reason](SyncJobStatus& s) { s.lastError = QStringLiteral("Refused: ") + reason; });
        log(QStringLiteral("sync '") + m_job.name + QStringLiteral("' refused: ") + reason, LogKind::problem);
        return Outcome{Ended::refused, QStringLiteral("Refused: ") + reason};
    };
    QString localFolder;
    if (const std::optional<QString> reason = refusal(*spec, localFolder)) {
        return refuse(*reason);
    }
    // Another process may be running this job (a dovrelctl run beside Dovrel): two rsyncs and
    // two snapshot writers on the same trees would undo each other's work.
    InstanceLock runLock;
    if (runLock.acquire(lockFile(m_job.id)) == InstanceLock::Outcome::heldElsewhere) {
        const QString busy =
            QStringLiteral("Another Dovrel process is running this job right now; nothing was changed.");
        log(QStringLiteral("sync '") + m_job.name +
            QStringLiteral("' skipped: another process is running it"));
        if (m_request.manual) {
            m_report.status([busy](SyncJobStatus& s) { s.lastError = busy; });
        }
        return {};
    }
    m_roots = {localFolder,
               m_job.subpath.isEmpty() ? *mountPoint : *mountPoint + QLatin1Char('/') + m_job.subpath};
    // A snapshot that is there but cannot be used would silently stop deletions being carried:
    // files deleted on one side would come back from the other.
    if (m_job.direction.isTwoWay()) {
        // Read once: a file that changed between a check and a reading would pass for none.
        SyncState::Loaded loaded = SyncState::loadForRun(m_job.id);
        if (loaded.unusable) {
            return refuse(
                QStringLiteral("the record of what both sides held at the last run cannot be used (") +
                *loaded.unusable +
                QStringLiteral("); remove it to start tracking deletions anew; nothing was changed"));
        }
        m_snapshot = std::move(loaded.snapshot);
    }
    m_ranBefore = m_snapshot || SyncState::hasRun(m_job.id);

    announce(*mountPoint);
    m_failure = checkSides();
    // The destination folders are made only for a job that has never run: once it has, a
    // missing folder is an unplugged disk or a folder moved away, never an empty side.
    if (!m_failure && !m_ranBefore && !m_request.dryRun) {
        QDir().mkpath(m_job.direction == SyncDirection::upload ? m_roots.remote : m_roots.local);
        if (m_job.direction.isTwoWay()) {
            QDir().mkpath(m_roots.remote);
        }
    }
    if (!m_failure) {
        if (!m_request.dryRun) {
            m_tag = ConflictArchive::freshTag(m_roots, m_world.now());
        }
        m_failure = lookAtSides();
    }
    if (!m_failure && m_job.direction.isTwoWay() && m_job.mirrorDeletes && !m_request.dryRun && m_snapshot) {
        m_failure = propagateDeletions();
    }
    // What the passes do not need is let go before they start: a large tree's scans and
    // snapshot are most of a run's memory.
    m_snapshot.reset();
    m_local = {};
    m_remote = {};
    m_clockOk = !m_failure && !m_request.dryRun && clockConfirmed();
    prune();
    copy();
    finish();
    return {Ended::ran, m_failure};
}

std::optional<QString> SyncRun::refusal(const MountSpec& spec, QString& localFolder)
{
    const auto checked = LocalFolder::check(m_job.localPath);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        return *reason;
    }
    localFolder = std::get<LocalFolder>(checked).path();
    // The rules a job was added by, again: the settings file can be edited by hand.
    if (const std::optional<QString> reason = SyncJobCatalog::refusal(m_job.localPath, m_job.subpath)) {
        return reason;
    }
    m_noTimes = spec.proto == NetProtocol::webdav || spec.proto == NetProtocol::webdavInsecure;
    if (m_job.direction.isTwoWay() && m_noTimes) {
        // Newest-wins needs modification times on both sides.
        return QStringLiteral(
            "two-way sync needs a share that keeps modification times, and a WebDAV mount cannot; "
            "use a one-way job");
    }
    return std::nullopt;
}

void SyncRun::announce(const QString& mountPoint)
{
    m_report.status([](SyncJobStatus& s) {
        s.running = true;
        s.lastError.reset();
        s.progress.reset();
        s.fraction.reset();
        s.heldForMassRemoval = false;
        s.heldForMovedFolder = false;
        s.waitingForUnmetered = false;
    });
    // A run started by the user goes ahead on a metered connection, and says so.
    const QString verb = m_request.dryRun ? QStringLiteral("preview") : QStringLiteral("sync");
    log(verb + QStringLiteral(" '") + m_job.name + QStringLiteral("' [") + m_job.direction.shortName() +
        QStringLiteral("]: ") + m_job.summaryLine(mountPoint) +
        (m_job.mirrorDeletes && !m_job.direction.isTwoWay() ? QStringLiteral(" (mirror deletes)")
                                                            : QString()) +
        (m_request.metered ? QStringLiteral(" (on a metered connection)") : QString()));
}

std::optional<QString> SyncRun::checkSides()
{
    // The local folder must still be on the disk it was on: an unplugged disk leaves its empty
    // mount-point folder behind, which is no side whose files were all deleted.
    m_disk = DiskIdentity::of(m_roots.local);
    m_recordedDisk = SyncState::recordedDisk(m_job.id);
    // A record that is there but cannot be read says nothing of where the folder was: that is
    // never taken for "no record", which would let an empty mount point pass.
    if (!m_recordedDisk && QFileInfo::exists(SyncState::diskRecordFile(m_job.id)) && !m_request.folderMoved) {
        m_heldForMovedFolder = true;
        return QStringLiteral(
                   "the record of which disk holds the local folder %1 cannot be read; nothing was changed")
            .arg(m_roots.local);
    }
    if (m_disk && m_recordedDisk && *m_disk != *m_recordedDisk && !m_request.folderMoved) {
        m_heldForMovedFolder = true;
        log(QStringLiteral("sync '") + m_job.name + QStringLiteral("': the local folder was on ") +
                m_recordedDisk->describe() + QStringLiteral(", now on ") + m_disk->describe(),
            LogKind::problem);
        return QStringLiteral("the local folder %1 is no longer on the disk it was on (not mounted?); "
                              "nothing was changed")
            .arg(m_roots.local);
    }
    // Kept versions go only into a real folder inside the job's own: a link there would send
    // them (and their pruning) anywhere.
    for (const QString& root : {m_roots.local, m_roots.remote}) {
        if (const std::optional<QString> unusable = ConflictArchive(root, m_job.id).unusable()) {
            return *unusable + QStringLiteral("; nothing was changed");
        }
    }
    if (m_ranBefore) {
        if (!QFileInfo(m_roots.local).isDir()) {
            return QStringLiteral("the local folder ") + m_roots.local +
                   QStringLiteral(" is missing; nothing was changed");
        }
        if (!QFileInfo(m_roots.remote).isDir()) {
            return QStringLiteral("the server folder ") + m_roots.remote +
                   QStringLiteral(" is missing; nothing was changed");
        }
    }
    return std::nullopt;
}

std::optional<QString> SyncRun::lookAtSides()
{
    m_localScanned = QFileInfo(m_roots.local).isDir();
    m_remoteScanned = QFileInfo(m_roots.remote).isDir();
    std::tie(m_local, m_remote) = scanBoth(m_roots, m_localScanned, m_remoteScanned);
    // Names a share cannot tell apart, and names that are not text, from both sides as they are
    // before anything changes.
    m_clashes = SyncPlan::nameClashes(m_local.files, m_remote.files);
    const QStringList notUtf8 = m_local.notUtf8 + m_remote.notUtf8;
    if (!notUtf8.isEmpty()) {
        log(QStringLiteral("sync '") + m_job.name +
                QStringLiteral(
                    "': names that are not valid UTF-8 are copied but not tracked (deletions are not carried "
                    "for them): ") +
                someNames(notUtf8) + QStringLiteral("; rename them"),
            LogKind::problem);
    }
    for (qsizetype i = 0; i < m_remote.files.size(); ++i) {
        m_newestOnServer = std::max(m_newestOnServer.value_or(m_remote.files.mtimeAt(i)), m_remote.files.mtimeAt(i));
    }

    // A one-way mirror removes from the destination whatever the source lacks: a source that
    // was emptied by mistake must not empty the destination too.
    if (m_job.direction.isTwoWay() || !m_job.mirrorDeletes || m_request.dryRun ||
        m_request.allowMassRemoval || !m_localScanned || !m_remoteScanned) {
        return std::nullopt; // nothing there to remove; a missing source fails on its own
    }
    if (!m_local.ok() || !m_remote.ok()) {
        return QStringLiteral("a folder cannot be read (") +
               (m_local.ok() ? *m_remote.error : *m_local.error) + QStringLiteral("); nothing was changed");
    }
    const bool download = m_job.direction == SyncDirection::download;
    std::optional<QString> held =
        download ? DeletionPlan::mirrorHeld(m_remote.files, m_local.files, QStringLiteral("on this computer"))
                 : DeletionPlan::mirrorHeld(m_local.files, m_remote.files, QStringLiteral("on the server"));
    m_heldForMassRemoval = held.has_value();
    return held;
}

std::optional<QString> SyncRun::propagateDeletions()
{
    // A side that cannot be read is not a side whose files were all deleted.
    if (!m_local.ok()) {
        return QStringLiteral("the local folder cannot be read (") + *m_local.error +
               QStringLiteral("); nothing was changed");
    }
    if (!m_remote.ok()) {
        return QStringLiteral("the server folder cannot be read (") + *m_remote.error +
               QStringLiteral("); nothing was changed");
    }
    const DeletionPlan::TwoWay plan = DeletionPlan::twoWay(
        *m_snapshot, m_local.files, m_remote.files,
        QSet<QString>(m_clashes.names.cbegin(), m_clashes.names.cend()), m_request.allowMassRemoval);
    const QString prefix = QStringLiteral("two-way '") + m_job.name + QStringLiteral("': '");
    for (const QString& rel : plan.keptOnServer) {
        log(prefix + rel +
                QStringLiteral("' deleted locally but changed on server since \u2014 keeping server copy"),
            LogKind::conflict);
    }
    for (const QString& rel : plan.keptHere) {
        log(prefix + rel +
                QStringLiteral("' deleted on server but changed locally since \u2014 keeping local copy"),
            LogKind::conflict);
    }
    if (plan.held) {
        m_heldForMassRemoval = true;
        return plan.held;
    }
    const auto moveAside = [&](const QString& root, const QStringList& names, const QString& words) {
        const ConflictArchive archive(root, m_job.id);
        for (const QString& rel : names) {
            QString error;
            if (archive.moveAside(rel, m_tag, error)) {
                log(prefix + rel + words, LogKind::removal);
            } else if (!error.isEmpty()) {
                log(error, LogKind::problem);
            }
        }
    };
    moveAside(m_roots.remote, plan.fromRemote,
              QStringLiteral("' deleted locally \u2192 removed from server (backup kept)"));
    moveAside(m_roots.local, plan.fromLocal,
              QStringLiteral("' deleted on server \u2192 removed locally (backup kept)"));
    return std::nullopt;
}

bool SyncRun::clockConfirmed()
{
    // The server's clock as a second witness: the time it gives a file written there now, or,
    // for a job that never writes the server, the newest time among its files, which must be
    // within a day of this clock (a quiet server cannot vouch for it, so kept versions wait).
    // A file's time there can be one a client set, so for such a job this is the weaker witness.
    const bool writesLocal = m_job.direction != SyncDirection::upload;
    const bool writesRemote = m_job.direction != SyncDirection::download;
    const QDateTime current = m_world.now();
    std::optional<QDateTime> witness;
    if (writesRemote && m_remoteScanned) {
        witness = m_world.serverTime(m_roots.remote);
    } else if (!writesRemote && m_newestOnServer) {
        witness = QDateTime::fromSecsSinceEpoch(qint64(*m_newestOnServer));
    }
    const bool agrees = witness && ConflictArchive::clocksAgree(current, *witness);
    const auto keeps = [](const QString& root) {
        return QFileInfo(root + QLatin1Char('/') + SyncState::conflictsFolder).isDir();
    };
    if (!agrees && ((writesLocal && keeps(m_roots.local)) || (writesRemote && keeps(m_roots.remote)))) {
        log(QStringLiteral("sync '") + m_job.name +
                (witness ? QStringLiteral(
                               "': this computer's clock and the server's differ by more than a day; kept "
                               "versions are not pruned until they agree")
                         : QStringLiteral(
                               "': the server's clock cannot be compared with this computer's; kept versions "
                               "are not pruned this time")),
            LogKind::problem);
    }
    return agrees;
}

void SyncRun::prune()
{
    if (!m_clockOk) {
        return;
    }
    // Only the sides this job writes: a download never touches the server's kept versions, nor
    // an upload the computer's.
    const ConflictArchive::PruneRule rule{m_world.now(), Config::syncKeepDays(),
                                          SyncState::completedRuns(m_job.id)};
    for (const auto& [root, writes] :
         {std::pair{m_roots.local, m_job.direction != SyncDirection::upload},
          std::pair{m_roots.remote, m_job.direction != SyncDirection::download}}) {
        if (!writes) {
            continue;
        }
        for (const ConflictArchive::Pruned& pruned : ConflictArchive(root, m_job.id).prune(rule)) {
            log(QStringLiteral("removed versions kept since ") + pruned.kept.toString(Qt::ISODate) +
                    QStringLiteral(" in ") + pruned.folder,
                LogKind::removal);
        }
    }
}

void SyncRun::copy()
{
    // Each pass in turn. A pass that could copy only some files lets the next one run; the run
    // then fails naming what could not be copied.
    SyncPlan::Input input;
    input.direction = m_job.direction;
    input.mirrorDeletes = m_job.mirrorDeletes;
    input.dryRun = m_request.dryRun;
    input.remoteWithoutTimes = m_noTimes;
    input.tag = m_tag;
    // Names that differ only in case are one file on a share that ignores case: neither is
    // written, so neither replaces the other (or the other's kept version).
    input.excludedPaths = m_clashes.names;
    QList<SyncPlan::Pass> passes = SyncPlan::passes(input, m_roots);
    for (SyncPlan::Pass& p : passes) {
        if (m_failure) {
            break;
        }
        if (!QFileInfo::exists(p.rsync.source)) {
            m_failure = QStringLiteral("Source not found: ") + p.rsync.source;
            m_onlySomeFailed = false;
            break;
        }
        // Looked at now: the first pass of a two-way job may just have made the other side.
        p.rsync.sourceIsDir = QFileInfo(p.rsync.source).isDir();
        if (p.rsync.receiver != Receiver::local && !m_tag.isEmpty() &&
            QFileInfo(p.rsync.destination).isDir()) {
            if (const int stale =
                    ConflictArchive(p.rsync.destination, m_job.id).moveStalePartialsAside(m_tag);
                stale > 0) {
                log(QStringLiteral("sync '") + m_job.name +
                        QStringLiteral(
                            "': moved %1 partial file(s) an interrupted run left on the server into "
                            ".DovrelConflicts/%2; they are sent again whole")
                            .arg(stale)
                            .arg(m_tag),
                    LogKind::conflict);
            }
        }
        if (!p.rsync.dryRun && p.rsync.sourceIsDir) {
            // Where files on their way are written: a folder of its own at the top. Where the
            // top cannot be written to (nothing may need to be), they go beside their names as
            // before; something else under that name is never written through.
            const QByteArray scratch =
                QFile::encodeName(p.rsync.destination + QLatin1Char('/') + SyncState::partialFolder);
            const bool made = ::mkdir(scratch.constData(), 0700) == 0 || errno == EEXIST;
            struct stat there
            {
            };
            const bool present = ::lstat(scratch.constData(), &there) == 0;
            if (present && !S_ISDIR(there.st_mode)) {
                m_failure = QStringLiteral("%1 in %2 is not a folder Dovrel made; nothing was copied there")
                                .arg(SyncState::partialFolder, p.rsync.destination);
                m_onlySomeFailed = false;
                break;
            }
            p.rsync.scratchAtTop = made && present;
        }
        const double base = p.base;
        const double span = p.span;
        const std::function<void(StatusChange)> status = m_report.status;
        const RsyncResult result = Rsync::run(
            p.rsync,
            [status, base, span](const QString& line, std::optional<double> fraction) {
                status([line, fraction, base, span](SyncJobStatus& s) {
                    if (fraction) {
                        s.fraction = base + span * *fraction;
                    }
                    if (const QString words = Rsync::progressInWords(line, s.fraction); !words.isEmpty()) {
                        s.progress = words;
                    }
                });
            },
            m_world.passLimitSeconds, m_world.rsync);
        m_files += result.files.value_or(0);
        if (result.ok) {
            continue;
        }
        if (result.notCopied.isEmpty() && !result.someNotCopied) {
            m_failure = result.message;
            m_onlySomeFailed = false;
            break;
        }
        for (const QString& name : result.notCopied) {
            if (!m_notCopied.contains(name)) {
                m_notCopied.append(name);
            }
        }
        m_passMessage = m_passMessage.value_or(result.message);
    }
    if (!m_failure && (m_passMessage || !m_clashes.message.isEmpty())) {
        QStringList problems;
        if (!m_clashes.message.isEmpty()) {
            problems << m_clashes.message;
        }
        if (m_passMessage) {
            problems << (m_notCopied.isEmpty()
                             ? *m_passMessage
                             : QStringLiteral("some files could not be copied: ") + someNames(m_notCopied));
        }
        m_failure = problems.join(QStringLiteral("; "));
    }
}

void SyncRun::finish()
{
    if (!m_tag.isEmpty()) {
        // rsync makes a folder of kept versions only when it first keeps something, so the mark
        // comes after the passes; only the sides this job writes.
        const int completed = SyncState::completedRuns(m_job.id);
        if (m_job.direction != SyncDirection::upload) {
            ConflictArchive(m_roots.local, m_job.id).mark(m_tag, completed, m_world.now(), m_clockOk);
        }
        if (m_job.direction != SyncDirection::download) {
            ConflictArchive(m_roots.remote, m_job.id).mark(m_tag, completed, m_world.now(), m_clockOk);
        }
    }
    // The passes ran (some files may not have been copied, or a pair of names was left alone):
    // the run counts, and a two-way job records what both sides now hold.
    const bool passesRan =
        !m_heldForMassRemoval && !m_heldForMovedFolder &&
        (!m_failure || (m_onlySomeFailed && (m_passMessage || !m_clashes.message.isEmpty())));
    if (passesRan && !m_request.dryRun) {
        SyncState::markRun(m_job.id);
    }
    // Where the folder is, once it holds something (an empty folder may be a mount point whose
    // disk is away); a move the user confirmed is remembered as well.
    if (!m_request.dryRun && m_disk && (!m_failure || m_request.folderMoved) && !m_heldForMovedFolder &&
        (m_request.folderMoved ||
         !QDir(m_roots.local)
              .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))) {
        if (!m_recordedDisk || *m_recordedDisk != *m_disk) {
            SyncState::recordDisk(m_job.id, *m_disk);
        }
    }

    const QString summary = QString::number(m_files) + QStringLiteral(" file(s) transferred");
    const QDateTime ended = m_world.now();
    m_report.status([failure = m_failure, summary, request = m_request, ended, held = m_heldForMassRemoval,
                     heldMoved = m_heldForMovedFolder](SyncJobStatus& s) {
        s.running = false;
        s.lastRun = ended;
        s.ranOnMetered = request.metered;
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
    const QString verb = m_request.dryRun ? QStringLiteral("preview") : QStringLiteral("sync");
    log(m_failure ? verb + QStringLiteral(" '") + m_job.name + QStringLiteral("' FAILED \u2014 ") + *m_failure
                  : verb + QStringLiteral(" '") + m_job.name + QStringLiteral("' done \u2014 ") + summary,
        m_failure ? LogKind::problem : LogKind::success);
    if (m_job.direction.isTwoWay() && !m_request.dryRun && passesRan) {
        recordSnapshot();
    }
}

void SyncRun::recordSnapshot()
{
    // Scanned afresh: the passes changed both sides, and only what both hold now is recorded,
    // so a file only one side ever had is never taken for a deletion on the other.
    auto [local, remote] = scanBoth(m_roots, true, true);
    if (!local.ok() || !remote.ok()) {
        // The old snapshot stays: the next run compares against it.
        log(QStringLiteral("two-way '") + m_job.name + QStringLiteral("': state not recorded, ") +
                *(local.ok() ? remote.error : local.error),
            LogKind::problem);
        return;
    }
    // What only this computer holds goes from its scan, which then is what both hold.
    local.files.keepIf([&](qsizetype i) { return remote.files.contains(local.files.pathAt(i)); });
    remote = {};
    const Snapshot& both = local.files;
    if (!SyncState::save(m_job.id, both)) {
        log(QStringLiteral("two-way '") + m_job.name + QStringLiteral("': state not recorded, ") +
                SyncState::snapshotFile(m_job.id) +
                QStringLiteral(" could not be written; the next run compares with the one before"),
            LogKind::problem);
    }
}
