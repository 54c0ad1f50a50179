#pragma once

#include "platform/CredentialStore.h"

/// The keyring through libsecret (the Secret Service API: gnome-keyring, KeePassXC, KWallet).
/// Looks in the network-password schema GVfs saves its credentials in, without loading any
/// secret and without unlocking: a locked keyring still answers the search. The search runs
/// on a thread of its own and is cancelled at the deadline: libsecret's own calls would wait
/// 25 s each for a keyring daemon that hangs.
class SecretCredentialStore : public CredentialStore
{
public:
    KeyringAnswer lookupNetworkPassword(const QString& server, const std::optional<QString>& protocol,
                                        std::chrono::milliseconds timeout) override;
    /// Our own secrets live in the schema named after their service, with the attributes
    /// `service` and `account`, in the default collection.
    StoredSecret readSecret(const QString& service, const QString& account, std::chrono::milliseconds timeout) override;
    bool storeSecret(const QString& service, const QString& account, const QString& label, const QString& secret,
                     std::chrono::milliseconds timeout) override;
    bool deleteSecret(const QString& service, const QString& account, std::chrono::milliseconds timeout) override;
    /// Follows the Secret Service's signals for items created or changed, in any collection.
    bool watchChanges(QObject* context, std::function<void()> onChange) override;
};
