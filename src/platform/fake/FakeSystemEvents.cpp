#include "FakeSystemEvents.h"

#include <QMetaObject>

void FakeSystemEvents::networkChanged()
{
    if (m_networkContext) {
        QMetaObject::invokeMethod(m_networkContext, m_onNetwork, Qt::QueuedConnection);
    }
}

void FakeSystemEvents::woke()
{
    if (m_wakeContext) {
        QMetaObject::invokeMethod(m_wakeContext, m_onWake, Qt::QueuedConnection);
    }
}

void FakeSystemEvents::setMetered(bool metered)
{
    if (m_meteredContext) {
        QMetaObject::invokeMethod(
            m_meteredContext, [onChange = m_onMetered, metered] { onChange(metered); }, Qt::QueuedConnection);
    }
}

bool FakeSystemEvents::watchNetwork(QObject* context, std::function<void()> onChange)
{
    m_networkContext = context;
    m_onNetwork = std::move(onChange);
    return true;
}

bool FakeSystemEvents::watchWake(QObject* context, std::function<void()> onWake)
{
    if (!m_hasSystemBus) {
        return false;
    }
    m_wakeContext = context;
    m_onWake = std::move(onWake);
    return true;
}

bool FakeSystemEvents::watchMetered(QObject* context, std::function<void(bool metered)> onChange)
{
    if (!m_hasSystemBus) {
        return false;
    }
    m_meteredContext = context;
    m_onMetered = std::move(onChange);
    return true;
}
