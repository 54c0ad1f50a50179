#include "CtlSettings.h"

#include "config/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/linux/IniSettingsStore.h"

#include <cstdio>

std::shared_ptr<IniSettingsStore> openUserSettings()
{
    auto store = std::make_shared<IniSettingsStore>(Paths::settingsFile());
    store->registerDefaults(SettingsKey::defaults());
    store->brokenFileKept = [](const QString& copy) {
        std::fprintf(stderr,
                     "dovrelctl: the settings file has lines that cannot be read; a copy of it as it was is kept at %s\n",
                     copy.toLocal8Bit().constData());
    };
    return store;
}
