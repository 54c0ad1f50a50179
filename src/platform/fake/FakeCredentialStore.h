#pragma once

#include "platform/CredentialStore.h"

#include <QHash>
#include <QMutex>
#include <QSet>

/// A keyring for tests: a set of (server, protocol) pairs and a table of our own secrets.
class FakeCredentialStore : public CredentialStore
{
public:
    void add(const QString& server, const QString& protocol);
    void clear();
    /// Every lookup answers `unavailable` while set, as a keyring that is gone.
    void setUnavailable(bool unavailable);

    KeyringAnswer lookupNetworkPassword(const QString& server, const std::optional<QString>& protocol,
                                        std::chrono::milliseconds timeout) override;
    StoredSecret readSecret(const QString& service, const QString& account, std::chrono::milliseconds timeout) override;
    bool storeSecret(const QString& service, const QString& account, const QString& label, const QString& secret,
                     std::chrono::milliseconds timeout) override;
    bool deleteSecret(const QString& service, const QString& account, std::chrono::milliseconds timeout) override;
    /// How many of our own secrets are kept.
    int secretCount();
    /// Counts the delete requests, for tests that check a secret is deleted once.
    int deleteCount();

private:
    QMutex m_mutex;
    QSet<QPair<QString, QString>> m_saved;
    QHash<QPair<QString, QString>, QString> m_secrets;
    int m_deletes = 0;
    bool m_unavailable = false;
};
