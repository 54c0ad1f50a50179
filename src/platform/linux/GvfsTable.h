#pragma once

#include "platform/MountService.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The pure parts of the GVfs mounting service: what GVfs and the kernel report, and how that
// becomes Dovrel's mount table. Nothing here touches the system.

/// One mount of the GVfs mount tracker.
struct GvfsMount
{
    QString dbusId;         ///< bus name of the backend process serving the mount
    QString objectPath;     ///< the mount's object on that connection
    QString fuseMountpoint; ///< where the FUSE bridge shows it
    QString type;           ///< mount spec type: "smb-share", "dav", "afp-volume", …
    QMap<QString, QString> spec;
    QString prefix; ///< mount prefix inside the server, "/" for most
};

/// One volume Dovrel made: a link under the volumes folder to a folder inside a GVfs mount.
struct Volume
{
    QString url;    ///< the address that was mounted
    QString link;   ///< the volume's path under the volumes folder
    QString target; ///< the folder inside the GVfs FUSE mount it points at

    friend bool operator==(const Volume&, const Volume&) = default;
};

namespace GvfsTable {

/// The GIO scheme for a mount URL scheme (https is davs, http is dav).
QString gioScheme(const QString& scheme);
/// The file-system type name the table uses for a URL scheme or a GVfs mount spec type; empty
/// when it is not a network file system Dovrel knows.
QString fsTypeForScheme(const QString& scheme);
QString fsTypeForGvfsType(const QString& type);

/// "//user@host:port/share/sub" for a mounted URL: the URL without its scheme.
QString fromForUrl(const QString& url);
/// The same form built from a GVfs mount spec.
QString fromForGvfs(const GvfsMount& mount);

/// Whether `path` is `root` or lies inside it.
bool isInside(const QString& path, const QString& root);

/// Kernel mounts from the text of /proc/self/mountinfo, the GVfs FUSE bridge left out and
/// network types renamed to the table's names (cifs and smb3 are "smbfs", nfs4 is "nfs",
/// davfs is "webdav").
QList<MountInfo> parseMountInfo(const QByteArray& text);

/// The whole table: volumes whose GVfs mount is present, GVfs mounts no volume covers, then
/// kernel mounts.
QList<MountInfo> build(const QList<Volume>& volumes, const QList<GvfsMount>& gvfs, const QList<MountInfo>& kernel);

/// The GVfs mount a path lies in, if any.
const GvfsMount* mountContaining(const QList<GvfsMount>& gvfs, const QString& path);

/// Registry file contents.
QList<Volume> decodeVolumes(const QByteArray& json);
QByteArray encodeVolumes(const QList<Volume>& volumes);

/// A volume name that is safe as one folder entry: "." and ".." and empty names become
/// "volume", a "/" becomes "_".
QString safeLeaf(const QString& leaf);

} // namespace GvfsTable
