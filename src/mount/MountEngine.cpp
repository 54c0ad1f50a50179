#include "MountEngine.h"

#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "core/Words.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"
#include "mount/Reachability.h"
#include "platform/Platform.h"
#include "platform/SystemEvents.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A cycle shortly after start, and the delays after a wake and a network change.
constexpr double kStartDelay = 1.0;
constexpr double kAddMountDelay = 0.2;
constexpr double kNetworkChangeDelay = 2.0;
constexpr double kWakeDelay = 3.0;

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
    p.tcpProbe = [](const QString& host, quint16 port, double timeout) {
        return Reachability::tcpProbe(host, port, timeout);
    };
    p.speaksProtocol = [](const QString& host, quint16 port, NetProtocol proto, double timeout) {
        return proto != NetProtocol::smb || Reachability::smbAnswers(host, port, timeout);
    };
    p.credential = [](const QString& host, NetProtocol proto) {
        return KeychainCheck::lookup(host, proto);
    };
    p.rebuildShortcuts = [](const QList<MountSpec>& mounts) {
        ShortcutLinks::rebuild(mounts);
    };
    p.now = [] {
        return QDateTime::currentDateTime();
    };
    return p;
}

MountEngine::MountEngine(MountPrimitives primitives, DovrelLog* log, QObject* parent)
    : QObject(parent), m_primitives(std::move(primitives)), m_log(log), m_model(new EngineModel(this)),
      m_queue(QStringLiteral("com.vemsta.dovrel.engine"))
{}

// The timer belongs to the queue's thread and goes with the queue's context object.
MountEngine::~MountEngine() = default;

void MountEngine::log(const QString& message) const
{
    (m_log ? *m_log : DovrelLog::shared()).log(message);
}

void MountEngine::start()
{
    scheduleTimer();
    watchSystemEvents();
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
                self->kick(kNetworkChangeDelay);
            }
        });
    });
    const bool wakeWatched = events->watchWake(this, [self] {
        if (self) {
            self->log(QStringLiteral("woke from sleep; scheduling check"));
            self->kick(kWakeDelay);
        }
    });
    if (!wakeWatched) {
        log(QStringLiteral("no system bus; a wake from sleep will be noticed at the next regular check"));
    }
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
                m_failures.remove(spec.id());
                m_staleStrikes.remove(spec.id());
                m_ejected.remove(spec.id());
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
            log(QStringLiteral("ejected ") + *path);
        } else {
            log(QStringLiteral("could not eject ") + *path +
                QStringLiteral(" \u2014 volume is busy (files in use)"));
        }
        m_failures.insert(specID, Failure{Config::failLimit(), m_primitives.now()});
        m_ejected.insert(specID);
        // A full cycle (the ejected share stays in its back-off) recomputes the overall status,
        // which would otherwise say "All shares mounted" beside "Not mounted" until the next one.
        tick(std::nullopt, false);
    });
}

Config::ChangeError MountEngine::addMount(const MountSpec& spec)
{
    const QString id = spec.id();
    bool added = false;
    const Config::ChangeError error = Config::changeMounts([&](QList<MountSpec>& mounts) {
        if (std::none_of(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; })) {
            mounts.append(spec);
            added = true;
        }
    });
    if (error) {
        log(QStringLiteral("could not add ") + urlOrName(spec) + QStringLiteral(": ") + *error);
        return error;
    }
    if (added) {
        m_primitives.rebuildShortcuts(Config::mounts());
        log(QStringLiteral("added ") + spec.proto.displayName() + QStringLiteral(" mount ") + urlOrName(spec));
        kick(kAddMountDelay);
    }
    return std::nullopt;
}

void MountEngine::removeMount(const QString& id)
{
    m_queue.post([this, id] {
        const Config::ChangeError error =
            Config::changeMounts([&](QList<MountSpec>& mounts) { mounts.removeIf([&](const MountSpec& m) { return m.id() == id; }); });
        if (error) {
            log(QStringLiteral("could not remove ") + id + QStringLiteral(": ") + *error);
        }
        m_primitives.rebuildShortcuts(Config::mounts());
        refreshModel();
    });
}

