#include "ShareRecovery.h"

#include "config/Config.h"
#include "core/Words.h"

using namespace EngineState;

namespace {

QString wholeSeconds(double seconds)
{
    return QString::number(static_cast<long long>(seconds));
}

QString urlOrName(const MountSpec& spec)
{
    const auto url = spec.url();
    return url ? QString::fromUtf8(url->toEncoded()) : spec.displayName();
}

const QString kSilentServer = QStringLiteral("the server accepts connections but does not answer");

} // namespace

ShareRecovery::ShareRecovery(Known& known, std::shared_ptr<MountBackend> backend, HealthCheck& health,
                             ReturnWatch& returns, std::function<void(const QString& id)> retrySoon)
    : m_known(known), m_backend(std::move(backend)), m_health(health), m_returns(returns),
      m_retrySoon(std::move(retrySoon))
{}

Outcome ShareRecovery::ensure(const MountSpec& spec, const QHash<QString, bool>& health)
{
    const std::optional<QString> mountedAt = m_backend->mountedPath(spec);
    if (!mountedAt) {
        return ensureNotMounted(spec);
    }
    const auto answer = health.constFind(spec.id());
    if (answer != health.cend() ? *answer : m_backend->isResponsive(*mountedAt, Config::healthTimeout())) {
        return answered(spec, *mountedAt);
    }
    return missed(spec, *mountedAt);
}

Outcome ShareRecovery::answered(const MountSpec& spec, QString path)
{
    const QString id = spec.id();
    m_health.knowAddressesOf(spec.effectiveHost()); // mounted before this engine started
    // Mounted by another program (the file manager's login): taken in, so that its shortcut in
    // ~/NAS leads to it.
    const std::optional<QString> adopted = m_backend->adopt(spec, path);
    if (adopted && *adopted != path) {
        log(spec.displayName() + QStringLiteral(" was mounted by another program at ") + path +
                QStringLiteral("; taken in as ") + *adopted,
            LogKind::success);
        path = *adopted;
    }
    ShareState& share = m_known.shares[id];
    share.answered();
    m_known.server(spec).away.reset();
    share.pendingStatus = ShareStatus::mounted(path);
    if (adopted) {
        m_known.note(id, QStringLiteral("mounted"),
                     spec.displayName() + QStringLiteral(" mounted at ") + path, LogKind::success);
    } else {
        m_known.note(id, QStringLiteral("mounted-elsewhere"),
                     spec.displayName() + QStringLiteral(" is mounted by another program at ") + path +
                         QStringLiteral(" and could not be taken in; its ~/NAS shortcut does not lead to it"),
                     LogKind::problem);
    }
    return Outcome::mounted;
}

