#pragma once

// The SFTP tests' common ground on the real sshd of the test world: connections of each kind,
// fresh remote folders, large files, and the server side of every connection cut.

#include "harness/RealServersTest.h"
#include "sftp/ChildProcess.h"
#include "sftp/SFTPService.h"
#include "sftp/SSHSecret.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <string>

namespace sftptest {

inline QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

/// Every name below `dir`, relative to it.
inline QSet<QString> tree(const QString& dir)
{
    QSet<QString> names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names.insert(QDir(dir).relativeFilePath(it.next()));
    }
    return names;
}

inline constexpr qint64 kMiB = 1024 * 1024;

/// `size` bytes that differ all through (no run of zeros a wrong offset could hide in), from `seed`.
inline void randomFile(const QString& path, qint64 size, quint64 seed)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    QByteArray chunk(int(kMiB), Qt::Uninitialized);
    quint64 state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (qint64 done = 0; done < size; done += chunk.size()) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

inline QByteArray sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return "<unreadable>";
    }
    return hash.result().toHex();
}

class SftpOnRealServer : public RealServersTest
{
protected:
    void SetUp() override
    {
        RealServersTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_home = env("WORLD_SSH_HOME");
        ASSERT_FALSE(m_home.isEmpty());
    }

    SSHConnection connection(SSHAuthKind kind) const
    {
        SSHConnection c = SSHConnection::make();
        c.name = QStringLiteral("World");
        c.host = QStringLiteral("127.0.0.1");
        c.port = env("WORLD_SSH_PORT").toLongLong();
        c.username = env("WORLD_SSH_USER");
        c.authKind = kind;
        if (kind == SSHAuthKind::key) {
            c.privateKeyPath = env("WORLD_SSH_KEY");
            EXPECT_TRUE(SSHSecret::set(c.id, env("WORLD_SSH_KEY_PASSPHRASE")));
        } else if (kind == SSHAuthKind::password) {
            EXPECT_TRUE(SSHSecret::set(c.id, env("WORLD_SSH_PASSWORD")));
        }
        return c;
    }

    /// A fresh folder in the test user's home, as the server sees it and as we do.
    QString remoteFolder(const QString& name)
    {
        const QString local = m_home + QLatin1Char('/') + name;
        QDir(local).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(local));
        QFile::setPermissions(local, QFile::Permissions(0x7777));
        return name;
    }

    /// A 4 GiB file in a fresh remote folder, sparse, so it costs the server nothing to hold.
    QString bigRemoteFile(const QString& folder)
    {
        const QString dir = remoteFolder(folder);
        QFile big(m_home + QLatin1Char('/') + dir + QStringLiteral("/large.bin"));
        EXPECT_TRUE(big.open(QIODevice::WriteOnly));
        EXPECT_TRUE(big.resize(qint64(1) << 32));
        return dir + QStringLiteral("/large.bin");
    }

    /// Waits (boundedly) until a file in `dir` has data: a transfer into it is past its login.
    static bool dataArrivesIn(const QString& dir)
    {
        for (int i = 0; i < 3000; ++i) {
            for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
                if (info.size() > 0) {
                    return true;
                }
            }
            QThread::msleep(10);
        }
        return false;
    }

    /// Waits (boundedly) until `file` exists and has data.
    static bool hasData(const QString& file)
    {
        // A name may end in "*" (an upload's part, whose name ends in a token of its own).
        for (int i = 0; i < 3000; ++i) {
            if (QFileInfo(matching(file)).size() > 0) {
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }

    /// The first file a name ending in "*" matches, or the name itself.
    static QString matching(const QString& pattern)
    {
        if (!pattern.endsWith(QLatin1Char('*'))) {
            return pattern;
        }
        const QDir folder(QFileInfo(pattern).path());
        const QStringList names = folder.entryList({QFileInfo(pattern).fileName()}, QDir::Files | QDir::Hidden);
        return names.isEmpty() ? QString() : folder.filePath(names.first());
    }

    /// The server side of every open connection goes away; the processes that served them.
    static QList<pid_t> cutSessions()
    {
        QFile pidFile(World::start().dir() + QStringLiteral("/ssh/sshd.run.pid"));
        EXPECT_TRUE(pidFile.open(QIODevice::ReadOnly));
        const QList<pid_t> sessions = ChildProcess::descendants(pid_t(pidFile.readAll().trimmed().toInt()));
        for (pid_t session : sessions) {
            ::kill(session, SIGKILL);
        }
        return sessions;
    }

    /// Whether a process is gone; a zombie counts as gone (nothing here reaps orphans).
    static bool gone(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return true;
        }
        const QByteArray line = stat.readAll();
        return line.isEmpty() || line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    }

    /// Waits until every one of `processes` is gone: they were killed, or end by themselves
    /// (the bound only keeps a broken build from hanging the suite).
    static bool allGone(const QList<pid_t>& processes)
    {
        for (int i = 0; i < 3000; ++i) {
            if (std::all_of(processes.cbegin(), processes.cend(), gone)) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    QString m_home;
    QTemporaryDir m_local;
};

inline std::string text(const std::optional<SFTPError>& error)
{
    return error ? error->description().toStdString() : std::string("ok");
}

} // namespace sftptest
