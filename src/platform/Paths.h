#pragma once

#include <QString>

/// Where Dovrel keeps its files. Every path is computed afresh from HOME and the XDG base
/// directory variables, so a test can give the program a private home by setting them.
namespace Paths {

QString home();
QString configHome(); ///< $XDG_CONFIG_HOME or ~/.config
QString stateHome();  ///< $XDG_STATE_HOME or ~/.local/state
QString dataHome();   ///< $XDG_DATA_HOME or ~/.local/share
QString runtimeDir(); ///< $XDG_RUNTIME_DIR, or a private folder under the temporary folder

QString settingsFile();                     ///< <configHome>/Dovrel/Dovrel.conf
QString logFile();                          ///< <stateHome>/Dovrel/Dovrel.log
QString oldLogFile(const QString& logFile); ///< the rotated generation beside a log file
QString dovrelRuntimeDir(); ///< <runtimeDir>/Dovrel
QString volumesRoot();      ///< <runtimeDir>/Dovrel/Volumes: one entry per mounted volume
QString autostartFile();    ///< <configHome>/autostart/dovrel.desktop

} // namespace Paths
