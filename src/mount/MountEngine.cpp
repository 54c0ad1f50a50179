#include "MountEngine.h"

#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "config/MountCatalog.h"
#include "config/SettingsChanges.h"
#include "config/SettingsKey.h"
#include "core/Words.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"
#include "mount/Reachability.h"
#include "platform/DetachedWork.h"
#include "platform/Platform.h"
#include "platform/SystemEvents.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A cycle shortly after start, and the delays after a wake and a network change.
constexpr double kStartDelay = 1.0;
constexpr double kAddMountDelay = 0.2;
constexpr double kNetworkChangeDelay = 2.0;
constexpr double kWakeDelay = 3.0;
constexpr double kStaleRetryDelay = 2.0;
// How long a burst of keyring changes (a login saving its password, then mounting) is let settle.
constexpr auto kKeyringSettle = std::chrono::milliseconds(300);
constexpr auto kKeyringLookSpacing = std::chrono::seconds(2);

// How often this user's TCP sessions are looked at for one that stopped being answered, and how
// long a share found answering despite such a session is left alone before it is checked again
// while sessions stay stalled (once none does, the next stall is checked at once).
constexpr auto kStallWatchInterval = std::chrono::seconds(1);
constexpr auto kStallRecheck = std::chrono::seconds(10);
// A server that stops answering while its machine still acknowledges retransmits nothing. What
// shows it is a request left unanswered: looked for every second, it counts after 2 s. Then
// its shares are checked at once (the health time-out, 6 s by default), and a share that
// misses it is confirmed by a protocol probe of a new connection to its server (3 s) instead of
// a second health check: no answer, and it is forced off at once. The sum, with a second of
// sampling: 2 + 1 + 6 + 3 = 12 s, within the promise of 15 s (two health time-outs and 3 s)
// for the longest a call through ~/NAS can block. Every first miss is confirmed that way, the
// heartbeat's own too: a server that froze just as a check began is off 6 + 3 s after it.
// A server that answers the new connection is busy, not gone: it is never forced off for
// that, and the usual two misses follow.
constexpr auto kUnansweredAfter = std::chrono::seconds(2);
constexpr double kFreshConnectionTimeout = 3.0;
// A server that went away: probed every second, every 15 s once away for three minutes, each
// probe waiting at most a second (a fresh probe goes out every time).
constexpr auto kReturnProbeFast = std::chrono::seconds(1);
constexpr auto kReturnProbeSlow = std::chrono::seconds(15);
constexpr auto kReturnProbeSlowAfter = std::chrono::minutes(3);
constexpr double kReturnProbeTimeout = 1.0;
// A health question is waited for a little longer than its time-out (it ends within it); one
// that may end early looks four times a second whether it can.
constexpr auto kHealthGrace = std::chrono::milliseconds(500);
constexpr auto kEarlyEndLook = std::chrono::milliseconds(250);

// Settings arrive bounded to a day; a delay passed in directly is bounded the same way, so the
// conversion never overflows a timer's int.
int milliseconds(double seconds)
{
    return seconds > 0 ? int(std::lround(std::min(seconds, Config::maxTuningSeconds) * 1000.0)) : 0;
}

QString wholeSeconds(double seconds)
{
    return QString::number(static_cast<long long>(seconds));
}

QString urlOrName(const MountSpec& spec)
{
    const auto url = spec.url();
    return url ? QString::fromUtf8(url->toEncoded()) : spec.displayName();
}

QString serverKey(const QString& host, quint16 port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

QString serverKey(const MountSpec& spec)
{
    return serverKey(spec.effectiveHost(), spec.effectivePort());
}

const QString kSilentServer = QStringLiteral("the server accepts connections but does not answer");

} // namespace

MountPrimitives MountPrimitives::real()
{
    MountPrimitives p;
    p.mountedPath = [](const MountSpec& spec) {
        return Mounter::mountedPath(spec);
    };
    p.tableReadable = [] {
        return Mounter::tableReadable();
    };
    p.isResponsive = [](const QString& path, double timeout) {
        return Mounter::isResponsive(path, timeout);
    };
    p.unmountStale = [](const QString& path) {
        return Mounter::unmountStale(path);
    };
    p.unmountPolite = [](const QString& path) {
        return Mounter::unmountPolite(path);
    };
    p.removeEmptyLeftover = [](const QString& leaf) {
        Mounter::removeEmptyLeftover(leaf);
    };
    p.mount = [](const MountSpec& spec, double timeout) {
        return Mounter::mount(spec, timeout);
    };
    p.adopt = [](const MountSpec& spec, const QString& path) {
        return Mounter::adopt(spec, path, Config::probeTimeout());
    };
    p.tcpProbe = [](const QString& host, quint16 port, double timeout) {
        return Reachability::tcpProbe(host, port, timeout);
    };
    p.speaksProtocol = [](const QString& host, quint16 port, NetProtocol proto,
                          double timeout) -> std::optional<bool> {
        if (proto == NetProtocol::afp) {
            return true; // not asked: any answer counts
        }
        if (proto != NetProtocol::smb) {
            switch (Reachability::httpAnswer(host, port, timeout)) {
            case Reachability::HttpAnswer::http:
                return true;
            case Reachability::HttpAnswer::other:
                // Plain HTTP to a TLS port gets a TLS answer, or none at all but a close.
                return proto == NetProtocol::webdav;
            case Reachability::HttpAnswer::none:
                return std::nullopt;
            }
            return std::nullopt;
        }
        switch (Reachability::smbAnswer(host, port, timeout)) {
        case Reachability::SmbAnswer::smb:
            return true;
        case Reachability::SmbAnswer::other:
            return false;
        case Reachability::SmbAnswer::none:
            break;
        }
        return std::nullopt;
    };
    p.credential = [](const QString& host, NetProtocol proto) {
        return KeychainCheck::lookup(host, proto);
    };
    p.unmountForced = [](const QString& path) {
        return Mounter::unmountForced(path);
    };
    p.rebuildShortcuts = [](const QList<MountSpec>& mounts) {
        ShortcutLinks::rebuild(mounts);
    };
    p.stalledSessions = [] {
        return Reachability::stalledSessions();
    };
    p.unansweredSessions = [watch = std::make_shared<Reachability::UnansweredWatch>()](const QSet<quint16>& ports,
                                                                                      bool rewalk) {
        if (rewalk) {
            watch->refresh();
        }
        return watch->look(ports, kUnansweredAfter);
    };
    p.retransmissions = [] {
        return Reachability::retransmittedSegments();
    };
    p.addressesOf = [](const QString& host) {
        return Reachability::addressesOf(host, 1.0);
    };
    p.now = [] {
        return QDateTime::currentDateTime();
    };
    return p;
}