void MountEngine::tick(const std::optional<QStringList>& only, bool manual)
{
    const Mounter::SharedTable oneReadingPerCycle;
    QList<MountSpec> mounts = Config::mounts();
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
            log(QStringLiteral("the mount list cannot be read (GVfs does not answer); checks wait until it can"));
        }
        return;
    }
    m_tableUnreadable = false;
    QList<EnsureOutcome> outcomes;
    for (const MountSpec& spec : mounts) {
        const EnsureOutcome outcome = ensure(spec);
        // A share the user ejected is as asked: it turns nothing into a warning.
        if (outcome != EnsureOutcome::ejected) {
            outcomes.append(outcome);
        }
    }
    if (only) {
        refreshModel();
        return;
    }
    const auto all = [&](EnsureOutcome o) {
        return std::all_of(outcomes.cbegin(), outcomes.cend(), [o](EnsureOutcome x) { return x == o; });
    };
    const auto some = [&](EnsureOutcome o) {
        return outcomes.contains(o);
    };
    EngineStatus status = EngineStatus::partial;
    if (all(EnsureOutcome::mounted)) {
        status = EngineStatus::allMounted; // also with no mounts at all
    } else if (all(EnsureOutcome::unreachable)) {
        status = EngineStatus::unreachable;
    } else if (some(EnsureOutcome::mounted)) {
        status = EngineStatus::partial;
    } else if (some(EnsureOutcome::noCredential)) {
        status = EngineStatus::noCredential;
    } else if (some(EnsureOutcome::unreachable)) {
        status = EngineStatus::unreachable;
    }
    publish(status);
    refreshModel();
}

MountEngine::EnsureOutcome MountEngine::ensure(const MountSpec& spec)
{
    const QString id = spec.id();
    const std::optional<QString> mountedAt = m_primitives.mountedPath(spec);
    if (!mountedAt) {
        return ensureNotMounted(spec);
    }
    const QString path = *mountedAt;
    if (m_primitives.isResponsive(path, Config::healthTimeout())) {
        m_staleStrikes.remove(id);
        m_failures.remove(id);
        m_ejected.remove(id);
        m_pendingStatuses.insert(id, ShareStatus::mounted(path));
        noteSpec(id, QStringLiteral("mounted"), spec.displayName() + QStringLiteral(" mounted at ") + path);
        return EnsureOutcome::mounted;
    }
    const QDateTime now = m_primitives.now();
    const auto strike = m_staleStrikes.constFind(id);
    if (strike != m_staleStrikes.cend() && strike->msecsTo(now) < Config::staleWindow() * 1000.0) {
        log(spec.displayName() + QStringLiteral(" at ") + path +
            QStringLiteral(" is unresponsive (confirmed twice); unmounting stale mount"));
        if (!m_primitives.unmountStale(path)) {
            log(QStringLiteral("could not unmount stale ") + path +
                QStringLiteral("; will retry next cycle"));
            m_pendingStatuses.insert(
                id, ShareStatus::error(QStringLiteral("Stale mount could not be unmounted yet")));
            return EnsureOutcome::working;
        }
        log(QStringLiteral("unmounted stale ") + path);
        m_staleStrikes.remove(id);
        return ensureNotMounted(spec);
    }
    m_staleStrikes.insert(id, now);
    log(spec.displayName() + QStringLiteral(" at ") + path + QStringLiteral(" missed the ") +
        wholeSeconds(Config::healthTimeout()) + QStringLiteral("s probe; will confirm next cycle"));
    m_pendingStatuses.insert(id, ShareStatus::staleSuspected(path));
    return EnsureOutcome::working;
}

