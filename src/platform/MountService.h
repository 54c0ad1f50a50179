#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

/// One entry of the mount table.
struct MountInfo
{
    QString from;   ///< the mounted resource, //user@host/share/sub-path for SMB
    QString path;   ///< where it is reached
    QString fsType; ///< "smbfs", "afpfs", "webdav", "nfs", or the kernel's own type name

    friend bool operator==(const MountInfo&, const MountInfo&) = default;
};

/// The answer of the mounting service to one request.
struct MountAttempt
{
    bool mounted = false;
    int code = 0;            ///< the service's error code when not mounted
    QString message;         ///< the service's error text when not mounted
    QStringList mountPoints; ///< where the volume can be reached, first one preferred
    bool transient = false;  ///< not mounted because the way to the server failed, not by its answer
    bool loginAsked = false;       ///< the server asked for a login (none was saved, or it was refused)
    bool anonymousOffered = false; ///< and would have taken anonymous access
    bool alreadyMounted = false;   ///< the service had it mounted before: nothing new was asked or saved
};

/// How a mount answers its server's question for a login. No answer ever shows a dialog.
struct MountLogin
{
    enum class Kind {
        saved, ///< only a password saved in the keyring: every question is refused
        guest, ///< anonymous access, offered once; never a user name or password
        given, ///< the user name and password below, offered once, saved in the keyring for good
    };
    Kind kind = Kind::saved;
    QString user;
    QString domain;
    QByteArray password; ///< whoever fills it clears it when the call is over

    static MountLogin guestAccess(bool guest) { return {guest ? Kind::guest : Kind::saved, {}, {}, {}}; }
};

/// How hard an unmount tries.
enum class UnmountMode {
    eject,  ///< the user's: a volume that shares its mount with another volume only loses its link
    polite, ///< a stale volume: its whole mount, normally; every volume inside it goes too
    forced, ///< a stale volume on a hung server: ends the mount's own backend; every volume inside goes
};

enum class UnmountOutcome {
    unmounted,   ///< the volume's mount is gone
    linkRemoved, ///< only the volume went: its mount stays for the other volumes that use it
    failed,      ///< nothing changed, or what happened cannot be known
};

/// The platform's network-filesystem mounting service, its mount table and unmounting.
///
/// Contract: `mount` and `unmount` block, can hang on a dead server for as long as the kernel
/// or the service keeps them, and may be called from any thread at once; callers run them on
/// a worker of their own and stop waiting at their deadline. Mounting never shows any
/// interface: authentication comes from the credential saved in the keyring, from guest
/// access where the mount asks for it, or from a login the user typed for that one call.
/// `mountTable` does not touch any mounted folder and returns promptly.
class MountService
{
public:
    virtual ~MountService() = default;

    /// Mounts `url` as one volume named after `volumeLeaf`, answering a login question as
    /// `login` says. The service gives up at `timeout`. A volume the service has mounted already
    /// is taken as it is, and registered under `volumeLeaf`.
    virtual MountAttempt mount(const QUrl& url, const QString& volumeLeaf, const MountLogin& login,
                               std::chrono::milliseconds timeout) = 0;
    /// Takes in a volume that another program mounted (a file manager's login), found at
    /// `path`: it is registered under `volumeLeaf` like the service's own, so it is reached the
    /// same way. Nothing is mounted and the server is not asked. Where the volume is reached
    /// now (`path` itself for one of the service's own); none when it could not be registered.
    virtual std::optional<QString> adopt(const QUrl& url, const QString& volumeLeaf, const QString& path) = 0;
    /// Every mounted volume, network or not; none when the table cannot be read (for example
    /// when a service it depends on does not answer): "unknown", never "nothing mounted".
    virtual std::optional<QList<MountInfo>> mountTable() = 0;
    /// Unmounts the volume reached at `path`; see `UnmountMode`. When the state of the mounts
    /// cannot be read, nothing is touched and the outcome is `failed`.
    virtual UnmountOutcome unmount(const QString& path, UnmountMode mode) = 0;
    /// Asks the folder's server about the folder, rather than any cache on the way (a name never
    /// used before is looked up in it); whether the server answered. Blocks, and hangs while the
    /// server does.
    virtual bool listFolder(const QString& path) = 0;
};
