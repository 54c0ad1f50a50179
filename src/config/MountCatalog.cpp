#include "MountCatalog.h"

#include <algorithm>

namespace MountCatalog {

AddResult add(const MountSpec& spec)
{
    AddResult result;
    const QString id = Config::resolved(spec).id();
    result.error = Config::changeMounts([&](QList<MountSpec>& mounts) {
        result.outcome = Added::alreadyThere;
        const auto existing =
            std::find_if(mounts.begin(), mounts.end(), [&](const MountSpec& m) { return m.id() == id; });
        if (existing == mounts.end()) {
            mounts.append(spec);
            result.outcome = Added::added;
        } else if (spec.guest && !existing->guest) {
            existing->guest = true;
            result.outcome = Added::madeGuest;
        }
    });
    if (result.error) {
        result.outcome = Added::alreadyThere;
    }
    return result;
}

Config::ChangeError remove(const QString& id)
{
    return Config::changeMounts(
        [&](QList<MountSpec>& mounts) { mounts.removeIf([&](const MountSpec& m) { return m.id() == id; }); });
}

GuestResult setGuest(const QString& id, bool guest)
{
    GuestResult result;
    result.error = Config::changeMounts([&](QList<MountSpec>& mounts) {
        result.changed.reset();
        for (MountSpec& spec : mounts) {
            if (spec.id() == id && spec.guest != guest) {
                spec.guest = guest;
                result.changed = spec;
            }
        }
    });
    if (result.error) {
        result.changed.reset();
    }
    return result;
}

std::optional<MountSpec> find(const MountSpec& spec)
{
    const QString id = Config::resolved(spec).id();
    const QList<MountSpec> mounts = Config::mounts();
    const auto found = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; });
    return found == mounts.cend() ? std::nullopt : std::optional<MountSpec>(*found);
}

} // namespace MountCatalog
