#pragma once

#include <QString>

#include <optional>

/// The user's keyring, asked only whether a server password exists. Secrets are never loaded.
///
/// Contract: blocking but short (a local service), callable from any thread, never prompts,
/// never unlocks. Any error counts as "no".
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /// Whether a network password for `server` (exactly as written) is saved, under
    /// `protocol`, or under any protocol when none is given.
    virtual bool hasNetworkPassword(const QString& server, const std::optional<QString>& protocol) = 0;
};
