#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace {

constexpr int kFileManagerCallTimeoutMs = 2000;

// org.freedesktop.FileManager1, which every common file manager offers; else open the folder.
bool callFileManager(const QString& method, const QString& path, const QString& fallbackFolder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, kFileManagerCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(fallbackFolder));
    }
    return true;
}

} // namespace

namespace Desktop {

bool showFolder(const QString& path)
{
    return callFileManager(QStringLiteral("ShowFolders"), path, path);
}

bool showItem(const QString& path)
{
    return callFileManager(QStringLiteral("ShowItems"), path, QFileInfo(path).absolutePath());
}

void openAddress(const QUrl& address)
{
    QDesktopServices::openUrl(address);
}

QString timeWithSeconds(const QDateTime& time)
{
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0) {
            format.insert(minutes + 2, QStringLiteral(":ss"));
        }
    }
    return QLocale().toString(time.toLocalTime().time(), format);
}

} // namespace Desktop
