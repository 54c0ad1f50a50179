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

    bool hasNetworkPassword(const QString& server, const std::optional<QString>& protocol) override;

private:
    QMutex m_mutex;
    QSet<QPair<QString, QString>> m_saved;
};
