#pragma once

#include <QString>

/// Where Dovrel keeps its files. Every path is computed afresh from HOME and the XDG base
/// directory variables, so a test can give the program a private home by setting them.
namespace Paths {

QString home();
QString configHome(); ///< $XDG_CONFIG_HOME or ~/.config
QString stateHome();  ///< $XDG_STATE_HOME or ~/.local/state
QString dataHome();   ///< $XDG_DATA_HOME or ~/.local/share
/// $XDG_RUNTIME_DIR, or else `<temp>/dovrel-runtime-<uid>`, created with mode 0700 and used
/// only while it is a real folder owned by this user with exactly that mode: anyone can create
/// names in the temporary folder, and a folder planted there could make Dovrel follow or
/// delete what another user chose. Empty when that fallback is refused; every path below it
/// is then empty too.
QString runtimeDir();
/// Why `runtimeDir()` is empty; empty when it is not.
QString runtimeDirProblem();

QString settingsFile();                     ///< <configHome>/Dovrel/Dovrel.conf
QString logFile();                          ///< <stateHome>/Dovrel/Dovrel.log
QString oldLogFile(const QString& logFile); ///< the rotated generation beside a log file
QString dovrelRuntimeDir(); ///< <runtimeDir>/Dovrel; empty without a runtime folder
QString volumesRoot();      ///< <runtimeDir>/Dovrel/Volumes: one entry per mounted volume; may be empty
QString instanceLockFile(); ///< <runtimeDir>/Dovrel/dovrel.lock; may be empty
QString autostartFile();    ///< <configHome>/autostart/dovrel.desktop

} // namespace Paths