Outcome ShareRecovery::missed(const MountSpec& spec, const QString& path)
{
    const QString id = spec.id();
    const QDateTime now = m_backend->now();
    ShareState& share = m_known.shares[id];
    if (share.staleStrike && share.staleStrike->msecsTo(now) < Config::staleWindow() * 1000.0) {
        const bool stuck = share.stuck;
        const bool dead = stuck || m_health.serverPathIsDead(spec);
        if (!dead && m_backend->inUse(path)) {
            // Its server answers a new connection: slow, not gone; and a file or folder in the
            // share is open (a copy, a listing), which forcing it off would end with an error.
            // It is left mounted and its calls wait for the server; the next check asks again.
            share.staleStrike.reset();
            m_known.note(id, QStringLiteral("busy"),
                         spec.displayName() + QStringLiteral(" at ") + path +
                             QStringLiteral(" missed two checks, but its server answers a new connection and files in "
                                            "it are open; left mounted, its calls wait for the server"),
                         LogKind::problem);
            share.pendingStatus = ShareStatus::staleSuspected(path);
            return Outcome::working;
        }
        if (!unmountStaleMount(spec, path, dead, stuck)) {
            return unmountAgainSoon(id, path);
        }
        log(QStringLiteral("unmounted stale ") + path, LogKind::removal);
        m_known.shares[id].staleStrike.reset();
        // Where the server does not answer, asking again now would only hold up the other
        // shares for a probe's time-out: its port is probed at once and every second after, and
        // the share mounted the moment it answers.
        if (dead && !stuck) {
            return m_known.server(spec).silent ? notAnswering(spec) : unreachable(spec);
        }
        return ensureNotMounted(spec);
    }
    if (!m_health.freshConnectionAnswers(spec)) {
        // The share missed its check and a new connection to its server gets no answer either
        // (whether the server froze, went away or drops every packet): confirmed, and forced off
        // at once, whatever phase of the heartbeat the server stopped in. A server that answers
        // the new connection is busy, not gone, and gets the usual second check.
        log(spec.displayName() + QStringLiteral(" at ") + path + QStringLiteral(" missed the ") +
                wholeSeconds(Config::healthTimeout()) +
                QStringLiteral("s probe and a new connection to its server gets no answer; forcing it off"),
            LogKind::problem);
        if (!m_backend->unmountForced(path)) {
            share.staleStrike = now; // the retry confirms it the usual way
            return unmountAgainSoon(id, path);
        }
        log(QStringLiteral("unmounted stale ") + path, LogKind::removal);
        // Off already, so no call waits for this: a server that still accepts connections is
        // silent (waited for by its protocol), one that does not is unreachable (by its port).
        ServerState& server = m_known.server(spec);
        if (!server.acceptsConnections) { // once per server and cycle
            server.acceptsConnections =
                m_backend->tcpProbe(spec.effectiveHost(), spec.effectivePort(), Config::probeTimeout());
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
            (confirmNow ? QStringLiteral("s probe; confirming now")
                        : QStringLiteral("s probe; will confirm next cycle")),
        LogKind::problem);
    share.pendingStatus = ShareStatus::staleSuspected(path);
    return Outcome::working;
}

Outcome ShareRecovery::ensureNotMounted(const MountSpec& spec)
{
    // A server found not answering is asked every second by the return probe on a thread of
    // its own, which checks its shares the moment it answers; asked here as well, each such
    // server would hold up every other share's check for a probe time-out each cycle.
    if (m_returns.watchesInstead(spec)) {
        // One that takes connections and says nothing is not "offline", as its port shows.
        return m_known.server(spec).silent ? silent(spec) : unreachable(spec);
    }
    if (!m_backend->tcpProbe(spec.effectiveHost(), spec.effectivePort(), Config::probeTimeout())) {
        return unreachable(spec);
    }
    if (const std::optional<Outcome> stopped = keyringStopsIt(spec)) {
        return *stopped;
    }
    ShareState& share = m_known.shares[spec.id()];
    if (share.failures.count >= Config::failLimit()) {
        const QDateTime until = share.failures.last.addMSecs(qint64(Config::failBackoff() * 1000.0));
        if (m_backend->now() < until) {
            if (share.ejected) {
                share.pendingStatus = ShareStatus::ejected(until);
                return Outcome::ejected;
            }
            share.pendingStatus = ShareStatus::backoff(until, share.failures.refusedLogin);
            return Outcome::working;
        }
    }
    // Every attempt is preceded by the question whether the server speaks on a new connection
    // (once per server and check): an attempt on one that takes connections and says nothing
    // would hold up every other share's check, and the watches between checks, for its whole
    // time-out (20 s by default); the question, for 3 s.
    ServerState& server = m_known.server(spec);
    if (server.stillSilent || !m_health.freshConnectionAnswers(spec)) {
        // Its protocol is asked every second from now on, and its shares checked the moment it
        // answers.
        server.silent = true;
        server.stillSilent = true;
        m_returns.markAway(spec, true);
        return silent(spec);
    }
    server.silent = false;
    return mount(spec);
}

std::optional<Outcome> ShareRecovery::keyringStopsIt(const MountSpec& spec)
{
    const QString id = spec.id();
    const QString host = spec.effectiveHost();
    // A guest mount needs no saved password: its login question is answered with anonymous
    // access only, which cannot prompt.
    KeyringAnswer keyring = m_backend->credential(host, spec.proto);
    if (spec.guest && keyring != KeyringAnswer::locked) {
        keyring = KeyringAnswer::found; // GVfs tries a saved password first where there is one
    }
    ShareState& share = m_known.shares[id];
    switch (keyring) {
    case KeyringAnswer::found:
        return std::nullopt;
    case KeyringAnswer::absent:
        share.pendingStatus = ShareStatus::noCredential(host);
        if (share.askedByUser) {
            // Pressing Mount again must not look like nothing happened.
            log(QStringLiteral("cannot mount ") + spec.displayName() + QStringLiteral(": no password for ") +
                    host + QStringLiteral(" is saved in the ") + Words::keyring +
                    QStringLiteral("; log in once (Log In\u2026 in Status, or dovrelctl login ") +
                    urlOrName(spec) + QStringLiteral("), or turn on guest access for it in Shares"),
                LogKind::problem);
            share.loggedState = QStringLiteral("no-credential");
            return Outcome::noCredential;
        }
        m_known.note(id, QStringLiteral("no-credential"),
                     QStringLiteral("no ") + spec.proto.displayName() + QLatin1Char(' ') + Words::keyring +
                         QStringLiteral(" entry for ") + host +
                         QStringLiteral(" \u2014 connect once in the ") + Words::fileManager +
                         QStringLiteral(" and save the password"),
                     LogKind::problem);
        return Outcome::noCredential;
    case KeyringAnswer::locked:
        // GVfs would ask the keyring to unlock it, which shows a prompt: no attempt until it is
        // unlocked. Asked again every cycle.
        share.pendingStatus = ShareStatus::error(QStringLiteral("Keyring locked"));
        m_known.note(
            id, QStringLiteral("keyring-locked"),
            QStringLiteral("the password for ") + host + QStringLiteral(" is in a locked ") + Words::keyring +
                QStringLiteral("; ") + spec.displayName() +
                QStringLiteral(" is mounted once it is unlocked (logging in to the desktop unlocks it)"),
            LogKind::problem);
        return Outcome::working;
    case KeyringAnswer::unavailable:
        // Nobody knows whether a password is saved: not the user's fault, and no attempt
        // either (without the keyring it could only fail or prompt). Retried every cycle.
        share.pendingStatus = ShareStatus::error(QStringLiteral("Keyring unavailable"));
        m_known.note(id, QStringLiteral("keyring-unavailable"),
                     QStringLiteral("keyring unavailable; cannot check for a saved password for ") + host +
                         QStringLiteral("; will try again at the next check"),
                     LogKind::problem);
        return Outcome::working;
    }
    return Outcome::working;
}

Outcome ShareRecovery::mount(const MountSpec& spec)
{
    const QString id = spec.id();
    const QString host = spec.effectiveHost();
    const quint16 port = spec.effectivePort();
    ShareState& share = m_known.shares[id];
    ServerState& server = m_known.server(spec);
    m_backend->removeEmptyLeftover(spec.volumeLeaf());
    share.pendingStatus = ShareStatus::mounting();
    log(QStringLiteral("mounting ") + urlOrName(spec));

    const MountResult result = m_backend->mount(spec, Config::mountTimeout());
    switch (result.kind()) {
    case MountResult::Kind::success:
        log(QStringLiteral("mounted ") + spec.displayName() + QStringLiteral(" at ") + result.path(),
            LogKind::success);
        server.away.reset();
        server.silent = false;
        share.answered();
        share.stallChecked.reset(); // a new session: its stall is news
        share.unansweredChecked.reset();
        m_known.rewalkSessions = true;
        m_health.rememberAddresses(host);
        share.loggedState = QStringLiteral("mounted");
        share.pendingStatus = ShareStatus::mounted(result.path());
        return Outcome::mounted;
    case MountResult::Kind::timedOut:
        // Not the server's refusal: it cannot cause a prompt, and it is tried again as soon as
        // the server answers rather than after a back-off.
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" timed out after ") +
                wholeSeconds(Config::mountTimeout()) + QStringLiteral("s"),
            LogKind::problem);
        m_returns.markAway(spec, false);
        share.pendingStatus = ShareStatus::error(QStringLiteral("Mount timed out"));
        return Outcome::working;
    case MountResult::Kind::failure: {
        // GVfs reports a port where no such server listens as a cancelled password dialog: the
        // real reason is said instead.
        QString reason = result.message();
        // Only what the server refused (a login, a permission, a share it does not have) counts
        // toward the back-off: that is what could lead to prompts. A way to the server that
        // failed is tried again when the server answers.
        bool refused = !result.isTransient();
        bool portAnswers = true;
        if (refused && !m_backend->tcpProbe(host, port, Config::probeTimeout())) {
            refused = false;
            portAnswers = false;
            reason += QStringLiteral(" (the server stopped answering)");
        } else if (refused) {
            const std::optional<bool> speaks =
                m_backend->speaksProtocol(host, port, spec.proto, Config::probeTimeout());
            if (!speaks) {
                // It accepts connections and says nothing: a server that hangs, as with a mount
                // that timed out. Its port answers, so it waits for the next check.
                refused = false;
                reason += QStringLiteral(" (") + kSilentServer + QLatin1Char(')');
                server.silent = true;
            } else if (!*speaks) {
                reason = QStringLiteral("no %1 server answered at %2:%3")
                             .arg(spec.proto.displayName(), host)
                             .arg(port);
            }
        }
        log(QStringLiteral("mount of ") + spec.displayName() + QStringLiteral(" failed (") +
                QString::number(result.code()) + QStringLiteral("): ") + reason,
            LogKind::problem);
        const bool refusedLogin = refused && result.isLoginRefused();
        if (refused) {
            recordFailure(id);
            m_known.shares[id].failures.refusedLogin = refusedLogin;
        } else {
            m_returns.markAway(spec, !portAnswers);
        }
        share.pendingStatus = refusedLogin ? ShareStatus::loginRefused(QStringLiteral("Mount failed: ") + reason)
                                           : ShareStatus::error(QStringLiteral("Mount failed: ") + reason);
        return Outcome::working;
    }
    }
    return Outcome::working;
}

