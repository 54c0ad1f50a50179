#pragma once

#include "platform/Platform.h"
#include "platform/linux/IniSettingsStore.h"

#include <QString>

#include <functional>
#include <memory>

/// The real services on Linux, made in one place for every program: the app, dovrelctl, the
/// benchmarks, the screenshot tool and the tests that run against real servers.
namespace LinuxPlatform {

/// Which services a program needs beside its settings.
struct Needs
{
    bool mounts = true;      ///< GVfs mounting and the mount table
    bool credentials = true; ///< the desktop keyring through the Secret Service
    bool events = false;     ///< sleep, wake and network changes from the system bus
    /// The system bus to watch for events; empty for the machine's own.
    QString systemBusAddress;

    /// Only the keyring (the SFTP tools: they mount nothing).
    static Needs keyringOnly()
    {
        Needs needs;
        needs.mounts = false;
        return needs;
    }
    /// Only the system's events, from the bus at `systemBusAddress` (empty: the machine's own).
    static Needs eventsOnly(const QString& systemBusAddress = {})
    {
        Needs needs;
        needs.mounts = false;
        needs.credentials = false;
        needs.events = true;
        needs.systemBusAddress = systemBusAddress;
        return needs;
    }
};

/// `base` with the services `needs` names replaced by the real ones; the others (the settings
/// store always) are kept as they are in `base`.
PlatformServices services(PlatformServices base, const Needs& needs = {});
/// The real services `needs` names over `settings` (null for a program that reads none).
PlatformServices services(std::shared_ptr<SettingsStore> settings, const Needs& needs = {});

/// The user's settings file (its defaults are the caller's to register). A hand-edited file that does not
/// parse is copied aside before the first write; `brokenFileKept` is told where the copy is.
std::shared_ptr<IniSettingsStore> userSettings(std::function<void(const QString& copy)> brokenFileKept);

} // namespace LinuxPlatform
