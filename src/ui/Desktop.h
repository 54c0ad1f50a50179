#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

/// Small services of the desktop shared by the tray and the windows.
namespace Desktop {

/// Called with the reason, for the window and the log, when nothing could open what was asked
/// (no file manager answered and xdg-open is missing or found no application for it). May come
/// after the call returned, once xdg-open has ended.
using OpenFailure = std::function<void(const QString& reason)>;

/// A file-manager window rooted at the folder, nothing selected.
void showFolder(const QString& path, const OpenFailure& failed);
/// A file-manager window with the file selected.
void showItem(const QString& path, const OpenFailure& failed);

/// A server address in the file manager's own schemes: https and http become davs and dav (an
/// https:// address would open a web browser instead); the others are kept.
QUrl fileManagerAddress(QUrl address);
/// Opens a server address (smb://, afp://, https://, …, in the file manager's schemes) in the
/// file manager, which offers to connect and to save the password in the keyring.
void openAddress(const QUrl& address, const OpenFailure& failed);

/// The reason in the window (a box that does not block) and in the activity log.
void reportOpenFailure(QWidget* parent, const QString& reason);

/// The locale's time of day with seconds, without date or time zone.
QString timeWithSeconds(const QDateTime& time);

} // namespace Desktop
