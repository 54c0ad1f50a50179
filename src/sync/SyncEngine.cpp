#include "SyncEngine.h"

#include "config/Config.h"
#include "platform/Platform.h"
#include "platform/SystemEvents.h"
#include "sync/LocalFolder.h"
#include "sync/SyncScheduler.h"

namespace {

const QString kNotConnected = QStringLiteral("The mount for this sync isn't connected yet.");

} // namespace

SyncEngine::SyncEngine(DovrelLog* log, SyncWorld world, QObject* parent)
    : QObject(parent), m_log(log), m_world(std::move(world)), m_model(new SyncModel(this)),
      m_queue(QStringLiteral("com.vemsta.dovrel.sync"))
{
    SyncScheduler::Hooks hooks;
    hooks.run = [this](const SyncJob& job) {
        run(job, SyncRequest{false, false, false, false, false});
    };
    hooks.setWaiting = [this](const QString& jobID, bool waiting) {
        setStatus(jobID, [waiting](SyncJobStatus& s) { s.waitingForUnmetered = waiting; });
    };
    hooks.now = [this] {
        return m_world.now();
    };
    hooks.log = [this](const QString& message) {
        this->log(message);
    };
    hooks.meteredLogHoldMs = [this] {
        return m_world.meteredLogHoldMs;
    };
    m_scheduler = std::make_unique<SyncScheduler>(m_queue.context(), std::move(hooks));
}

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
    m_queue.post([this] { m_scheduler->startTimer(); });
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
                m_scheduler->meteredChanged(metered);
            }
        });
    });
}

void SyncEngine::checkDueJobs()
{
    m_queue.post([this] {
        // A job's "not connected yet" is over once its mount is back, whether or not it runs now.
        clearErrorsOfReturnedMounts();
        m_scheduler->runDueJobs();
    });
}

void SyncEngine::runAll()
{
    m_queue.post([this] {
        for (const SyncJob& job : Config::syncJobs()) {
            if (job.enabled) {
                m_scheduler->started(job.id);
                run(job, SyncRequest{});
            }
        }
    });
}

void SyncEngine::runNow(const QString& jobID, bool dryRun, bool allowMassRemoval, bool folderMoved)
{
    m_queue.post([this, jobID, dryRun, allowMassRemoval, folderMoved] {
        const QList<SyncJob> jobs = Config::syncJobs();
        const auto job =
            std::find_if(jobs.cbegin(), jobs.cend(), [&](const SyncJob& j) { return j.id == jobID; });
        if (job == jobs.cend()) {
            return;
        }
        m_scheduler->started(job->id);
        run(*job, SyncRequest{dryRun, true, allowMassRemoval, folderMoved, false});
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
        const auto spec = std::find_if(mounts.cbegin(), mounts.cend(),
                                       [&](const MountSpec& m) { return m.id() == job.specID; });
        if (spec != mounts.cend() && m_world.mountedPath(*spec)) {
            setStatus(job.id, [](SyncJobStatus& s) {
                if (s.lastError == kNotConnected) {
                    s.lastError.reset();
                }
            });
        }
    }
}

void SyncEngine::run(const SyncJob& job, SyncRequest request)
{
    request.metered = m_scheduler->metered();
    SyncRun::Report report;
    report.status = [this, jobID = job.id](SyncRun::StatusChange change) {
        setStatus(jobID, std::move(change));
    };
    report.log = [this](const QString& message, LogKind kind) {
        log(message, kind);
    };
    const SyncRun::Outcome outcome = SyncRun(job, request, m_world, std::move(report)).execute();
    const bool reported =
        outcome.ended == SyncRun::Ended::refused || (outcome.ended == SyncRun::Ended::ran && !request.dryRun);
    if (!request.manual && reported && automaticRunEnded) {
        automaticRunEnded(job.id, job.name, outcome.failure);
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

std::optional<QString> SyncEngine::unsafeLocalPathReason(const QString& path)
{
    const auto checked = LocalFolder::check(path);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        return *reason;
    }
    return std::nullopt;
}
