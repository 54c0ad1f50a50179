#pragma once

#include <memory>

class CredentialStore;
class MountService;
class SettingsStore;
class SystemEvents;

/// The registry through which the static service namespaces reach the platform.
///
/// The composition root fills it once at start-up; a test installs fakes for its own duration
/// with `ScopedPlatform`. Reading is thread-safe; replacing the services while work is running
/// on other threads is not supported.
struct PlatformServices
{
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<MountService> mounts;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<SystemEvents> events; ///< optional: without it nothing is watched

    /// Only a settings store: enough for the tools that read the configuration.
    static PlatformServices settingsOnly(std::shared_ptr<SettingsStore> store)
    {
        PlatformServices services;
        services.settings = std::move(store);
        return services;
    }
};

namespace Platform {

/// The installed services. Each member is non-null once something was installed; reaching a
/// service that was never installed aborts with a message naming it.
SettingsStore& settings();
MountService& mounts();
CredentialStore& credentials();

PlatformServices installed();
void install(PlatformServices services);

} // namespace Platform

/// Installs a set of services for the lifetime of the object and restores the previous set.
class ScopedPlatform
{
public:
    explicit ScopedPlatform(PlatformServices services);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    PlatformServices m_previous;
};