/// Where a probe running on a thread of its own hands its answer back: the engine's queue while
/// the engine lives, nowhere after.
struct MountEngine::ProbeSink
{
    std::mutex mutex;
    std::condition_variable finished;
    const SerialQueue* queue = nullptr;
    int running = 0; ///< probes under way; each ends within its time-out

    void post(std::function<void()> work)
    {
        const std::lock_guard lock(mutex);
        if (queue) {
            queue->post(std::move(work));
        }
    }

    /// Runs `work` on a thread of its own, counted as running until it ends.
    static void detach(const std::shared_ptr<ProbeSink>& sink, std::function<void()> work)
    {
        {
            const std::lock_guard lock(sink->mutex);
            ++sink->running;
        }
        std::thread([sink, work = std::move(work)] {
            work();
            const std::lock_guard lock(sink->mutex);
            --sink->running;
            sink->finished.notify_all();
        }).detach();
    }
};

MountEngine::MountEngine(MountPrimitives primitives, DovrelLog* log, QObject* parent)
    : QObject(parent), m_primitives(std::move(primitives)), m_log(log), m_model(new EngineModel(this)),
      m_sink(std::make_shared<ProbeSink>()), m_queue(QStringLiteral("com.vemsta.dovrel.engine"))
{
    m_sink->queue = &m_queue;
}

// The timers belong to the queue's thread and go with the queue's context object. A probe still
// running finds nowhere to hand its answer.
MountEngine::~MountEngine()
{
    std::unique_lock lock(m_sink->mutex);
    m_sink->queue = nullptr;
    // The probes use the primitives, which may not outlive this engine.
    m_sink->finished.wait_for(lock, std::chrono::seconds(3), [this] { return m_sink->running == 0; });
}

std::chrono::milliseconds MountEngine::returnProbeInterval(std::chrono::seconds awayFor)
{
    return awayFor >= kReturnProbeSlowAfter ? kReturnProbeSlow : kReturnProbeFast;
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
            if (m_shares.value(spec.id()).outcome == EnsureOutcome::noCredential) {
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
        if (m_primitives.stalledSessions && !m_stallTimer) {
            m_stallTimer = new QTimer(m_queue.context());
            m_stallTimer->setInterval(kStallWatchInterval);
            QObject::connect(m_stallTimer, &QTimer::timeout, m_queue.context(), [this] { checkStalledSessions(); });
            m_stallTimer->start();
        }
        if (!m_returnTimer) {
            m_returnTimer = new QTimer(m_queue.context());
            m_returnTimer->setInterval(std::chrono::milliseconds(250));
            QObject::connect(m_returnTimer, &QTimer::timeout, m_queue.context(), [this] { probeAwayServers(); });
        }
    });
}

