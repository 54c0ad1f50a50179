#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpTypes.h"
#include "sftp/TransferRecord.h"
#include "sftp/TransferRetry.h"

#include <QString>

#include <optional>

namespace SFTPService {

/// `name` in the remote folder `dir`, as the browser joins them ("." is the login folder).
QString remoteJoin(const QString& dir, const QString& name);

/// What a download and an upload share: one file's transfer, keyed by its identity (the lock
/// that keeps a second transfer of the same file from running beside it, and the record of its
/// partial file), run in tries that resume what the tries before moved (`TransferRetry`).
class TransferJob
{
public:
    virtual ~TransferJob() = default;
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;

    /// Holds the lock, loads the record and runs the tries; what failed, none when it worked.
    std::optional<SFTPError> run();

protected:
    TransferJob(const SSHConnection& connection, QString name, TransferIdentity identity,
                const SFTPProgress& progress, const SFTPCancel* cancel);

    /// What is said when another transfer of this file holds the lock.
    virtual SFTPError busy() const = 0;
    /// The record was loaded (none when there is none); a job may take over an older one.
    virtual void recordLoaded() {}
    /// One try; `resume` counts the tries before it.
    virtual TransferRetry::Try attempt(int resume) = 0;
    /// The tries failed: what is left is cleaned up, and the failure said in words.
    virtual SFTPError failed(const TransferRetry::Try& outcome) = 0;

    /// Runs a batch on this transfer's connection, awake to its stop; `cleanup` after a stop.
    SFTPOutcome runCommands(const QString& commands, const TransferWatch* watch = nullptr,
                            bool cleanup = false) const;
    /// The transfer is over: its record goes.
    void forgetRecord();
    /// How a try ended, from what a run gave back: a dropped connection is tried again, and a
    /// connection not to be had is as well once a try has had one.
    static TransferRetry::Try tryFrom(const SFTPOutcome& outcome, int resume);
    /// "The download of NAME failed: the connection was lost and did not come back after 3 tries
    /// (REASON)."
    static QString lostMessage(const QString& verb, const QString& name, QString reason);

    const SSHConnection& m_connection;
    const QString m_name;
    const TransferIdentity m_identity;
    const SFTPProgress& m_progress;
    const SFTPCancel* m_cancel;
    std::optional<TransferRecord> m_record;
    int m_lockFd = -1; ///< the lock's descriptor while it is held; the client holds it too
};

} // namespace SFTPService
