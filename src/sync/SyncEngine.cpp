#include "SyncEngine.h"

#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "mount/Mounter.h"
#include "platform/Paths.h"
#include "platform/linux/GvfsTable.h"
#include "platform/linux/InstanceLock.h"
#include "sync/Rsync.h"
#include "sync/SyncState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kFirstTimerMs = 30000;
constexpr int kTimerMs = 60000;
constexpr double kChangedSlack = 2.0; // seconds: rsync's modify window

bool isInside(const QString& path, const QString& root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// The path with every symbolic link of its existing part resolved.
QString resolved(const QString& path)
{
    QString existing = path;
    QStringList rest;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString base = canonical.isEmpty() ? existing : canonical;
    return rest.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

bool isRemoteWithoutTimes(const MountSpec& spec)
{
    return spec.proto == NetProtocol::webdav || spec.proto == NetProtocol::webdavInsecure;
}

} // namespace

SyncEngine::SyncEngine(DovrelLog* log, QObject* parent)
    : QObject(parent), mountedPath([](const MountSpec& spec) { return Mounter::mountedPath(spec); }),
      now([] { return QDateTime::currentDateTime(); }), rsync(Rsync::program), passLimitSeconds(Rsync::maxSeconds),
      m_log(log), m_model(new SyncModel(this)), m_queue(QStringLiteral("com.vemsta.dovrel.sync"))
{}

SyncEngine::~SyncEngine() = default;

void SyncEngine::log(const QString& message) const
{
    (m_log ? *m_log : DovrelLog::shared()).log(message);
}

void SyncEngine::start()
{
    scheduleTimer();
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

void SyncEngine::runAll()
{
    m_queue.post([this] {
        for (const SyncJob& job : Config::syncJobs()) {
            if (job.enabled) {
                m_lastAutoRun.insert(job.id, now());
                run(job, false, true);
            }
        }
    });
}

void SyncEngine::runNow(const QString& jobID, bool dryRun)
{
    m_queue.post([this, jobID, dryRun] {
        const QList<SyncJob> jobs = Config::syncJobs();
        const auto job = std::find_if(jobs.cbegin(), jobs.cend(), [&](const SyncJob& j) { return j.id == jobID; });
        if (job == jobs.cend()) {
            return;
        }
        m_lastAutoRun.insert(job->id, now());
        run(*job, dryRun, true);
    });
}

void SyncEngine::runDueJobs()
{
    if (!Config::autoSync()) {
        return;
    }
    const double interval = Config::syncInterval();
    for (const SyncJob& job : Config::syncJobs()) {
        if (!job.enabled) {
            continue;
        }
        const auto last = m_lastAutoRun.constFind(job.id);
        if (last == m_lastAutoRun.cend() || double(last->msecsTo(now())) / 1000.0 >= interval) {
            m_lastAutoRun.insert(job.id, now());
            run(job, false, false);
        }
    }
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

QString SyncEngine::standardized(const QString& path)
{
    QString text = Config::trimBlanks(path);
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
        text = Paths::home() + text.mid(1);
    }
    return text.isEmpty() ? text : QDir::cleanPath(text);
}

std::optional<QString> SyncEngine::unsafeLocalPathReason(const QString& path)
{
    const QString standard = standardized(path);
    if (standard.isEmpty()) {
        return QStringLiteral("local folder is empty");
    }
    if (!standard.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("local folder must be an absolute path");
    }
    const QString real = resolved(standard);
    if (standard == QLatin1String("/") || real == QLatin1String("/")) {
        return QStringLiteral("refuses to sync the whole disk (/)");
    }
    const QString home = QDir::cleanPath(Paths::home());
    if (standard == home || real == resolved(home)) {
        return QStringLiteral("refuses to use the home folder root itself");
    }
    const QString volumes = Paths::volumesRoot();
    if (!volumes.isEmpty() && (standard == volumes || real == resolved(volumes))) {
        return QStringLiteral("local folder can't be ") + volumes;
    }
    if (isInside(standard, ShortcutLinks::directory()) || isInside(real, resolved(ShortcutLinks::directory()))) {
        return QStringLiteral("local folder can't be in ") + ShortcutLinks::directory() +
               QStringLiteral(", the shortcuts to your shares");
    }
    QStringList mounted{volumes, Paths::runtimeDir().isEmpty() ? QString() : Paths::runtimeDir() + QStringLiteral("/gvfs")};
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (mountinfo.open(QIODevice::ReadOnly)) {
        for (const MountInfo& mount : GvfsTable::kernelMounts(mountinfo.readAll())) {
            if (GvfsTable::isNetworkOrFuseType(mount.fsType)) {
                mounted.append(mount.path);
            }
        }
    }
    for (const QString& root : mounted) {
        if (isInside(standard, root) || isInside(real, root)) {
            return QStringLiteral("local folder can't be on a mounted volume");
        }
    }
    return std::nullopt;
}

void SyncEngine::run(const SyncJob& job, bool dryRun, bool manual)
{
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == job.specID; });
    const std::optional<QString> mountPoint = spec != mounts.cend() ? mountedPath(*spec) : std::nullopt;
    if (!mountPoint) {
        if (manual) {
            setStatus(job.id, [](SyncJobStatus& s) { s.lastError = QStringLiteral("The mount for this sync isn't connected yet."); });
        }
        return;
    }
    const QString remoteRoot = job.subpath.isEmpty() ? *mountPoint : *mountPoint + QLatin1Char('/') + job.subpath;
    const auto refuse = [&](const QString& reason) {
        setStatus(job.id, [reason](SyncJobStatus& s) { s.lastError = QStringLiteral("Refused: ") + reason; });
        log(QStringLiteral("sync '") + job.name + QStringLiteral("' refused: ") + reason);
        if (!manual && automaticRunEnded) {
            automaticRunEnded(job.id, job.name, QStringLiteral("Refused: ") + reason);
        }
    };
    if (const std::optional<QString> reason = unsafeLocalPathReason(job.localPath)) {
        refuse(*reason);
        return;
    }
    if (job.subpath.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        refuse(QStringLiteral("the folder inside the share must not lead out of it (\"..\")"));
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
        if (manual) {
            setStatus(job.id, [busy](SyncJobStatus& s) { s.lastError = busy; });
        }
        return;
    }
    // The run uses the checked path: a stored "~/…" would otherwise become a folder named "~".
    const QString localRoot = standardized(job.localPath);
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
        p.sourceIsDir = QFileInfo(from).isDir();
        p.mirrorDeletes = !job.direction.isTwoWay() && job.mirrorDeletes;
        p.updateOnly = job.direction.isTwoWay();
        p.dryRun = dryRun;
        p.receiver = receiver;
        passes.append({p, base, span});
    };
    switch (job.direction) {
    case SyncDirection::download:
        QDir().mkpath(localRoot);
        pass(remoteRoot, localRoot, Receiver::local, 0, 1);
        break;
    case SyncDirection::upload:
        pass(localRoot, remoteRoot, remoteReceiver, 0, 1);
        break;
    case SyncDirection::twoWay:
        QDir().mkpath(localRoot);
        pass(localRoot, remoteRoot, remoteReceiver, 0, 0.5);
        pass(remoteRoot, localRoot, Receiver::local, 0.5, 0.5);
        break;
    }

    setStatus(job.id, [](SyncJobStatus& s) {
        s.running = true;
        s.lastError.reset();
        s.progress.reset();
        s.fraction.reset();
    });
    const QString verb = dryRun ? QStringLiteral("preview") : QStringLiteral("sync");
    const QString tag = now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    log(verb + QStringLiteral(" '") + job.name + QStringLiteral("' [") + job.direction.shortName() +
        QStringLiteral("]: ") + job.summaryLine(*mountPoint) +
        (job.mirrorDeletes && !job.direction.isTwoWay() ? QStringLiteral(" (mirror deletes)") : QString()));

    std::optional<QString> failure;
    if (job.direction.isTwoWay() && job.mirrorDeletes && !dryRun) {
        failure = propagateDeletions(job.name, job.id, localRoot, remoteRoot, tag);
    }
    qint64 files = 0;
    const QPointer<SyncEngine> self(this);
    for (Pass& p : passes) {
        if (failure) {
            break;
        }
        if (!QFileInfo::exists(p.rsync.source)) {
            failure = QStringLiteral("Source not found: ") + p.rsync.source;
            break;
        }
        if (job.direction.isTwoWay()) {
            p.rsync.backupTag = tag;
        }
        const QString jobID = job.id;
        const double base = p.base;
        const double span = p.span;
        const RsyncResult result = Rsync::run(
            p.rsync,
            [self, jobID, base, span](const QString& line, std::optional<double> fraction) {
                if (self) {
                    self->setStatus(jobID, [line, fraction, base, span](SyncJobStatus& s) {
                        if (!line.isEmpty()) {
                            s.progress = line;
                        }
                        if (fraction) {
                            s.fraction = base + span * *fraction;
                        }
                    });
                }
            },
            passLimitSeconds, rsync);
        if (!result.ok) {
            failure = result.message;
            break;
        }
        files += result.files.value_or(0);
    }
    const QString summary = QString::number(files) + QStringLiteral(" file(s) transferred");
    const QDateTime ended = now();
    setStatus(job.id, [failure, summary, dryRun, ended](SyncJobStatus& s) {
        s.running = false;
        s.lastRun = ended;
        s.progress.reset();
        s.fraction.reset();
        if (failure) {
            s.lastError = failure;
        } else {
            s.lastSummary = dryRun ? QStringLiteral("Preview: ") + summary : summary;
            s.lastError.reset();
        }
    });
    log(failure ? verb + QStringLiteral(" '") + job.name + QStringLiteral("' FAILED \u2014 ") + *failure
                : verb + QStringLiteral(" '") + job.name + QStringLiteral("' done \u2014 ") + summary);
    if (!manual && !dryRun && automaticRunEnded) {
        automaticRunEnded(job.id, job.name, failure);
    }
    if (job.direction.isTwoWay() && !dryRun && !failure) {
        const ScanResult state = SyncState::scan(localRoot);
        if (state.ok()) {
            SyncState::save(job.id, state.files);
        } else {
            // The old snapshot stays: the next run compares against it.
            log(QStringLiteral("two-way '") + job.name + QStringLiteral("': state not recorded, ") + *state.error);
        }
    }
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

