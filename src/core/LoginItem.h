#pragma once

#include <QString>

#include <optional>

/// Launch at login, as an XDG autostart entry `$XDG_CONFIG_HOME/autostart/dovrel.desktop`.
namespace LoginItem {

/// Whether the entry exists and is not hidden.
bool isEnabled();

/// Writes or removes the entry. None on success, else why it failed, for the user.
/// `executable` is the program to start; empty means the running program.
std::optional<QString> set(bool enabled, const QString& executable = QString());

} // namespace LoginItem
