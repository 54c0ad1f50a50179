#include "LinuxPlatform.h"

#include "platform/Paths.h"
#include "platform/linux/GvfsMountService.h"
#include "platform/linux/IniSettingsStore.h"
#include "platform/linux/LinuxSystemEvents.h"
#include "platform/linux/SecretCredentialStore.h"

namespace LinuxPlatform {

PlatformServices services(PlatformServices services, const Needs& needs)
{
    if (needs.mounts) {
        services.mounts = std::make_shared<GvfsMountService>();
    }
    if (needs.credentials) {
        services.credentials = std::make_shared<SecretCredentialStore>();
    }
    if (needs.events) {
        services.events = needs.systemBusAddress.isEmpty()
                              ? std::make_shared<LinuxSystemEvents>()
                              : std::make_shared<LinuxSystemEvents>(needs.systemBusAddress);
    }
    return services;
}

PlatformServices services(std::shared_ptr<SettingsStore> settings, const Needs& needs)
{
    return services(PlatformServices::settingsOnly(std::move(settings)), needs);
}

std::shared_ptr<IniSettingsStore> userSettings(std::function<void(const QString& copy)> brokenFileKept)
{
    auto store = std::make_shared<IniSettingsStore>(Paths::settingsFile());
    store->brokenFileKept = std::move(brokenFileKept);
    return store;
}

} // namespace LinuxPlatform
