// Random edits on both sides between runs, with the real rsync: whatever happens, no version
// of a file is lost, and a run with nothing changed since leaves both trees alike.
//
// SYNC_PROPERTY_SEEDS=FIRST-LAST runs other seeds (bench/sync_property runs a thousand).

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kRounds = 6;
constexpr int kOpsPerRound = 6;

struct Version
{
    QByteArray content;
    qint64 mtime = 0;
};

using Tree = QMap<QString, Version>; // relative path → version, backups left out

Tree readTree(const QString& root, bool withBackups)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (!withBackups && (rel.startsWith(SyncState::conflictsFolder) || rel.contains(SyncState::partialFolder))) {
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        tree.insert(rel, {file.readAll(), QFileInfo(path).lastModified().toSecsSinceEpoch()});
    }
    return tree;
}

QSet<QByteArray> contents(const Tree& tree)
{
    QSet<QByteArray> all;
    for (const Version& v : tree) {
        all.insert(v.content);
    }
    return all;
}

class World
{
public:
    World(const QString& local, const QString& remote, quint32 seed) : m_roots{local, remote}, m_random(seed) {}

    // A few random changes, each on a random side, at simulated times after `now`.
    void change(qint64 now)
    {
        for (int i = 0; i < kOpsPerRound; ++i) {
            const QString root = m_roots[m_random.bounded(2)];
            const QString rel = randomName();
            const QString path = root + QLatin1Char('/') + rel;
            switch (m_random.bounded(5)) {
            case 0:
            case 1: { // create or edit; sometimes within two seconds of the current version
                const bool close = QFileInfo::exists(path) && m_random.bounded(3) == 0;
                const qint64 mtime =
                    close ? QFileInfo(path).lastModified().toSecsSinceEpoch() + 1 : now + m_random.bounded(1, 50);
                write(path, mtime);
                break;
            }
            case 2: // edit with a new size and time
                if (QFileInfo::exists(path)) {
                    write(path, now + m_random.bounded(1, 50));
                }
                break;
            case 3:
                QFile::remove(path);
                break;
            case 4: { // rename
                const QString to = root + QLatin1Char('/') + randomName();
                if (QFileInfo::exists(path) && !QFileInfo::exists(to)) {
                    QDir().mkpath(QFileInfo(to).path());
                    QFile::rename(path, to);
                }
                break;
            }
            }
        }
    }

private:
    QString randomName()
    {
        static const char* const dirs[] = {"", "a/", "a/b/", "c d/"};
        return QString::fromLatin1(dirs[m_random.bounded(4)]) + QStringLiteral("f%1.txt").arg(m_random.bounded(6));
    }

    void write(const QString& path, qint64 mtime)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Every version is unique, so a lost one can be told from a kept one.
        file.write(QByteArray("version ") + QByteArray::number(++m_versions) + QByteArray(int(m_random.bounded(4)), '.'));
        file.close();
        const timespec when{mtime, 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }

    QString m_roots[2];
    QRandomGenerator m_random;
    int m_versions = 0;
};

// A job between two fresh local trees, the "server" one standing in for a mounted share.
struct JobTrees
{
    explicit JobTrees(SyncDirection direction, bool mirrorDeletes)
    {
        QDir().mkpath(local);
        QDir().mkpath(remote);
        Config::setMounts({spec});
        engine.world().mountedPath = [this](const MountSpec&) { return std::optional(remote); };
        engine.world().now = [this] { return clock; };
        job = SyncJob::create(spec.id(), QStringLiteral("P"), local, direction);
        job.mirrorDeletes = mirrorDeletes;
        Config::setSyncJobs({job});
    }

    SyncJobStatus run(bool allowMassRemoval = false)
    {
        clock = clock.addSecs(60);
        engine.runNow(job.id, false, allowMassRemoval);
        engine.drain();
        QCoreApplication::processEvents();
        return engine.model()->status(job.id);
    }

    QTemporaryDir dir;
    FakeSettings settings;
    DovrelLog log{dir.filePath(QStringLiteral("Dovrel.log"))};
    SyncEngine engine{&log};
    const QString local = dir.filePath(QStringLiteral("local"));
    const QString remote = dir.filePath(QStringLiteral("remote"));
    const MountSpec spec{NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("S")};
    QDateTime clock = QDateTime::currentDateTime();
    SyncJob job;
};

QList<quint32> seeds()
{
    const QString range = qEnvironmentVariable("SYNC_PROPERTY_SEEDS");
    QList<quint32> list;
    const qsizetype dash = range.indexOf(QLatin1Char('-'));
    if (dash > 0) {
        for (quint32 seed = range.left(dash).toUInt(); seed <= range.mid(dash + 1).toUInt(); ++seed) {
            list.append(seed);
        }
        return list;
    }
    for (quint32 seed = 1; seed <= 24; ++seed) {
        list.append(seed);
    }
    return list;
}

} // namespace

