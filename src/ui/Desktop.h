#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

/// Small services of the desktop shared by the tray and the windows.
namespace Desktop {

/// A file-manager window rooted at the folder, nothing selected. False when no file manager
/// (nor any program for opening folders) answered.
bool showFolder(const QString& path);
/// A file-manager window with the file selected; false as for `showFolder`.
bool showItem(const QString& path);

/// Opens a server address (smb://, afp://, davs://, dav://) in the file manager, which offers
/// to connect and to save the password in the keyring.
void openAddress(const QUrl& address);

/// The locale's time of day with seconds, without date or time zone.
QString timeWithSeconds(const QDateTime& time);

} // namespace Desktop
