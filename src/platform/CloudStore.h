#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <optional>

/// A small key-value store replicated by some other tool: one JSON file, `cloud-store.json`,
/// in a folder the user may have put under a synchronisation service of their choosing
/// (Syncthing, Nextcloud, a shared folder). Each key holds a text blob.
///
/// Contract: lives on the thread that made it (the main thread); reads and writes are
/// synchronous and small. A missing or unreadable file reads as empty. Writes replace the file
/// atomically. `changedExternally` is emitted when the file changes in a way this object did
/// not write itself.
class CloudStore : public QObject
{
    Q_OBJECT
public:
    explicit CloudStore(QString folder, QObject* parent = nullptr);

    QString folder() const { return m_folder; }
    QString file() const;

    std::optional<QByteArray> blob(const QString& key) const;
    /// False when the file could not be written (a folder that cannot be made, a full disk) or
    /// must not be replaced (a link, not a regular file, too large, not a JSON object); `problem`
    /// then says why.
    bool setBlob(const QString& key, const QByteArray& blob);
    QString problem() const { return m_problem; }
    /// The file is written at once; this only picks up what changed meanwhile.
    void synchronize();

Q_SIGNALS:
    void changedExternally();

private:
    void watch();
    void fileEvent();

    QString m_folder;
    QByteArray m_lastSeen;
    QString m_problem;
    QFileSystemWatcher m_watcher;
};
