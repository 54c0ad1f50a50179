#pragma once

#include "config/NetProtocol.h"
#include "platform/CredentialStore.h"

#include <QString>

/// Whether the keyring holds a saved password for a server. Presence only: the password is
/// never read. Never prompts; blocks its caller for at most about `keyringTimeout` seconds,
/// so a keyring daemon that hangs cannot hold up a check cycle or the start-up.
namespace KeychainCheck {

constexpr double keyringTimeout = 5;

/// Looks for the host exactly as written, under the protocol first, then under any protocol.
/// `unavailable` when the keyring could not be asked: not the same as no password.
KeyringAnswer lookup(const QString& host, NetProtocol proto, double timeout = keyringTimeout);

bool hasCredential(const QString& host, NetProtocol proto);
bool hasSMBCredential(const QString& host);

} // namespace KeychainCheck
