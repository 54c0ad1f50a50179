#include "MountCatalog.h"

#include <algorithm>

namespace MountCatalog {

QString key(const MountSpec& given)
{
    const MountSpec spec = Config::resolved(given);
    QString host = spec.effectiveHost().toLower();
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1); // "nas.local." is the fully qualified way to write "nas.local"
    }
    return spec.proto.rawValue() + QLatin1Char('|') + host + QLatin1Char('|') + MountSpec::normalizedPath(spec.path).toLower();
}

std::optional<QString> refusal(const MountSpec& given)
{
    const MountSpec spec = Config::resolved(given);
    if (const std::optional<QString> problem = spec.problem()) {
        return problem;
    }
    if (spec.effectiveHost().isEmpty()) {
        return QStringLiteral("no server is given and no default server is saved");
    }
    if (!spec.url()) {
        return QStringLiteral("\"%1\" is not a server name or address").arg(spec.effectiveHost());
    }
    return std::nullopt;
}

AddResult add(const MountSpec& spec)
{
    AddResult result;
    if (const std::optional<QString> why = refusal(spec)) {
        result.error = *why + QStringLiteral("; nothing was added");
        return result;
    }
    const QString wanted = key(spec);
    result.error = Config::changeMounts([&](QList<MountSpec>& mounts) {
        result.outcome = Added::alreadyThere;
        const auto existing =
            std::find_if(mounts.begin(), mounts.end(), [&](const MountSpec& m) { return key(m) == wanted; });
        if (existing == mounts.end()) {
            mounts.append(spec);
            result.outcome = Added::added;
            result.stored = Config::resolved(spec);
        } else {
            if (spec.guest && !existing->guest) {
                existing->guest = true;
                result.outcome = Added::madeGuest;
            }
            result.stored = *existing;
        }
    });
    if (result.error) {
        result.outcome = Added::alreadyThere;
        result.stored.reset();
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
    const QString wanted = key(spec);
    const QList<MountSpec> mounts = Config::mounts();
    const auto found =
        std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return key(m) == wanted; });
    return found == mounts.cend() ? std::nullopt : std::optional<MountSpec>(*found);
}

} // namespace MountCatalog
