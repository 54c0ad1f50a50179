#include "SSHSecret.h"

#include "platform/CredentialStore.h"
#include "platform/Platform.h"

namespace SSHSecret {

std::optional<QString> get(const QString& id)
{
    const StoredSecret stored = Platform::credentials().readSecret(service, id, kKeyringWait);
    if (stored.answer != KeyringAnswer::found) {
        return std::nullopt;
    }
    return stored.value;
}

bool has(const QString& id)
{
    return get(id).has_value();
}

bool set(const QString& id, const QString& secret)
{
    remove(id);
    if (secret.isEmpty()) {
        return true;
    }
    return Platform::credentials().storeSecret(service, id, QStringLiteral("Dovrel SFTP secret"), secret, kKeyringWait);
}

void remove(const QString& id)
{
    Platform::credentials().deleteSecret(service, id, kKeyringWait);
}

bool keyringAvailable()
{
    return Platform::credentials().readSecret(service, QStringLiteral("-"), std::chrono::seconds(5)).answer !=
           KeyringAnswer::unavailable;
}

} // namespace SSHSecret
