#include "KernelMounts.h"

#include "platform/DiskIdentity.h"

#include <QFile>
#include <QStringList>

namespace KernelMounts {

QList<MountInfo> parse(const QByteArray& text)
{
    // id parent major:minor root mountpoint options [optional…] - fstype source superoptions
    QList<MountInfo> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) {
            continue;
        }
        mounts.append({DiskIdentity::mountField(fields[dash + 2]), DiskIdentity::mountField(fields[4]),
                       QString::fromUtf8(fields[dash + 1])});
    }
    return mounts;
}

QList<MountInfo> current()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    return table.open(QIODevice::ReadOnly) ? parse(table.readAll()) : QList<MountInfo>();
}

bool isNetworkOrFuseType(const QString& kernelType)
{
    static const QStringList network{QStringLiteral("cifs"), QStringLiteral("smb3"),  QStringLiteral("smbfs"),
                                     QStringLiteral("nfs"),  QStringLiteral("nfs4"),  QStringLiteral("ceph"),
                                     QStringLiteral("9p"),   QStringLiteral("davfs"), QStringLiteral("fuse")};
    return network.contains(kernelType) || kernelType.startsWith(QLatin1String("fuse."));
}

} // namespace KernelMounts
