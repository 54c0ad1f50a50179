#include "TransferJob.h"

#include <QSet>

namespace SFTPService {

QString remoteJoin(const QString& dir, const QString& name)
{
    if (dir.isEmpty() || dir == QLatin1String(".")) {
        return name;
    }
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

TransferJob::TransferJob(const SSHConnection& connection, QString name, TransferIdentity identity,
                         const SFTPProgress& progress, const SFTPCancel* cancel)
    : m_connection(connection), m_name(std::move(name)), m_identity(std::move(identity)),
      m_progress(progress), m_cancel(cancel)
{}

std::optional<SFTPError> TransferJob::run()
{
    // Held until the job has cleaned up after itself, so the next transfer of this file finds
    // what this one left, and nothing half removed.
    const TransferLock lock(m_identity);
    if (!lock.held()) {
        return busy();
    }
    m_lockFd = lock.fd();
    m_record = TransferRecord::load(m_identity);
    adoptOlderRecord();
    const SFTPProgress& progress = m_progress;
    const SFTPCancel* cancel = m_cancel;
    const TransferRetry::Try outcome = TransferRetry::run(
        [this](int resume) { return attempt(resume); },
        [&progress](int resume, int of) {
            if (progress.resuming) {
                progress.resuming(resume, of);
            }
        },
        [cancel](std::chrono::seconds delay) { return TransferRetry::sleepUnlessCancelled(delay, cancel); });
    std::optional<SFTPError> error = outcome.error ? std::optional(failed(outcome)) : std::nullopt;
    m_lockFd = -1;
    return error;
}

OlderNames::OlderNames(const QList<TransferIdentity>& identities)
{
    QSet<QString> keys;
    for (const TransferIdentity& identity : identities) {
        if (keys.contains(identity.key())) {
            continue;
        }
        keys.insert(identity.key());
        auto lock = std::make_unique<TransferLock>(identity);
        if (!lock->held()) {
            m_busy = true;
            continue;
        }
        m_identities << identity;
        m_locks.push_back(std::move(lock));
    }
}

OlderNames::~OlderNames() = default;

void TransferJob::adoptOlderRecord()
{
    if (!m_older || m_older->busy()) {
        return;
    }
    for (const TransferIdentity& older : m_older->identities()) {
        if (m_record || older.key() == m_identity.key()) {
            continue;
        }
        if (std::optional<TransferRecord> old = TransferRecord::load(older)) {
            old->identity = m_identity;
            if (old->save()) {
                TransferRecord::remove(older);
                m_record = old;
            }
        }
    }
}

SFTPOutcome TransferJob::runCommands(const QString& commands, const TransferWatch* watch, bool cleanup) const
{
    return execute(m_connection, commands, watch, {m_cancel, cleanup});
}

void TransferJob::forgetRecord()
{
    TransferRecord::remove(m_identity);
    m_record.reset();
}

TransferRetry::Try TransferJob::tryFrom(const SFTPOutcome& outcome, int resume)
{
    if (!outcome.error) {
        return TransferRetry::Try::done();
    }
    const bool lost = outcome.reach == SFTPOutcome::Reach::dropped ||
                      (resume > 0 && outcome.reach == SFTPOutcome::Reach::unreachable);
    return {outcome.error, lost};
}

QString TransferJob::lostMessage(const QString& verb, const QString& name, QString reason)
{
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    return QStringLiteral(
               "The %1 of %2 failed: the connection was lost and did not come back after %3 tries (%4).")
        .arg(verb, name)
        .arg(TransferRetry::kResumes)
        .arg(reason);
}

} // namespace SFTPService
