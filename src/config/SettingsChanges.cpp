#include "SettingsChanges.h"

SettingsChanges& SettingsChanges::instance()
{
    static SettingsChanges* changes = new SettingsChanges; // lives as long as the process
    return *changes;
}
