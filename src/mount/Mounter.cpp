#include "Mounter.h"

#include "mount/DetachedWork.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString trimSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

QString percentDecoded(const QString& text)
{
    const QByteArray raw = QByteArray::fromPercentEncoding(text.toUtf8());
    QString decoded = QString::fromUtf8(raw);
    // Text that was not valid UTF-8 once decoded stays as it was.
    return decoded.toUtf8() == raw ? decoded : text;
}

std::optional<QList<MountInfo>> table()
{
    return Platform::mounts().mountTable();
}

bool unmountWithDeadline(const QString& path, bool force, double timeout)
{
    return runDetached<bool>([path, force] { return Platform::mounts().unmount(path, force); },
                             secondsToDuration(timeout))
        .value_or(false);
}

} // namespace

namespace Mounter {

const QStringList& networkTypes()
{
    static const QStringList types{QStringLiteral("smbfs"), QStringLiteral("afpfs"), QStringLiteral("webdav"),
                                   QStringLiteral("nfs")};
    return types;
}

QList<MountInfo> networkOnly(const QList<MountInfo>& all)
{
    QList<MountInfo> network;
    for (const MountInfo& info : all) {
        if (networkTypes().contains(info.fsType)) {
            network.append(info);
        }
    }
    return network;
}

QList<MountInfo> networkMounts()
{
    return networkOnly(table().value_or(QList<MountInfo>()));
}

QList<MountInfo> smbMounts()
{
    QList<MountInfo> smb;
    for (const MountInfo& info : networkMounts()) {
        if (info.fsType == QLatin1String("smbfs")) {
            smb.append(info);
        }
    }
    return smb;
}

std::optional<QString> matchSmb(const QList<MountInfo>& all, const QString& host, const QString& share)
{
    const QString wantedHost = host.toLower();
    const QString wantedShare = trimSlashes(share.toLower());
    for (const MountInfo& info : all) {
        if (info.fsType != QLatin1String("smbfs") || !info.from.startsWith(QLatin1String("//"))) {
            continue;
        }
        const QString rest = info.from.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            continue;
        }
        const QString authority = rest.left(slash).toLower();
        const QString sharePart = trimSlashes(percentDecoded(rest.mid(slash + 1)).toLower());
        QString hostPart = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
        const qsizetype colon = hostPart.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            hostPart.truncate(colon);
        }
        const bool hostMatches = hostPart == wantedHost || hostPart.startsWith(wantedHost + QLatin1Char('.'));
        if (hostMatches && sharePart == wantedShare) {
            return info.path;
        }
    }
    return std::nullopt;
}

std::optional<QString> matchSpec(const QList<MountInfo>& all, const MountSpec& spec)
{
    if (spec.proto == NetProtocol::smb) {
        return matchSmb(all, spec.effectiveHost(), spec.path);
    }
    static const QRegularExpression numberSuffix(QStringLiteral("-[0-9]+$"));
    const QString wantedHost = spec.effectiveHost().toLower();
    const QString wantedLeaf = spec.volumeLeaf().toLower();
    for (const MountInfo& info : all) {
        if (info.fsType != spec.proto.fsType()) {
            continue;
        }
        const QString leaf = info.path.section(QLatin1Char('/'), -1).toLower();
        QString stripped = leaf;
        stripped.remove(numberSuffix);
        if ((leaf == wantedLeaf || stripped == wantedLeaf) && info.from.toLower().contains(wantedHost)) {
            return info.path;
        }
    }
    return std::nullopt;
}

std::optional<QString> mountedPath(const QString& host, const QString& share)
{
    return matchSmb(smbMounts(), host, share);
}

std::optional<QString> mountedPath(const MountSpec& spec)
{
    return matchSpec(networkMounts(), spec);
}

MountResult mount(const MountSpec& spec, double timeout)
{
    const std::optional<QUrl> url = spec.url();
    if (!url) {
        return MountResult::failure(-1, QStringLiteral("could not build URL for ") + spec.displayName());
    }
    const QString leaf = spec.volumeLeaf();
    const QString fallbackPath = Paths::volumesRoot() + QLatin1Char('/') + leaf;
    const auto limit = secondsToDuration(timeout);
    const std::optional<MountAttempt> attempt = runDetached<MountAttempt>(
        [target = *url, leaf, limit] { return Platform::mounts().mount(target, leaf, limit); }, limit);
    if (!attempt) {
        return MountResult::timedOut();
    }
    if (!attempt->mounted) {
        return MountResult::failure(attempt->code, attempt->message);
    }
    return MountResult::success(attempt->mountPoints.isEmpty() ? fallbackPath : attempt->mountPoints.first());
}

MountResult mount(const QString& host, const QString& share, double timeout)
{
    MountSpec spec;
    spec.proto = NetProtocol::smb;
    spec.host = host;
    spec.path = share;
    return mount(spec, timeout);
}

bool isResponsive(const QString& path, double timeout)
{
    return runDetached<bool>([path] { return Platform::mounts().listFolder(path); },
                             secondsToDuration(timeout))
        .value_or(false);
}

bool unmountPolite(const QString& path, double timeout)
{
    return unmountWithDeadline(path, false, timeout);
}

bool unmountStale(const QString& path, double timeout)
{
    return unmountWithDeadline(path, false, timeout) || unmountWithDeadline(path, true, timeout);
}

void removeEmptyLeftover(const QString& leaf)
{
    const QString path = Paths::volumesRoot() + QLatin1Char('/') + leaf;
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat: a volume link is never a leftover, whatever it points at.
    if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    const std::optional<QList<MountInfo>> all = table();
    const QList<MountInfo> network = networkOnly(all.value_or(QList<MountInfo>()));
    for (const MountInfo& smb : network) {
        if (smb.fsType == QLatin1String("smbfs") && smb.path == path) {
            return;
        }
    }
    if (all && !all->isEmpty()) {
        for (const MountInfo& any : *all) {
            if (any.path == path) {
                return;
            }
        }
    }
    ::rmdir(native.constData()); // only an empty folder goes
}

QString volumeLeaf(const QString& sharePath)
{
    const QString trimmed = trimSlashes(sharePath);
    const QStringList pieces = trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? trimmed : pieces.last();
}

} // namespace Mounter
