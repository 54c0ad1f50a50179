#pragma once

#include <QString>

#include <chrono>
#include <optional>

/// The password or key passphrase of a saved SFTP connection, kept in the user's keyring under
/// the service "com.vemsta.dovrel.ssh" and the connection's id. Never anywhere else: without a
/// keyring nothing is saved, and callers tell the user so.
///
/// Each call is one keyring request, synchronous, callable from any thread; it may wait while
/// the desktop asks the user to unlock the keyring, for at most `kKeyringWait`.
namespace SSHSecret {

inline const QString service = QStringLiteral("com.vemsta.dovrel.ssh");
inline constexpr std::chrono::seconds kKeyringWait{90};

std::optional<QString> get(const QString& id);
bool has(const QString& id);
/// Replaces the secret; an empty one only removes it. False when no keyring took it.
bool set(const QString& id, const QString& secret);
void remove(const QString& id);
/// Whether a keyring answers at all (a lookup that is not `unavailable`).
bool keyringAvailable();

} // namespace SSHSecret
