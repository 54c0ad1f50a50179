// Transfers that lose their connection, on the real sshd of the test world: cut three times at
// random points they resume to the same bytes, sending little again (measured by a relay in
// front of the server); a source changed between tries starts over; a stop leaves nothing; a
// server's refusal is final; nothing but our own partial file is ever touched; and a transfer
// that finally failed is resumed by the next one, from dovrelctl too.

#include "harness/TcpRelay.h"
#include "integration/SftpServerTest.h"
#include "platform/Paths.h"
#include "sftp/TransferRecord.h"
#include "sftp/TransferRetry.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

void PrintTo(const SFTPError& error, std::ostream* os)
{
    *os << error.description().toStdString();
}

using namespace sftptest;

namespace {

constexpr qint64 kLargeFile = 200 * kMiB;

/// The records left in the private state folder.
QStringList records()
{
    return QDir(TransferRecord::folder()).entryList(QDir::Files);
}

/// Flips the first byte of `path`: a resumed transfer keeps it, one that started over does not.
void markFirstByte(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    const QByteArray first = file.read(1);
    ASSERT_EQ(first.size(), 1);
    file.seek(0);
    file.write(QByteArray(1, char(~first.at(0))));
}

class SftpResume : public SftpOnRealServer
{
protected:
    void SetUp() override
    {
        SftpOnRealServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_relay.emplace(quint16(env("WORLD_SSH_PORT").toUInt()));
        ASSERT_NE(m_relay->port(), 0);
        for (const QString& record : records()) {
            QFile::remove(TransferRecord::folder() + QLatin1Char('/') + record);
        }
    }

    void TearDown() override
    {
        m_relay.reset();
        for (const SSHConnection& c : m_made) {
            SSHSecret::remove(c.id);
        }
        SftpOnRealServer::TearDown();
    }

    /// A connection through the relay.
    SSHConnection relayed(SSHAuthKind kind)
    {
        SSHConnection c = connection(kind);
        c.port = m_relay->port();
        m_made << c;
        return c;
    }

    /// Cuts every session of the server once `file` (a name may end in "*") holds more than
    /// each of `at`, in turn; false when `running` ended first.
    static bool cutPast(const QString& file, const QList<qint64>& at, const std::atomic<bool>& running)
    {
        for (const qint64 threshold : at) {
            while (QFileInfo(matching(file)).size() <= threshold) {
                if (!running) {
                    return false;
                }
                QThread::usleep(500);
            }
            cutSessions();
        }
        return true;
    }

    /// Waits (boundedly) until the file `pattern` names holds `size` bytes.
    static bool reaches(const QString& pattern, qint64 size)
    {
        for (int i = 0; i < 6000; ++i) {
            if (QFileInfo(matching(pattern)).size() >= size) {
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }

    /// Three points spread over a file of `size`, each somewhere in its third.
    static QList<qint64> randomPoints(qint64 size, unsigned seed)
    {
        std::mt19937 random(seed);
        QList<qint64> points;
        for (int third = 0; third < 3; ++third) {
            std::uniform_real_distribution<double> within(0.05 + 0.3 * third, 0.3 + 0.3 * third);
            points << qint64(within(random) * double(size));
        }
        return points;
    }

    static unsigned seed()
    {
        const QByteArray given = qgetenv("DOVREL_RESUME_SEED");
        return given.isEmpty() ? std::random_device{}() : given.toUInt();
    }

    /// A transfer on a thread of its own, counting the resumes it reports.
    struct Running
    {
        std::optional<SFTPError> result;
        std::atomic<int> resumes{0};
        std::atomic<bool> running{true};
        SFTPProgress progress;
        std::thread thread;

        explicit Running(std::function<std::optional<SFTPError>(const SFTPProgress&)> work,
                         std::function<void(int)> onResume = {})
        {
            progress.resuming = [this, onResume](int resume, int of) {
                EXPECT_EQ(of, 3);
                resumes = resume;
                if (onResume) {
                    onResume(resume);
                }
            };
            thread = std::thread([this, work = std::move(work)] {
                result = work(progress);
                running = false;
            });
        }
        ~Running() { join(); }
        void join()
        {
            if (thread.joinable()) {
                thread.join();
            }
        }
    };

    std::optional<TcpRelay> m_relay;
    QList<SSHConnection> m_made;
};

TEST_F(SftpResume, ADownloadCutThreeTimesEndsWithTheSameBytesSendingLittleAgain)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("cut-down"));
    const QString source = m_home + QStringLiteral("/cut-down/big.bin");
    randomFile(source, kLargeFile, 1);
    const QString clean = m_local.filePath(QStringLiteral("clean"));
    const QString into = m_local.filePath(QStringLiteral("cut"));
    QDir().mkpath(clean);
    QDir().mkpath(into);

    // What one whole download carries, for the measure of what is sent again.
    const qint64 before = m_relay->toClient();
    ASSERT_EQ(SFTPService::download(c, dir + QStringLiteral("/big.bin"), clean), std::nullopt);
    const qint64 once = m_relay->toClient() - before;

