#include "FakeCredentialStore.h"

#include <QMutexLocker>

void FakeCredentialStore::add(const QString& server, const QString& protocol)
{
    QMutexLocker lock(&m_mutex);
    m_saved.insert({server, protocol});
}

void FakeCredentialStore::clear()
{
    QMutexLocker lock(&m_mutex);
    m_saved.clear();
}

void FakeCredentialStore::setUnavailable(bool unavailable)
{
    QMutexLocker lock(&m_mutex);
    m_unavailable = unavailable;
}

KeyringAnswer FakeCredentialStore::lookupNetworkPassword(const QString& server,
                                                         const std::optional<QString>& protocol,
                                                         std::chrono::milliseconds)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable) {
        return KeyringAnswer::unavailable;
    }
    for (const auto& [savedServer, savedProtocol] : m_saved) {
        if (savedServer == server && (!protocol || *protocol == savedProtocol)) {
            return KeyringAnswer::found;
        }
    }
    return KeyringAnswer::absent;
}
