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

bool FakeCredentialStore::hasNetworkPassword(const QString& server, const std::optional<QString>& protocol)
{
    QMutexLocker lock(&m_mutex);
    for (const auto& [savedServer, savedProtocol] : m_saved) {
        if (savedServer == server && (!protocol || *protocol == savedProtocol)) {
            return true;
        }
    }
    return false;
}
