#include "LocalFolder.h"

#include "core/ShortcutLinks.h"
#include "platform/KernelMounts.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isInside(const QString& path, const QString& root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// The path with every symbolic link of its existing part resolved.
QString resolved(const QString& path)
{
    QString existing = path;
    QStringList rest;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString base = canonical.isEmpty() ? existing : canonical;
    return rest.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

bool onlyBlanks(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

struct Mounted
{
    QStringList volumes; ///< every folder that is, or leads into, a network volume
    QStringList all;     ///< those, and every other mount point (a USB disk, a tmpfs, a bind)
};

Mounted mountedFolders()
{
    Mounted mounted;
    mounted.volumes = {Paths::volumesRoot(),
                       Paths::runtimeDir().isEmpty() ? QString() : Paths::runtimeDir() + QStringLiteral("/gvfs")};
    for (const MountInfo& mount : KernelMounts::current()) {
        (KernelMounts::isNetworkOrFuseType(mount.fsType) ? mounted.volumes : mounted.all).append(mount.path);
    }
    mounted.volumes.removeAll(QString());
    mounted.all = mounted.volumes + mounted.all;
    return mounted;
}

} // namespace

std::variant<LocalFolder, QString> LocalFolder::check(const QString& stored)
{
    if (onlyBlanks(stored)) {
        return QStringLiteral("local folder is empty");
    }
    QString text = stored;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
        text = Paths::home() + text.mid(1);
    }
    if (!text.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("local folder must be an absolute path");
    }
    const QString standard = QDir::cleanPath(text);
    const QString real = resolved(standard);
    if (standard == QLatin1String("/") || real == QLatin1String("/")) {
        return QStringLiteral("refuses to sync the whole disk (/)");
    }
    const QString home = QDir::cleanPath(Paths::home());
    if (standard == home || real == resolved(home)) {
        return QStringLiteral("refuses to use the home folder root itself");
    }
    const QString volumes = Paths::volumesRoot();
    if (!volumes.isEmpty() && (standard == volumes || real == resolved(volumes))) {
        return QStringLiteral("local folder can't be ") + volumes;
    }
    const QString shortcuts = ShortcutLinks::directory();
    if (isInside(standard, shortcuts) || isInside(real, resolved(shortcuts))) {
        return QStringLiteral("local folder can't be in ") + shortcuts + QStringLiteral(", the shortcuts to your shares");
    }
    const Mounted mounted = mountedFolders();
    for (const QString& root : mounted.volumes) {
        if (isInside(standard, root) || isInside(real, root)) {
            return QStringLiteral("local folder can't be on a mounted volume");
        }
    }
    // A mount below the folder is another volume: a pass would write into it, and one that
    // walked into it would copy or delete what belongs to it.
    for (const QString& root : mounted.all) {
        if (root != standard && root != real && (isInside(root, standard) || isInside(root, real))) {
            return QStringLiteral("local folder contains a mounted volume: ") + root;
        }
    }
    return LocalFolder(standard);
}