MountEngine::EnsureOutcome MountEngine::ensureNotMounted(const MountSpec& spec)
{
    const QString id = spec.id();
    const QString host = spec.effectiveHost();
    const quint16 port = spec.effectivePort();
    if (!m_primitives.tcpProbe(host, port, Config::probeTimeout())) {
        m_pendingStatuses.insert(id, ShareStatus::error(host + QStringLiteral(" unreachable")));
        noteSpec(id, QStringLiteral("unreachable"),
                 host + QLatin1Char(':') + QString::number(port) +
                     QStringLiteral(" unreachable (server offline or not on this network); waiting"));
        return EnsureOutcome::unreachable;
    }
    switch (m_primitives.credential(host, spec.proto)) {
    case KeyringAnswer::found:
        break;
    case KeyringAnswer::absent:
        m_pendingStatuses.insert(id, ShareStatus::error(QStringLiteral("No saved password for ") + host));
        noteSpec(id, QStringLiteral("no-credential"),
                 QStringLiteral("no ") + spec.proto.displayName() + QLatin1Char(' ') + Words::keyring +
                     QStringLiteral(" entry for ") + host + QStringLiteral(" \u2014 connect once in the ") +
                     Words::fileManager + QStringLiteral(" and save the password"));
        return EnsureOutcome::noCredential;
    case KeyringAnswer::unavailable:
        // Nobody knows whether a password is saved: not the user's fault, and no attempt
        // either (without the keyring it could only fail or prompt). Retried every cycle.
        m_pendingStatuses.insert(id, ShareStatus::error(QStringLiteral("Keyring unavailable")));
        noteSpec(id, QStringLiteral("keyring-unavailable"),
                 QStringLiteral("keyring unavailable; cannot check for a saved password for ") + host +
                     QStringLiteral("; will try again at the next check"));
        return EnsureOutcome::working;
    }
    const auto failure = m_failures.constFind(id);
    if (failure != m_failures.cend() && failure->count >= Config::failLimit()) {
        const QDateTime until = failure->last.addMSecs(qint64(Config::failBackoff() * 1000.0));
        if (m_primitives.now() < until) {
            if (m_ejected.contains(id)) {
                m_pendingStatuses.insert(id, ShareStatus::ejected(until));
                return EnsureOutcome::ejected;
            }
            m_pendingStatuses.insert(id, ShareStatus::backoff(until));
            return EnsureOutcome::working;
        }
    }
    m_primitives.removeEmptyLeftover(spec.volumeLeaf());
    m_pendingStatuses.insert(id, ShareStatus::mounting());
    log(QStringLiteral("mounting ") + urlOrName(spec));

    const MountResult result = m_primitives.mount(spec, Config::mountTimeout());
    switch (result.kind()) {
    case MountResult::Kind::success:
        log(QStringLiteral("mounted ") + spec.displayName() + QStringLiteral(" at ") + result.path());
        m_failures.remove(id);
        m_ejected.remove(id);
        m_staleStrikes.remove(id);
        m_specLogState.insert(id, QStringLiteral("mounted"));
        m_pendingStatuses.insert(id, ShareStatus::mounted(result.path()));
        return EnsureOutcome::mounted;
    case MountResult::Kind::timedOut:
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" timed out after ") +
            wholeSeconds(Config::mountTimeout()) + QStringLiteral("s"));
        recordFailure(id);
        m_pendingStatuses.insert(id, ShareStatus::error(QStringLiteral("Mount timed out")));
        return EnsureOutcome::working;
    case MountResult::Kind::failure: {
        // GVfs reports a port where no such server listens as a cancelled password dialog: the
        // real reason is said instead.
        QString reason = result.message();
        if (m_primitives.speaksProtocol &&
            !m_primitives.speaksProtocol(host, port, spec.proto, Config::probeTimeout())) {
            reason = QStringLiteral("no %1 server answered at %2:%3").arg(spec.proto.displayName(), host).arg(port);
        }
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" failed (") +
            QString::number(result.code()) + QStringLiteral("): ") + reason);
        recordFailure(id);
        m_pendingStatuses.insert(id, ShareStatus::error(QStringLiteral("Mount failed: ") + reason));
        return EnsureOutcome::working;
    }
    }
    return EnsureOutcome::working;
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
    QHash<QString, ShareStatus> statuses = m_pendingStatuses;
    for (const MountSpec& spec : Config::mounts()) {
        if (!statuses.contains(spec.id())) {
            const std::optional<QString> path = m_primitives.mountedPath(spec);
            statuses.insert(spec.id(), path ? ShareStatus::mounted(*path) : ShareStatus::unmounted());
        }
    }
    m_pendingStatuses.clear();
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

void MountEngine::noteSpec(const QString& id, const QString& state, const QString& message)
{
    if (m_specLogState.value(id) == state) {
        return;
    }
    m_specLogState.insert(id, state);
    log(message);
}

void MountEngine::recordFailure(const QString& id)
{
    Failure& failure = m_failures[id];
    failure.count += 1;
    failure.last = m_primitives.now();
}