TEST(SyncProperty, TwoWayLosesNoVersionAndSettles)
{
    PrivateHome home;
    for (const quint32 seed : seeds()) {
        JobTrees trees(SyncDirection::twoWay, seed % 2 == 0);
        const QString& local = trees.local;
        const QString& remote = trees.remote;
        const auto run = [&trees] { return trees.run(); };

        World world(local, remote, seed);
        qint64 now = QDateTime::currentSecsSinceEpoch() - 100000;
        for (int round = 0; round < kRounds; ++round) {
            world.change(now);
            now += 1000;
            const QSet<QByteArray> before = contents(readTree(local, false)) + contents(readTree(remote, false));
            ASSERT_EQ(run().lastError, std::nullopt) << "seed " << seed;
            const QSet<QByteArray> after = contents(readTree(local, true)) + contents(readTree(remote, true));
            for (const QByteArray& version : before) {
                ASSERT_TRUE(after.contains(version)) << "seed " << seed << " round " << round << ": lost \""
                                                      << version.constData() << '"';
            }
            // Nothing changed since: a second run leaves both trees alike, but for two versions
            // of one file within rsync's two-second window, which it leaves alone both ways.
            ASSERT_EQ(run().lastError, std::nullopt) << "seed " << seed;
            const Tree l = readTree(local, false);
            const Tree r = readTree(remote, false);
            QStringList differing;
            for (const QString& rel : QSet<QString>(l.keyBegin(), l.keyEnd()) + QSet<QString>(r.keyBegin(), r.keyEnd())) {
                const bool same = l.contains(rel) && r.contains(rel) && l[rel].content == r[rel].content;
                const bool window = l.contains(rel) && r.contains(rel) && std::abs(l[rel].mtime - r[rel].mtime) <= 2;
                if (!same && !window) {
                    differing.append(rel);
                }
            }
            ASSERT_TRUE(differing.isEmpty()) << "seed " << seed << " round " << round << ": "
                                             << differing.join(QStringLiteral(", ")).toStdString();
        }
    }
}

TEST(SyncProperty, OneWayMatchesTheSourceAndDeletesOnlyWhenAsked)
{
    PrivateHome home;
    for (const quint32 seed : seeds()) {
        JobTrees trees(SyncDirection::download, seed % 2 == 0);
        const QString& local = trees.local;
        const QString& remote = trees.remote;
        const SyncJob& job = trees.job;

        World world(local, remote, seed);
        qint64 now = QDateTime::currentSecsSinceEpoch() - 100000;
        for (int round = 0; round < kRounds; ++round) {
            world.change(now);
            now += 1000;
            const Tree destinationBefore = readTree(local, false);
            SyncJobStatus status = trees.run();
            if (status.heldForMassRemoval) {
                // Held only where the mirror would remove most of it, or all that an emptied
                // source lacks: then nothing changed, and it goes ahead once allowed.
                ASSERT_TRUE(job.mirrorDeletes) << "seed " << seed;
                ASSERT_EQ(readTree(local, false).keys(), destinationBefore.keys()) << "seed " << seed;
                status = trees.run(true);
            }
            ASSERT_EQ(status.lastError, std::nullopt) << "seed " << seed;
            const Tree source = readTree(remote, false);
            const Tree destination = readTree(local, false);
            for (auto it = source.cbegin(); it != source.cend(); ++it) {
                // Equal content, or an older destination copy inside the window rsync allows.
                const bool same = destination.value(it.key()).content == it->content ||
                                  (destination.contains(it.key()) && std::abs(destination[it.key()].mtime - it->mtime) <= 2);
                ASSERT_TRUE(same) << "seed " << seed << ": " << it.key().toStdString();
            }
            for (auto it = destinationBefore.cbegin(); it != destinationBefore.cend(); ++it) {
                if (!job.mirrorDeletes) {
                    ASSERT_TRUE(destination.contains(it.key())) << "seed " << seed << ": deleted " << it.key().toStdString();
                } else if (!source.contains(it.key())) {
                    ASSERT_FALSE(destination.contains(it.key())) << "seed " << seed << ": kept " << it.key().toStdString();
                }
            }
        }
    }
}