void MountEngine::probeAwayAtOnce()
{
    m_queue.post([this] {
        // Another network, or a machine that slept: a server long away may be there now.
        const auto now = SteadyClock::now();
        for (ServerState& server : m_servers) {
            if (server.away) {
                server.away->since = now;
                server.away->nextProbe = now;
            }
        }
    });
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
                m_servers[serverKey(spec)].away.reset(); // asked now, not left to the return probe
                m_shares[spec.id()].answered();
                m_shares[spec.id()].askedByUser = specID.has_value();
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
        for (ShareState& share : m_shares) {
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
        const std::optional<QString> path = m_primitives.mountedPath(*spec);
        if (!path) {
            return;
        }
        log(QStringLiteral("user requested eject of ") + spec->displayName());
        if (m_primitives.unmountPolite(*path)) {
            log(QStringLiteral("ejected ") + *path, LogKind::removal);
        } else {
            log(QStringLiteral("could not eject ") + *path +
                QStringLiteral(" \u2014 volume is busy (files in use)"), LogKind::problem);
        }
        ShareState& share = m_shares[specID];
        share.failures = Failure{Config::failLimit(), m_primitives.now()};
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
        m_primitives.rebuildShortcuts(Config::mounts());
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
        m_primitives.rebuildShortcuts(Config::mounts());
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
    const bool readable = mounts.isEmpty() || !m_primitives.tableReadable || m_primitives.tableReadable();
    if (!readable) {
        if (!std::exchange(m_tableUnreadable, true)) {
            log(QStringLiteral("the mount list cannot be read (GVfs does not answer); checks wait until it can"), LogKind::problem);
        }
        return;
    }
    m_tableUnreadable = false;
    for (ShareState& share : m_shares) {
        share.stuck = false;
    }
    for (ServerState& server : m_servers) {
        server.stillSilent = false;
        server.deadPath.reset();
        server.freshAnswer.reset();
        server.acceptsConnections.reset();
    }
    const QHash<QString, bool> health = askHealth(mounts);
    for (const MountSpec& spec : mounts) {
        const EnsureOutcome outcome = ensure(spec, health);
        m_shares[spec.id()].outcome = outcome;
    }
    // Mounts removed meanwhile, and servers none of the mounts uses any more, are forgotten.
    QSet<QString> ids;
    QSet<QString> servers;
    for (const MountSpec& spec : configured) {
        ids.insert(spec.id());
        servers.insert(serverKey(spec));
    }
    m_shares.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    m_servers.removeIf([&](const auto& entry) { return !servers.contains(entry.key()); });
    if (Config::autoMount()) {
        publish(overallStatus());
    }
    refreshModel();
    if (m_returnTimer && anyServerAway() && !m_returnTimer->isActive()) {
        m_returnTimer->start();
    }
    // A first miss is confirmed as soon as its probe has ended, not a heartbeat later.
    QStringList confirm;
    for (auto it = m_shares.begin(); it != m_shares.end(); ++it) {
        if (std::exchange(it->confirmSoon, false)) {
            confirm.append(it.key());
        }
    }
    if (!confirm.isEmpty()) {
        m_queue.post([this, confirm] {
            for (const QString& id : confirm) {
                if (m_shares.contains(id)) {
                    m_shares[id].confirming = true;
                }
            }
            tick(confirm, false);
            for (ShareState& share : m_shares) {
                share.confirming = false;
            }
        });
    }
}

EngineStatus MountEngine::overallStatus() const
{
    QList<EnsureOutcome> outcomes;
    for (const ShareState& share : m_shares) {
        // A share the user ejected is as asked: it turns nothing into a warning.
        if (share.outcome && *share.outcome != EnsureOutcome::ejected) {
            outcomes.append(*share.outcome);
        }
    }
    const auto all = [&](EnsureOutcome o) {
        return std::all_of(outcomes.cbegin(), outcomes.cend(), [o](EnsureOutcome x) { return x == o; });
    };
    const auto some = [&](EnsureOutcome o) {
        return outcomes.contains(o);
    };
    if (all(EnsureOutcome::mounted)) {
        return EngineStatus::allMounted; // also with no mounts at all
    }
    if (all(EnsureOutcome::unreachable)) {
        return EngineStatus::unreachable;
    }
    if (some(EnsureOutcome::mounted)) {
        return EngineStatus::partial;
    }
    if (some(EnsureOutcome::noCredential)) {
        return EngineStatus::noCredential;
    }
    if (some(EnsureOutcome::unreachable)) {
        return EngineStatus::unreachable;
    }
    return EngineStatus::partial;
}

QHash<QString, bool> MountEngine::askHealth(const QList<MountSpec>& mounts)
{
    struct Question
    {
        MountSpec spec;
        QString path;
        bool mayEndEarly = false;
    };
    QList<Question> questions;
    for (const MountSpec& spec : mounts) {
        if (const std::optional<QString> path = m_primitives.mountedPath(spec)) {
            // A confirmation ends early when the share's server accepts a new connection while
            // the share's own session is still stuck: that session answers only at its next
            // retransmission, which the kernel's back-off can put many seconds away.
            const bool mayEndEarly = m_shares.value(spec.id()).confirming && m_primitives.stalledSessions &&
                                     m_primitives.tcpProbe;
            questions.append({spec, *path, mayEndEarly});
        }
    }
    const double timeout = Config::healthTimeout();
    QHash<QString, bool> health;
    if (questions.size() == 1 && !questions.first().mayEndEarly) {
        health.insert(questions.first().spec.id(), m_primitives.isResponsive(questions.first().path, timeout));
        return health;
    }
    // All at once: a server that went silent holds each question for the whole time-out, and
    // asked one after another the shares of one server would add up to a multiple of it. Each
    // question ends within its time-out.
    struct Answers
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> value; ///< 1 answered, 0 did not, -1 still asked
    };
    const auto answers = std::make_shared<Answers>();
    answers->value.assign(size_t(questions.size()), -1);
    for (size_t i = 0; i < answers->value.size(); ++i) {
        ProbeSink::detach(m_sink, [ask = m_primitives.isResponsive, path = questions[qsizetype(i)].path, timeout,
                                   answers, i] {
            const bool answered = ask(path, timeout);
            {
                const std::lock_guard lock(answers->mutex);
                answers->value[i] = answered ? 1 : 0;
            }
            answers->changed.notify_all();
        });
    }
    const auto stillAsked = [&] {
        const std::lock_guard lock(answers->mutex);
        std::vector<size_t> open;
        for (size_t i = 0; i < answers->value.size(); ++i) {
            if (answers->value[i] < 0) {
                open.push_back(i);
            }
        }
        return open;
    };
    // By "host:port": 0 not asked, 1 being asked, 2 accepted a new connection.
    QHash<QString, std::shared_ptr<std::atomic<int>>> returned;
    const auto until = SteadyClock::now() + secondsToDuration(timeout) + kHealthGrace;
    for (std::vector<size_t> open = stillAsked(); !open.empty() && SteadyClock::now() < until; open = stillAsked()) {
        {
            std::unique_lock lock(answers->mutex);
            answers->changed.wait_until(lock, std::min(until, SteadyClock::now() + kEarlyEndLook), [&] {
                return std::none_of(answers->value.cbegin(), answers->value.cend(), [](int v) { return v < 0; });
            });
        }
        std::optional<QList<Reachability::StalledSession>> sessions;
        for (const size_t i : stillAsked()) {
            const Question& question = questions[qsizetype(i)];
            if (!question.mayEndEarly) {
                continue;
            }
            std::shared_ptr<std::atomic<int>>& state = returned[serverKey(question.spec)];
            if (!state) {
                state = std::make_shared<std::atomic<int>>(0);
            }
            if (*state == 0) {
                *state = 1;
                ProbeSink::detach(m_sink, [probe = m_primitives.tcpProbe, host = question.spec.effectiveHost(),
                                           port = question.spec.effectivePort(), state] {
                    *state = probe(host, port, kReturnProbeTimeout) ? 2 : 0;
                });
                continue;
            }
            if (*state != 2) {
                continue;
            }
            if (!sessions) {
                sessions = m_primitives.stalledSessions();
            }
            if (hasStalledSession(question.spec, *sessions)) {
                m_shares[question.spec.id()].stuck = true;
                const std::lock_guard lock(answers->mutex);
                answers->value[i] = 0;
            }
        }
    }
    const std::lock_guard lock(answers->mutex);
    for (size_t i = 0; i < answers->value.size(); ++i) {
        health.insert(questions[qsizetype(i)].spec.id(), answers->value[i] == 1);
    }
    return health;
}

