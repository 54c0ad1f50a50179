#pragma once

#include "sftp/SftpBatch.h"
#include "sftp/TransferJob.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace SFTPService {

/// The plan for an upload of `fileName` from `record` (of this identity, if any), the source as
/// it is now and the listing of the target folder. `renameSent`: the last try had sent the
/// final rename when its connection went. Names in `refused` are passed over (a claim on them
/// failed). Only a file the record names is ever resumed or removed; a name taken by anything
/// else makes way for the next candidate. Nullopt when no candidate is free.
std::optional<UploadPlan> planUpload(const std::optional<TransferRecord>& record,
                                     const TransferIdentity& identity, const SourceStamp& source,
                                     const QList<RemoteFile>& listed, const QString& fileName,
                                     bool renameSent, const QStringList& refused);

/// One upload into a remote folder: its tries, the partial file on the server they share
/// (`TransferIdentity::partialName`), and what is left when it ends. The file on the server
/// changes only when the new one is whole.
class UploadJob : public TransferJob
{
public:
    UploadJob(const SSHConnection& connection, const QString& localPath, const QString& remoteDir,
              const QString& name, const SFTPProgress& progress, const SFTPCancel* cancel);
    /// What is said when another upload of `name` to the same folder runs.
    static SFTPError busyError(const QString& name);
    /// A run just before the job that failed (where a relative folder leads, `whereCommands`):
    /// it stands in for the first try, so a server not to be had is not asked twice at once.
    void lookFailed(SFTPOutcome outcome) { m_failedLook = std::move(outcome); }

private:
    SFTPError busy() const override;
    SFTPError failed(const TransferRetry::Try& outcome) override;
    TransferRetry::Try attempt(int resume) override;

    /// Runs the plan. The record says which partial file is ours before anything is sent.
    SFTPOutcome send(const UploadPlan& plan, const SourceStamp& source);

    /// sftp stops at the first failing command: its echo of the rename means the file is whole
    /// under its partial name, and only the rename failed. A server without POSIX rename cannot
    /// rename onto an existing file; the old file goes now that the new one is whole.
    /// Where a version already on the server goes when the upload takes its name.
    QString keptAs() const;
    TransferRetry::Try placeWithoutPosixRename(const UploadPlan& plan, const SFTPOutcome& sent);

    /// After a stop: our partial file (and an empty folder a claim of ours left) goes while the
    /// server answers; its record goes with it, or stays to say what is ours on the server.
    void removePartial();

    const QString m_local;
    const QString m_remoteDir;
    const QString m_target;
    bool m_renameSent = false; ///< the last try had sent the rename onto the target
    bool m_sent = false;       ///< something of ours may be under the partial name
    std::optional<SFTPOutcome> m_failedLook; ///< until the first try takes it
};

} // namespace SFTPService