    const unsigned cutSeed = seed();
    SCOPED_TRACE("DOVREL_RESUME_SEED=" + std::to_string(cutSeed));
    const QList<qint64> points = randomPoints(kLargeFile, cutSeed);
    const qint64 start = m_relay->toClient();
    Running download([&](const SFTPProgress& progress) {
        return SFTPService::download(c, dir + QStringLiteral("/big.bin"), into, progress, kLargeFile);
    });
    EXPECT_TRUE(cutPast(into + QStringLiteral("/.big.bin.dovrel-part-*"), points, download.running));
    download.join();
    ASSERT_EQ(download.result, std::nullopt) << text(download.result);
    EXPECT_EQ(download.resumes, 3);
    EXPECT_EQ(sha256(into + QStringLiteral("/big.bin")), sha256(source));
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("big.bin")}) << "no partial file is left";
    EXPECT_TRUE(records().isEmpty());

    const qint64 again = m_relay->toClient() - start - once;
    std::cout << "[ measured ] download of " << kLargeFile << " bytes cut 3 times: " << again
              << " bytes sent again (" << 100.0 * double(again) / double(kLargeFile) << " %)\n";
    RecordProperty("bytesSentAgain", std::to_string(again));
    EXPECT_LT(again, kLargeFile / 10);
}

TEST_F(SftpResume, AnUploadCutThreeTimesEndsWithTheSameBytesSendingLittleAgain)
{
    const SSHConnection c = relayed(SSHAuthKind::password);
    const QString dir = remoteFolder(QStringLiteral("cut-up"));
    const QString remote = m_home + QStringLiteral("/cut-up");
    const QString local = m_local.filePath(QStringLiteral("big.bin"));
    randomFile(local, kLargeFile, 2);
    writeFile(remote + QStringLiteral("/big.bin"), "the old version");

    const qint64 before = m_relay->toServer();
    ASSERT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
    const qint64 once = m_relay->toServer() - before;
    writeFile(remote + QStringLiteral("/big.bin"), "the old version");

    const unsigned cutSeed = seed();
    SCOPED_TRACE("DOVREL_RESUME_SEED=" + std::to_string(cutSeed));
    const QList<qint64> points = randomPoints(kLargeFile, cutSeed);
    const qint64 start = m_relay->toServer();
    QList<QByteArray> whileWaiting;
    Running upload([&](const SFTPProgress& progress) { return SFTPService::upload(c, local, dir, progress); },
                   [&](int) { whileWaiting << readFile(remote + QStringLiteral("/big.bin")); });
    EXPECT_TRUE(cutPast(remote + QStringLiteral("/.big.bin.dovrel-part-*"), points, upload.running));
    upload.join();
    ASSERT_EQ(upload.result, std::nullopt) << text(upload.result);
    EXPECT_EQ(upload.resumes, 3);
    EXPECT_EQ(whileWaiting, QList<QByteArray>(3, "the old version")) << "the server's file stays as it was until the end";
    EXPECT_EQ(sha256(remote + QStringLiteral("/big.bin")), sha256(local));
    // No partial file is left; each version an upload replaced is kept beside it.
    QSet<QString> left = tree(remote);
    left.removeIf([](const QString& name) { return name.startsWith(QStringLiteral(".big.bin.dovrel-replaced-")); });
    EXPECT_EQ(left, QSet<QString>{QStringLiteral("big.bin")}) << "no partial file is left";
    EXPECT_EQ(tree(remote).size(), 3) << "the two old versions are kept";
    EXPECT_TRUE(records().isEmpty());

    const qint64 again = m_relay->toServer() - start - once;
    std::cout << "[ measured ] upload of " << kLargeFile << " bytes cut 3 times: " << again
              << " bytes sent again (" << 100.0 * double(again) / double(kLargeFile) << " %)\n";
    RecordProperty("bytesSentAgain", std::to_string(again));
    EXPECT_LT(again, kLargeFile / 10);
}

TEST_F(SftpResume, ASourceChangedBetweenTriesStartsOver)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const qint64 size = 64 * kMiB;

    // Download: the server's file is replaced by another of the same size while the download
    // waits to resume. Its old time is an hour back, as a file that was there a while.
    const QString dir = remoteFolder(QStringLiteral("changed-down"));
    const QString source = m_home + QStringLiteral("/changed-down/data.bin");
    randomFile(source, size, 3);
    const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    {
        QFile old(source);
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    {
        Running download(
            [&](const SFTPProgress& progress) {
                return SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress);
            },
            [&](int) { randomFile(source, size, 4); });
        EXPECT_TRUE(cutPast(into + QStringLiteral("/.data.bin.dovrel-part-*"), {size / 3}, download.running));
        download.join();
        ASSERT_EQ(download.result, std::nullopt) << text(download.result);
        EXPECT_EQ(download.resumes, 1);
    }
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(source)) << "the new version, whole";
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")});

    // Upload: the local file changes (same size, a new time) while the upload waits.
    const QString upDir = remoteFolder(QStringLiteral("changed-up"));
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    randomFile(local, size, 5);
    {
        Running upload([&](const SFTPProgress& progress) { return SFTPService::upload(c, local, upDir, progress); },
                       [&](int) { randomFile(local, size, 6); });
        EXPECT_TRUE(cutPast(m_home + QStringLiteral("/changed-up/.up.bin.dovrel-part-*"), {size / 3}, upload.running));
        upload.join();
        ASSERT_EQ(upload.result, std::nullopt) << text(upload.result);
        EXPECT_EQ(upload.resumes, 1);
    }
    EXPECT_EQ(sha256(m_home + QStringLiteral("/changed-up/up.bin")), sha256(local)) << "the new version, whole";
    EXPECT_EQ(tree(m_home + QStringLiteral("/changed-up")), QSet<QString>{QStringLiteral("up.bin")});
    EXPECT_TRUE(records().isEmpty());
}