MountEngine::EnsureOutcome MountEngine::ensure(const MountSpec& spec, const QHash<QString, bool>& health)
{
    const QString id = spec.id();
    const std::optional<QString> mountedAt = m_primitives.mountedPath(spec);
    if (!mountedAt) {
        return ensureNotMounted(spec);
    }
    QString path = *mountedAt;
    const auto answer = health.constFind(id);
    if (answer != health.cend() ? *answer : m_primitives.isResponsive(path, Config::healthTimeout())) {
        if (!m_addresses.contains(spec.effectiveHost())) {
            rememberAddresses(spec.effectiveHost()); // mounted before this engine started
        }
        // Mounted by another program (the file manager's login): taken in, so that its
        // shortcut in ~/NAS leads to it.
        bool takenIn = true;
        if (m_primitives.adopt) {
            const std::optional<QString> adopted = m_primitives.adopt(spec, path);
            if (adopted && *adopted != path) {
                log(spec.displayName() + QStringLiteral(" was mounted by another program at ") + path +
                    QStringLiteral("; taken in as ") + *adopted, LogKind::success);
                path = *adopted;
            }
            takenIn = adopted.has_value();
        }
        m_shares[id].answered();
        m_servers[serverKey(spec)].away.reset();
        m_shares[id].pendingStatus = ShareStatus::mounted(path);
        if (takenIn) {
            noteSpec(id, QStringLiteral("mounted"), spec.displayName() + QStringLiteral(" mounted at ") + path, LogKind::success);
        } else {
            noteSpec(id, QStringLiteral("mounted-elsewhere"),
                     spec.displayName() + QStringLiteral(" is mounted by another program at ") + path +
                         QStringLiteral(" and could not be taken in; its ~/NAS shortcut does not lead to it"),
                     LogKind::problem);
        }
        return EnsureOutcome::mounted;
    }
    const QDateTime now = m_primitives.now();
    ShareState& share = m_shares[id];
    if (share.staleStrike && share.staleStrike->msecsTo(now) < Config::staleWindow() * 1000.0) {
        const bool stuck = share.stuck;
        const bool dead = stuck || serverPathIsDead(spec);
        if (!unmountStaleMount(spec, path, dead, stuck)) {
            return unmountAgainSoon(id, path);
        }
        log(QStringLiteral("unmounted stale ") + path, LogKind::removal);
        m_shares[id].staleStrike.reset();
        // Where the server does not answer, asking again now would only hold up the other
        // shares for a probe's time-out: its port is probed at once and every second after, and
        // the share mounted the moment it answers.
        if (dead && !stuck) {
            return m_servers[serverKey(spec)].silent ? notAnswering(spec) : unreachable(spec);
        }
        return ensureNotMounted(spec);
    }
    if (!freshConnectionAnswers(spec)) {
        // The share missed its check and a new connection to its server gets no answer either
        // (whether the server froze, went away or drops every packet): confirmed, and forced off
        // at once, whatever phase of the heartbeat the server stopped in. A server that answers
        // the new connection is busy, not gone, and gets the usual second check.
        log(spec.displayName() + QStringLiteral(" at ") + path + QStringLiteral(" missed the ") +
                wholeSeconds(Config::healthTimeout()) +
                QStringLiteral("s probe and a new connection to its server gets no answer; forcing it off"),
            LogKind::problem);
        if (!(m_primitives.unmountForced ? m_primitives.unmountForced(path) : m_primitives.unmountStale(path))) {
            share.staleStrike = now; // the retry confirms it the usual way
            return unmountAgainSoon(id, path);
        }
        log(QStringLiteral("unmounted stale ") + path, LogKind::removal);
        // Off already, so no call waits for this: a server that still accepts connections is
        // silent (waited for by its protocol), one that does not is unreachable (by its port).
        ServerState& server = m_servers[serverKey(spec)];
        if (!server.acceptsConnections) { // once per server and cycle
            server.acceptsConnections =
                m_primitives.tcpProbe(spec.effectiveHost(), spec.effectivePort(), Config::probeTimeout());
        }
        if (*server.acceptsConnections) {
            server.silent = true;
            return notAnswering(spec);
        }
        return unreachable(spec);
    }
    share.staleStrike = now;
    // Once: a confirmation that finds an expired suspicion leaves the new one to the next check.
    const bool confirmNow = !share.confirming;
    if (confirmNow) {
        share.confirmSoon = true;
    }
    log(spec.displayName() + QStringLiteral(" at ") + path + QStringLiteral(" missed the ") +
        wholeSeconds(Config::healthTimeout()) +
        (confirmNow ? QStringLiteral("s probe; confirming now") : QStringLiteral("s probe; will confirm next cycle")), LogKind::problem);
    share.pendingStatus = ShareStatus::staleSuspected(path);
    return EnsureOutcome::working;
}

