#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The XDG rule: a variable that is unset, empty or relative is ignored.
QString xdgOr(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return fallback;
}

QString fallbackRuntimeDir()
{
    return QDir::tempPath() + QStringLiteral("/dovrel-runtime-%1").arg(getuid());
}

// Empty when the folder is ours and private; otherwise what is wrong with it.
QString privateFolderProblem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0) {
        ::chmod(native.constData(), 0700); // whatever the umask
    } else if (errno != EEXIST) {
        return QStringLiteral("%1 cannot be created").arg(path);
    }
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return QStringLiteral("%1 is not a folder").arg(path);
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user").arg(path);
    }
    if ((info.st_mode & 07777) != 0700) {
        return QStringLiteral("%1 is not private (mode %2, not 0700)").arg(path).arg(info.st_mode & 07777, 4, 8,
                                                                                    QLatin1Char('0'));
    }
    return {};
}

QString below(const QString& parent, const QString& child)
{
    return parent.isEmpty() ? QString() : parent + child;
}

} // namespace

namespace Paths {

QString home()
{
    return QDir::homePath();
}

QString configHome()
{
    return xdgOr("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"));
}

QString stateHome()
{
    return xdgOr("XDG_STATE_HOME", home() + QStringLiteral("/.local/state"));
}

QString dataHome()
{
    return xdgOr("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"));
}

QString runtimeDir()
{
    const QString xdg = xdgOr("XDG_RUNTIME_DIR", QString());
    if (!xdg.isEmpty()) {
        return xdg;
    }
    const QString fallback = fallbackRuntimeDir();
    return privateFolderProblem(fallback).isEmpty() ? fallback : QString();
}

QString runtimeDirProblem()
{
    if (!xdgOr("XDG_RUNTIME_DIR", QString()).isEmpty()) {
        return {};
    }
    const QString problem = privateFolderProblem(fallbackRuntimeDir());
    return problem.isEmpty() ? QString()
                             : QStringLiteral("no private runtime folder (XDG_RUNTIME_DIR is not set and ") +
                                   problem + QLatin1Char(')');
}

QString settingsFile()
{
    return configHome() + QStringLiteral("/Dovrel/Dovrel.conf");
}

QString logFile()
{
    return stateHome() + QStringLiteral("/Dovrel/Dovrel.log");
}

QString oldLogFile(const QString& logFile)
{
    const QFileInfo info(logFile);
    const QString suffix = info.suffix();
    QString base = info.filePath();
    if (!suffix.isEmpty()) {
        base.chop(suffix.size() + 1);
    }
    return base + QStringLiteral(".old.log");
}

QString dovrelRuntimeDir()
{
    return below(runtimeDir(), QStringLiteral("/Dovrel"));
}

QString volumesRoot()
{
    return below(dovrelRuntimeDir(), QStringLiteral("/Volumes"));
}

QString instanceLockFile()
{
    return below(dovrelRuntimeDir(), QStringLiteral("/dovrel.lock"));
}

QString autostartFile()
{
    return configHome() + QStringLiteral("/autostart/dovrel.desktop");
}

} // namespace Paths
