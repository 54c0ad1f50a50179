#pragma once

#include <QObject>

#include <functional>

/// Network changes and wake from sleep.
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
};