MountEngine::EnsureOutcome MountEngine::ensureNotMounted(const MountSpec& spec)
{
    const QString id = spec.id();
    const QString host = spec.effectiveHost();
    const quint16 port = spec.effectivePort();
    // A server found not answering is asked every second by the return probe on a thread of
    // its own, which checks its shares the moment it answers; asked here as well, each such
    // server would hold up every other share's check for a probe time-out each cycle. Its next
    // return probe waits the whole probe time-out instead, as this one would have (a path
    // slower than a second).
    std::optional<AwayServer>& away = m_servers[serverKey(spec)].away;
    if (away && away->sawNoAnswer && m_returnTimer && m_returnTimer->isActive()) {
        away->fullProbe = true;
        return unreachable(spec);
    }
    if (!m_primitives.tcpProbe(host, port, Config::probeTimeout())) {
        return unreachable(spec);
    }
    // A guest mount needs no saved password: its login question is answered with anonymous
    // access only, which cannot prompt.
    KeyringAnswer keyring = m_primitives.credential(host, spec.proto);
    if (spec.guest && keyring != KeyringAnswer::locked) {
        keyring = KeyringAnswer::found; // GVfs tries a saved password first where there is one
    }
    switch (keyring) {
    case KeyringAnswer::found:
        break;
    case KeyringAnswer::absent:
        m_shares[id].pendingStatus = ShareStatus::noCredential(host);
        if (m_shares[id].askedByUser) {
            // Pressing Mount again must not look like nothing happened.
            log(QStringLiteral("cannot mount ") + spec.displayName() + QStringLiteral(": no password for ") + host +
                QStringLiteral(" is saved in the ") + Words::keyring +
                QStringLiteral("; log in once (Log In\u2026 in Status, or dovrelctl login ") + urlOrName(spec) +
                QStringLiteral("), or turn on guest access for it in Shares"), LogKind::problem);
            m_shares[id].loggedState = QStringLiteral("no-credential");
            return EnsureOutcome::noCredential;
        }
        noteSpec(id, QStringLiteral("no-credential"),
                 QStringLiteral("no ") + spec.proto.displayName() + QLatin1Char(' ') + Words::keyring +
                     QStringLiteral(" entry for ") + host + QStringLiteral(" \u2014 connect once in the ") +
                     Words::fileManager + QStringLiteral(" and save the password"), LogKind::problem);
        return EnsureOutcome::noCredential;
    case KeyringAnswer::locked:
        // GVfs would ask the keyring to unlock it, which shows a prompt: no attempt until it is
        // unlocked. Asked again every cycle.
        m_shares[id].pendingStatus = ShareStatus::error(QStringLiteral("Keyring locked"));
        noteSpec(id, QStringLiteral("keyring-locked"),
                 QStringLiteral("the password for ") + host + QStringLiteral(" is in a locked ") + Words::keyring +
                     QStringLiteral("; ") + spec.displayName() +
                     QStringLiteral(" is mounted once it is unlocked (logging in to the desktop unlocks it)"), LogKind::problem);
        return EnsureOutcome::working;
    case KeyringAnswer::unavailable:
        // Nobody knows whether a password is saved: not the user's fault, and no attempt
        // either (without the keyring it could only fail or prompt). Retried every cycle.
        m_shares[id].pendingStatus = ShareStatus::error(QStringLiteral("Keyring unavailable"));
        noteSpec(id, QStringLiteral("keyring-unavailable"),
                 QStringLiteral("keyring unavailable; cannot check for a saved password for ") + host +
                     QStringLiteral("; will try again at the next check"), LogKind::problem);
        return EnsureOutcome::working;
    }
    ShareState& share = m_shares[id];
    if (share.failures.count >= Config::failLimit()) {
        const QDateTime until = share.failures.last.addMSecs(qint64(Config::failBackoff() * 1000.0));
        if (m_primitives.now() < until) {
            if (share.ejected) {
                share.pendingStatus = ShareStatus::ejected(until);
                return EnsureOutcome::ejected;
            }
            share.pendingStatus = ShareStatus::backoff(until);
            return EnsureOutcome::working;
        }
    }
    // A server that last accepted the connection and then said nothing is asked whether it
    // speaks again before another attempt: an attempt would hold up every other share's check
    // for its whole time-out, the question only for the probe's.
    ServerState& server = m_servers[serverKey(spec)];
    if (server.silent && m_primitives.speaksProtocol) {
        if (!server.stillSilent &&
            m_primitives.speaksProtocol(host, port, spec.proto, Config::probeTimeout()).has_value()) {
            server.silent = false;
        } else {
            server.stillSilent = true;
            share.pendingStatus = ShareStatus::error(QStringLiteral("Mount failed: ") + kSilentServer);
            noteSpec(id, QStringLiteral("silent"),
                     host + QLatin1Char(':') + QString::number(port) +
                         QStringLiteral(" accepts connections but does not answer; waiting until it does"), LogKind::problem);
            return EnsureOutcome::working;
        }
    }
    m_primitives.removeEmptyLeftover(spec.volumeLeaf());
    share.pendingStatus = ShareStatus::mounting();
    log(QStringLiteral("mounting ") + urlOrName(spec));

    const MountResult result = m_primitives.mount(spec, Config::mountTimeout());
    switch (result.kind()) {
    case MountResult::Kind::success:
        log(QStringLiteral("mounted ") + spec.displayName() + QStringLiteral(" at ") + result.path(), LogKind::success);
        server.away.reset();
        server.silent = false;
        share.answered();
        share.stallChecked.reset(); // a new session: its stall is news
        share.unansweredChecked.reset();
        m_rewalkSessions = true;
        rememberAddresses(host);
        share.loggedState = QStringLiteral("mounted");
        share.pendingStatus = ShareStatus::mounted(result.path());
        return EnsureOutcome::mounted;
    case MountResult::Kind::timedOut:
        // Not the server's refusal: it cannot cause a prompt, and it is tried again as soon as
        // the server answers rather than after a back-off.
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" timed out after ") +
            wholeSeconds(Config::mountTimeout()) + QStringLiteral("s"), LogKind::problem);
        markAway(spec, false);
        share.pendingStatus = ShareStatus::error(QStringLiteral("Mount timed out"));
        return EnsureOutcome::working;
    case MountResult::Kind::failure: {
        // GVfs reports a port where no such server listens as a cancelled password dialog: the
        // real reason is said instead.
        QString reason = result.message();
        // Only what the server refused (a login, a permission, a share it does not have) counts
        // toward the back-off: that is what could lead to prompts. A way to the server that
        // failed is tried again when the server answers.
        bool refused = !result.isTransient();
        bool portAnswers = true;
        if (refused && !m_primitives.tcpProbe(host, port, Config::probeTimeout())) {
            refused = false;
            portAnswers = false;
            reason += QStringLiteral(" (the server stopped answering)");
        } else if (refused && m_primitives.speaksProtocol) {
            const std::optional<bool> speaks = m_primitives.speaksProtocol(host, port, spec.proto, Config::probeTimeout());
            if (!speaks) {
                // It accepts connections and says nothing: a server that hangs, as with a mount
                // that timed out. Its port answers, so it waits for the next check.
                refused = false;
                reason += QStringLiteral(" (") + kSilentServer + QLatin1Char(')');
                server.silent = true;
            } else if (!*speaks) {
                reason = QStringLiteral("no %1 server answered at %2:%3").arg(spec.proto.displayName(), host).arg(port);
            }
        }
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" failed (") +
            QString::number(result.code()) + QStringLiteral("): ") + reason, LogKind::problem);
        if (refused) {
            recordFailure(id);
        } else {
            markAway(spec, !portAnswers);
        }
        share.pendingStatus = ShareStatus::error(QStringLiteral("Mount failed: ") + reason);
        return EnsureOutcome::working;
    }
    }
    return EnsureOutcome::working;
}

