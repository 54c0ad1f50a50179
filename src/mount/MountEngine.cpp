#include "MountEngine.h"

#include "config/Config.h"
#include "config/MountCatalog.h"
#include "config/SettingsChanges.h"
#include "config/SettingsKey.h"
#include "core/DovrelLog.h"
#include "core/Words.h"
#include "mount/HealthCheck.h"
#include "mount/Mounter.h"
#include "mount/ReturnWatch.h"
#include "mount/ShareRecovery.h"
#include "platform/Platform.h"
#include "platform/SystemEvents.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

using namespace EngineState;

namespace {

// A cycle shortly after start, and the delays after a wake and a network change.
constexpr double kStartDelay = 1.0;
constexpr double kAddMountDelay = 0.2;
constexpr double kNetworkChangeDelay = 2.0;
constexpr double kWakeDelay = 3.0;
// How long a burst of keyring changes (a login saving its password, then mounting) is let settle.
constexpr auto kKeyringSettle = std::chrono::milliseconds(300);
constexpr auto kKeyringLookSpacing = std::chrono::seconds(2);
// How often this user's TCP sessions are looked at for one that stopped being answered.
constexpr auto kSessionWatchInterval = std::chrono::seconds(1);
// While no call waits, whether one does is asked half as often: a look costs little, but on a
// quiet machine waking for it costs more than the look. A call's request counts as unanswered
// only after `EngineTiming::unansweredAfter` (2 s) anyway, so it is found as soon as before.
constexpr auto kQuietWatchInterval = std::chrono::seconds(2);
// How long the probes still running when the engine goes are waited for (each ends within its
// time-out): they use the backend, which may not outlive the engine.
constexpr auto kProbesEnd = std::chrono::seconds(3);

// Settings arrive bounded to a day; a delay passed in directly is bounded the same way, so the
// conversion never overflows a timer's int.
int milliseconds(double seconds)
{
    return seconds > 0 ? int(std::lround(std::min(seconds, Config::maxTuningSeconds) * 1000.0)) : 0;
}

QString urlOrName(const MountSpec& spec)
{
    const auto url = spec.url();
    return url ? QString::fromUtf8(url->toEncoded()) : spec.displayName();
}

} // namespace

void ProbeThreads::detach(const std::shared_ptr<ProbeThreads>& self, std::function<void()> work)
{
    {
        const std::lock_guard lock(self->m_mutex);
        ++self->m_running;
    }
    std::thread([self, work = std::move(work)] {
        work();
        const std::lock_guard lock(self->m_mutex);
        --self->m_running;
        self->m_finished.notify_all();
    }).detach();
}

void ProbeThreads::close(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_queue = nullptr;
    m_finished.wait_for(lock, limit, [this] { return m_running == 0; });
}

