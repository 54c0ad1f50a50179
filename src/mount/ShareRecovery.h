#pragma once

#include "config/MountSpec.h"
#include "mount/EngineState.h"
#include "mount/HealthCheck.h"
#include "mount/MountBackend.h"
#include "mount/ReturnWatch.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

/// Looks after one share in a check: a mounted share that answers is taken as it is (taken in
/// when another program mounted it); one that misses its check is confirmed, then unmounted as
/// stale or forced off; one not mounted is mounted when its server answers, a password is saved
/// (or it is a guest mount) and its back-off allows. Never prompts. Lives on the engine's queue.
class ShareRecovery
{
public:
    /// `retrySoon` is called with a share whose stale mount could not be unmounted yet; it is
    /// to be checked again `EngineTiming::staleRetryDelay` seconds later.
    ShareRecovery(EngineState::Known& known, std::shared_ptr<MountBackend> backend, HealthCheck& health,
                  ReturnWatch& returns, std::function<void(const QString& id)> retrySoon);

    /// `health`: the answers of this cycle's health check, by mount id.
    EngineState::Outcome ensure(const MountSpec& spec, const QHash<QString, bool>& health);

private:
    using Outcome = EngineState::Outcome;

    Outcome answered(const MountSpec& spec, QString path);
    Outcome missed(const MountSpec& spec, const QString& path);
    Outcome ensureNotMounted(const MountSpec& spec);
    /// Whether a password question can be answered without a prompt; the outcome when not.
    std::optional<Outcome> keyringStopsIt(const MountSpec& spec);
    Outcome mount(const MountSpec& spec);
    Outcome unreachable(const MountSpec& spec);
    /// Its server accepts connections and says nothing: forced off, waiting for it to answer.
    Outcome notAnswering(const MountSpec& spec);
    /// Waits for such a server, which the return watch asks already.
    Outcome silent(const MountSpec& spec);
    /// A stale mount that could not be unmounted: tried again in a moment.
    Outcome unmountAgainSoon(const QString& id, const QString& path);
    bool unmountStaleMount(const MountSpec& spec, const QString& path, bool deadPath, bool stuck);
    void recordFailure(const QString& id);
    void log(const QString& message, LogKind kind = LogKind::note) const { m_known.log(message, kind); }

    EngineState::Known& m_known;
    std::shared_ptr<MountBackend> m_backend;
    HealthCheck& m_health;
    ReturnWatch& m_returns;
    std::function<void(const QString& id)> m_retrySoon;
};