MountEngine::EnsureOutcome MountEngine::unreachable(const MountSpec& spec)
{
    const QString host = spec.effectiveHost();
    markAway(spec, true);
    m_shares[spec.id()].pendingStatus = ShareStatus::error(host + QStringLiteral(" unreachable"));
    noteSpec(spec.id(), QStringLiteral("unreachable"),
             host + QLatin1Char(':') + QString::number(spec.effectivePort()) +
                 QStringLiteral(" unreachable (server offline or not on this network); waiting"), LogKind::problem);
    return EnsureOutcome::unreachable;
}

MountEngine::EnsureOutcome MountEngine::unmountAgainSoon(const QString& id, const QString& path)
{
    // A backend can take a moment to go: look again soon, not a heartbeat later, while a file
    // manager may still be waiting on the mount.
    log(QStringLiteral("could not unmount stale ") + path + QStringLiteral("; trying again in ") +
        wholeSeconds(kStaleRetryDelay) + QStringLiteral("s"), LogKind::problem);
    QTimer::singleShot(milliseconds(kStaleRetryDelay), m_queue.context(), [this, id] { tick(QStringList{id}, false); });
    m_shares[id].pendingStatus = ShareStatus::error(QStringLiteral("Stale mount could not be unmounted yet"));
    return EnsureOutcome::working;
}

MountEngine::EnsureOutcome MountEngine::notAnswering(const MountSpec& spec)
{
    // Its server is probed every second, by its protocol, and the share mounted again the
    // moment it answers.
    markAway(spec, true);
    m_servers[serverKey(spec)].away->nextProbe = SteadyClock::now();
    m_shares[spec.id()].pendingStatus = ShareStatus::error(spec.effectiveHost() + QStringLiteral(" is not answering"));
    noteSpec(spec.id(), QStringLiteral("silent"),
             spec.effectiveHost() + QLatin1Char(':') + QString::number(spec.effectivePort()) +
                 QStringLiteral(" accepts connections but does not answer; waiting until it does"), LogKind::problem);
    return EnsureOutcome::unreachable;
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
        const auto share = m_shares.constFind(spec.id());
        if (share != m_shares.cend() && share->pendingStatus) {
            statuses.insert(spec.id(), *share->pendingStatus);
        } else {
            const std::optional<QString> path = m_primitives.mountedPath(spec);
            statuses.insert(spec.id(), path ? ShareStatus::mounted(*path) : ShareStatus::unmounted());
        }
    }
    for (ShareState& share : m_shares) {
        share.pendingStatus.reset();
    }
    const QDateTime checked = m_primitives.now();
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

void MountEngine::noteSpec(const QString& id, const QString& state, const QString& message, LogKind kind)
{
    QString& logged = m_shares[id].loggedState;
    if (logged == state) {
        return;
    }
    logged = state;
    log(message, kind);
}

