#pragma once

#include <QList>
#include <QString>

/// The real servers of tests/harness/world, started once for a test program: call `start()`
/// before anything connects to the session bus (GLib keeps its first connection). Its
/// environment (private HOME, runtime folder and session bus) replaces this process's own.
class World
{
public:
    /// Starts the world, or explains in `skipReason()` why it cannot run here.
    static World& start();
    static void stop();

    bool isRunning() const { return m_running; }
    QString skipReason() const { return m_skipReason; }
    QString dir() const { return m_dir; }
    quint16 smbPort() const { return m_smbPort; }
    quint16 davPort() const { return m_davPort; }

    /// The Samba processes serving connections (children of the main smbd).
    QList<qint64> smbdWorkers() const;
    /// The processes whose parent is `parent`.
    static QList<qint64> childrenOf(qint64 parent);
    /// Stops (SIGSTOP) or resumes (SIGCONT) every Samba process, as a server that hangs.
    void freezeSamba(bool frozen) const;
    /// Stops (SIGSTOP) or continues Apache and its workers: a WebDAV server that hangs.
    void freezeApache(bool frozen) const;
    /// Takes the Samba server away (nothing listens on its port) or brings it back.
    bool stopSamba();
    bool startSamba();

private:
    bool m_running = false;
    QString m_skipReason;
    QString m_dir;
    quint16 m_smbPort = 0;
    quint16 m_davPort = 0;
    qint64 m_smbdPid = 0;
};
