#pragma once

#include "sftp/SSHConnection.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class CloudStore;

/// The saved SFTP connections, in the user's order: kept in the settings file under
/// "sshConnections.v1" and mirrored into the cloud store, whose copy wins when both exist.
/// Secrets never enter this list.
///
/// One instance for the process (`shared()`), made on first use on the main thread and used
/// only there. Tests make their own with `create()` or call `resetShared()`.
class SSHStore : public QObject
{
    Q_OBJECT
public:
    inline static const QString key = QStringLiteral("sshConnections.v1");
    /// The settings key naming the cloud store's folder (default <data home>/Dovrel/cloud).
    inline static const QString cloudFolderKey = QStringLiteral("cloudStoreFolder");

    static SSHStore& shared();
    /// Forgets the shared instance, so the next `shared()` reads the stores again.
    static void resetShared();
    static std::unique_ptr<SSHStore> create();
    static QString cloudFolder();
    ~SSHStore() override;

    const QList<SSHConnection>& connections() const { return m_connections; }
    CloudStore& cloud() { return *m_cloud; }

    /// Changes the stored list: read afresh from the stores under a lock every Dovrel process
    /// shares, changed, and written to both. Why it was not saved, else none; a stored list
    /// that cannot be read is never replaced.
    std::optional<QString> change(const std::function<void(QList<SSHConnection>&)>& edit);
    std::optional<QString> save(const QList<SSHConnection>& list);
    std::optional<QString> upsert(const SSHConnection& connection);
    /// Drops every connection with this id and deletes its secret.
    std::optional<QString> remove(const QString& id);
    /// By id, else by name: how `dovrelctl` names a connection. A name that several
    /// connections share names none of them; `problem` then says so (and when nothing matches).
    std::optional<SSHConnection> find(const QString& idOrName, QString* problem = nullptr) const;

Q_SIGNALS:
    void connectionsChanged();

private:
    SSHStore();
    void cloudChanged();
    void assign(const QList<SSHConnection>& list);

    QList<SSHConnection> m_connections;
    std::unique_ptr<CloudStore> m_cloud;
};
