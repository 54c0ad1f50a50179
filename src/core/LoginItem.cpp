#include "LoginItem.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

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

// A desktop entry's boolean as GLib reads it: "true" or "1", "false" or "0"; anything else is
// none.
std::optional<bool> glibBoolean(const QByteArray& value)
{
    if (value == "true" || value == "1") {
        return true;
    }
    if (value == "false" || value == "0") {
        return false;
    }
    return std::nullopt;
}

} // namespace

namespace LoginItem {

bool isEnabled()
{
    const RegularFile::Content entry = RegularFile::read(Paths::autostartFile(), kMaxEntryBytes);
    if (entry.outcome != RegularFile::Outcome::read) {
        return false;
    }
    // Read as GLib reads it for the session: the group may come more than once, and the last
    // value of a key is the one that counts.
    QHash<QByteArray, QByteArray> keys;
    bool inEntry = false;
    for (const QByteArray& raw : entry.bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inEntry && equals > 0 && !line.startsWith('#')) {
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    // Hidden=true is the standard's way off. GNOME's own switch is off unless it reads as true:
    // gnome-session starts an entry whose X-GNOME-Autostart-enabled is not a boolean neither.
    if (glibBoolean(keys.value("Hidden")) == true) {
        return false;
    }
    const auto gnome = keys.constFind("X-GNOME-Autostart-enabled");
    return gnome == keys.cend() || glibBoolean(*gnome) == true;
}

std::optional<QString> set(bool enabled, const QString& executable)
{
    const QString path = Paths::autostartFile();
    if (!enabled) {
        QFile file(path);
        if ((file.exists() || QFileInfo(path).isSymLink()) && !file.remove()) {
            return QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
        }
        return std::nullopt;
    }
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return QStringLiteral("Could not create the folder %1").arg(QFileInfo(path).absolutePath());
    }
    // A link standing there is replaced by our own file, never written through.
    if (!RegularFile::removeLink(path)) {
        return QStringLiteral("Could not replace the link %1").arg(path);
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
