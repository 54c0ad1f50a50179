#pragma once

#include <memory>

class SettingsStore;

/// The settings file of the current user, with the registered defaults, as every dovrelctl
/// command opens it: a hand-edited file that does not parse is kept aside before the first
/// write, and the user is told where on standard error.
std::shared_ptr<SettingsStore> openUserSettings();