MountEngine::MountEngine(std::shared_ptr<MountBackend> backend, DovrelLog* log, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_log(log), m_model(new EngineModel(this)),
      m_queue(QStringLiteral("com.vemsta.dovrel.engine"))
{
    m_known.log = [this](const QString& message, LogKind kind) { this->log(message, kind); };
    m_probes = std::make_shared<ProbeThreads>(&m_queue);
    m_health = std::make_unique<HealthCheck>(m_known, m_backend, m_probes);
    m_returns = std::make_unique<ReturnWatch>(m_known, m_backend, m_probes,
                                              [this](const QStringList& shares) { tick(shares, false); });
    m_recovery = std::make_unique<ShareRecovery>(m_known, m_backend, *m_health, *m_returns, [this](const QString& id) {
        QTimer::singleShot(milliseconds(EngineTiming::staleRetryDelay), m_queue.context(),
                           [this, id] { tick(QStringList{id}, false); });
    });
}

// The timers belong to the queue's thread and go with the queue's context object. A probe still
// running finds nowhere to hand its answer.
MountEngine::~MountEngine()
{
    m_probes->close(kProbesEnd);
}

void MountEngine::log(const QString& message, LogKind kind) const
{
    (m_log ? *m_log : DovrelLog::shared()).log(message, kind);
}

void MountEngine::start()
{
    scheduleTimer();
    startWatches();
    watchSystemEvents();
    watchKeyring();
    watchSettings();
    log(QStringLiteral("Dovrel started (") + QString::number(Config::mounts().size()) +
        QStringLiteral(" mount(s) configured)"));
    kick(kStartDelay);
}

void MountEngine::watchSystemEvents()
{
    const std::shared_ptr<SystemEvents> events = Platform::installed().events;
    if (!events) {
        return;
    }
    const QPointer<MountEngine> self(this);
    m_queue.post([this, events, self] {
        events->watchNetwork(m_queue.context(), [self] {
            if (self) {
                self->probeAwayAtOnce();
                self->kick(kNetworkChangeDelay);
            }
        });
    });
    const bool wakeWatched = events->watchWake(this, [self] {
        if (self) {
            self->log(QStringLiteral("woke from sleep; scheduling check"));
            self->probeAwayAtOnce();
            self->kick(kWakeDelay);
        }
    });
    if (!wakeWatched) {
        log(QStringLiteral("no system bus; a wake from sleep will be noticed at the next regular check"));
    }
}

void MountEngine::watchSettings()
{
    // Saved in this process (the settings window, the control interface): followed at once.
    QObject::connect(&SettingsChanges::instance(), &SettingsChanges::changed, this, [this](const QString& key) {
        if (key == SettingsKey::checkInterval) {
            scheduleTimer();
        } else if (key == SettingsKey::autoMount) {
            kick();
        }
    });
}

void MountEngine::watchKeyring()
{
    const std::shared_ptr<CredentialStore> credentials = Platform::installed().credentials;
    if (!credentials) {
        return;
    }
    // The receiver lives on the queue, so its signals arrive there and end with it.
    m_queue.post([this, credentials] {
        credentials->watchChanges(m_queue.context(), [this] { keyringChanged(); });
    });
}

void MountEngine::keyringChanged()
{
    // A password was saved (a file manager's login, dovrelctl login): the shares that waited for
    // one are tried now, not a heartbeat later. A login saves and mounts in a burst of changes,
    // and other programs change the keyring too: one look follows a burst, and looks are at
    // least two seconds apart however often it changes. Each asks only the keyring.
    if (std::exchange(m_keyringLookPending, true)) {
        return;
    }
    const auto sinceLast = SteadyClock::now() - m_lastKeyringLook;
    const auto wait = std::max<SteadyClock::duration>(kKeyringSettle, kKeyringLookSpacing - sinceLast);
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(wait), m_queue.context(), [this] {
        m_keyringLookPending = false;
        m_lastKeyringLook = SteadyClock::now();
        QStringList waiting;
        for (const MountSpec& spec : Config::mounts()) {
            if (m_known.shares.value(spec.id()).outcome == Outcome::noCredential) {
                waiting.append(spec.id());
            }
        }
        if (!waiting.isEmpty()) {
            tick(waiting, false);
        }
    });
}

void MountEngine::scheduleTimer()
{
    m_queue.post([this] {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
        m_timer = new QTimer(m_queue.context());
        m_timer->setTimerType(Qt::CoarseTimer); // a few seconds of leeway are fine for a heartbeat
        m_timer->setInterval(milliseconds(Config::checkInterval()));
        QObject::connect(m_timer, &QTimer::timeout, m_queue.context(), [this] { tick(std::nullopt, false); });
        m_timer->start();
    });
}

void MountEngine::startWatches()
{
    m_queue.post([this] {
        if (m_backend->watchesConnections() && !m_sessionTimer) {
            m_sessionTimer = new QTimer(m_queue.context());
            m_sessionTimer->setInterval(kSessionWatchInterval);
            QObject::connect(m_sessionTimer, &QTimer::timeout, m_queue.context(), [this] { watchSessions(); });
            m_sessionTimer->start();
        }
        m_returns->start(m_queue.context());
    });
}

void MountEngine::probeAwayAtOnce()
{
    m_queue.post([this] { m_returns->probeAllAtOnce(); });
}

void MountEngine::kick(double afterSeconds)
{
    m_queue.post([this, afterSeconds] {
        QTimer::singleShot(milliseconds(afterSeconds), m_queue.context(), [this] {
            if (m_pendingKick) {
                return;
            }
            m_pendingKick = true;
            tick(std::nullopt, false);
            m_pendingKick = false;
        });
    });
}

void MountEngine::mountNow(const std::optional<QString>& specID)
{
    m_queue.post([this, specID] {
        QStringList targets;
        for (const MountSpec& spec : Config::mounts()) {
            if (!specID || spec.id() == *specID) {
                targets.append(spec.id());
                m_known.server(spec).away.reset(); // asked now, not left to the return probe
                m_known.shares[spec.id()].answered();
                m_known.shares[spec.id()].askedByUser = specID.has_value();
            }
        }
        // With automatic mounting on, one cycle over every mount does the targets (their back-off
        // is lifted) and recomputes the overall status, which must agree with the rows at once.
        // Off, only the targets are touched and the headline stays "paused".
        if (Config::autoMount()) {
            tick(std::nullopt, false);
        } else {
            tick(targets, true);
        }
        for (ShareState& share : m_known.shares) {
            share.askedByUser = false;
        }
    });
}