void MountEngine::recordFailure(const QString& id)
{
    Failure& failure = m_shares[id].failures;
    failure.count += 1;
    failure.last = m_primitives.now();
}

bool MountEngine::unmountStaleMount(const MountSpec& spec, const QString& path, bool deadPath, bool stuck)
{
    // A polite unmount needs the server to answer; where its path is dead it would only wait out
    // its whole time-out while the file manager hangs, so the mount is forced off at once. So is
    // a mount whose session is stuck in the kernel's back-off while its server answers again: it
    // is replaced, not waited for.
    if (stuck) {
        log(spec.displayName() + QStringLiteral(" at ") + path +
            QStringLiteral(" is unresponsive (confirmed twice) and its connection stays stuck while its server "
                           "answers again; replacing it"), LogKind::problem);
    } else if (deadPath) {
        log(spec.displayName() + QStringLiteral(" at ") + path +
            QStringLiteral(" is unresponsive (confirmed twice) and its server does not answer; forcing it off"), LogKind::problem);
        markAway(spec, true);
        // Its port is asked at once: a session stuck in the kernel's back-off while the server
        // answers again is replaced, not waited for.
        m_servers[serverKey(spec)].away->nextProbe = SteadyClock::now();
    }
    if (deadPath) {
        return m_primitives.unmountForced ? m_primitives.unmountForced(path) : m_primitives.unmountStale(path);
    }
    log(spec.displayName() + QStringLiteral(" at ") + path +
        QStringLiteral(" is unresponsive (confirmed twice); unmounting stale mount"), LogKind::problem);
    return m_primitives.unmountStale(path);
}

bool MountEngine::serverPathIsDead(const MountSpec& spec)
{
    // Once per server and cycle: its other stale shares need not wait for another probe.
    std::optional<bool>& known = m_servers[serverKey(spec)].deadPath;
    if (!known) {
        known = (m_primitives.stalledSessions && hasStalledSession(spec, m_primitives.stalledSessions())) ||
                !m_primitives.tcpProbe(spec.effectiveHost(), spec.effectivePort(), Config::probeTimeout());
        // A server that accepts connections and says nothing on them is as dead for its shares.
        if (!*known && !freshConnectionAnswers(spec)) {
            known = true;
            m_servers[serverKey(spec)].silent = true;
        }
    }
    return *known;
}

void MountEngine::rememberAddresses(const QString& host)
{
    if (!m_primitives.addressesOf) {
        return;
    }
    const QList<QHostAddress> found = m_primitives.addressesOf(host);
    if (!found.isEmpty() || !m_addresses.contains(host)) {
        m_addresses.insert(host, found);
    }
}

bool MountEngine::hasStalledSession(const MountSpec& spec, const QList<Reachability::StalledSession>& sessions)
{
    const quint16 port = spec.effectivePort();
    const bool onPort = std::any_of(sessions.cbegin(), sessions.cend(),
                                    [port](const Reachability::StalledSession& s) { return s.port == port; });
    if (!onPort) {
        return false;
    }
    // Another server on the same port is not this one: the addresses must agree. They are the
    // ones the name had when the share was mounted: its session goes there, and once the path
    // is gone the name server often went with it (asked each second, it would also hold up the
    // checks for its whole time-out). Looked up now only if never found before.
    const QString host = spec.effectiveHost();
    if (m_addresses.value(host).isEmpty()) {
        rememberAddresses(host);
    }
    const QList<QHostAddress> addresses = m_addresses.value(host);
    return std::any_of(sessions.cbegin(), sessions.cend(), [&](const Reachability::StalledSession& s) {
        return s.port == port && std::any_of(addresses.cbegin(), addresses.cend(), [&](const QHostAddress& a) {
                   return a.isEqual(s.address, QHostAddress::ConvertV4MappedToIPv4);
               });
    });
}

void MountEngine::checkStalledSessions()
{
    // Nothing mounted, nothing to watch: then not even the kernel is asked.
    const bool anyMounted = std::any_of(m_shares.cbegin(), m_shares.cend(),
                                        [](const ShareState& s) { return s.outcome == EnsureOutcome::mounted; });
    if (!anyMounted) {
        return;
    }
    checkUnansweredSessions();
    // Walking every connection costs the kernel a look at each bucket of its table, about a
    // millisecond on a machine with much memory: it is done only when something was
    // retransmitted since the last look. A stalled session retransmits again and again (each
    // time a little later), and the second time is when it counts as stalled.
    const std::optional<quint64> retransmissions =
        m_primitives.retransmissions ? m_primitives.retransmissions() : std::nullopt;
    const bool counterMoved = !retransmissions || retransmissions != std::exchange(m_retransmissions, retransmissions);
    if (!counterMoved || !Config::autoMount()) {
        return;
    }
    const QList<Reachability::StalledSession> sessions = m_primitives.stalledSessions();
    if (sessions.isEmpty()) {
        for (ShareState& share : m_shares) {
            share.stallChecked.reset();
        }
        return;
    }
    const auto now = SteadyClock::now();
    QStringList check;
    for (const MountSpec& spec : Config::mounts()) {
        const auto share = m_shares.find(spec.id());
        if (share == m_shares.end() || share->outcome != EnsureOutcome::mounted || share->staleStrike) {
            continue;
        }
        if (share->stallChecked && now - *share->stallChecked < kStallRecheck) {
            continue;
        }
        if (hasStalledSession(spec, sessions)) {
            share->stallChecked = now;
            check.append(spec.id());
        }
    }
    if (!check.isEmpty()) {
        tick(check, false);
    }
}

