#include "Paths.h"

#include <QDir>
#include <QFileInfo>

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
    return xdgOr("XDG_RUNTIME_DIR", QDir::tempPath() + QStringLiteral("/dovrel-runtime-%1").arg(getuid()));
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
    return runtimeDir() + QStringLiteral("/Dovrel");
}

QString volumesRoot()
{
    return dovrelRuntimeDir() + QStringLiteral("/Volumes");
}

QString autostartFile()
{
    return configHome() + QStringLiteral("/autostart/dovrel.desktop");
}

} // namespace Paths