Outcome ShareRecovery::unreachable(const MountSpec& spec)
{
    const QString host = spec.effectiveHost();
    m_returns.markAway(spec, true);
    m_known.shares[spec.id()].pendingStatus = ShareStatus::error(host + QStringLiteral(" unreachable"));
    m_known.note(spec.id(), QStringLiteral("unreachable"),
                 host + QLatin1Char(':') + QString::number(spec.effectivePort()) +
                     QStringLiteral(" unreachable (server offline or not on this network); waiting"),
                 LogKind::problem);
    return Outcome::unreachable;
}

Outcome ShareRecovery::unmountAgainSoon(const QString& id, const QString& path)
{
    // A backend can take a moment to go: look again soon, not a heartbeat later, while a file
    // manager may still be waiting on the mount.
    log(QStringLiteral("could not unmount stale ") + path + QStringLiteral("; trying again in ") +
            wholeSeconds(EngineTiming::staleRetryDelay) + QStringLiteral("s"),
        LogKind::problem);
    m_retrySoon(id);
    m_known.shares[id].pendingStatus =
        ShareStatus::error(QStringLiteral("Stale mount could not be unmounted yet"));
    return Outcome::working;
}

Outcome ShareRecovery::notAnswering(const MountSpec& spec)
{
    // Its server is probed every second, by its protocol, and the share mounted again the
    // moment it answers.
    m_returns.probeSoon(spec);
    return silent(spec);
}