void MountEngine::checkUnansweredSessions()
{
    if (!m_primitives.unansweredSessions || !Config::autoMount()) {
        return;
    }
    const QList<MountSpec> mounts = Config::mounts();
    QSet<quint16> ports;
    for (const MountSpec& spec : mounts) {
        if (m_shares.value(spec.id()).outcome == EnsureOutcome::mounted) {
            ports.insert(spec.effectivePort());
        }
    }
    if (ports.isEmpty()) {
        return;
    }
    const QList<Reachability::StalledSession> sessions =
        m_primitives.unansweredSessions(ports, std::exchange(m_rewalkSessions, false));
    if (sessions.isEmpty()) {
        // Every request answered: the next one left waiting is news.
        for (ShareState& share : m_shares) {
            share.unansweredChecked.reset();
        }
        return;
    }
    const auto now = SteadyClock::now();
    QStringList check;
    QSet<QString> servers;
    for (const MountSpec& spec : mounts) {
        const auto share = m_shares.find(spec.id());
        if (share == m_shares.end() || share->outcome != EnsureOutcome::mounted || share->staleStrike) {
            continue;
        }
        if (!hasStalledSession(spec, sessions)) {
            share->unansweredChecked.reset();
            continue;
        }
        // A server that answered such a check is busy, not gone: while the same wait goes on, it
        // is looked at again only after a while.
        if (share->unansweredChecked && now - *share->unansweredChecked < kStallRecheck) {
            continue;
        }
        {
            share->unansweredChecked = now;
            share->unanswered = true;
            check.append(spec.id());
            servers.insert(spec.effectiveHost() + QLatin1Char(':') + QString::number(spec.effectivePort()));
        }
    }
    if (check.isEmpty()) {
        return;
    }
    for (const QString& server : servers) {
        log(server + QStringLiteral(" has left a request unanswered for ") +
            wholeSeconds(double(std::chrono::duration_cast<std::chrono::seconds>(kUnansweredAfter).count())) +
            QStringLiteral("s; checking its shares now"), LogKind::problem);
    }
    tick(check, false);
    for (ShareState& share : m_shares) {
        share.unanswered = false;
    }
}

bool MountEngine::freshConnectionAnswers(const MountSpec& spec)
{
    if (!m_primitives.speaksProtocol) {
        return true;
    }
    // Once per server and cycle: its other shares need not wait for another probe.
    std::optional<bool>& known = m_servers[serverKey(spec)].freshAnswer;
    if (!known) {
        known = m_primitives.speaksProtocol(spec.effectiveHost(), spec.effectivePort(), spec.proto, kFreshConnectionTimeout)
                    .has_value();
    }
    return *known;
}

void MountEngine::markAway(const MountSpec& spec, bool sawNoAnswer)
{
    std::optional<AwayServer>& entry = m_servers[serverKey(spec)].away;
    if (!entry) {
        AwayServer away;
        away.host = spec.effectiveHost();
        away.port = spec.effectivePort();
        away.proto = spec.proto;
        away.since = SteadyClock::now();
        away.nextProbe = away.since + kReturnProbeFast;
        entry = away;
    }
    entry->sawNoAnswer = entry->sawNoAnswer || sawNoAnswer;
}

void MountEngine::probeAwayServers()
{
    if (!anyServerAway() || !Config::autoMount()) {
        m_returnTimer->stop();
        return;
    }
    const auto now = SteadyClock::now();
    for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
        if (!it->away) {
            continue;
        }
        AwayServer& away = *it->away;
        if (away.probing || now < away.nextProbe) {
            continue;
        }
        away.probing = true;
        away.nextProbe =
            now + returnProbeInterval(std::chrono::duration_cast<std::chrono::seconds>(now - away.since));
        const double timeout = std::exchange(away.fullProbe, false) ? Config::probeTimeout() : kReturnProbeTimeout;
        // On a thread of its own: a probe of a silent server waits its whole time-out, which
        // must hold up neither the checks nor the other servers' probes.
        // A server that accepted connections and said nothing answers again when its protocol
        // does: its port alone would accept all along.
        const auto speaks = it->silent ? m_primitives.speaksProtocol : nullptr;
        ProbeSink::detach(m_sink, [probe = m_primitives.tcpProbe, speaks, sink = m_sink.get(), key = it.key(),
                                   host = away.host, port = away.port, proto = away.proto, timeout, this] {
            const bool answered = speaks ? speaks(host, port, proto, timeout).has_value() : probe(host, port, timeout);
            sink->post([this, key, answered] { awayServerAnswered(key, answered); });
        });
    }
}

bool MountEngine::anyServerAway() const
{
    return std::any_of(m_servers.cbegin(), m_servers.cend(), [](const ServerState& s) { return s.away.has_value(); });
}

void MountEngine::awayServerAnswered(const QString& key, bool answered)
{
    const auto server = m_servers.find(key);
    if (server == m_servers.end() || !server->away) {
        return;
    }
    std::optional<AwayServer>& entry = server->away;
    entry->probing = false;
    if (!answered) {
        entry->sawNoAnswer = true;
        return;
    }
    if (!entry->sawNoAnswer) {
        // It accepts connections and never stopped: a server that is slow, not gone. Its shares
        // wait for the regular checks.
        entry.reset();
        return;
    }
    const AwayServer away = *entry;
    entry.reset();
    QStringList shares;
    for (const MountSpec& spec : Config::mounts()) {
        if (serverKey(spec) == key && !m_shares.value(spec.id()).ejected) {
            shares.append(spec.id());
        }
    }
    if (shares.isEmpty()) {
        return;
    }
    log(away.host + QLatin1Char(':') + QString::number(away.port) +
        QStringLiteral(" answers again; checking its shares now"));
    tick(shares, false);
}
