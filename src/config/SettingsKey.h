#pragma once

#include <QString>
#include <QVariantMap>

/// Names of the persisted settings keys and the registered defaults.
namespace SettingsKey {

inline const QString host = QStringLiteral("host");     ///< legacy single server
inline const QString port = QStringLiteral("port");     ///< legacy single server
inline const QString shares = QStringLiteral("shares"); ///< legacy share list
inline const QString autoMount = QStringLiteral("autoMount");
inline const QString checkInterval = QStringLiteral("checkInterval");
inline const QString probeTimeout = QStringLiteral("probeTimeout");
inline const QString healthTimeout = QStringLiteral("healthTimeout");
inline const QString mountTimeout = QStringLiteral("mountTimeout");
inline const QString staleWindow = QStringLiteral("staleWindow");
inline const QString failLimit = QStringLiteral("failLimit");
inline const QString failBackoff = QStringLiteral("failBackoff");
inline const QString servers = QStringLiteral("servers.v1");
inline const QString mounts = QStringLiteral("mounts.v2");
/// Desktop notifications when a share needs attention (back-off, no saved password, a failed
/// automatic sync).
inline const QString notifyAttention = QStringLiteral("notifyAttention");
/// The appcast feed "Check for Updates…" reads; overrides the address built in. Never registered.
inline const QString updateFeedURL = QStringLiteral("updateFeedURL");

/// The registered defaults: what a key the user never set reads as. Never written.
QVariantMap defaults();

} // namespace SettingsKey
