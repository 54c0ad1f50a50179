#include "Platform.h"

#include "CredentialStore.h"
#include "MountService.h"
#include "SettingsStore.h"

#include <QtGlobal>

#include <mutex>

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

PlatformServices& registry()
{
    static PlatformServices services;
    return services;
}

} // namespace

namespace Platform {

namespace {

// The registry keeps each service alive until it is replaced, which only happens while idle.
template <typename Service>
Service& service(std::shared_ptr<Service> PlatformServices::*member, const char* name)
{
    Service* found = nullptr;
    {
        std::lock_guard lock(registryMutex());
        found = (registry().*member).get();
    }
    if (!found) {
        qFatal("Dovrel: no %s installed", name);
    }
    return *found;
}

} // namespace

SettingsStore& settings()
{
    return service(&PlatformServices::settings, "settings store");
}

MountService& mounts()
{
    return service(&PlatformServices::mounts, "mount service");
}

CredentialStore& credentials()
{
    return service(&PlatformServices::credentials, "credential store");
}

PlatformServices installed()
{
    std::lock_guard lock(registryMutex());
    return registry();
}

void install(PlatformServices services)
{
    std::lock_guard lock(registryMutex());
    registry() = std::move(services);
}

} // namespace Platform

ScopedPlatform::ScopedPlatform(PlatformServices services) : m_previous(Platform::installed())
{
    Platform::install(std::move(services));
}

ScopedPlatform::~ScopedPlatform()
{
    Platform::install(std::move(m_previous));
}
