#pragma once

#include "config/MountSpec.h"
#include "mount/EngineState.h"
#include "mount/MountBackend.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QTimer;

/// The servers that went away, each probed until it answers again; then its shares are checked
/// at once, not a heartbeat later. Every second at first, every 15 s once away for three minutes;
/// each probe on a thread of its own, so a silent server holds up neither the checks nor the
/// other servers' probes. Lives on the engine's queue.
class ReturnWatch
{
public:
    /// `checkShares` is called on the queue with the shares of a server that answers again.
    ReturnWatch(EngineState::Known& known, std::shared_ptr<MountBackend> backend,
                std::shared_ptr<EngineState::ProbeThreads> probes,
                std::function<void(const QStringList&)> checkShares);

    /// Makes its timer, owned by `context` (the queue's).
    void start(QObject* context);

    /// The share's server is away: probed from a second from now on. `sawNoAnswer`: a probe of
    /// it failed already, so its next answer is a return.
    void markAway(const MountSpec& spec, bool sawNoAnswer);
    /// Marked away, and probed at once.
    void probeSoon(const MountSpec& spec);
    /// Another network, or a machine that slept: every server away is probed now and every
    /// second again.
    void probeAllAtOnce();
    /// After a check: probing starts if a server is away.
    void resume();
    /// Whether the share's server is probed every second already, so a check need not ask it
    /// again (it would hold up every other share's check for a probe time-out): its next probe
    /// waits the whole probe time-out instead, as the check would have.
    bool watchesInstead(const MountSpec& spec);

    /// How often a server that went away is asked whether it answers again.
    static std::chrono::milliseconds interval(std::chrono::seconds awayFor);

private:
    bool anyAway() const;
    void probeDue();
    void answered(const QString& key, bool answered);

    EngineState::Known& m_known;
    std::shared_ptr<MountBackend> m_backend;
    std::shared_ptr<EngineState::ProbeThreads> m_probes;
    std::function<void(const QStringList&)> m_checkShares;
    QTimer* m_timer = nullptr; // owned by the queue's context
};
