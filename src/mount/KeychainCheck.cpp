#include "KeychainCheck.h"

#include "platform/CredentialStore.h"
#include "platform/Platform.h"

namespace KeychainCheck {

bool hasCredential(const QString& host, NetProtocol proto)
{
    CredentialStore& store = Platform::credentials();
    return store.hasNetworkPassword(host, proto.keychainProtocol()) || store.hasNetworkPassword(host, std::nullopt);
}

bool hasSMBCredential(const QString& host)
{
    return hasCredential(host, NetProtocol::smb);
}

} // namespace KeychainCheck
