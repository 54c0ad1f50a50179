#include "SyncScheduler.h"

#include "config/Config.h"

#include <QTimer>

namespace {

constexpr int kFirstTimerMs = 30000;
constexpr int kTimerMs = 60000;
constexpr int kMeteredLogEverySecs =
    60; // a metered state is logged at most this often while it keeps changing

} // namespace

SyncScheduler::SyncScheduler(QObject* context, Hooks hooks) : m_context(context), m_hooks(std::move(hooks)) {}

SyncScheduler::~SyncScheduler() = default;

void SyncScheduler::startTimer()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = new QTimer(m_context);
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(kFirstTimerMs);
    QObject::connect(m_timer, &QTimer::timeout, m_context, [this] {
        m_timer->setInterval(kTimerMs);
        runDueJobs();
    });
    m_timer->start();
}

void SyncScheduler::runDueJobs()
{
    const QList<SyncJob> jobs = Config::syncJobs();
    QSet<QString> waiting;
    if (Config::autoSync()) {
        // A metered connection holds back what is due: it stays due, and starts at the first
        // look after the connection is no longer metered.
        const bool hold = m_metered && Config::syncPauseOnMetered();
        const double interval = Config::syncInterval();
        for (const SyncJob& job : jobs) {
            if (!job.enabled) {
                continue;
            }
            const auto last = m_lastAutoRun.constFind(job.id);
            if (last != m_lastAutoRun.cend() && double(last->msecsTo(m_hooks.now())) / 1000.0 < interval) {
                continue;
            }
            if (hold) {
                waiting.insert(job.id);
                if (!m_waiting.contains(job.id)) {
                    m_waiting.insert(job.id);
                    m_hooks.setWaiting(job.id, true);
                }
                continue;
            }
            started(job.id);
            m_hooks.run(job);
        }
    }
    // Turned off, disabled, removed or started: no longer waiting.
    stopWaiting(QSet<QString>(m_waiting).subtract(waiting));
}

void SyncScheduler::started(const QString& jobID)
{
    m_lastAutoRun.insert(jobID, m_hooks.now());
    if (m_waiting.contains(jobID)) {
        stopWaiting({jobID});
    }
}

void SyncScheduler::stopWaiting(const QSet<QString>& jobIDs)
{
    for (const QString& id : jobIDs) {
        m_hooks.setWaiting(id, false);
    }
    m_waiting.subtract(jobIDs);
}

void SyncScheduler::meteredChanged(bool metered)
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
        m_meteredLogTimer = new QTimer(m_context);
        m_meteredLogTimer->setSingleShot(true);
        QObject::connect(m_meteredLogTimer, &QTimer::timeout, m_context, [this] { logMeteredState(); });
    }
    m_meteredLogTimer->start(m_hooks.meteredLogHoldMs());
}

void SyncScheduler::logMeteredState()
{
    if (m_metered == m_meteredLogged) {
        return;
    }
    const QDateTime current = m_hooks.now();
    if (m_meteredLoggedAt.isValid() && m_meteredLoggedAt.secsTo(current) < kMeteredLogEverySecs) {
        m_meteredLogTimer->start(
            int(std::max<qint64>(1, kMeteredLogEverySecs - m_meteredLoggedAt.secsTo(current))) * 1000);
        return;
    }
    m_meteredLogged = m_metered;
    m_meteredLoggedAt = current;
    if (!m_metered) {
        m_hooks.log(QStringLiteral(
            "the network connection is no longer metered; automatic sync resumes at its next check"));
        return;
    }
    m_hooks.log(
        Config::syncPauseOnMetered()
            ? QStringLiteral("the network connection is metered; automatic sync waits until it is not")
            : QStringLiteral("the network connection is metered; automatic sync goes on (pausing on metered "
                             "connections is off)"));
}