Outcome ShareRecovery::silent(const MountSpec& spec)
{
    m_known.shares[spec.id()].pendingStatus =
        ShareStatus::error(spec.effectiveHost() + QStringLiteral(" is not answering"));
    m_known.note(spec.id(), QStringLiteral("silent"),
                 spec.effectiveHost() + QLatin1Char(':') + QString::number(spec.effectivePort()) +
                     QStringLiteral(" accepts connections but does not answer; waiting until it does"),
                 LogKind::problem);
    return Outcome::unreachable;
}

void ShareRecovery::recordFailure(const QString& id)
{
    Failure& failure = m_known.shares[id].failures;
    failure.count += 1;
    failure.last = m_backend->now();
}

bool ShareRecovery::unmountStaleMount(const MountSpec& spec, const QString& path, bool deadPath, bool stuck)
{
    // A polite unmount needs the server to answer; where its path is dead it would only wait out
    // its whole time-out while the file manager hangs, so the mount is forced off at once. So is
    // a mount whose session is stuck in the kernel's back-off while its server answers again: it
    // is replaced, not waited for.
    if (stuck) {
        log(spec.displayName() + QStringLiteral(" at ") + path +
                QStringLiteral(
                    " is unresponsive (confirmed twice) and its connection stays stuck while its server "
                    "answers again; replacing it"),
            LogKind::problem);
    } else if (deadPath) {
        log(spec.displayName() + QStringLiteral(" at ") + path +
                QStringLiteral(
                    " is unresponsive (confirmed twice) and its server does not answer; forcing it off"),
            LogKind::problem);
        // Its port is asked at once: a session stuck in the kernel's back-off while the server
        // answers again is replaced, not waited for.
        m_returns.probeSoon(spec);
    }
    if (deadPath) {
        return m_backend->unmountForced(path);
    }
    log(spec.displayName() + QStringLiteral(" at ") + path +
            QStringLiteral(" is unresponsive (confirmed twice); unmounting stale mount"),
        LogKind::problem);
    return m_backend->unmountStale(path);
}