/// Gives `path` a modification time.
void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

TEST_F(SftpResume, AFileChangedWhileItDownloadsIsFetchedAgainNeverPlacedAsAMix)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const qint64 size = 64 * kMiB;
    const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    struct Change
    {
        const char* what;
        qint64 size;
        QDateTime time;
    };
    const QList<Change> changes{{"cut short, its listed time kept", 7 * kMiB, hourAgo},
                                {"rewritten at the same size", size, hourAgo.addSecs(1800)}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const QString dir = remoteFolder(QStringLiteral("mid-change"));
        const QString source = m_home + QStringLiteral("/mid-change/data.bin");
        randomFile(source, size, 11);
        setModified(source, hourAgo);
        const QString into = m_local.filePath(QStringLiteral("mid"));
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        // The relay holds the transfer a quarter of the way in while the server's file changes.
        m_relay->stallAfterToClient(m_relay->toClient() + size / 4);
        Running download([&](const SFTPProgress& progress) {
            return SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress);
        });
        while (!m_relay->stalled() && download.running) {
            QThread::msleep(5);
        }
        ASSERT_TRUE(m_relay->stalled()) << "the download ended before it was a quarter of the way in";
        randomFile(source, change.size, 12);
        setModified(source, change.time);
        m_relay->setStalled(false);
        download.join();
        ASSERT_EQ(download.result, std::nullopt) << text(download.result);
        EXPECT_EQ(QFileInfo(into + QStringLiteral("/data.bin")).size(), change.size);
        EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(source)) << "the new version, whole";
        EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")});
        EXPECT_TRUE(records().isEmpty());
    }
}

TEST_F(SftpResume, AnOldFileListedOnlyToTheDayIsNotResumed)
{
    // sftp lists a file older than about six months with its year, not its time: a file of the
    // same size replaced the same day looks the same, so what was kept of the old one is not
    // resumed into the new one.
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const qint64 size = 64 * kMiB;
    const QDateTime morning(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
    const QString dir = remoteFolder(QStringLiteral("old-down"));
    const QString source = m_home + QStringLiteral("/old-down/data.bin");
    randomFile(source, size, 13);
    setModified(source, morning);
    const QString into = m_local.filePath(QStringLiteral("old"));
    QDir().mkpath(into);
    {
        Running download(
            [&](const SFTPProgress& progress) {
                return SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress);
            },
            [&](int) {
                randomFile(source, size, 14);
                setModified(source, morning.addSecs(3 * 3600));
            });
        EXPECT_TRUE(cutPast(into + QStringLiteral("/.data.bin.dovrel-part-*"), {size / 3}, download.running));
        download.join();
        ASSERT_EQ(download.result, std::nullopt) << text(download.result);
    }
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(source)) << "the new version, whole";
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")});
}

