#pragma once

#include "config/NetProtocol.h"

#include <QString>

/// Whether the keyring holds a saved password for a server. Presence only: the password is
/// never read. Blocks its caller briefly; never prompts.
namespace KeychainCheck {

/// Looks for the host exactly as written, under the protocol first, then under any protocol.
bool hasCredential(const QString& host, NetProtocol proto);
bool hasSMBCredential(const QString& host);

} // namespace KeychainCheck
