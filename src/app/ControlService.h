#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class MountEngine;
class SyncEngine;

/// The running instance's control interface on the session bus, for `dovrelctl` and scripts:
/// service and object as for the `--mount`/`--check` signals, interface
/// "com.vemsta.dovrel.Control".
///
///   Status() -> s            the state as JSON: "status", "label", "lastCheck" (ISO 8601 or
///                            null) and "mounts" (one object per configured mount: "id",
///                            "displayName", "url", "state", "label", "path")
///   MountAll()               mount every configured share now
///   Mount(s id)              mount one share now (overrides any back-off)
///   Eject(s id)              eject one share (polite only)
///   Check()                  run a check cycle now
///   AddMount(s url) -> s     add a mount from a URL; returns its id
///   AddGuestMount(s url) -> s
///                            the same for a share that needs no password (guest access); a
///                            mount there already becomes a guest mount
///   SyncStatus() -> s        the sync jobs as JSON: one object per job with "id", "name",
///                            "direction", "enabled", "running", "lastRun", "lastSummary",
///                            "lastError", "progress" and "fraction" (null when unknown), and
///                            "heldForMassRemoval" and "heldForMovedFolder"
///   RunSync(s id)            run one sync job now
///   RunSyncAllowingMassRemoval(s id)
///                            run one sync job now even if it removes (moves aside) most of a
///                            side's files, which RunSync stops before doing
///   RunSyncConfirmingMovedFolder(s id)
///                            run one sync job now although its local folder is on another
///                            disk than at its last run (the user moved it), remembering where
///                            it is now; RunSync stops before changing anything then
///   PreviewSync(s id)        a dry run of one sync job: copies and deletes nothing
///   Show(s category)         bring up the settings window, on the category with that title
///                            ("Status", "Servers", …) or, given "", where it was
///
/// An unknown id or a URL that names no mount is answered with the D-Bus error
/// org.freedesktop.DBus.Error.InvalidArgs and a readable message.
class ControlService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vemsta.dovrel.Control")

public:
    static constexpr const char* interfaceName = "com.vemsta.dovrel.Control";

    explicit ControlService(MountEngine* engine, SyncEngine* sync = nullptr, QObject* parent = nullptr);
    bool registerOn(QDBusConnection bus);

    /// Shows the settings window; set by the composition root. A category title, or none.
    std::function<void(const std::optional<QString>& category)> showSettings;

    /// The state as the Status() method gives it.
    QByteArray statusJson() const;

public Q_SLOTS:
    Q_SCRIPTABLE QString Status() const;
    Q_SCRIPTABLE void MountAll();
    Q_SCRIPTABLE void Mount(const QString& id);
    Q_SCRIPTABLE void Eject(const QString& id);
    Q_SCRIPTABLE void Check();
    Q_SCRIPTABLE QString AddMount(const QString& url);
    Q_SCRIPTABLE QString AddGuestMount(const QString& url);
    /// Takes the mount out of the configuration; a share that is mounted stays mounted.
    Q_SCRIPTABLE void RemoveMount(const QString& id);
    Q_SCRIPTABLE QString SyncStatus() const;
    Q_SCRIPTABLE void RunSync(const QString& id);
    Q_SCRIPTABLE void RunSyncAllowingMassRemoval(const QString& id);
    Q_SCRIPTABLE void RunSyncConfirmingMovedFolder(const QString& id);
    Q_SCRIPTABLE void PreviewSync(const QString& id);
    Q_SCRIPTABLE void Show(const QString& category);

private:
    bool knownId(const QString& id);
    QString addMount(const QString& url, bool guest);
    bool knownJob(const QString& id);

    QPointer<MountEngine> m_engine;
    QPointer<SyncEngine> m_sync;
};