TEST_F(SftpResume, OneFileIsDownloadedIntoOneFolderOnceHoweverTheFolderIsNamed)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const qint64 size = 64 * kMiB;
    const QString dir = remoteFolder(QStringLiteral("named"));
    randomFile(m_home + QStringLiteral("/named/data.bin"), size, 31);
    const QString into = m_local.filePath(QStringLiteral("dl"));
    QDir().mkpath(into);
    const QString link = m_local.filePath(QStringLiteral("link-to-dl"));
    ASSERT_TRUE(QFile::link(into, link));

    // One download held mid-way; the same file asked for into the same folder by other names.
    m_relay->stallAfterToClient(m_relay->toClient() + size / 4);
    Running first([&](const SFTPProgress& progress) {
        return SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress);
    });
    while (!m_relay->stalled() && first.running) {
        QThread::msleep(5);
    }
    ASSERT_TRUE(m_relay->stalled());
    for (const QString& named : {link, into + QLatin1Char('/'), m_local.filePath(QStringLiteral("dl/../dl"))}) {
        const std::optional<SFTPError> second = SFTPService::download(c, dir + QStringLiteral("/data.bin"), named);
        ASSERT_TRUE(second.has_value()) << named.toStdString();
        EXPECT_TRUE(second->description().contains(QLatin1String("is already being downloaded"))) << text(second);
    }
    // The remote file by its absolute path, as the window names it: the same local file.
    const std::optional<SFTPError> absolute =
        SFTPService::download(c, m_home + QStringLiteral("/named/data.bin"), into);
    ASSERT_TRUE(absolute.has_value());
    EXPECT_TRUE(absolute->description().contains(QLatin1String("is already being downloaded"))) << text(absolute);
    m_relay->setStalled(false);
    first.join();
    ASSERT_EQ(first.result, std::nullopt) << text(first.result);
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")}) << "one partial file, one download";
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(m_home + QStringLiteral("/named/data.bin")));

    // What a download through the link left before folders were resolved is taken over, not left.
    QFile::remove(into + QStringLiteral("/data.bin"));
    const TransferIdentity old = TransferIdentity::of(TransferDirection::download, c, dir + QStringLiteral("/data.bin"),
                                                      link + QStringLiteral("/data.bin"));
    const QString partName = old.partialName(QStringLiteral("data.bin"), 0);
    writeFile(into + QLatin1Char('/') + partName, QByteArray(kMiB, 'x'));
    struct stat made
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(into + QLatin1Char('/') + partName).constData(), &made), 0);
    ASSERT_TRUE((TransferRecord{old, partName, SourceStamp{}, quint64(made.st_dev), quint64(made.st_ino), false}.save()));
    EXPECT_EQ(SFTPService::download(c, dir + QStringLiteral("/data.bin"), link), std::nullopt);
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")}) << "the old part was used, not left beside it";
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(m_home + QStringLiteral("/named/data.bin")));
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(SftpResume, AStoppedTransferLeavesNoPartialFile)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("stopped"));
    const QString remote = m_home + QStringLiteral("/stopped");
    randomFile(remote + QStringLiteral("/data.bin"), 128 * kMiB, 7);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    randomFile(local, 128 * kMiB, 8);
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);

    // Stopped while the data moves, and stopped while waiting to resume.
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "stopped while waiting to resume" : "stopped while the data moves");
        for (const bool down : {true, false}) {
            SCOPED_TRACE(down ? "download" : "upload");
            SFTPCancel cancel;
            const QString part = down ? into + QStringLiteral("/.data.bin.dovrel-part-*")
                                      : remote + QStringLiteral("/.up.bin.dovrel-part-*");
            Running transfer(
                [&](const SFTPProgress& progress) {
                    return down ? SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress, 0, &cancel)
                                : SFTPService::upload(c, local, dir, progress, &cancel);
                },
                [&](int) { cancel.request(); });
            ASSERT_TRUE(hasData(part));
            if (whileWaiting) {
                cutSessions();
            } else {
                cancel.request();
            }
            transfer.join();
            ASSERT_TRUE(transfer.result.has_value());
            EXPECT_EQ(transfer.result->kind, SFTPError::Kind::cancelled) << text(transfer.result);
            EXPECT_EQ(transfer.resumes, whileWaiting ? 1 : 0);
            EXPECT_TRUE(tree(into).isEmpty());
            EXPECT_EQ(tree(remote), QSet<QString>{QStringLiteral("data.bin")});
            EXPECT_TRUE(records().isEmpty());
        }
    }
}

TEST_F(SftpResume, AServersRefusalIsNotTriedAgain)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("refused"));
    const QString remote = m_home + QStringLiteral("/refused");
    writeFile(remote + QStringLiteral("/secret.txt"), "not for you");
    ::chmod(QFile::encodeName(remote + QStringLiteral("/secret.txt")).constData(), 0);
    QDir().mkpath(remote + QStringLiteral("/locked"));
    ::chmod(QFile::encodeName(remote + QStringLiteral("/locked")).constData(), 0555);
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const QString local = m_local.filePath(QStringLiteral("up.txt"));
    writeFile(local, "refused upload");

    std::atomic<int> resumes{0};
    SFTPProgress progress;
    progress.resuming = [&resumes](int, int) { ++resumes; };
    const std::optional<SFTPError> down = SFTPService::download(c, dir + QStringLiteral("/secret.txt"), into, progress);
    ASSERT_TRUE(down.has_value());
    EXPECT_TRUE(down->description().contains(QLatin1String("Permission denied"))) << text(down);
    const std::optional<SFTPError> up = SFTPService::upload(c, local, dir + QStringLiteral("/locked"), progress);
    ASSERT_TRUE(up.has_value());
    EXPECT_TRUE(up->description().contains(QLatin1String("Permission denied"))) << text(up);
    EXPECT_EQ(resumes, 0);
    EXPECT_TRUE(tree(into).isEmpty()) << "no empty partial file is left";
    EXPECT_TRUE(tree(remote + QStringLiteral("/locked")).isEmpty());
}

