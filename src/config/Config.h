#pragma once

#include "config/MountSpec.h"
#include "config/ServerConnection.h"
#include "config/SyncJob.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

/// Typed access to the persisted settings. Everything is read afresh from the settings store
/// at every call, so a change takes effect at the next read. Callable from any thread; a
/// read-modify-write of a list is not atomic, and callers serialise their own changes.
/// Every setter (`set…`, `change…`) says what it saved through `SettingsChanges`;
/// a setter returning bool says whether the value reached the disk.
namespace Config {

/// The longest any tuning time may be, whatever is stored: one day. Larger values would
/// overflow the timers' millisecond arithmetic and stall or spin the heartbeat.
constexpr double maxTuningSeconds = 86400;

// Tuning values in seconds, each at least its lower bound and at most `maxTuningSeconds`
// however it is stored.
double checkInterval(); ///< heartbeat period, at least 10
double probeTimeout();  ///< reachability probe, at least 1
double healthTimeout(); ///< directory listing of a mounted share, at least 2
double mountTimeout();  ///< one mount attempt, at least 10
double staleWindow();   ///< how long a share may stay suspected of being stale, at least 60
double failBackoff();   ///< back-off after repeated failures, at least 30
int failLimit();        ///< consecutive failures before backing off, at least 1

/// The heartbeat's period as the settings window stores it; read back through `checkInterval`.
bool setCheckInterval(double seconds);

bool autoMount();
bool setAutoMount(bool on);

/// Desktop notifications when a share needs attention.
bool notifyAttention();
bool setNotifyAttention(bool on);

/// The update feed's address set by hand, trimmed; empty: the one built in.
QString updateFeedURL();

/// The saved servers; without a stored list (or with none of its entries readable), the one
/// server of the legacy settings (never written back by reading). Entries that cannot be read are left out and reported once.
QList<ServerConnection> servers();
void setServers(const QList<ServerConnection>& servers);

/// The configured mounts; without a stored list (or with none of its entries readable), the
/// legacy share list as SMB mounts on the default server. Entries that cannot be read (a newer
/// version's, say) are left out and reported once; they stay in the store.
QList<MountSpec> mounts();
void setMounts(const QList<MountSpec>& mounts);

/// Why a change of a stored list was not saved; none when it was.
using ChangeError = std::optional<QString>;
/// Read-modify-write of a stored list under one lock shared by every Dovrel process: the list
/// is read afresh, changed, and written back, and the write is checked. A stored list with any
/// entry this version cannot read is never replaced: the change is refused ("the saved mounts
/// cannot be read (entry 3: unknown protocol "nfs"); nothing was changed — see the log") and a
/// copy of the list is kept beside the settings file.
ChangeError changeMounts(const std::function<void(QList<MountSpec>&)>& change);
ChangeError changeServers(const std::function<void(QList<ServerConnection>&)>& change);
/// Saves `server` unless one at the same place is saved (`ServerConnection::isAt`): a server a
/// mount was added from is then in the Servers list, with its Test Connection and Open in File
/// Manager. The first one saved becomes the default server.
ChangeError saveServerUnlessSaved(const ServerConnection& server);

ChangeError changeSyncJobs(const std::function<void(QList<SyncJob>&)>& change);

/// Where lists that cannot be read are reported (the activity log); each problem once.
void setProblemReporter(std::function<void(const QString&)> reporter);

/// The first saved server, which a mount without a host of its own is on; none without one.
std::optional<DefaultServer> defaultServer();
/// `spec` with the default server filled in, as every mount `mounts` returns is. A mount made
/// in code (a typed address, a share picked in Browse) goes through here before it is used.
MountSpec resolved(const MountSpec& spec);

/// The default server's host: the first saved server's host, trimmed; may be empty.
QString host();

/// Writes the server list once, so a legacy configuration becomes a saved list. Does nothing
/// when the list key holds anything, even something unreadable.
void ensureServersPersisted();

/// The offline-sync jobs; entries that cannot be read are left out and reported once.
QList<SyncJob> syncJobs();
void setSyncJobs(const QList<SyncJob>& jobs);
/// Seconds between automatic runs of a job: the stored value when it is at least 60 (and at
/// most a day), else 600.
double syncInterval();
bool setSyncInterval(double seconds);
bool autoSync();
bool setAutoSync(bool on);
/// Whether automatic runs wait while the network connection is metered: the stored value;
/// true when unset.
bool syncPauseOnMetered();
bool setSyncPauseOnMetered(bool on);
/// Days a kept version stays in a job's .DovrelConflicts folder before a run prunes it: the
/// stored value, at least 1; 30 when unset or unreadable.
int syncKeepDays();
/// ~/DovrelSync: the default parent of new local folders. Not created here.
QString syncRoot();

/// Without the spaces and tabs at either end (line ends and other white space stay).
QString trimBlanks(const QString& text);

/// Trims white space, then every leading and trailing "/". Inner slashes stay.
QString normalizeShare(const QString& share);

} // namespace Config
