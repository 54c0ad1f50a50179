#pragma once

#include "config/Config.h"
#include "config/MountSpec.h"

#include <QString>

#include <optional>

/// The one door through which the configured mounts change: the mount engine (for the settings
/// window and the control interface), dovrelctl and the share browser all come here. One
/// identity rule holds throughout: two mounts are the same when their `key` is.
namespace MountCatalog {

/// The protocol, the host as it is reached and the path, host and path whatever their case and
/// the path in its tidy form (a hand-edited "/Media/" is "Media"); the port is not part of it.
/// `MountSpec::id` is the same but for the path's tidying, which it leaves as stored because
/// sync jobs refer to a mount by it.
QString key(const MountSpec& spec);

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
    std::optional<MountSpec> stored; ///< the mount as it is saved now (the one there already, if it was)
};
/// Why `spec` (a mount without a host of its own: on the default server) cannot be a mount: its
/// path (a control character, a ".." level), no server at all, or a host that is no name or
/// address; none when it can.
std::optional<QString> refusal(const MountSpec& spec);

/// Adds `spec` (a mount without a host of its own: on the default server) unless `refusal`
/// says why not ("…; nothing was added") or the same mount is stored; adding it as a guest makes a stored one
/// a guest mount.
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
