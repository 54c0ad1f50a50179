#pragma once

#include <QObject>

#include <functional>

/// Network changes, wake from sleep, and whether the network connection is metered.
///
/// Contract: each watch is set up on the calling thread, whose event loop then delivers the
/// callback; it lasts as long as `context` lives. Never blocks.
class SystemEvents
{
public:
    virtual ~SystemEvents() = default;

    /// Calls `onChange` after any change of links, addresses or routes (a VPN coming or going
    /// included). False when the system offers no such notification.
    virtual bool watchNetwork(QObject* context, std::function<void()> onChange) = 0;
    /// Calls `onWake` each time the system resumes from sleep. False when it cannot be
    /// watched (no system bus).
    virtual bool watchWake(QObject* context, std::function<void()> onWake) = 0;
    /// Calls `onChange` with whether the system's primary network connection is metered (a
    /// phone's hotspot, a mobile data plan): with the first answer when it is metered, then at
    /// every change. Without an answer (nothing on the system bus says, or the service that
    /// said goes away) the connection is not metered. The first answer comes later, never
    /// from inside this call. False when it cannot be watched (no system bus); the connection
    /// then counts as not metered for good.
    virtual bool watchMetered(QObject* context, std::function<void(bool metered)> onChange) = 0;
};
