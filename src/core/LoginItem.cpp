#include "LoginItem.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The desktop-entry rules for an Exec argument: quote it, escaping what is special inside quotes.
QString quotedExecArgument(const QString& argument)
{
    QString escaped;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

namespace LoginItem {

bool isEnabled()
{
    QFile file(Paths::autostartFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.startsWith("Hidden")) {
            const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
            if (line.left(line.indexOf('=')).trimmed() == "Hidden" && value == "true") {
                return false;
            }
        }
    }
    return true;
}

std::optional<QString> set(bool enabled, const QString& executable)
{
    const QString path = Paths::autostartFile();
    if (!enabled) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            return QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
        }
        return std::nullopt;
    }
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return QStringLiteral("Could not create the folder %1").arg(QFileInfo(path).absolutePath());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Dovrel\n"
                                         "Comment=Keeps your network drives attached\n"
                                         "Exec=%1 --at-login\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExecArgument(program));
    file.write(entry.toUtf8());
    if (!file.commit()) {
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

} // namespace LoginItem
