#pragma once

#include "platform/MountService.h"

#include <QByteArray>
#include <QList>
#include <QString>

/// The kernel's own mount table, as /proc/self/mountinfo gives it.
namespace KernelMounts {

/// Every mount of a table's text, with the kernel's own type name ("cifs", "fuse.gvfsd-fuse",
/// "ext4", …), in table order.
QList<MountInfo> parse(const QByteArray& text);

/// The mounts of this process's namespace now; none when the table cannot be read.
QList<MountInfo> current();

/// Whether a kernel file-system type is a network or FUSE file system (anything that can hang
/// on a server, or that another program serves): cifs, smb3, nfs, nfs4, ceph, 9p, davfs, and
/// every "fuse.*" type.
bool isNetworkOrFuseType(const QString& kernelType);

} // namespace KernelMounts
