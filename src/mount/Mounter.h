#pragma once

#include "config/MountSpec.h"
#include "mount/MountResult.h"
#include "platform/MountService.h"

#include <QList>
#include <QString>

#include <optional>

/// The mount primitives: mount a configured share, read the mount table, find where a share
/// is mounted, check that it still answers, unmount politely or by force, and remove an empty
/// folder left behind under the volumes folder.
///
/// Every operation blocks its caller; those given a timeout block for at most about that many
/// seconds, because the call that can hang runs on a thread of its own that is abandoned at
/// the deadline. Nothing here logs: the callers do.
namespace Mounter {

/// One reading of the mount table for a whole check cycle. While an object of this class lives,
/// the operations called on its thread share one reading of the table (reading it costs a call
/// to GVfs, /proc/self/mountinfo and the volume list, and a cycle over n mounts would
/// otherwise read it n times); a mount or unmount made meanwhile on this thread makes the next
/// reading fresh. Scopes nest; other threads are not affected.
class SharedTable
{
public:
    SharedTable();
    ~SharedTable();
    SharedTable(const SharedTable&) = delete;
    SharedTable& operator=(const SharedTable&) = delete;
};

/// The file-system types that count as network mounts.
const QStringList& networkTypes();

QList<MountInfo> networkMounts();
QList<MountInfo> smbMounts();
/// Whether the mount table can be read now. When it cannot, the lists above are empty and no
/// share is found mounted, though any may be: callers that act on "not mounted" ask first.
bool tableReadable();

/// Where the SMB share `share` of `host` is mounted. A user name and a port in the mounted
/// resource are ignored, and a configured "nas" matches a mount of "nas.local".
std::optional<QString> mountedPath(const QString& host, const QString& share);
/// Where a configured mount is mounted.
std::optional<QString> mountedPath(const MountSpec& spec);

MountResult mount(const MountSpec& spec, double timeout);
/// What came of logging in to a share with a user name and password typed for it.
struct LoginResult
{
    MountResult result = MountResult::timedOut();
    bool asked = false;          ///< the server asked for the login: the given one was offered
    bool alreadyMounted = false; ///< it was mounted already: nothing was asked or saved
};
/// Mounts `spec` with the user name (DOMAIN\user or user) and password given, which GVfs
/// saves in the keyring for good, exactly as a file manager's "Remember forever" would. Never
/// prompts; the password is offered once and wiped from `password` before this returns.
LoginResult login(const MountSpec& spec, const QString& user, QByteArray& password, double timeout);

/// A share found mounted at `path` by another program is taken in: its volume is registered
/// like one Dovrel mounted, so its `~/NAS` shortcut works. Where it is reached now (`path`
/// itself when it was Dovrel's already); none when it could not be taken in within `timeout`.
std::optional<QString> adopt(const MountSpec& spec, const QString& path, double timeout);
MountResult mount(const QString& host, const QString& share, double timeout);

/// Whether the folder's server answers a question about it within the timeout.
bool isResponsive(const QString& path, double timeout);

/// Whether a process of this user other than this one has a file or folder open in the volume
/// reached at `path` (a copy, a listing). Nothing in the volume is looked at, so a hung server
/// cannot hold the question.
bool inUse(const QString& path);

constexpr double defaultUnmountTimeout = 15;
bool unmountPolite(const QString& path, double timeout = defaultUnmountTimeout);
/// Polite first; only when that fails, forced. Each try has the full timeout.
bool unmountStale(const QString& path, double timeout = defaultUnmountTimeout);

/// Forced at once, for a stale volume whose server cannot be reached: a polite try would only
/// wait out its time-out with nobody to answer.
bool unmountForced(const QString& path, double timeout = defaultUnmountTimeout);

/// Removes `volumesRoot()/<leaf>` when it is an empty real folder that is no mount point.
void removeEmptyLeftover(const QString& leaf);

/// The last component of a share path.
QString volumeLeaf(const QString& sharePath);

// The matching rules on a given table, for the operations above and their tests.
std::optional<QString> matchSmb(const QList<MountInfo>& table, const QString& host, const QString& share);
std::optional<QString> matchSpec(const QList<MountInfo>& table, const MountSpec& spec);
QList<MountInfo> networkOnly(const QList<MountInfo>& table);

} // namespace Mounter
