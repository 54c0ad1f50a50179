#pragma once

#include <QString>

#include <chrono>
#include <optional>

/// What the keyring said about a saved password.
enum class KeyringAnswer {
    found,
    absent,      ///< the keyring answered: no such password
    unavailable, ///< no keyring answered in time, or none can be reached: nobody knows
};

/// The user's keyring, asked only whether a server password exists. Secrets are never loaded.
///
/// Contract: blocks its caller for at most about `timeout`, callable from any thread, never
/// prompts, never unlocks. A keyring that errs or does not answer in time is `unavailable`,
/// never `absent`.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /// Whether a network password for `server` (exactly as written) is saved, under
    /// `protocol`, or under any protocol when none is given.
    virtual KeyringAnswer lookupNetworkPassword(const QString& server, const std::optional<QString>& protocol,
                                                std::chrono::milliseconds timeout) = 0;
};
