#include "Platform.h"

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

SettingsStore& settings()
{
    std::shared_ptr<SettingsStore> store;
    {
        std::lock_guard lock(registryMutex());
        store = registry().settings;
    }
    if (!store) {
        qFatal("Dovrel: no settings store installed");
    }
    // The registry keeps the store alive until it is replaced, which only happens while idle.
    return *store;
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
