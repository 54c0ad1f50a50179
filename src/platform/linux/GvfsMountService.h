#pragma once

#include "platform/MountService.h"
#include "platform/linux/GvfsTable.h"

#include <QDeadlineTimer>

#include <optional>

/// The mounting service on GVfs.
///
/// GVfs mounts a share once and shows it through its FUSE bridge; Dovrel gives every
/// configured mount a volume of its own: a symbolic link `volumesRoot()/<leaf>` (or `<leaf>-1`,
/// `-2`… when the name is taken) to the folder inside the GVfs mount, remembered in a registry
/// file in the runtime folder so that a restart finds its own volumes. Mounting answers every
/// password or question request with "aborted", so no dialog ever appears: only a credential
/// GVfs finds in the keyring can mount. The forced unmount ends the mount's own GVfs backend
/// process, and only that.
class GvfsMountService : public MountService
{
public:
    MountAttempt mount(const QUrl& url, const QString& volumeLeaf, const MountLogin& login,
                       std::chrono::milliseconds timeout) override;
    std::optional<QString> adopt(const QUrl& url, const QString& volumeLeaf, const QString& path) override;
    std::optional<QList<MountInfo>> mountTable() override;
    UnmountOutcome unmount(const QString& path, UnmountMode mode) override;
    bool listFolder(const QString& path) override;

    struct Registration
    {
        QString link;    ///< the volume's link; empty when registration failed
        QString problem; ///< why it failed
    };
    /// Creates (or reuses) the volume link `volumesRoot()/<leaf>` for a folder inside a GVfs
    /// mount and records it; forgets volumes whose mount has gone. Fails, changing nothing,
    /// when GVfs cannot be asked which mounts exist.
    static Registration registerVolume(const QString& url, const QString& leaf, const QString& target);

    /// The GVfs mount tracker's mounts; none when GVfs cannot be asked. Does not start GVfs.
    static std::optional<QList<GvfsMount>> trackerMounts();
    /// The process serving a GVfs mount when it is a per-mount backend of ours that serves
    /// nothing else; 0 otherwise.
    static qint64 backendProcess(const GvfsMount& mount, const QList<GvfsMount>& all);
    /// Ends the backend process `pid` if it still serves the bus name `dbusId` and is a
    /// per-mount backend of ours; whether it was signalled. The process is pinned with a
    /// pidfd before the checks, so a number reused meanwhile is never signalled.
    static bool endBackend(const QString& dbusId, qint64 pid);

private:
    static bool waitUntilAnswering(const QString& path, const QDeadlineTimer& deadline);
};
