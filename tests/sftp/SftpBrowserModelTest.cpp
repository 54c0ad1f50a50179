// The remote browser's state, with the remote calls replaced by a scripted server.

#include "sftp/SFTPBrowserModel.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSignalSpy>
#include <QThread>

namespace {

RemoteFile folder(const QString& name)
{
    return {name, true, false, 4096, QStringLiteral("drwxr-xr-x")};
}

RemoteFile file(const QString& name)
{
    return {name, false, false, 1, QStringLiteral("-rw-r--r--")};
}

/// A scripted server: lists what `listings` holds for a path, or fails with `failure`.
struct ScriptedServer
{
    // Written from the model's worker threads.
    QMutex mutex;
    QStringList listed;
    QStringList calls;
    std::optional<SFTPError> failure;
    QList<RemoteFile> files{folder(QStringLiteral("etc")), file(QStringLiteral("a.txt"))};

    SFTPBrowserModel::Remote remote()
    {
        SFTPBrowserModel::Remote r;
        r.list = [this](const SSHConnection&, const QString& path, const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            listed << path;
            return failure ? SFTPListing{failure, {}, {}} : SFTPListing{std::nullopt, files, QStringLiteral("raw ") + path};
        };
        r.download = [this](const SSHConnection&, const QString& path, const QString& dir, const SFTPProgress&, qint64,
                            const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            calls << QStringLiteral("get %1 %2").arg(path, dir);
            return failure;
        };
        r.upload = [this](const SSHConnection&, const QString& local, const QString& dir, const SFTPProgress&,
                          const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            calls << QStringLiteral("put %1 %2").arg(local, dir);
            return failure;
        };
        r.remove = [this](const SSHConnection&, const QString& path, bool directory, const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            calls << QStringLiteral("%1 %2").arg(directory ? "rmdir" : "rm", path);
            return failure;
        };
        r.makeDirectory = [this](const SSHConnection&, const QString& path, const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            calls << QStringLiteral("mkdir ") + path;
            return failure;
        };
        r.rename = [this](const SSHConnection&, const QString& from, const QString& to, const SFTPCancel*) {
            QMutexLocker lock(&mutex);
            calls << QStringLiteral("mv [%1] [%2]").arg(from, to);
            return failure;
        };
        return r;
    }
};

/// Runs one model call and waits until every remote call it started has ended.
template <typename F>
void settle(SFTPBrowserModel& model, F call)
{
    call();
    QSignalSpy finished(&model, &SFTPBrowserModel::finished);
    while (model.running() > 0) {
        ASSERT_TRUE(finished.wait(5000));
    }
}

TEST(SftpBrowserModel, GoingUpStopsAtTheTop)
{
    const QList<QPair<QString, std::optional<QString>>> cases{
        {QStringLiteral("."), std::nullopt},          {QStringLiteral("/"), std::nullopt},
        {QString(), std::nullopt},                    {QStringLiteral("a/b"), QStringLiteral("a")},
        {QStringLiteral("a"), QStringLiteral(".")},   {QStringLiteral("/a/b/"), QStringLiteral("/a")},
        {QStringLiteral("/a"), QStringLiteral("/")},  {QStringLiteral("//etc"), QStringLiteral("/")},
    };
    for (const auto& [path, parent] : cases) {
        EXPECT_EQ(SFTPBrowserModel::parentOf(path), parent) << path.toStdString();
    }
}

TEST(SftpBrowserModel, NavigatesListsAndKeepsTheListingOnFailure)
{
    ScriptedServer server;
    SSHConnection connection = SSHConnection::make();
    connection.remotePath.clear();
    SFTPBrowserModel model(connection, server.remote());
    EXPECT_EQ(model.path(), QStringLiteral("."));
    EXPECT_EQ(model.join(QStringLiteral("x")), QStringLiteral("x"));

    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.files().size(), 2);
    EXPECT_EQ(model.rawResponse(), QStringLiteral("raw ."));
    settle(model, [&] { model.open(file(QStringLiteral("a.txt"))); });
    EXPECT_EQ(server.listed, QStringList{"."}) << "a file is not entered";

    settle(model, [&] { model.navigate(QStringLiteral("/")); });
    settle(model, [&] { model.open(folder(QStringLiteral("etc"))); });
    EXPECT_EQ(model.path(), QStringLiteral("//etc"));
    settle(model, [&] { model.goUp(); });
    EXPECT_EQ(model.path(), QStringLiteral("/"));
    settle(model, [&] { model.navigate(QStringLiteral("  \t ")); });
    EXPECT_EQ(model.path(), QStringLiteral("."));
    const int listings = int(server.listed.size());
    settle(model, [&] { model.goUp(); });
    EXPECT_EQ(server.listed.size(), listings) << "nothing above the login folder";

    server.failure = SFTPError::timeout();
    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.error(), QStringLiteral("The server didn't respond in time."));
    EXPECT_EQ(model.files().size(), 2) << "the previous listing stays";
    EXPECT_FALSE(model.loading());
    server.failure.reset();
    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.error(), std::nullopt);
}

