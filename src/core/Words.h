#pragma once

#include <QString>

/// The desktop's own nouns in Dovrel's texts, kept in one place. Only these words are the
/// platform's: everything else a text says stays as written where it is used.
namespace Words {

inline const QString fileManager = QStringLiteral("file manager");
inline const QString showInFileManager = QStringLiteral("Show in File Manager");
inline const QString openInFileManager = QStringLiteral("Open in File Manager");
inline const QString keyring = QStringLiteral("keyring");
inline const QString loginKeyring = QStringLiteral("login keyring");
/// This machine, as opposed to the server.
inline const QString computer = QStringLiteral("computer");
/// How a user saves a server's password for good in the file manager.
inline const QString saveOnceInFileManager =
    QStringLiteral("In your file manager press Ctrl+L, open smb://<your-server>/<share>, enter your username and "
                   "password, and tick \u201cRemember forever\u201d.");
/// KDE's file manager keeps passwords in KWallet, which answers as the Secret Service.
inline const QString kwalletNote =
    QStringLiteral("In KDE, Dolphin keeps passwords in KWallet in a form of its own, which Dovrel may not find: if "
                   "a server still shows \u201cNo keyring credential\u201d, save its password once with Log In\u2026 "
                   "beside the share on the Status page.");
/// How the autostart entry is described in Behavior.
inline const QString autostartEntry = QStringLiteral("an autostart entry");
inline const QString noTaskbarEntry = QStringLiteral("no taskbar entry, just the tray icon");

} // namespace Words
