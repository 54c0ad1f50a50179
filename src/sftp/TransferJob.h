#pragma once

#include "sftp/SSHConnection.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpTypes.h"
#include "sftp/TransferRecord.h"
#include "sftp/TransferRetry.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace SFTPService {

/// `name` in the remote folder `dir`, as the browser joins them ("." is the login folder).
QString remoteJoin(const QString& dir, const QString& name);

/// The names an earlier version gave the same transfer (the local folder through a link, the
/// remote file by a relative name), each locked for as long as this lives, so that no transfer
/// under such a name runs beside the one that takes over its record.
class OlderNames
{
public:
    explicit OlderNames(const QList<TransferIdentity>& identities);
    ~OlderNames();
    OlderNames(const OlderNames&) = delete;
    OlderNames& operator=(const OlderNames&) = delete;

    /// A transfer under one of the names runs now.
    bool busy() const { return m_busy; }
    const QList<TransferIdentity>& identities() const { return m_identities; }

private:
    QList<TransferIdentity> m_identities;
    std::vector<std::unique_ptr<TransferLock>> m_locks;
    bool m_busy = false;
};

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
    /// The same transfer as an earlier version named it, locked by the caller: a record under
    /// such a name is taken over when this one has none, so its partial file is resumed or
    /// removed, never left. `older` must outlive the run.
    void adoptRecordsOf(const OlderNames* older) { m_older = older; }

protected:
    TransferJob(const SSHConnection& connection, QString name, TransferIdentity identity,
                const SFTPProgress& progress, const SFTPCancel* cancel);

    /// What is said when another transfer of this file holds the lock.
    virtual SFTPError busy() const = 0;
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

private:
    void adoptOlderRecord();

    const OlderNames* m_older = nullptr;
};

} // namespace SFTPService