TEST_F(SftpResume, AFileWithThePartialsNameIsNeverTouched)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("named"));
    const QString remote = m_home + QStringLiteral("/named");
    writeFile(remote + QStringLiteral("/report.txt"), "the server's report");
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);

    // Here: the user's own file has the first name the download's partial file would take.
    const TransferIdentity down = TransferIdentity::of(TransferDirection::download, c, dir + QStringLiteral("/report.txt"),
                                                       into + QStringLiteral("/report.txt"));
    const QString mine = down.partialName(QStringLiteral("report.txt"), 0);
    writeFile(into + QLatin1Char('/') + mine, "mine");
    ASSERT_EQ(SFTPService::download(c, dir + QStringLiteral("/report.txt"), into), std::nullopt);
    EXPECT_EQ(readFile(into + QStringLiteral("/report.txt")), "the server's report");
    EXPECT_EQ(readFile(into + QLatin1Char('/') + mine), "mine");
    EXPECT_EQ(tree(into), (QSet<QString>{QStringLiteral("report.txt"), mine}));

    // There: a file of someone else's under the first name, a link to a private file under the
    // second, and a folder under the third.
    remoteFolder(QStringLiteral("private"));
    writeFile(m_home + QStringLiteral("/private/keep.txt"), "PRECIOUS");
    QFile::setPermissions(m_home + QStringLiteral("/private/keep.txt"), QFile::Permissions(0x6666));
    const QString local = m_local.filePath(QStringLiteral("notes.txt"));
    writeFile(local, "new notes");
    const TransferIdentity up = TransferIdentity::of(TransferDirection::upload, c, dir + QStringLiteral("/notes.txt"), local);
    const QString theirs = up.partialName(QStringLiteral("notes.txt"), 0);
    const QString link = up.partialName(QStringLiteral("notes.txt"), 1);
    const QString folder = up.partialName(QStringLiteral("notes.txt"), 2);
    writeFile(remote + QLatin1Char('/') + theirs, "theirs");
    QFile::setPermissions(remote + QLatin1Char('/') + theirs, QFile::Permissions(0x6666)); // anyone may write it
    ASSERT_TRUE(QFile::link(QStringLiteral("../private/keep.txt"), remote + QLatin1Char('/') + link));
    QDir().mkpath(remote + QLatin1Char('/') + folder);
    ASSERT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
    EXPECT_EQ(readFile(remote + QStringLiteral("/notes.txt")), "new notes");
    EXPECT_EQ(readFile(remote + QLatin1Char('/') + theirs), "theirs");
    EXPECT_EQ(readFile(m_home + QStringLiteral("/private/keep.txt")), "PRECIOUS");
    EXPECT_TRUE(QFileInfo(remote + QLatin1Char('/') + link).isSymLink());
    EXPECT_TRUE(QFileInfo(remote + QLatin1Char('/') + folder).isDir());
    EXPECT_EQ(tree(remote), (QSet<QString>{QStringLiteral("report.txt"), QStringLiteral("notes.txt"), theirs, link,
                                           folder}));
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(SftpResume, APartialFileRecordedUnderTheRemotePathAsTypedIsTakenOverNotOrphaned)
{
    // An earlier version keyed a download by the remote path as typed ("old//./data.bin"); the
    // path is now keyed without empty or "." components. Its partial file is taken over
    // (emptied, its source not being known) and becomes the file, never left beside it.
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("old"));
    writeFile(m_home + QStringLiteral("/old/data.bin"), QByteArray(64 * 1024, 'D'));
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const TransferIdentity typed = TransferIdentity::of(
        TransferDirection::download, c, dir + QStringLiteral("//./data.bin"), into + QStringLiteral("/data.bin"));
    const QString partName = typed.partialName(QStringLiteral("data.bin"), 0);
    const QString part = into + QLatin1Char('/') + partName;
    writeFile(part, "half");
    struct stat made
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(part).constData(), &made), 0);
    ASSERT_TRUE((TransferRecord{typed, partName, SourceStamp{}, quint64(made.st_dev), quint64(made.st_ino), false}.save()));

    // The same file asked for the same way again.
    EXPECT_EQ(SFTPService::download(c, dir + QStringLiteral("//./data.bin"), into), std::nullopt);
    EXPECT_EQ(readFile(into + QStringLiteral("/data.bin")), QByteArray(64 * 1024, 'D'));
    EXPECT_EQ(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.bin")});
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(SftpResume, ALinkPlantedUnderThePartialNameBeforeTheClientOpensItIsNotWrittenThrough)
{
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("planted"));
    writeFile(m_home + QStringLiteral("/planted/data.bin"), QByteArray(4 * kMiB, 'S'));
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const QString keep = m_local.filePath(QStringLiteral("keep.txt"));
    writeFile(keep, "PRECIOUS");
    // Keyed by the absolute path the server gives the file's folder.
    const QString absolute = SFTPService::list(c, dir).path;
    ASSERT_FALSE(absolute.isEmpty());
    const QString partial =
        into + QLatin1Char('/') +
        TransferIdentity::of(TransferDirection::download, c, absolute + QStringLiteral("/data.bin"),
                             into + QStringLiteral("/data.bin"))
            .partialName(QStringLiteral("data.bin"), 0);

    // The moment the partial file is made (the client is still logging in), a link to the
    // user's file takes its name.
    Running download([&](const SFTPProgress& progress) {
        return SFTPService::download(c, dir + QStringLiteral("/data.bin"), into, progress);
    });
    const QByteArray native = QFile::encodeName(partial);
    struct stat seen
    {
    };
    while (download.running && ::lstat(native.constData(), &seen) != 0) {
    }
    ASSERT_EQ(::symlink(QFile::encodeName(keep).constData(),
                        QFile::encodeName(partial + QStringLiteral(".link")).constData()),
              0);
    ASSERT_EQ(::rename(QFile::encodeName(partial + QStringLiteral(".link")).constData(), native.constData()),
              0);
    download.join();

    ASSERT_NE(download.result, std::nullopt);
    EXPECT_EQ(readFile(keep), "PRECIOUS");
    EXPECT_TRUE(QFileInfo(partial).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/data.bin")));
}

TEST_F(SftpResume, ARelativeNameAndTheAbsoluteNameResumeOneAnother)
{
    // dovrelctl takes a path relative to the login folder; the window names a file by its
    // folder's absolute path, as the server gives it. A transfer cut under one name is resumed
    // under the other: a byte changed in what was kept survives, little is sent again, and the
    // result is the source's bytes.
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("either"));
    const QString absolute = SFTPService::list(c, dir).path;
    ASSERT_FALSE(absolute.isEmpty());
    const qint64 size = 64 * kMiB;
    const QString source = m_home + QStringLiteral("/either/data.bin");
    randomFile(source, size, 21);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    randomFile(local, size, 22);
    struct Case
    {
        const char* what;
        bool down;
        QString first;
        QString then;
    };
    const QList<Case> cases{
        {"download, relative then absolute", true, dir + QStringLiteral("/data.bin"), absolute + QStringLiteral("/data.bin")},
        {"download, absolute then relative", true, absolute + QStringLiteral("/./data.bin"),
         QStringLiteral("./") + dir + QStringLiteral("//data.bin")},
        {"upload, relative then absolute", false, dir, absolute},
    };
    int round = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const QString into = m_local.filePath(QStringLiteral("in%1").arg(++round));
        QDir().mkpath(into);
        const auto transfer = [&](const QString& remote, const SFTPProgress& progress) {
            return t.down ? SFTPService::download(c, remote, into, progress, size)
                          : SFTPService::upload(c, local, remote, progress);
        };
        const QString part = t.down ? into + QStringLiteral("/.data.bin.dovrel-part-*")
                                    : m_home + QStringLiteral("/either/.up.bin.dovrel-part-*");
        // Cut once a quarter has arrived, with the server away for every try after.
        {
            Running cut([&](const SFTPProgress& progress) { return transfer(t.first, progress); });
            ASSERT_TRUE(reaches(part, size / 4));
            m_relay->setRefusing(true);
            m_relay->cutAll();
            cut.join();
            m_relay->setRefusing(false);
            ASSERT_NE(cut.result, std::nullopt);
        }
        const QString kept = matching(part);
        ASSERT_FALSE(kept.isEmpty()) << "the partial file is kept";
        const qint64 keptSize = QFileInfo(kept).size();
        ASSERT_LT(keptSize, size);
        markFirstByte(kept);

        const qint64 before = t.down ? m_relay->toClient() : m_relay->toServer();
        EXPECT_EQ(transfer(t.then, {}), std::nullopt);
        const qint64 again = (t.down ? m_relay->toClient() : m_relay->toServer()) - before;
        EXPECT_LT(again, size - keptSize + 8 * kMiB) << "sent again: " << again << " of " << size;
        const QString arrived = t.down ? into + QStringLiteral("/data.bin") : m_home + QStringLiteral("/either/up.bin");
        markFirstByte(arrived);
        EXPECT_EQ(sha256(arrived), sha256(t.down ? source : local)) << "resumed, not started over";
        EXPECT_TRUE(matching(part).isEmpty());
        EXPECT_TRUE(records().isEmpty());
    }
}

