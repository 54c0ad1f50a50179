#include "GvfsTable.h"

#include "platform/KernelMounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace GvfsTable {

QString gioScheme(const QString& scheme)
{
    if (scheme == QLatin1String("https")) {
        return QStringLiteral("davs");
    }
    if (scheme == QLatin1String("http")) {
        return QStringLiteral("dav");
    }
    return scheme;
}

QString fsTypeForScheme(const QString& scheme)
{
    if (scheme == QLatin1String("smb")) {
        return QStringLiteral("smbfs");
    }
    if (scheme == QLatin1String("afp")) {
        return QStringLiteral("afpfs");
    }
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("dav") ||
        scheme == QLatin1String("davs")) {
        return QStringLiteral("webdav");
    }
    return {};
}

QString fsTypeForGvfsType(const QString& type)
{
    if (type == QLatin1String("smb-share")) {
        return QStringLiteral("smbfs");
    }
    if (type == QLatin1String("afp-volume")) {
        return QStringLiteral("afpfs");
    }
    if (type == QLatin1String("dav") || type == QLatin1String("davs")) {
        return QStringLiteral("webdav");
    }
    if (type == QLatin1String("nfs")) {
        return QStringLiteral("nfs");
    }
    return {};
}

QString fromForUrl(const QString& url)
{
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    return separator < 0 ? url : url.mid(separator + 1);
}

QString fromForGvfs(const GvfsMount& mount)
{
    QString authority;
    const QString user = mount.spec.value(QStringLiteral("user"));
    if (!user.isEmpty()) {
        authority += user + QLatin1Char('@');
    }
    authority += mount.spec.value(QStringLiteral("server"), mount.spec.value(QStringLiteral("host")));
    const QString port = mount.spec.value(QStringLiteral("port"));
    if (!port.isEmpty()) {
        authority += QLatin1Char(':') + port;
    }
    QString path;
    if (mount.type == QLatin1String("smb-share")) {
        path = mount.spec.value(QStringLiteral("share"));
    } else if (mount.type == QLatin1String("afp-volume")) {
        path = mount.spec.value(QStringLiteral("volume"));
    } else {
        path = mount.prefix;
    }
    while (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    return QStringLiteral("//") + authority + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(path, "/!$&'()*+,;=:@"));
}

bool isInside(const QString& path, const QString& root)
{
    if (root.isEmpty()) {
        return false;
    }
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

namespace {

QString tableType(const QString& kernelType)
{
    if (kernelType == QLatin1String("cifs") || kernelType == QLatin1String("smb3")) {
        return QStringLiteral("smbfs");
    }
    if (kernelType == QLatin1String("nfs") || kernelType == QLatin1String("nfs4")) {
        return QStringLiteral("nfs");
    }
    if (kernelType == QLatin1String("davfs") || kernelType == QLatin1String("fuse.davfs") ||
        kernelType == QLatin1String("fuse.davfs2")) {
        return QStringLiteral("webdav");
    }
    return kernelType;
}

} // namespace

QList<MountInfo> parseMountInfo(const QByteArray& text)
{
    QList<MountInfo> mounts;
    for (MountInfo mount : KernelMounts::parse(text)) {
        if (mount.fsType == QLatin1String("fuse.gvfsd-fuse")) {
            continue; // GVfs mounts come from its own tracker
        }
        mount.fsType = tableType(mount.fsType);
        mounts.append(mount);
    }
    return mounts;
}

const GvfsMount* mountContaining(const QList<GvfsMount>& gvfs, const QString& path)
{
    for (const GvfsMount& mount : gvfs) {
        if (isInside(path, mount.fuseMountpoint)) {
            return &mount;
        }
    }
    return nullptr;
}

QList<MountInfo> build(const QList<Volume>& volumes, const QList<GvfsMount>& gvfs, const QList<MountInfo>& kernel)
{
    QList<MountInfo> table;
    QList<const GvfsMount*> covered;
    for (const Volume& volume : volumes) {
        const GvfsMount* mount = mountContaining(gvfs, volume.target);
        if (!mount) {
            continue; // its GVfs mount has gone: the link dangles
        }
        covered.append(mount);
        table.append({fromForUrl(volume.url), volume.link, fsTypeForScheme(QUrl(volume.url).scheme())});
    }
    for (const GvfsMount& mount : gvfs) {
        const QString type = fsTypeForGvfsType(mount.type);
        if (type.isEmpty() || covered.contains(&mount) || mount.fuseMountpoint.isEmpty()) {
            continue;
        }
        table.append({fromForGvfs(mount), mount.fuseMountpoint, type});
    }
    table.append(kernel);
    return table;
}

QList<Volume> decodeVolumes(const QByteArray& json)
{
    QList<Volume> volumes;
    const QJsonArray array = QJsonDocument::fromJson(json).object().value(QStringLiteral("volumes")).toArray();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        Volume volume{object.value(QStringLiteral("url")).toString(), object.value(QStringLiteral("link")).toString(),
                      object.value(QStringLiteral("target")).toString()};
        if (!volume.link.isEmpty() && !volume.target.isEmpty()) {
            volumes.append(volume);
        }
    }
    return volumes;
}

QByteArray encodeVolumes(const QList<Volume>& volumes)
{
    QJsonArray array;
    for (const Volume& volume : volumes) {
        array.append(QJsonObject{{QStringLiteral("url"), volume.url},
                                 {QStringLiteral("link"), volume.link},
                                 {QStringLiteral("target"), volume.target}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("volumes"), array}}).toJson(QJsonDocument::Indented);
}

QString safeLeaf(const QString& leaf)
{
    QString safe = leaf;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        return QStringLiteral("volume");
    }
    return safe;
}

} // namespace GvfsTable
