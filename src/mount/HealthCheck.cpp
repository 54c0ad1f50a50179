#include "HealthCheck.h"

#include "config/Config.h"
#include "platform/DetachedWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace EngineState;

namespace {

// How long a share found answering despite a stalled session (or an unanswered request) is
// left alone before it is checked again while that goes on (once it ends, the next is checked
// at once).
constexpr auto kStallRecheck = std::chrono::seconds(10);
// A health question is waited for a little longer than its time-out (it ends within it); one
// that may end early looks four times a second whether it can.
constexpr auto kHealthGrace = std::chrono::milliseconds(500);
constexpr auto kEarlyEndLook = std::chrono::milliseconds(250);

QString wholeSeconds(double seconds)
{
    return QString::number(static_cast<long long>(seconds));
}

} // namespace

HealthCheck::HealthCheck(Known& known, std::shared_ptr<MountBackend> backend,
                         std::shared_ptr<ProbeThreads> probes)
    : m_known(known), m_backend(std::move(backend)), m_probes(std::move(probes))
{}

QHash<QString, bool> HealthCheck::ask(const QList<MountSpec>& mounts)
{
    struct Question
    {
        MountSpec spec;
        QString path;
        bool mayEndEarly = false;
    };
    QList<Question> questions;
    for (const MountSpec& spec : mounts) {
        if (const std::optional<QString> path = m_backend->mountedPath(spec)) {
            // A confirmation ends early when the share's server accepts a new connection while
            // the share's own session is still stuck: that session answers only at its next
            // retransmission, which the kernel's back-off can put many seconds away.
            const bool mayEndEarly =
                m_known.shares.value(spec.id()).confirming && m_backend->watchesConnections();
            questions.append({spec, *path, mayEndEarly});
        }
    }
    const double timeout = Config::healthTimeout();
    QHash<QString, bool> health;
    if (questions.size() == 1 && !questions.first().mayEndEarly) {
        health.insert(questions.first().spec.id(), m_backend->isResponsive(questions.first().path, timeout));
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
        ProbeThreads::detach(m_probes,
                             [backend = m_backend, path = questions[qsizetype(i)].path, timeout, answers, i] {
                                 const bool answered = backend->isResponsive(path, timeout);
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
    for (std::vector<size_t> open = stillAsked(); !open.empty() && SteadyClock::now() < until;
         open = stillAsked()) {
        {
            std::unique_lock lock(answers->mutex);
            answers->changed.wait_until(lock, std::min(until, SteadyClock::now() + kEarlyEndLook), [&] {
                return std::none_of(answers->value.cbegin(), answers->value.cend(),
                                    [](int v) { return v < 0; });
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
                ProbeThreads::detach(m_probes, [backend = m_backend, host = question.spec.effectiveHost(),
                                                port = question.spec.effectivePort(), state] {
                    *state = backend->tcpProbe(host, port, EngineTiming::returnProbeTimeout) ? 2 : 0;
                });
                continue;
            }
            if (*state != 2) {
                continue;
            }
            if (!sessions) {
                sessions = m_backend->stalledSessions();
            }
            if (hasStalledSession(question.spec, *sessions)) {
                m_known.shares[question.spec.id()].stuck = true;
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

bool HealthCheck::freshConnectionAnswers(const MountSpec& spec)
{
    std::optional<bool>& known = m_known.server(spec).freshAnswer;
    if (!known) {
        known = m_backend
                    ->speaksProtocol(spec.effectiveHost(), spec.effectivePort(), spec.proto,
                                     EngineTiming::freshConnectionTimeout)
                    .has_value();
    }
    return *known;
}

bool HealthCheck::serverPathIsDead(const MountSpec& spec)
{
    // Once per server and cycle: its other stale shares need not wait for another probe.
    std::optional<bool>& known = m_known.server(spec).deadPath;
    if (!known) {
        known = (m_backend->watchesConnections() && hasStalledSession(spec, m_backend->stalledSessions())) ||
                !m_backend->tcpProbe(spec.effectiveHost(), spec.effectivePort(), Config::probeTimeout());
        // A server that accepts connections and says nothing on them is as dead for its shares.
        if (!*known && !freshConnectionAnswers(spec)) {
            known = true;
            m_known.server(spec).silent = true;
        }
    }
    return *known;
}

void HealthCheck::rememberAddresses(const QString& host)
{
    if (!m_backend->watchesConnections()) {
        return;
    }
    const QList<QHostAddress> found = m_backend->addressesOf(host);
    if (!found.isEmpty() || !m_known.addresses.contains(host)) {
        m_known.addresses.insert(host, found);
    }
}

void HealthCheck::knowAddressesOf(const QString& host)
{
    if (!m_known.addresses.contains(host)) {
        rememberAddresses(host);
    }
}

bool HealthCheck::hasStalledSession(const MountSpec& spec,
                                    const QList<Reachability::StalledSession>& sessions)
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
    if (m_known.addresses.value(host).isEmpty()) {
        rememberAddresses(host);
    }
    const QList<QHostAddress> addresses = m_known.addresses.value(host);
    return std::any_of(sessions.cbegin(), sessions.cend(), [&](const Reachability::StalledSession& s) {
        return s.port == port &&
               std::any_of(addresses.cbegin(), addresses.cend(), [&](const QHostAddress& a) {
                   return a.isEqual(s.address, QHostAddress::ConvertV4MappedToIPv4);
               });
    });
}

QStringList HealthCheck::stalledShares(const QList<MountSpec>& mounts)
{
    // Walking every connection costs the kernel a look at each bucket of its table, about a
    // millisecond on a machine with much memory: it is done only when something was
    // retransmitted since the last look. A stalled session retransmits again and again (each
    // time a little later), and the second time is when it counts as stalled.
    const std::optional<quint64> retransmissions = m_backend->retransmissions();
    const bool counterMoved =
        !retransmissions || retransmissions != std::exchange(m_retransmissions, retransmissions);
    if (!counterMoved || !Config::autoMount()) {
        return {};
    }
    const QList<Reachability::StalledSession> sessions = m_backend->stalledSessions();
    if (sessions.isEmpty()) {
        for (ShareState& share : m_known.shares) {
            share.stallChecked.reset();
        }
        return {};
    }
    const auto now = SteadyClock::now();
    QStringList check;
    for (const MountSpec& spec : mounts) {
        const auto share = m_known.shares.find(spec.id());
        if (share == m_known.shares.end() || share->outcome != Outcome::mounted || share->staleStrike) {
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
    return check;
}

void HealthCheck::nothingWaits()
{
    // Every wait ended: the next one is news for both watches.
    for (ShareState& share : m_known.shares) {
        share.unansweredChecked.reset();
        share.stallChecked.reset();
    }
}

QStringList HealthCheck::unansweredShares(const QList<MountSpec>& mounts)
{
    if (!Config::autoMount()) {
        return {};
    }
    QSet<quint16> ports;
    for (const MountSpec& spec : mounts) {
        if (m_known.shares.value(spec.id()).outcome == Outcome::mounted) {
            ports.insert(spec.effectivePort());
        }
    }
    if (ports.isEmpty()) {
        return {};
    }
    const QList<Reachability::StalledSession> sessions = m_backend->unansweredSessions(
        ports, EngineTiming::unansweredAfter, std::exchange(m_known.rewalkSessions, false));
    if (sessions.isEmpty()) {
        // Every request answered: the next one left waiting is news.
        for (ShareState& share : m_known.shares) {
            share.unansweredChecked.reset();
        }
        return {};
    }
    const auto now = SteadyClock::now();
    QStringList check;
    QSet<QString> servers;
    for (const MountSpec& spec : mounts) {
        const auto share = m_known.shares.find(spec.id());
        if (share == m_known.shares.end() || share->outcome != Outcome::mounted || share->staleStrike) {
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
        share->unansweredChecked = now;
        share->unanswered = true;
        check.append(spec.id());
        servers.insert(spec.effectiveHost() + QLatin1Char(':') + QString::number(spec.effectivePort()));
    }
    for (const QString& server : servers) {
        m_known.log(server + QStringLiteral(" has left a request unanswered for ") +
                        wholeSeconds(double(
                            std::chrono::duration_cast<std::chrono::seconds>(EngineTiming::unansweredAfter)
                                .count())) +
                        QStringLiteral("s; checking its shares now"),
                    LogKind::problem);
    }
    return check;
}
