#include "KeychainCheck.h"

#include "platform/DetachedWork.h"
#include "platform/Platform.h"

#include <QDeadlineTimer>

namespace KeychainCheck {

KeyringAnswer lookup(const QString& host, NetProtocol proto, double timeout)
{
    CredentialStore& store = Platform::credentials();
    // One deadline for both searches.
    const QDeadlineTimer deadline(secondsToDuration(timeout));
    const auto remaining = [&deadline] {
        return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    };
    const KeyringAnswer underProtocol = store.lookupNetworkPassword(host, proto.keychainProtocol(), remaining());
    if (underProtocol != KeyringAnswer::absent) {
        return underProtocol;
    }
    return store.lookupNetworkPassword(host, std::nullopt, remaining());
}

bool hasCredential(const QString& host, NetProtocol proto)
{
    return lookup(host, proto) == KeyringAnswer::found;
}

bool hasSMBCredential(const QString& host)
{
    return hasCredential(host, NetProtocol::smb);
}

} // namespace KeychainCheck
