#include "ShortcutLinks.h"

#include "core/DovrelLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readLink(const QByteArray& path)
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    return length > 0 ? target.left(length) : QByteArray();
}

} // namespace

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
    // Links of ours (pointing straight into the volumes root) that no mount names any more go;
    // nothing else in the folder is ever touched.
    QSet<QString> named;
    for (const MountSpec& spec : mounts) {
        named.insert(spec.volumeLeaf());
    }
    const QString volumesPrefix = Paths::volumesRoot() + QLatin1Char('/');
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink() || named.contains(entry.fileName())) {
            continue;
        }
        const QString target = QFile::symLinkTarget(entry.absoluteFilePath());
        const QString leaf = target.mid(volumesPrefix.size());
        if (target.startsWith(volumesPrefix) && !leaf.isEmpty() && !leaf.contains(QLatin1Char('/'))) {
            ::unlink(QFile::encodeName(entry.absoluteFilePath()).constData());
            DovrelLog::shared().log(QStringLiteral("shortcut ~/NAS/") + entry.fileName() + QStringLiteral(" removed"), LogKind::removal);
        }
    }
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
        if (S_ISLNK(info.st_mode)) {
            // Ours lead straight into the volumes root; any other link is the user's own.
            const QString raw = QFile::decodeName(readLink(native));
            if (!raw.startsWith(volumesPrefix)) {
                DovrelLog::shared().log(QStringLiteral("~/NAS/") + leaf + QStringLiteral(" is a link of yours (to ") +
                                        raw + QStringLiteral("); left alone"));
                continue;
            }
        }
        ::unlink(native.constData());
        if (QFile::link(target, link)) {
            DovrelLog::shared().log(QStringLiteral("shortcut ~/NAS/") + leaf + QStringLiteral(" -> ") + target,
                                    LogKind::success);
        } else {
            DovrelLog::shared().log(QStringLiteral("could not make the shortcut ~/NAS/") + leaf + QStringLiteral(" -> ") +
                                        target,
                                    LogKind::problem);
        }
    }
}

QString shownPath(const MountSpec& spec, const QString& mountedPath)
{
    const QString leaf = spec.volumeLeaf();
    const QFileInfo link(directory() + QLatin1Char('/') + leaf);
    if (!leaf.isEmpty() && !mountedPath.isEmpty() && link.isSymLink() &&
        QDir::cleanPath(link.symLinkTarget()) == QDir::cleanPath(mountedPath)) {
        return QStringLiteral("~/NAS/") + leaf;
    }
    return mountedPath;
}

} // namespace ShortcutLinks
