#include "CtlSettings.h"

#include "config/SettingsKey.h"
#include "platform/linux/IniSettingsStore.h"
#include "platform/linux/LinuxPlatform.h"

#include <cstdio>

std::shared_ptr<SettingsStore> openUserSettings()
{
    auto store = LinuxPlatform::userSettings([](const QString& copy) {
        std::fprintf(stderr,
                     "dovrelctl: the settings file has lines that cannot be read; a copy of it as it was is kept at %s\n",
                     copy.toLocal8Bit().constData());
    });
    store->registerDefaults(SettingsKey::defaults());
    return store;
}
