#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

/// What the keyring said about a saved password.
enum class KeyringAnswer {
    found,
    absent,      ///< the keyring answered: no such password
    unavailable, ///< no keyring answered in time, or none can be reached: nobody knows
    locked,      ///< saved, but in a locked keyring: using it would ask for the keyring's password
};

/// A secret of our own read from the keyring, with what the keyring said.
struct StoredSecret
{
    KeyringAnswer answer = KeyringAnswer::absent;
    QString value; ///< only with `found`
};

/// The user's keyring. Network passwords (saved by the file manager) are only looked up, never
/// loaded; our own secrets (SSH passwords and passphrases) are kept under a service and an
/// account.
///
/// Contract: every call blocks its caller for at most about `timeout` and is callable from any
/// thread. The network-password lookup never prompts and never unlocks; our own secrets may
/// make the desktop ask to unlock the keyring (the user asked for them). A keyring that errs or
/// does not answer in time is `unavailable`, never `absent`; nothing ever falls back to a file.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /// Whether a network password for `server` (exactly as written) is saved, under
    /// `protocol`, or under any protocol when none is given.
    virtual KeyringAnswer lookupNetworkPassword(const QString& server, const std::optional<QString>& protocol,
                                                std::chrono::milliseconds timeout) = 0;

    /// Our generic secret for (service, account).
    virtual StoredSecret readSecret(const QString& service, const QString& account,
                                    std::chrono::milliseconds timeout) = 0;
    /// Replaces the secret; false when no keyring took it (the secret is then not saved).
    virtual bool storeSecret(const QString& service, const QString& account, const QString& label,
                             const QString& secret, std::chrono::milliseconds timeout) = 0;
    /// Removes every secret for (service, account); false when no keyring answered.
    virtual bool deleteSecret(const QString& service, const QString& account, std::chrono::milliseconds timeout) = 0;

    /// Calls `onChange` whenever a keyring item is created or changed (a file manager saving a
    /// password, say), on the calling thread's event loop, for as long as `context` lives.
    /// Nothing is read. False when the keyring's changes cannot be watched.
    virtual bool watchChanges(QObject* context, std::function<void()> onChange)
    {
        (void)context;
        (void)onChange;
        return false;
    }
};
