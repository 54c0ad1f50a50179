#pragma once

#include "sftp/SftpOutput.h"
#include "sftp/TransferJob.h"

#include <optional>
#include <sys/stat.h>

namespace SFTPService {

/// A download never replaces a file of the user's: what is said when one is already there.
QString alreadyThere(const QString& name, const QString& folder);

/// One download into a local folder: its tries, the partial file they share beside the target
/// (`TransferIdentity::partialName`), and what is left when it ends. The file takes its name
/// only when it is whole and as the server listed it, and never in place of a file already
/// there.
class DownloadJob : public TransferJob
{
public:
    /// `folder` is resolved already (no link, no "." or ".."): the lock, the partial file and
    /// the final name all follow from it.
    DownloadJob(const SSHConnection& connection, const QString& remote, const QString& folder,
                const QString& name, const SFTPProgress& progress, qint64 knownSize,
                const SFTPCancel* cancel);

    /// What is said when another download of `name` into `folder` runs.
    static SFTPError busyError(const QString& name, const QString& folder);

    /// A look at the server's file taken just before the job, in a run of its own (where a
    /// relative name leads, `whereCommands`): it stands in for the first try's own look, or,
    /// failed, for the first try.
    struct Look
    {
        SFTPOutcome outcome;
        RemoteStat stat;
        bool refused = false; ///< the server would not list the file (gone, or closed to us)
    };
    void lookedAlready(Look look) { m_look = std::move(look); }
    /// The descriptor of the lock on the local target (one download into one file at a time),
    /// held by the client in place of the transfer's own lock: it is the stronger of the two, and
    /// a client left running by a killed process then keeps away every other download into that
    /// file before it asks the server anything, however it names the remote file.
    void holdInClient(int targetLockFd) { m_targetLockFd = targetLockFd; }

private:
    SFTPError busy() const override;
    SFTPError failed(const TransferRetry::Try& outcome) override;
    TransferRetry::Try attempt(int resume) override;

    /// Whether what arrived is the file the server listed for this transfer: as many bytes as
    /// it listed, and the file still as it was listed when the transfer ended. A server that
    /// ended early, or a file that changed meanwhile (a prefix of the old one, or a mix of
    /// both), never takes the real name. A file that changed is fetched again from the start,
    /// once.
    std::optional<TransferRetry::Try> unlikeItsSource(const RemoteStat& after, int resume);

    /// The record's partial file, opened, when it is still the very file we made; -1 otherwise.
    int openOurPartial(struct stat& info) const;

    /// The size of our partial file; -1 when there is none.
    qint64 ourPartialSize() const;

    /// Makes the partial file ready: ours resumed when its source is as it was (`stamp`), or
    /// emptied to start over; a new one made under the first free name otherwise. The record is
    /// saved before anything is fetched into it.
    std::optional<SFTPError> preparePartial(const std::optional<SourceStamp>& stamp);

    /// The whole file takes its name, unless something has it meanwhile.
    TransferRetry::Try place();

    /// Our partial file and its record go; nothing that is not ours.
    void discardPartial();

    QString partialPath() const { return m_folder + QLatin1Char('/') + m_record->partialName; }
    qint64 keptBytes() const { return std::max<qint64>(ourPartialSize(), 0); }

    const QString m_remote;
    const QString m_folder;
    const QString m_target;
    const qint64 m_knownSize;
    bool m_sourceRefused = false; ///< the server would not list its file (gone, or closed to us)
    bool m_startedOver = false;   ///< fetched again from the start once, its source having changed
    std::optional<Look> m_look;   ///< until the first try takes it
    int m_targetLockFd = -1;
};

} // namespace SFTPService