std::optional<QString> SyncEngine::propagateDeletions(const QString& jobName, const QString& jobID,
                                                      const QString& localRoot, const QString& remoteRoot,
                                                      const QString& tag)
{
    const std::optional<Snapshot> stored = SyncState::load(jobID);
    if (!stored) {
        return std::nullopt; // a first run: the passes merge both sides
    }
    // A side that cannot be read is not a side whose files were all deleted.
    const ScanResult local = SyncState::scan(localRoot);
    if (!local.ok()) {
        return QStringLiteral("the local folder cannot be read (") + *local.error +
               QStringLiteral("); nothing was changed");
    }
    const ScanResult remote = SyncState::scan(remoteRoot);
    if (!remote.ok()) {
        return QStringLiteral("the server folder cannot be read (") + *remote.error +
               QStringLiteral("); nothing was changed");
    }
    const QString prefix = QStringLiteral("two-way '") + jobName + QStringLiteral("': '");
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const QString& rel = it.key();
        const double t = it.value();
        const bool onLocal = local.files.contains(rel);
        const bool onRemote = remote.files.contains(rel);
        if (onLocal == onRemote) {
            continue;
        }
        if (onRemote) {
            if (remote.files.value(rel) > t + kChangedSlack) {
                log(prefix + rel + QStringLiteral("' deleted locally but changed on server since \u2014 keeping server copy"));
            } else if (moveToConflicts(remoteRoot, rel, tag)) {
                log(prefix + rel + QStringLiteral("' deleted locally \u2192 removed from server (backup kept)"));
            }
        } else {
            if (local.files.value(rel) > t + kChangedSlack) {
                log(prefix + rel + QStringLiteral("' deleted on server but changed locally since \u2014 keeping local copy"));
            } else if (moveToConflicts(localRoot, rel, tag)) {
                log(prefix + rel + QStringLiteral("' deleted on server \u2192 removed locally (backup kept)"));
            }
        }
    }
    return std::nullopt;
}

bool SyncEngine::moveToConflicts(const QString& root, const QString& rel, const QString& tag)
{
    const QString source = root + QLatin1Char('/') + rel;
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
        return false;
    }
    const QString target = root + QLatin1Char('/') + SyncState::conflictsFolder + QStringLiteral("/deleted-") + tag +
                           QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(target).path());
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        log(QStringLiteral("could not move deleted file ") + source + QStringLiteral(" to conflicts: ") +
            QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
