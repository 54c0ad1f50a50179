#pragma once

#include "platform/SystemEvents.h"

#include <QPointer>

/// System events for tests: `networkChanged()` and `woke()` call what was registered, on the
/// thread that registered it.
class FakeSystemEvents : public SystemEvents
{
public:
    explicit FakeSystemEvents(bool hasSystemBus = true) : m_hasSystemBus(hasSystemBus) {}

    void networkChanged();
    void woke();

    bool watchNetwork(QObject* context, std::function<void()> onChange) override;
    bool watchWake(QObject* context, std::function<void()> onWake) override;

private:
    bool m_hasSystemBus;
    QPointer<QObject> m_networkContext;
    std::function<void()> m_onNetwork;
    QPointer<QObject> m_wakeContext;
    std::function<void()> m_onWake;
};
