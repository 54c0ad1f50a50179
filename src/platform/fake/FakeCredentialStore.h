#pragma once

#include "platform/CredentialStore.h"

#include <QMutex>
#include <QSet>

/// A keyring for tests: a set of (server, protocol) pairs.
class FakeCredentialStore : public CredentialStore
{
public:
    void add(const QString& server, const QString& protocol);
    void clear();
    /// Every lookup answers `unavailable` while set, as a keyring that is gone.
    void setUnavailable(bool unavailable);

    KeyringAnswer lookupNetworkPassword(const QString& server, const std::optional<QString>& protocol,
                                        std::chrono::milliseconds timeout) override;

private:
    QMutex m_mutex;
    QSet<QPair<QString, QString>> m_saved;
    bool m_unavailable = false;
};