TEST(SftpBrowserModel, TransfersReportAndRefreshOnlyWhereTheFolderChanged)
{
    ScriptedServer server;
    SFTPBrowserModel model(SSHConnection::make(), server.remote());
    settle(model, [&] { model.navigate(QStringLiteral("docs")); });
    const int listings = int(server.listed.size());

    settle(model, [&] { model.download(file(QStringLiteral("a.txt")), QStringLiteral("/tmp/in")); });
    EXPECT_EQ(model.status(), QStringLiteral("Downloaded a.txt"));
    EXPECT_EQ(server.listed.size(), listings) << "a download does not list again";

    settle(model, [&] {
        for (const char* name : {"/l/one", "/l/two", "/l/three"}) {
            model.upload(QString::fromLatin1(name));
        }
    });
    QStringList uploads = server.calls.mid(1);
    uploads.sort();
    EXPECT_EQ(uploads, (QStringList{"put /l/one docs", "put /l/three docs", "put /l/two docs"})) << "side by side";
    EXPECT_EQ(server.listed.size(), listings + 3);

    settle(model, [&] { model.makeFolder(QString()); });
    settle(model, [&] { model.makeFolder(QStringLiteral("new")); });
    settle(model, [&] { model.remove(folder(QStringLiteral("old"))); });
    EXPECT_EQ(server.calls.mid(4), (QStringList{"mkdir docs/new", "rmdir docs/old"}));

    server.failure = SFTPError::auth();
    settle(model, [&] { model.download(file(QStringLiteral("a.txt")), QStringLiteral("/tmp/in")); });
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(model.error(), QStringLiteral("Authentication failed \u2014 check the username, key or password."));
}

TEST(SftpBrowserModel, NoActionOnANameTheListingCouldNotGiveExactly)
{
    ScriptedServer server;
    SFTPBrowserModel model(SSHConnection::make(), server.remote());
    RemoteFile escaped = file(QStringLiteral("esc\\033[31mred"));
    escaped.exact = false;
    RemoteFile split = folder(QStringLiteral("nl\nsecond"));
    split.exact = false;
    const QList<std::function<void()>> actions{
        [&] { model.download(escaped, QStringLiteral("/tmp")); },
        [&] { model.remove(escaped); },
        [&] { model.rename(escaped, QStringLiteral("fixed")); },
        [&] { model.open(split); },
        [&] { model.remove(split); },
    };
    for (const auto& action : actions) {
        settle(model, [&] { model.refresh(); });
        ASSERT_EQ(model.error(), std::nullopt);
        settle(model, action);
        EXPECT_EQ(model.error(), QStringLiteral("This name cannot be handled over SFTP; rename it on the server."));
    }
    EXPECT_TRUE(server.calls.isEmpty()) << server.calls.join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(model.path(), QStringLiteral(".")) << "a marked folder is not entered";

    // A new name is taken as typed: the blanks at its ends are part of it.
    settle(model, [&] { model.rename(file(QStringLiteral("a  b")), QStringLiteral(" a  b ")); });
    settle(model, [&] { model.rename(file(QStringLiteral("x")), QStringLiteral("   ")); });
    EXPECT_EQ(server.calls, QStringList{"mv [a  b] [ a  b ]"});

    // A rename onto a listed name would replace that file: refused.
    settle(model, [&] { model.refresh(); });
    settle(model, [&] { model.rename(folder(QStringLiteral("etc")), QStringLiteral("a.txt")); });
    EXPECT_EQ(model.error(), QStringLiteral("\u201ca.txt\u201d already exists here; choose another name."));
    EXPECT_EQ(server.calls.size(), 1);
}

TEST(SftpBrowserModel, LargeTransfersShowBytesDoneInTheStatus)
{
    ScriptedServer server;
    SFTPBrowserModel::Remote remote = server.remote();
    QStringList seen;
    remote.download = [](const SSHConnection&, const QString&, const QString&, const SFTPProgress& progress, qint64 size,
                          const SFTPCancel*) {
        progress(std::min<qint64>(50 * 1024 * 1024, size), size);
        QThread::msleep(200);        // the report arrives while the transfer still runs
        return std::optional<SFTPError>();
    };
    SFTPBrowserModel model(SSHConnection::make(), remote);
    QObject::connect(&model, &SFTPBrowserModel::changed, &model, [&] { seen << model.status().value_or(QString()); });
    RemoteFile big = file(QStringLiteral("big.iso"));
    big.size = 100 * 1024 * 1024;
    settle(model, [&] { model.download(big, QStringLiteral("/tmp")); });
    EXPECT_TRUE(seen.contains(QStringLiteral("Downloading big.iso\u2026 50.00 MiB of 100.00 MiB")))
        << seen.join(QLatin1String(" | ")).toStdString();

    EXPECT_EQ(model.status(), QStringLiteral("Downloaded big.iso")) << "a late report never replaces the outcome";

    // A small file shows no byte count.
    seen.clear();
    settle(model, [&] { model.download(file(QStringLiteral("small.txt")), QStringLiteral("/tmp")); });
    EXPECT_EQ(seen, (QStringList{"Downloading small.txt\u2026", "Downloaded small.txt"}));
}

} // namespace
