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

StoredSecret FakeCredentialStore::readSecret(const QString& service, const QString& account, std::chrono::milliseconds)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable) {
        return {KeyringAnswer::unavailable, {}};
    }
    const auto found = m_secrets.constFind({service, account});
    return found == m_secrets.constEnd() ? StoredSecret{} : StoredSecret{KeyringAnswer::found, *found};
}

bool FakeCredentialStore::storeSecret(const QString& service, const QString& account, const QString&,
                                      const QString& secret, std::chrono::milliseconds)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable) {
        return false;
    }
    m_secrets.insert({service, account}, secret);
    return true;
}

bool FakeCredentialStore::deleteSecret(const QString& service, const QString& account, std::chrono::milliseconds)
{
    QMutexLocker lock(&m_mutex);
    ++m_deletes;
    if (m_unavailable) {
        return false;
    }
    m_secrets.remove({service, account});
    return true;
}

int FakeCredentialStore::secretCount()
{
    QMutexLocker lock(&m_mutex);
    return int(m_secrets.size());
}

int FakeCredentialStore::deleteCount()
{
    QMutexLocker lock(&m_mutex);
    return m_deletes;
}