void MountEngine::unmountNow(const QString& specID)
{
    m_queue.post([this, specID] {
        const QList<MountSpec> mounts = Config::mounts();
        const auto spec = std::find_if(mounts.cbegin(), mounts.cend(),
                                       [&](const MountSpec& m) { return m.id() == specID; });
        if (spec == mounts.cend()) {
            return;
        }
        const std::optional<QString> path = m_backend->mountedPath(*spec);
        if (!path) {
            return;
        }
        log(QStringLiteral("user requested eject of ") + spec->displayName());
        if (m_backend->unmountPolite(*path)) {
            log(QStringLiteral("ejected ") + *path, LogKind::removal);
        } else {
            log(QStringLiteral("could not eject ") + *path +
                QStringLiteral(" \u2014 volume is busy (files in use)"), LogKind::problem);
        }
        ShareState& share = m_known.shares[specID];
        share.failures = Failure{Config::failLimit(), m_backend->now()};
        share.ejected = true;
        // A full cycle (the ejected share stays in its back-off) recomputes the overall status,
        // which would otherwise say "All shares mounted" beside "Not mounted" until the next one.
        tick(std::nullopt, false);
    });
}

Config::ChangeError MountEngine::addMount(const MountSpec& given)
{
    const MountSpec spec = Config::resolved(given); // one without a host of its own: on the default server
    const MountCatalog::AddResult result = MountCatalog::add(spec);
    if (result.error) {
        log(QStringLiteral("could not add ") + urlOrName(spec) + QStringLiteral(": ") + *result.error, LogKind::problem);
        return result.error;
    }
    const bool added = result.outcome == MountCatalog::Added::added;
    const bool madeGuest = result.outcome == MountCatalog::Added::madeGuest;
    if (madeGuest) {
        guestChanged(spec, true);
    }
    if (added) {
        m_backend->rebuildShortcuts(Config::mounts());
        log(QStringLiteral("added ") + spec.proto.displayName() + QStringLiteral(" mount ") + urlOrName(spec) +
            (spec.guest ? QStringLiteral(" (guest access, no password)") : QString()), LogKind::success);
        kick(kAddMountDelay);
    }
    return std::nullopt;
}

Config::ChangeError MountEngine::setGuest(const QString& id, bool guest)
{
    const MountCatalog::GuestResult result = MountCatalog::setGuest(id, guest);
    if (result.error) {
        log(QStringLiteral("could not change ") + id + QStringLiteral(": ") + *result.error, LogKind::problem);
        return result.error;
    }
    if (result.changed) {
        guestChanged(*result.changed, guest);
    }
    return std::nullopt;
}

void MountEngine::guestChanged(const MountSpec& spec, bool guest)
{
    log(spec.displayName() + (guest ? QStringLiteral(" now mounts as a guest (no password)")
                                    : QStringLiteral(" now mounts with the password saved in the ") + Words::keyring));
    // Another way in: a back-off earned the other way says nothing about this one.
    mountNow(spec.id());
}

void MountEngine::removeMount(const QString& id)
{
    m_queue.post([this, id] {
        const Config::ChangeError error = MountCatalog::remove(id);
        if (error) {
            log(QStringLiteral("could not remove ") + id + QStringLiteral(": ") + *error, LogKind::problem);
        }
        m_backend->rebuildShortcuts(Config::mounts());
        refreshModel();
    });
}

void MountEngine::tick(const std::optional<QStringList>& only, bool manual)
{
    const Mounter::SharedTable oneReadingPerCycle;
    const QList<MountSpec> configured = Config::mounts();
    QList<MountSpec> mounts = configured;
    if (only) {
        mounts.removeIf([&](const MountSpec& m) { return !only->contains(m.id()); });
    }
    if (!Config::autoMount() && !manual) {
        publish(EngineStatus::paused);
        refreshModel();
        return;
    }
    // Without the mount table every share would look unmounted: mounting them again would
    // count failures against healthy shares and put them into back-off. Wait for the next check.
    const bool readable = mounts.isEmpty() || m_backend->tableReadable();
    if (!readable) {
        if (!std::exchange(m_tableUnreadable, true)) {
            log(QStringLiteral("the mount list cannot be read (GVfs does not answer); checks wait until it can"), LogKind::problem);
        }
        return;
    }
    m_tableUnreadable = false;
    for (ShareState& share : m_known.shares) {
        share.stuck = false;
    }
    for (ServerState& server : m_known.servers) {
        server.newCycle();
    }
    const QHash<QString, bool> health = m_health->ask(mounts);
    for (const MountSpec& spec : mounts) {
        const Outcome outcome = m_recovery->ensure(spec, health);
        m_known.shares[spec.id()].outcome = outcome;
    }
    // Mounts removed meanwhile, and servers none of the mounts uses any more, are forgotten.
    QSet<QString> ids;
    QSet<QString> servers;
    for (const MountSpec& spec : configured) {
        ids.insert(spec.id());
        servers.insert(serverKey(spec));
    }
    m_known.shares.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    m_known.servers.removeIf([&](const auto& entry) { return !servers.contains(entry.key()); });
    if (Config::autoMount()) {
        publish(overallStatus());
    }
    refreshModel();
    m_returns->resume();
    // A first miss is confirmed as soon as its probe has ended, not a heartbeat later.
    QStringList confirm;
    for (auto it = m_known.shares.begin(); it != m_known.shares.end(); ++it) {
        if (std::exchange(it->confirmSoon, false)) {
            confirm.append(it.key());
        }
    }
    if (!confirm.isEmpty()) {
        m_queue.post([this, confirm] {
            for (const QString& id : confirm) {
                if (m_known.shares.contains(id)) {
                    m_known.shares[id].confirming = true;
                }
            }
            tick(confirm, false);
            for (ShareState& share : m_known.shares) {
                share.confirming = false;
            }
        });
    }
}

