#pragma once

#include <QString>

#include <optional>

/// Launch at login, as an XDG autostart entry `$XDG_CONFIG_HOME/autostart/dovrel.desktop`.
namespace LoginItem {

/// Whether the entry exists and the desktop would start it: not hidden (`Hidden=true`), and not
/// turned off in GNOME's settings (`X-GNOME-Autostart-enabled` other than true), read as GLib
/// reads it.
bool isEnabled();

/// Writes or removes the entry. None on success, else why it failed, for the user.
/// `executable` is the program to start; empty means the running program.
std::optional<QString> set(bool enabled, const QString& executable = QString());

} // namespace LoginItem