struct Ctl
{
    int code = -1;
    QString err;
};

Ctl dovrelctl(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(DOVRELCTL_BINARY), QStringList{QStringLiteral("sftp")} + arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST_F(SftpResume, ATransferThatFinallyFailedIsResumedByTheNextOneFromDovrelctl)
{
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + QString::number(m_relay->port());
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Relayed"), target, QStringLiteral("--password")},
                        env("WORLD_SSH_PASSWORD").toUtf8() + '\n')
                  .code,
              0);
    const QString dir = remoteFolder(QStringLiteral("again"));
    const QString remote = m_home + QStringLiteral("/again");
    const qint64 size = 128 * kMiB;
    randomFile(remote + QStringLiteral("/data.bin"), size, 9);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    randomFile(local, size, 10);
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);

    for (const bool down : {true, false}) {
        SCOPED_TRACE(down ? "get" : "put");
        // By its absolute path, as the transfer window names it.
        const QStringList arguments = down ? QStringList{QStringLiteral("Relayed"), QStringLiteral("get"),
                                                         remote + QStringLiteral("/data.bin"), into}
                                           : QStringList{QStringLiteral("Relayed"), QStringLiteral("put"), local, remote};
        const QString part = down ? into + QStringLiteral("/.data.bin.dovrel-part-*")
                                  : remote + QStringLiteral("/.up.bin.dovrel-part-*");
        // The server goes away while the data moves, and stays away for every try.
        Ctl failed;
        std::thread ctl([&] { failed = dovrelctl(arguments); });
        // Past what a resume fetches again in any case (the last few MiB, see below).
        EXPECT_TRUE(reaches(part, 16 * kMiB));
        m_relay->setRefusing(true);
        m_relay->cutAll();
        ctl.join();
        m_relay->setRefusing(false);
        EXPECT_EQ(failed.code, 1) << failed.err.toStdString();
        for (int resume = 1; resume <= 3; ++resume) {
            EXPECT_TRUE(failed.err.contains(
                QStringLiteral("Connection lost \u2014 resuming (attempt %1 of 3)").arg(resume)))
                << failed.err.toStdString();
        }
        EXPECT_TRUE(failed.err.contains(QLatin1String("the connection was lost and did not come back after 3 tries")))
            << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains(QLatin1String("goes on from there"))) << failed.err.toStdString();
        const QString kept = matching(part);
        ASSERT_FALSE(kept.isEmpty()) << "the partial file is kept";
        const qint64 keptSize = QFileInfo(kept).size();
        EXPECT_GT(keptSize, 0);
        EXPECT_LT(keptSize, size);

        // The next transfer of the same file resumes it, though it spells the remote path another
        // way: a byte changed in what was kept survives, which a transfer that started over would
        // not leave.
        markFirstByte(kept);
        const QStringList respelt = down ? QStringList{QStringLiteral("Relayed"), QStringLiteral("get"),
                                                       m_home + QStringLiteral("//again/./data.bin"), into}
                                         : QStringList{QStringLiteral("Relayed"), QStringLiteral("put"), local,
                                                       m_home + QStringLiteral("//again/.")};
        const Ctl resumed = dovrelctl(respelt);
        EXPECT_EQ(resumed.code, 0) << resumed.err.toStdString();
        const QString arrived = down ? into + QStringLiteral("/data.bin") : remote + QStringLiteral("/up.bin");
        const QString original = down ? remote + QStringLiteral("/data.bin") : local;
        markFirstByte(arrived);
        EXPECT_EQ(sha256(arrived), sha256(original)) << "the same bytes but for the one changed in the kept part";
        EXPECT_TRUE(matching(part).isEmpty());
    }
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Relayed")}).code, 0);
}

} // namespace

