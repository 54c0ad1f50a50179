#include "World.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace {

World* g_world = nullptr;
QTemporaryDir* g_dir = nullptr;

} // namespace

World& World::start()
{
    if (g_world) {
        return *g_world;
    }
    g_world = new World;
    if (getuid() != 0) {
        g_world->m_skipReason =
            QStringLiteral("the real-server tests need root (to add the Samba test user)");
        return *g_world;
    }
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/dovrel-world-XXXXXX"));
    g_world->m_dir = g_dir->path();
    QProcess script;
    script.start(QStringLiteral(DOVREL_WORLD_SCRIPT), {QStringLiteral("start"), g_world->m_dir});
    if (!script.waitForFinished(60000) || script.exitCode() != 0) {
        g_world->m_skipReason =
            QStringLiteral("world did not start: ") + QString::fromUtf8(script.readAllStandardError());
        return *g_world;
    }
    for (const QByteArray& line : script.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "WORLD_SMB_PORT") {
            g_world->m_smbPort = quint16(value.toUInt());
        } else if (key == "WORLD_DAV_PORT") {
            g_world->m_davPort = quint16(value.toUInt());
        } else if (key == "WORLD_SMBD_PID") {
            g_world->m_smbdPid = value.toLongLong();
        }
        qputenv(key.constData(), value);
    }
    g_world->m_running = true;
    return *g_world;
}

void World::stop()
{
    if (g_world && !g_world->m_dir.isEmpty()) {
        QProcess::execute(QStringLiteral(DOVREL_WORLD_SCRIPT), {QStringLiteral("stop"), g_world->m_dir});
    }
    delete g_dir;
    g_dir = nullptr;
}

QList<qint64> World::smbdWorkers() const
{
    return childrenOf(m_smbdPid);
}

QList<qint64> World::childrenOf(qint64 parent)
{
    QList<qint64> workers;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (comm) state ppid …
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent) {
            workers.append(pid);
        }
    }
    return workers;
}

void World::freezeApache(bool frozen) const
{
    QFile pidFile(m_dir + QStringLiteral("/apache/httpd.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return;
    }
    const qint64 main = pidFile.readAll().trimmed().toLongLong();
    if (main <= 0) {
        return;
    }
    // The main process first when stopping, so it starts no new workers meanwhile.
    QList<qint64> all{main};
    all.append(childrenOf(main));
    for (const qint64 pid : all) {
        ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
    }
}

void World::freezeSamba(bool frozen) const
{
    QList<qint64> all = smbdWorkers();
    all.append(m_smbdPid);
    for (const qint64 pid : all) {
        ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
    }
}

bool World::stopSamba()
{
    return QProcess::execute(QStringLiteral(DOVREL_WORLD_SCRIPT), {QStringLiteral("samba-stop"), m_dir}) == 0;
}

bool World::startSamba()
{
    const bool started =
        QProcess::execute(QStringLiteral(DOVREL_WORLD_SCRIPT), {QStringLiteral("samba-start"), m_dir}) == 0;
    QFile pidFile(m_dir + QStringLiteral("/samba/smbd.pid"));
    if (pidFile.open(QIODevice::ReadOnly)) {
        m_smbdPid = pidFile.readAll().trimmed().toLongLong();
    }
    return started;
}
