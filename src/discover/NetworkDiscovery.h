#pragma once

#include "discover/DiscoveredServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class AvahiBrowser;

/// The file servers that announce themselves on the local network over DNS-SD (SMB, WebDAV
/// over HTTP and HTTPS, SFTP), as Avahi finds them, kept up to date as they come and go.
///
/// Lives on the main thread; every call returns at once. `start` asks Avahi over the system
/// bus (the bus connection is made on a thread of its own, every call is asynchronous), and the
/// answers arrive as the events below. Tests play those events directly instead of starting.
///
/// `changed` follows a change at once after a quiet spell; while changes keep coming (hundreds
/// of services announced at once, a few flapping several times a second) it comes at most once
/// every `kChangeIntervalMs`, for everything that changed meanwhile.
///
/// A service seen several times (over IPv4 and IPv6, on two interfaces) is one server; it is
/// listed once one of its sightings is resolved (an IPv4 address preferred) and goes when the
/// last one is withdrawn.
class NetworkDiscovery : public QObject, public DiscoverySink
{
    Q_OBJECT

public:
    enum class State {
        stopped,     ///< not started
        starting,    ///< asking for the system bus and Avahi
        browsing,    ///< Avahi answers
        unavailable, ///< no system bus, or no Avahi on it
    };
    /// The shortest time between two `changed` signals.
    static constexpr int kChangeIntervalMs = 150;
    /// An answer from Avahi less than this long ago means more may be on their way.
    static constexpr qint64 kQuietMs = 1000;

    /// What a list says when there is no Avahi to ask.
    static QString unavailableText();

    explicit NetworkDiscovery(QObject* parent = nullptr);
    ~NetworkDiscovery() override;

    /// Starts browsing through Avahi; later calls do nothing.
    void start();

    State state() const { return m_state; }
    /// True from the start until Avahi said it has reported everything it knew (a fresh
    /// announcement can come later still).
    bool searching() const { return m_state == State::starting || (m_state == State::browsing && !m_listedOnce); }
    /// The resolved servers, by name (ignoring case), then kind.
    QList<DiscoveredServer> servers() const;
    /// Only those of the given kinds.
    QList<DiscoveredServer> servers(const QList<ServiceKind>& kinds) const;
    std::optional<DiscoveredServer> find(const QString& key) const;
    /// One line saying what a list of these kinds shows when it shows no server: unavailable,
    /// still looking, or nothing found.
    QString emptyText(const QList<ServiceKind>& kinds) const;
    /// Whether Avahi is still answering: it has not yet said that it reported what it knew, or
    /// a service appeared, was resolved or went less than `kQuietMs` ago. False unless browsing.
    bool answersStillArriving() const;
    /// The clock `answersStillArriving` reads, in milliseconds; tests set their own.
    void setClock(std::function<qint64()> msecs);

    // What the network browser reports (see DiscoverySink).
    void browsingStarted() override;
    void instanceAppeared(const ServiceInstance& instance) override;
    void instanceResolved(const ServiceInstance& instance, const ResolvedService& resolved,
                          const QString& interfaceName) override;
    /// The same, with no interface name.
    void instanceResolved(const ServiceInstance& instance, const ResolvedService& resolved)
    {
        instanceResolved(instance, resolved, QString());
    }
    void instanceGone(const ServiceInstance& instance) override;
    void initialListingDone() override;
    void becameUnavailable() override;
    bool isSeen(const ServiceInstance& instance) const override;
    bool isResolved(const ServiceInstance& instance) const override;

Q_SIGNALS:
    void changed();

private:
    struct Sighting
    {
        ServiceInstance instance;
        std::optional<DiscoveredServer> resolved;
    };
    void setState(State state);
    /// Emits `changed` now, or at the end of the current interval when one was emitted lately.
    void announce();
    void answered();

    State m_state = State::stopped;
    bool m_listedOnce = false;
    QTimer m_interval;
    bool m_changedMeanwhile = false;
    QElapsedTimer m_started;
    std::function<qint64()> m_clock;
    std::optional<qint64> m_lastAnswer;         // by m_clock
    QHash<QString, QList<Sighting>> m_services; // by ServiceInstance::serviceKey
    std::unique_ptr<AvahiBrowser> m_avahi;
};