TEST_F(SftpResume, ABlockAShortReadLeftUnfilledBeforeTheConnectionWentIsFetchedAgain)
{
    // A server may answer a read short; sftp asks for the rest only after the blocks it asked
    // for meanwhile were written, so a connection lost in between leaves zeros inside written
    // blocks, where no hole shows them. Made here as it would be left: the tail of a download
    // cut off, with a few bytes near its end zeroed.
    const QString dir = remoteFolder(QStringLiteral("short"));
    const QString remote = m_home + QStringLiteral("/short");
    const qint64 size = 64 * kMiB;
    randomFile(remote + QStringLiteral("/data.bin"), size, 21);
    const QString into = m_local.filePath(QStringLiteral("short-in"));
    QDir().mkpath(into);
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + QString::number(m_relay->port());
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Short"), target}).code, 0);
    const QStringList get{QStringLiteral("Short"), QStringLiteral("get"), dir + QStringLiteral("/data.bin"), into};
    const QString part = into + QStringLiteral("/.data.bin.dovrel-part-*");
    QProcess ctl;
    ctl.start(QStringLiteral(DOVRELCTL_BINARY), QStringList{QStringLiteral("sftp")} + get);
    ctl.closeWriteChannel();
    ASSERT_TRUE(reaches(part, 16 * kMiB));
    const QList<pid_t> clients = ChildProcess::descendants(pid_t(ctl.processId()));
    ::kill(pid_t(ctl.processId()), SIGKILL);
    for (const pid_t client : clients) {
        ::kill(client, SIGKILL);
    }
    ctl.waitForFinished();
    ASSERT_TRUE(allGone(clients));
    const QString kept = matching(part);
    const qint64 keptSize = QFileInfo(kept).size();
    ASSERT_GT(keptSize, 8 * kMiB);
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(keptSize - 300 * 1024));
        ASSERT_EQ(file.write(QByteArray(100, '\0')), 100);
    }
    const Ctl resumed = dovrelctl(get);
    EXPECT_EQ(resumed.code, 0) << resumed.err.toStdString();
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(remote + QStringLiteral("/data.bin")))
        << "the unsure tail fetched again, not trusted";
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Short")}).code, 0);
}

