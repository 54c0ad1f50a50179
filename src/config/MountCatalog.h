#pragma once

#include "config/Config.h"
#include "config/MountSpec.h"

#include <QString>

#include <optional>

/// The one door through which the configured mounts change: the mount engine (for the settings
/// window and the control interface), dovrelctl and the share browser all come here. One
/// identity rule holds throughout: two mounts are the same when their `MountSpec::id` is (the
/// protocol, the host as it is reached, whatever its case, and the path, whatever its case; the
/// port is not part of it).
namespace MountCatalog {

/// What adding a mount did to the stored list.
enum class Added {
    added,
    madeGuest,   ///< it was stored already, and is a guest mount now
    alreadyThere ///< it was stored already; nothing changed
};
struct AddResult
{
    Config::ChangeError error;
    Added outcome = Added::alreadyThere;
};
/// Adds `spec` (a mount without a host of its own: on the default server) unless the same mount
/// is stored; adding it as a guest makes a stored one a guest
/// mount.
AddResult add(const MountSpec& spec);

/// Removes the mount of that id; removing one that is not there is no error.
Config::ChangeError remove(const QString& id);

struct GuestResult
{
    Config::ChangeError error;
    std::optional<MountSpec> changed; ///< the mount as saved, when its login changed
};
/// Makes the mount of that id a guest mount, or one that uses the saved password.
GuestResult setGuest(const QString& id, bool guest);

/// The stored mount that is the same as `spec`, if any.
std::optional<MountSpec> find(const MountSpec& spec);

} // namespace MountCatalog
