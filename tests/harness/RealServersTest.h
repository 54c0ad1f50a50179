#pragma once

#include "harness/World.h"
#include "mount/Mounter.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FakeSettings.h"

#include <gtest/gtest.h>

#include <optional>

/// A test on the real servers of the world: GVfs and the keyring installed, settings in
/// memory, and every network mount gone again afterwards. Skips, saying why, without a world.
class RealServersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!World::start().isRunning()) {
            GTEST_SKIP() << World::start().skipReason().toStdString();
        }
        m_scope.emplace(LinuxPlatform::services(nullptr));
        m_settings.emplace();
    }

    void TearDown() override
    {
        if (m_scope) {
            for (const MountInfo& info : Mounter::networkMounts()) {
                Mounter::unmountStale(info.path, 5);
            }
        }
    }

    std::optional<ScopedPlatform> m_scope;
    std::optional<FakeSettings> m_settings;
};