EngineStatus MountEngine::overallStatus() const
{
    QList<Outcome> outcomes;
    for (const ShareState& share : m_known.shares) {
        // A share the user ejected is as asked: it turns nothing into a warning.
        if (share.outcome && *share.outcome != Outcome::ejected) {
            outcomes.append(*share.outcome);
        }
    }
    const auto all = [&](Outcome o) {
        return std::all_of(outcomes.cbegin(), outcomes.cend(), [o](Outcome x) { return x == o; });
    };
    const auto some = [&](Outcome o) {
        return outcomes.contains(o);
    };
    if (all(Outcome::mounted)) {
        return EngineStatus::allMounted; // also with no mounts at all
    }
    if (all(Outcome::unreachable)) {
        return EngineStatus::unreachable;
    }
    if (some(Outcome::mounted)) {
        return EngineStatus::partial;
    }
    if (some(Outcome::noCredential)) {
        return EngineStatus::noCredential;
    }
    if (some(Outcome::unreachable)) {
        return EngineStatus::unreachable;
    }
    return EngineStatus::partial;
}

void MountEngine::publish(EngineStatus status)
{
    QMetaObject::invokeMethod(
        m_model,
        [model = m_model, status] {
            if (model) {
                model->setStatus(status);
            }
        },
        Qt::QueuedConnection);
}

void MountEngine::refreshModel()
{
    const Mounter::SharedTable oneReading;
    QHash<QString, ShareStatus> statuses;
    for (const MountSpec& spec : Config::mounts()) {
        const auto share = m_known.shares.constFind(spec.id());
        if (share != m_known.shares.cend() && share->pendingStatus) {
            statuses.insert(spec.id(), *share->pendingStatus);
        } else {
            const std::optional<QString> path = m_backend->mountedPath(spec);
            statuses.insert(spec.id(), path ? ShareStatus::mounted(*path) : ShareStatus::unmounted());
        }
    }
    for (ShareState& share : m_known.shares) {
        share.pendingStatus.reset();
    }
    const QDateTime checked = m_backend->now();
    const bool paused = !Config::autoMount();
    QMetaObject::invokeMethod(
        m_model,
        [model = m_model, statuses, checked, paused] {
            if (!model) {
                return;
            }
            model->setShareStatuses(statuses);
            model->setLastCheck(checked);
            if (paused) {
                model->setStatus(EngineStatus::paused);
            }
        },
        Qt::QueuedConnection);
}

void MountEngine::watchSessions()
{
    // Nothing mounted, nothing to watch: then not even the kernel is asked.
    const bool anyMounted = std::any_of(m_known.shares.cbegin(), m_known.shares.cend(),
                                        [](const ShareState& s) { return s.outcome == Outcome::mounted; });
    if (!anyMounted) {
        return;
    }
    // No call into any mount waits for an answer: none can be hung, and the kernel is not asked
    // about the connections. A request left unanswered, or one retransmitted into a silent path,
    // keeps its call waiting, so the looks below begin with the first such call.
    if (m_backend->callsWaiting() == false) {
        m_health->nothingWaits();
        if (m_sessionTimer && m_sessionTimer->interval() != int(std::chrono::milliseconds(kQuietWatchInterval).count())) {
            m_sessionTimer->setInterval(kQuietWatchInterval);
        }
        return;
    }
    if (m_sessionTimer && m_sessionTimer->interval() != int(std::chrono::milliseconds(kSessionWatchInterval).count())) {
        m_sessionTimer->setInterval(kSessionWatchInterval);
    }
    const QStringList unanswered = m_health->unansweredShares(Config::mounts());
    if (!unanswered.isEmpty()) {
        tick(unanswered, false);
        for (ShareState& share : m_known.shares) {
            share.unanswered = false;
        }
    }
    const QStringList stalled = m_health->stalledShares(Config::mounts());
    if (!stalled.isEmpty()) {
        tick(stalled, false);
    }
}

