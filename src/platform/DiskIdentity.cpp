#include "DiskIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

bool holds(const QString& mountPoint, const QString& path)
{
    return mountPoint == QLatin1String("/") || path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

QString uuidFromDevices(unsigned major, unsigned minor)
{
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString& name : byUuid.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat info
        {
        };
        if (::stat(QFile::encodeName(byUuid.filePath(name)).constData(), &info) == 0 && S_ISBLK(info.st_mode) &&
            ::major(info.st_rdev) == major && ::minor(info.st_rdev) == minor) {
            return name;
        }
    }
    return {};
}

} // namespace

std::optional<DiskIdentity> DiskIdentity::fromTable(const QString& canonicalPath, const QByteArray& mountinfo,
                                                    const std::function<QString(unsigned, unsigned)>& uuidOf)
{
    std::optional<DiskIdentity> found;
    unsigned foundMajor = 0;
    unsigned foundMinor = 0;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) {
            continue;
        }
        const QString mountPoint = DiskIdentity::mountField(fields.at(4));
        // The longest mount point that holds the path; of equal ones the last, which covers
        // the others.
        if (!holds(mountPoint, canonicalPath) || (found && mountPoint.size() < found->mountPoint.size())) {
            continue;
        }
        const QList<QByteArray> device = fields.at(2).split(':');
        found = DiskIdentity{mountPoint, QString()};
        foundMajor = device.value(0).toUInt();
        foundMinor = device.value(1).toUInt();
    }
    if (found && uuidOf) {
        found->uuid = uuidOf(foundMajor, foundMinor);
    }
    return found;
}

std::optional<DiskIdentity> DiskIdentity::of(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (canonical.isEmpty() || !table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return fromTable(canonical, table.readAll(), uuidFromDevices);
}

QStringList DiskIdentity::mountPointsBelow(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (canonical.isEmpty() || !table.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString prefix = canonical == QLatin1String("/") ? canonical : canonical + QLatin1Char('/');
    QStringList below;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) {
            continue;
        }
        const QString mountPoint = DiskIdentity::mountField(fields.at(4));
        if (mountPoint.startsWith(prefix) && mountPoint.size() > prefix.size()) {
            below << mountPoint.mid(prefix.size());
        }
    }
    return below;
}

QString DiskIdentity::mountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

QString DiskIdentity::describe() const
{
    return uuid.isEmpty() ? mountPoint : mountPoint + QStringLiteral(" (") + uuid + QLatin1Char(')');
}
