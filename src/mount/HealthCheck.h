#pragma once

#include "config/MountSpec.h"
#include "mount/EngineState.h"
#include "mount/MountBackend.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

/// Whether the mounted shares answer, and the watch that says which to ask between heartbeats:
/// a session whose peer stopped acknowledging, or a request its server has left unanswered.
/// Also what a missed check is confirmed with: whether a new connection to the server gets an
/// answer, and whether its path is dead. Lives on the engine's queue.
class HealthCheck
{
public:
    HealthCheck(EngineState::Known& known, std::shared_ptr<MountBackend> backend,
                std::shared_ptr<EngineState::ProbeThreads> probes);

    /// Whether each mounted share among `mounts` answers, all asked at once.
    QHash<QString, bool> ask(const QList<MountSpec>& mounts);

    /// Whether a new connection to the share's server gets a protocol answer within the fresh
    /// probe's time-out. Asked once per server and cycle.
    bool freshConnectionAnswers(const MountSpec& spec);
    /// Whether the way to the share's server is dead: a stalled session, a port that does not
    /// answer, or a server that accepts connections and says nothing. Once per server and cycle.
    bool serverPathIsDead(const MountSpec& spec);
    /// Looks up the addresses `host` stands for now and keeps them (a failed look-up keeps
    /// those found before).
    void rememberAddresses(const QString& host);
    /// Mounted before this engine started: its addresses are looked up once.
    void knowAddressesOf(const QString& host);

    /// The mounted shares among `mounts` whose session stalls, to be checked now; none when
    /// nothing was retransmitted since the last look.
    QStringList stalledShares(const QList<MountSpec>& mounts);
    /// The mounted shares among `mounts` whose server has left a request unanswered, to be
    /// checked now (each marked so); the servers concerned are logged.
    QStringList unansweredShares(const QList<MountSpec>& mounts);
    /// No call into any mount waits: both watches start afresh with the next one that does.
    void nothingWaits();

private:
    bool hasStalledSession(const MountSpec& spec, const QList<Reachability::StalledSession>& sessions);

    EngineState::Known& m_known;
    std::shared_ptr<MountBackend> m_backend;
    std::shared_ptr<EngineState::ProbeThreads> m_probes;
    std::optional<quint64> m_retransmissions; ///< the counter at the last look
};
