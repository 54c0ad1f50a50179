#include "Desktop.h"

#include "ui/PlainMessageBox.h"
#include "core/DovrelLog.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr int kFileManagerCallTimeoutMs = 2000;

// xdg-open says by its exit status whether anything opened the address: 3 when a tool it needs
// is missing, 4 when no application took it.
void xdgOpen(const QUrl& url, const QString& noApplication, const Desktop::OpenFailure& failed)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        failed(noApplication);
        return;
    }
    auto* process = new QProcess(qApp);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, noApplication, failed](int code, QProcess::ExitStatus) {
        process->deleteLater();
        if (code != 0) {
            failed(noApplication);
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, noApplication, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            failed(noApplication);
        }
    });
    // Separate arguments, no shell: the address is one argument whatever it holds.
    process->start(program, {url.toString(QUrl::FullyEncoded)});
}

QString noFileManager(const QString& path)
{
    return QStringLiteral("No file manager is set to open folders; install one (and xdg-utils) or open %1 yourself")
        .arg(path);
}

// org.freedesktop.FileManager1, which every common file manager offers; else xdg-open the folder.
void callFileManager(const QString& method, const QString& path, const QString& fallbackFolder,
                     const Desktop::OpenFailure& failed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, kFileManagerCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        xdgOpen(QUrl::fromLocalFile(fallbackFolder), noFileManager(path), failed);
    }
}

} // namespace

namespace Desktop {

void showFolder(const QString& path, const OpenFailure& failed)
{
    callFileManager(QStringLiteral("ShowFolders"), path, path, failed);
}

void showItem(const QString& path, const OpenFailure& failed)
{
    callFileManager(QStringLiteral("ShowItems"), path, QFileInfo(path).absolutePath(), failed);
}

QUrl fileManagerAddress(QUrl address)
{
    if (address.scheme() == QLatin1String("https")) {
        address.setScheme(QStringLiteral("davs"));
    } else if (address.scheme() == QLatin1String("http")) {
        address.setScheme(QStringLiteral("dav"));
    }
    return address;
}

void openAddress(const QUrl& given, const OpenFailure& failed)
{
    const QUrl address = fileManagerAddress(given);
    const QString text = address.toString();
    xdgOpen(address,
            QStringLiteral("No application is set to open %1:// addresses; install a file manager or open %2 yourself")
                .arg(address.scheme(), text),
            failed);
}

void reportOpenFailure(QWidget* parent, const QString& reason)
{
    DovrelLog::shared().log(reason, LogKind::problem);
    auto* box = new PlainMessageBox(QMessageBox::Warning, QStringLiteral("Nothing could open it"), reason,
                                    QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("openFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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