TEST_F(SftpResume, AKillAtTheWorstMomentLosesNothingAndSendsNothingAgain)
{
    const QString dir = remoteFolder(QStringLiteral("worst"));
    const QString remote = m_home + QStringLiteral("/worst");
    const qint64 size = 64 * kMiB;
    randomFile(remote + QStringLiteral("/data.bin"), size, 12);
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);

    // A download whose every byte has arrived, its dovrelctl killed before the file took its
    // name: the next one only puts it in place.
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + QString::number(m_relay->port());
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Worst"), target}).code, 0);
    const QStringList get{QStringLiteral("Worst"), QStringLiteral("get"), dir + QStringLiteral("/data.bin"), into};
    const QString part = into + QStringLiteral("/.data.bin.dovrel-part-*");
    QProcess ctl;
    ctl.start(QStringLiteral(DOVRELCTL_BINARY), QStringList{QStringLiteral("sftp")} + get);
    ctl.closeWriteChannel();
    ASSERT_TRUE(reaches(part, 4 * kMiB));
    ::kill(pid_t(ctl.processId()), SIGSTOP); // its client goes on to the end
    const QList<pid_t> clients = ChildProcess::descendants(pid_t(ctl.processId()));
    EXPECT_TRUE(reaches(part, size));
    ::kill(pid_t(ctl.processId()), SIGKILL);
    ctl.waitForFinished();
    ASSERT_TRUE(allGone(clients)) << "the killed dovrelctl's client still holds its transfer";
    ASSERT_FALSE(QFile::exists(into + QStringLiteral("/data.bin")));
    const qint64 beforeGet = m_relay->toClient();
    const Ctl placed = dovrelctl(get);
    EXPECT_EQ(placed.code, 0) << placed.err.toStdString();
    EXPECT_LT(m_relay->toClient() - beforeGet, 5 * kMiB) << "only the last few MiB, which a short read may have left unsure";
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(remote + QStringLiteral("/data.bin")));
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")});
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Worst")}).code, 0);

    // An upload whose bytes the server has, cut before the rename reached it (its answers held
    // back): the next try sends only what the server's part lacks, and renames.
    const SSHConnection c = relayed(SSHAuthKind::agent);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    randomFile(local, size, 13);
    // Held once as many bytes as the file has went: the client cannot have had the rename's
    // answer by then. How much of the file the server has when the answers stop depends on how
    // far it had got with writing it; that is read once its session is gone.
    const qint64 holdFrom = m_relay->toServer();
    m_relay->holdRepliesAfter(holdFrom + size);
    qint64 afterCut = -1;
    Running upload([&](const SFTPProgress& progress) { return SFTPService::upload(c, local, dir, progress); },
                   [&](int) { afterCut = m_relay->toServer(); });
    while (m_relay->toServer() < holdFrom + size && upload.running) {
        QThread::msleep(5);
    }
    ASSERT_TRUE(upload.running) << text(upload.result);
    m_relay->setStalled(true);
    ASSERT_TRUE(allGone(cutSessions()));
    const qint64 had = QFileInfo(matching(remote + QStringLiteral("/.up.bin.dovrel-part-*"))).size();
    EXPECT_GT(had, size / 2);
    m_relay->cutAll();
    m_relay->holdRepliesAfter(-1);
    m_relay->setStalled(false);
    upload.join();
    ASSERT_EQ(upload.result, std::nullopt) << text(upload.result);
    EXPECT_EQ(upload.resumes, 1);
    EXPECT_LT(m_relay->toServer() - afterCut, size - had + kMiB) << "nothing the server had is sent again";
    EXPECT_EQ(sha256(remote + QStringLiteral("/up.bin")), sha256(local));
    EXPECT_EQ(tree(remote), (QSet<QString>{QStringLiteral("data.bin"), QStringLiteral("up.bin")}));
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(SftpResume, AClientLeftRunningByAKilledDovrelctlKeepsItsTransferToItself)
{
    const QString dir = remoteFolder(QStringLiteral("orphan"));
    const QString remote = m_home + QStringLiteral("/orphan");
    const qint64 size = 128 * kMiB;
    randomFile(remote + QStringLiteral("/data.bin"), size, 14);
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + QString::number(m_relay->port());
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Orphan"), target, QStringLiteral("--password")},
                        env("WORLD_SSH_PASSWORD").toUtf8() + '\n')
                  .code,
              0);
    const QStringList get{QStringLiteral("Orphan"), QStringLiteral("get"), dir + QStringLiteral("/data.bin"), into};

    // dovrelctl killed outright: expect and sftp go on, writing the partial file. Another
    // download of the same file waits for them rather than write beside them.
    QProcess ctl;
    ctl.start(QStringLiteral(DOVRELCTL_BINARY), QStringList{QStringLiteral("sftp")} + get);
    ctl.closeWriteChannel();
    if (!reaches(into + QStringLiteral("/.data.bin.dovrel-part-*"), 4 * kMiB)) {
        ctl.waitForFinished(1000);
        FAIL() << "no data arrived: " << ctl.readAllStandardError().toStdString();
    }
    m_relay->setStalled(true);
    const QList<pid_t> clients = ChildProcess::descendants(pid_t(ctl.processId()));
    ::kill(pid_t(ctl.processId()), SIGKILL);
    ctl.waitForFinished();
    const Ctl refused = dovrelctl(get);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QLatin1String("is already being downloaded"))) << refused.err.toStdString();
    m_relay->setStalled(false);
    ASSERT_TRUE(allGone(clients));

    // Once they are done, the next download finds the whole part and puts it in place.
    const Ctl placed = dovrelctl(get);
    EXPECT_EQ(placed.code, 0) << placed.err.toStdString();
    EXPECT_EQ(sha256(into + QStringLiteral("/data.bin")), sha256(remote + QStringLiteral("/data.bin")));
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("data.bin")});
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Orphan")}).code, 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    World::start(); // before anything opens the session bus
    const int result = RUN_ALL_TESTS();
    World::stop();
    return result;
}
