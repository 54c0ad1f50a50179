#pragma once

#include "platform/CredentialStore.h"

/// The keyring through libsecret (the Secret Service API: gnome-keyring, KeePassXC, KWallet).
/// Looks in the network-password schema GVfs saves its credentials in, without loading any
/// secret and without unlocking: a locked keyring still answers the search.
class SecretCredentialStore : public CredentialStore
{
public:
    bool hasNetworkPassword(const QString& server, const std::optional<QString>& protocol) override;
};
