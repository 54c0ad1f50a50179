#pragma once

#include "platform/SystemEvents.h"

#include <QPointer>

/// System events for tests: `networkChanged()`, `woke()` and `setMetered()` call what was
/// registered, on the thread that registered it.
class FakeSystemEvents : public SystemEvents
{
public:
    explicit FakeSystemEvents(bool hasSystemBus = true) : m_hasSystemBus(hasSystemBus) {}

    void networkChanged();
    void woke();
    /// Says the connection is metered or not, as NetworkManager would (every call, changed or not).
    void setMetered(bool metered);

    bool watchNetwork(QObject* context, std::function<void()> onChange) override;
    bool watchWake(QObject* context, std::function<void()> onWake) override;
    bool watchMetered(QObject* context, std::function<void(bool metered)> onChange) override;

private:
    bool m_hasSystemBus;
    QPointer<QObject> m_networkContext;
    std::function<void()> m_onNetwork;
    QPointer<QObject> m_wakeContext;
    std::function<void()> m_onWake;
    QPointer<QObject> m_meteredContext;
    std::function<void(bool)> m_onMetered;
};
