#include "UploadJob.h"

#include <QDateTime>

#include "sftp/ChildProcess.h"
#include "sftp/SftpOutput.h"

#include <QFile>

#include <algorithm>
#include <utility>
#include <sys/stat.h>

namespace SFTPService {

namespace {

/// The source of an upload as it is now: its size and modification time (nanoseconds).
SourceStamp localStamp(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const qint64 nanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return {qint64(info.st_size), QString::number(nanoseconds)};
}

} // namespace

std::optional<UploadPlan> planUpload(const std::optional<TransferRecord>& record,
                                     const TransferIdentity& identity, const SourceStamp& source,
                                     const QList<RemoteFile>& listed, const QString& fileName,
                                     bool renameSent, const QStringList& refused)
{
    const auto find = [&listed](const QString& name) -> const RemoteFile* {
        const auto it = std::find_if(listed.cbegin(), listed.cend(),
                                     [&name](const RemoteFile& f) { return f.name == name; });
        return it == listed.cend() ? nullptr : &*it;
    };
    const auto regularFile = [](const RemoteFile* f) {
        return f && f->exact && f->detail.startsWith(QLatin1Char('-'));
    };
    if (record && !refused.contains(record->partialName)) {
        const QString& ours = record->partialName;
        const RemoteFile* part = find(ours);
        const bool sameSource = record->source.known() && record->source == source;
        if (!part) {
            // Sent whole and renamed, the answer lost with the connection: the target is the file.
            const RemoteFile* target = find(fileName);
            if (renameSent && sameSource && regularFile(target) && target->size == source.size) {
                return UploadPlan{.partialName = ours,
                                  .send = UploadPlan::Send::nothing,
                                  .claim = false,
                                  .alreadyDone = true};
            }
            return UploadPlan{.partialName = ours};
        }
        if (regularFile(part)) {
            if (!sameSource || part->size > source.size) {
                return UploadPlan{.partialName = ours, .removeStale = true};
            }
            // reput needs a part smaller than the source; a whole one is only renamed.
            return UploadPlan{.partialName = ours,
                              .send = part->size < source.size ? UploadPlan::Send::rest
                                                               : UploadPlan::Send::nothing,
                              .claim = false,
                              .resumeFrom = part->size};
        }
        if (part->exact && part->isDirectory && record->claimed) {
            return UploadPlan{.partialName = ours, .removeClaim = true};
        }
        // Anything else under that name (a link, a folder, a name the listing cannot give
        // exactly) is not ours any more: it is left alone.
    }
    for (int candidate = 0; candidate < TransferIdentity::kCandidates; ++candidate) {
        const QString name = identity.partialName(fileName, candidate);
        if (!find(name) && !refused.contains(name) && !(record && record->partialName == name)) {
            return UploadPlan{.partialName = name};
        }
    }
    return std::nullopt;
}

UploadJob::UploadJob(const SSHConnection& connection, const QString& localPath, const QString& remoteDir,
                     const QString& name, const SFTPProgress& progress, const SFTPCancel* cancel)
    : TransferJob(
          connection, name,
          TransferIdentity::of(TransferDirection::upload, connection, remoteJoin(remoteDir, name), localPath),
          progress, cancel),
      m_local(localPath), m_remoteDir(remoteDir), m_target(remoteJoin(remoteDir, name))
{}

SFTPError UploadJob::busy() const
{
    return busyError(m_name);
}

SFTPError UploadJob::busyError(const QString& name)
{
    return SFTPError::failed(QStringLiteral("%1 is already being uploaded to that folder.").arg(name));
}

SFTPError UploadJob::failed(const TransferRetry::Try& outcome)
{
    const QString unchanged = QStringLiteral("%1 on the server was not changed").arg(m_name);
    const QString partName = m_record ? m_record->partialName : QString();
    switch (outcome.error->kind) {
    case SFTPError::Kind::cancelled:
        // Stopped on purpose: nothing of it is kept, if the server still answers. Stopped
        // while the rename ran, the new version may already be in place.
        removePartial();
        if (m_renameSent) {
            return SFTPError::cancelled(
                QStringLiteral(
                    "The upload of %1 was stopped as it ended; %1 on the server may be the new version.")
                    .arg(m_name));
        }
        return SFTPError::cancelled(
            QStringLiteral("The upload of %1 was stopped; %2.").arg(m_name, unchanged));
    case SFTPError::Kind::auth:
        return *outcome.error;
    case SFTPError::Kind::timeout:
    case SFTPError::Kind::failed:
        break;
    }
    const QString state = m_renameSent
                              ? QStringLiteral("%1 on the server may already be the new version").arg(m_name)
                              : unchanged;
    const bool lost = outcome.connectionLost || outcome.error->kind == SFTPError::Kind::timeout;
    if (!lost || !m_record || !m_sent) {
        return SFTPError::failed(outcome.error->description() + QStringLiteral(" (%1.)").arg(state));
    }
    const QString reason =
        outcome.error->kind == SFTPError::Kind::timeout
            ? QStringLiteral("the server took nothing for %1 seconds").arg(kRunLimit.count())
            : outcome.error->description();
    const QString message = outcome.connectionLost
                                ? lostMessage(QStringLiteral("upload"), m_name, reason)
                                : QStringLiteral("The upload of %1 stopped: %2.").arg(m_name, reason);
    return SFTPError::failed(message +
                             QStringLiteral(" %1; the part sent is kept there as %2, and the next upload "
                                            "of %3 goes on from there.")
                                 .arg(state, partName, m_name));
}

TransferRetry::Try UploadJob::attempt(int resume)
{
    if (const std::optional<SFTPOutcome> failedLook = std::exchange(m_failedLook, std::nullopt)) {
        return tryFrom(*failedLook, resume);
    }
    const SourceStamp source = localStamp(m_local);
    if (!source.known()) {
        return TransferRetry::Try::failed(SFTPError::failed(
            QStringLiteral("%1 is no longer a file here; nothing more was sent.").arg(m_local)));
    }
    // With nothing recorded the first name is taken at once (the claim makes sure it is
    // free); anything else is decided from what the server's folder holds.
    std::optional<UploadPlan> plan;
    if (!m_record) {
        plan = UploadPlan{.partialName = m_identity.partialName(m_name, 0)};
    }
    QStringList refused;
    for (int step = 0; step <= TransferIdentity::kCandidates; ++step) {
        if (!plan) {
            const SFTPOutcome looked = runCommands(listCommands(m_remoteDir));
            if (looked.error) {
                return tryFrom(looked, resume);
            }
            plan = planUpload(m_record, m_identity, source, parseListing(looked.standardOutput), m_name,
                              m_renameSent, refused);
            if (!plan) {
                return TransferRetry::Try::failed(SFTPError::failed(
                    QStringLiteral(
                        "Every name for a partial file of %1 on the server is taken; nothing was sent.")
                        .arg(m_name)));
            }
        }
        if (plan->alreadyDone) {
            forgetRecord();
            return TransferRetry::Try::done();
        }
        const SFTPOutcome sent = send(*plan, source);
        m_renameSent = sent.standardOutput.contains(QStringLiteral("sftp> rename "));
        if (!sent.error) {
            forgetRecord();
            return TransferRetry::Try::done();
        }
        if (sent.error->kind == SFTPError::Kind::cancelled || sent.reach != SFTPOutcome::Reach::answered) {
            return tryFrom(sent, resume);
        }
        // The server refused a command: which one says what comes next.
        const QString partial = remoteJoin(m_remoteDir, plan->partialName);
        const QString stopped = lastEcho(sent.standardOutput);
        if (stopped == QStringLiteral("mkdir ") + q(partial) ||
            (plan->removeClaim && stopped == QStringLiteral("rmdir ") + q(partial) &&
             !sent.standardOutput.contains(QStringLiteral("sftp> mkdir ")))) {
            // The name is taken after all (or not to be claimed): another one, or, when
            // nothing has it, a put without the claim.
            const SFTPOutcome looked = runCommands(listCommands(m_remoteDir));
            if (looked.error) {
                return tryFrom(looked, resume);
            }
            const QList<RemoteFile> listed = parseListing(looked.standardOutput);
            const bool taken = std::any_of(listed.cbegin(), listed.cend(), [&plan](const RemoteFile& f) {
                return f.name == plan->partialName;
            });
            if (!taken && plan->claim) {
                plan->claim = false;
                plan->removeClaim = false;
                continue;
            }
            refused << plan->partialName;
            plan.reset();
            continue;
        }
        if (m_renameSent) {
            return placeWithoutPosixRename(*plan, sent);
        }
        return TransferRetry::Try::failed(*sent.error);
    }
    return TransferRetry::Try::failed(SFTPError::failed(
        QStringLiteral("No partial name for %1 could be claimed on the server; nothing was sent.")
            .arg(m_name)));
}

SFTPOutcome UploadJob::send(const UploadPlan& plan, const SourceStamp& source)
{
    const bool sameName = m_record && m_record->partialName == plan.partialName;
    m_record = TransferRecord{m_identity, plan.partialName,
                              source,     0,
                              0,          plan.claim || plan.removeClaim || (sameName && m_record->claimed)};
    m_record->save();
    m_sent = m_sent || sameName || plan.send != UploadPlan::Send::nothing;
    const QString partial = remoteJoin(m_remoteDir, plan.partialName);
    const QString commands = uploadCommands(plan, m_local, partial, m_target, keptAs());
    if (plan.send == UploadPlan::Send::nothing) {
        return runCommands(commands);
    }
    TransferWatch watch;
    watch.lockFd = m_lockFd;
    watch.total = source.size;
    const qint64 from = plan.send == UploadPlan::Send::rest ? plan.resumeFrom : 0;
    watch.bytesDone = [from](pid_t pid) {
        return from + ChildProcess::mostRead(pid);
    };
    watch.progress = m_progress;
    return runCommands(commands, &watch);
}

QString UploadJob::keptAs() const
{
    // Hidden beside it, named after it and the time (UTC) it was replaced; a name too long for
    // that gets a short one.
    const QString when = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QString kept = QLatin1Char('.') + m_name + QStringLiteral(".dovrel-replaced-") + when;
    return remoteJoin(m_remoteDir, kept.toUtf8().size() <= 240 ? kept : QStringLiteral(".dovrel-replaced-") + when);
}

TransferRetry::Try UploadJob::placeWithoutPosixRename(const UploadPlan& plan, const SFTPOutcome& sent)
{
    const QString partial = remoteJoin(m_remoteDir, plan.partialName);
    const SFTPOutcome placed = runCommands(placeUploadCommands(partial, m_target, keptAs()));
    if (placed.error) {
        return TransferRetry::Try::failed(SFTPError::failed(
            QStringLiteral("%1 The uploaded file is kept on the server as %2.")
                .arg(placed.error->kind == SFTPError::Kind::failed ? placed.error->description()
                                                                   : sent.error->description(),
                     plan.partialName)));
    }
    forgetRecord();
    return TransferRetry::Try::done();
}

void UploadJob::removePartial()
{
    if (!m_record) {
        return;
    }
    const QString partial = remoteJoin(m_remoteDir, m_record->partialName);
    const QString commands =
        QStringLiteral("-rm ") + q(partial) + QLatin1Char('\n') +
        (m_record->claimed ? QStringLiteral("-rmdir ") + q(partial) + QLatin1Char('\n') : QString());
    if (runCommands(commands, nullptr, true).ok()) {
        forgetRecord();
    }
}

} // namespace SFTPService