namespace {

// Content hash of every file below `root`, conflicts folders included.
QMap<QString, QByteArray> fingerprint(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(root).relativeFilePath(file.fileName()),
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Every version in a tree, kept ones included; an unfinished transfer is no version.
QSet<QByteArray> versions(const QString& root)
{
    Tree tree = readTree(root, true);
    tree.removeIf([](const auto& entry) { return entry.key().contains(SyncState::partialFolder); });
    return contents(tree);
}

// An rsync that, when told to, dies by SIGKILL part way through a pass, or leaves a new local
// file behind while a pass runs; otherwise the real one.
QString faultyRsync(const QString& dir)
{
    const QString path = dir + QStringLiteral("/faulty-rsync");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "fault=$(cat \"$FAULT_FILE\" 2>/dev/null)\n"
                 "case \"$fault\" in\n"
                 "kill) /usr/bin/rsync --bwlimit=50 \"$@\" & pid=$!; sleep 0.2; kill -9 $pid; kill -9 $$ ;;\n"
                 "write) /usr/bin/rsync \"$@\"; status=$?; echo written-meanwhile-$$ > \"$WRITE_INTO/during-$$.txt\"; exit $status ;;\n"
                 "*) exec /usr/bin/rsync \"$@\" ;;\n"
                 "esac\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Random edits and type changes, with faults at random points: a pass killed by SIGKILL (and
// the job run again), a side's root moved away, a file written while a pass runs, names rsync
// never copies. Whatever happens, every version that existed before a run is after it in place
// or in a conflicts folder, on either side, for one-way jobs as for two-way ones, and nothing
// outside the two folders changes.
TEST(SyncProperty, FaultsLoseNoVersionAndTouchNothingOutside)
{
    PrivateHome home;
    const SyncDirection directions[] = {SyncDirection::twoWay, SyncDirection::download, SyncDirection::upload};
    const QList<quint32> all = seeds();
    for (const quint32 seed : all.mid(0, qEnvironmentVariableIsSet("SYNC_PROPERTY_SEEDS") ? all.size() : 12)) {
        JobTrees trees(directions[seed % 3], seed % 2 == 0);
        QRandomGenerator random(seed * 7919);
        const QString outside = trees.dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside + QStringLiteral("/sub"));
        QFile(outside + QStringLiteral("/sub/precious.txt")).open(QIODevice::WriteOnly);
        const QMap<QString, QByteArray> outsideBefore = fingerprint(trees.dir.path() + QStringLiteral("/outside"));
        const QString faultFile = trees.dir.filePath(QStringLiteral("fault"));
        qputenv("FAULT_FILE", faultFile.toUtf8());
        qputenv("WRITE_INTO", trees.local.toUtf8());
        trees.engine.world().rsync = faultyRsync(trees.dir.path());

        World world(trees.local, trees.remote, seed);
        qint64 now = QDateTime::currentSecsSinceEpoch() - 100000;
        for (int round = 0; round < kRounds; ++round) {
            world.change(now);
            now += 1000;
            const QString side = random.bounded(2) ? trees.local : trees.remote;
            switch (random.bounded(6)) {
            case 0: { // a folder becomes a file, or a file a folder
                const QString path = side + QStringLiteral("/a");
                if (QFileInfo(path).isDir()) {
                    QDir(path).removeRecursively();
                    QFile file(path);
                    file.open(QIODevice::WriteOnly);
                    file.write("a became a file " + QByteArray::number(seed * 100 + round));
                } else {
                    QFile::remove(path);
                    QDir().mkpath(path);
                }
                break;
            }
            case 1: { // names rsync never copies
                QDir().mkpath(side + QStringLiteral("/@eaDir"));
                QFile thumb(side + QStringLiteral("/@eaDir/t%1.jpg").arg(round));
                thumb.open(QIODevice::WriteOnly);
                thumb.write("thumb " + QByteArray::number(seed * 100 + round));
                break;
            }
            default:
                break;
            }
            const QSet<QByteArray> before = versions(trees.local) + versions(trees.remote);
            const int fault = int(random.bounded(4));
            QFile marker(faultFile);
            marker.open(QIODevice::WriteOnly | QIODevice::Truncate);
            marker.write(fault == 0 ? "kill" : fault == 1 ? "write" : "none");
            marker.close();
            const QString away = trees.dir.filePath(QStringLiteral("away"));
            const bool moveAway = fault == 2;
            if (moveAway) {
                QDir().rename(side, away);
            }
            trees.run();
            if (moveAway) {
                // A first run may make the folder anew and copy into it: copies only.
                QDir(side).removeRecursively();
                QDir().rename(away, side);
            }
            QFile::remove(faultFile);
            trees.run(); // and again, as after any fault
            const QSet<QByteArray> after = versions(trees.local) + versions(trees.remote);
            for (const QByteArray& version : before) {
                ASSERT_TRUE(after.contains(version)) << "seed " << seed << " round " << round << " fault " << fault
                                                      << ": lost \"" << version.constData() << '"';
            }
            ASSERT_EQ(fingerprint(outside), outsideBefore) << "seed " << seed;
        }
    }
    qunsetenv("FAULT_FILE");
    qunsetenv("WRITE_INTO");
}
