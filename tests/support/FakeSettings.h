#pragma once

#include "config/SettingsKey.h"
#include "platform/Platform.h"
#include "platform/fake/MemorySettingsStore.h"
#include "support/QtPrinters.h"

#include <memory>

/// An in-memory settings store with the registered defaults, installed for the test's lifetime.
struct FakeSettings
{
    explicit FakeSettings(const QVariantMap& stored = {})
        : store(std::make_shared<MemorySettingsStore>(stored)), scope(PlatformServices{store})
    {
        store->registerDefaults(SettingsKey::defaults());
    }

    std::shared_ptr<MemorySettingsStore> store;
    ScopedPlatform scope;
};
