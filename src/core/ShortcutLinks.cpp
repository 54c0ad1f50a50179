#include "ShortcutLinks.h"

#include "core/DovrelLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace ShortcutLinks {

QString directory()
{
    return Paths::home() + QStringLiteral("/NAS");
}

void rebuild(const QList<MountSpec>& mounts)
{
    const QString folder = directory();
    if (Paths::volumesRoot().isEmpty()) {
        return; // no private runtime folder: nothing to point at
    }
    QDir().mkpath(folder);
    for (const MountSpec& spec : mounts) {
        const QString leaf = spec.volumeLeaf();
        if (leaf.isEmpty()) {
            continue;
        }
        const QString link = folder + QLatin1Char('/') + leaf;
        const QString target = Paths::volumesRoot() + QLatin1Char('/') + leaf;
        const QByteArray native = QFile::encodeName(link);
        struct stat info{};
        if (lstat(native.constData(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            continue; // the user's own file or folder
        }
        ::unlink(native.constData());
        QFile::link(target, link);
        DovrelLog::shared().log(QStringLiteral("shortcut ~/NAS/") + leaf + QStringLiteral(" -> ") + target);
    }
}

} // namespace ShortcutLinks
