#pragma once

#include "config/SettingsKey.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "support/QtPrinters.h"

#include <memory>

/// An in-memory settings store with the registered defaults, installed for the test's
/// lifetime. Whatever other fakes the test installed stay in place.
struct FakeSettings
{
    explicit FakeSettings(const QVariantMap& stored = {})
        : store(std::make_shared<MemorySettingsStore>(stored))
        , scope(withSettings(store))
    {
        store->registerDefaults(SettingsKey::defaults());
    }

    static PlatformServices withSettings(std::shared_ptr<SettingsStore> settings)
    {
        PlatformServices services = Platform::installed();
        services.settings = std::move(settings);
        return services;
    }

    std::shared_ptr<MemorySettingsStore> store;
    ScopedPlatform scope;
};
