// The remote browser's state, with the remote calls replaced by a scripted server.

#include "sftp/SFTPBrowserModel.h"
#include "sftp/SftpRemote.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

RemoteFile folder(const QString& name)
{
    return {name, true, false, 4096, QStringLiteral("drwxr-xr-x")};
}

RemoteFile file(const QString& name)
{
    return {name, false, false, 1, QStringLiteral("-rw-r--r--")};
}

/// A scripted server: lists what `files` (or `filesIn` for a path) holds, runs every transfer
/// through `steps`, and fails each call with `failure` while it is set. Called from the model's
/// worker threads.
class ScriptedServer : public SftpRemote
{
public:
    /// One thing a transfer does before it ends.
    struct Step
    {
        enum class Kind { bytes, resuming, runUntilStopped };
        Kind kind = Kind::bytes;
        qint64 done = 0; ///< bytes done of `total`; for `resuming`, the attempt of `total`
        qint64 total = 0;
    };

    QMutex mutex;
    QStringList listed;
    QStringList hosts; ///< the host each listing went to
    QStringList calls;
    std::optional<SFTPError> failure;
    QList<RemoteFile> files{folder(QStringLiteral("etc")), file(QStringLiteral("a.txt"))};
    QHash<QString, QList<RemoteFile>> filesIn;
    /// What the server's pwd answers for a path listed; none: an answer that cannot be read.
    QHash<QString, QString> absolute;
    /// A listing of this path waits until `heldListing` is released.
    QString heldPath;
    QSemaphore heldListing;
    QList<Step> steps;
    std::atomic<int> transfersStarted{0};
    std::atomic<bool> transferStopped{false};

    SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel*) override
    {
        if (path == heldPath) {
            heldListing.tryAcquire(1, 10000);
        }
        QMutexLocker lock(&mutex);
        listed << path;
        hosts << connection.host;
        return failure ? SFTPListing{failure, {}, {}}
                       : SFTPListing{std::nullopt, filesIn.value(path, files), QStringLiteral("raw ") + path,
                                     absolute.value(path)};
    }
    std::optional<SFTPError> download(const SSHConnection&, const QString& path, const QString& dir,
                                      const SFTPProgress& progress, qint64, const SFTPCancel* cancel) override
    {
        record(QStringLiteral("get %1 %2").arg(path, dir));
        return transfer(QStringLiteral("download"), path, progress, cancel);
    }
    std::optional<SFTPError> upload(const SSHConnection&, const QString& local, const QString& dir,
                                    const SFTPProgress& progress, const SFTPCancel* cancel) override
    {
        record(QStringLiteral("put %1 %2").arg(local, dir));
        return transfer(QStringLiteral("upload"), local, progress, cancel);
    }
    std::optional<SFTPError> remove(const SSHConnection&, const QString& path, bool directory,
                                    const SFTPCancel*) override
    {
        return record(QStringLiteral("%1 %2").arg(directory ? "rmdir" : "rm", path));
    }
    std::optional<SFTPError> makeDirectory(const SSHConnection&, const QString& path,
                                           const SFTPCancel*) override
    {
        return record(QStringLiteral("mkdir ") + path);
    }
    std::optional<SFTPError> rename(const SSHConnection&, const QString& from, const QString& to,
                                    const SFTPCancel*) override
    {
        return record(QStringLiteral("mv [%1] [%2]").arg(from, to));
    }

private:
    std::optional<SFTPError> record(const QString& call)
    {
        QMutexLocker lock(&mutex);
        calls << call;
        return failure;
    }
    std::optional<SFTPError> transfer(const QString& kind, const QString& name, const SFTPProgress& progress,
                                      const SFTPCancel* cancel)
    {
        transfersStarted.fetch_add(1);
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Kind::bytes:
                progress(step.done, step.total);
                break;
            case Step::Kind::resuming:
                progress.resuming(int(step.done), int(step.total));
                break;
            case Step::Kind::runUntilStopped:
                // A long transfer; bounded, should the stop never come.
                for (int i = 0; i < 2000 && !cancel->requested(); ++i) {
                    QThread::msleep(5);
                }
                break;
            }
        }
        if (cancel && cancel->requested()) {
            transferStopped.store(true);
            return SFTPError::cancelled(
                QStringLiteral("The %1 of %2 was stopped; nothing of it was kept.").arg(kind, name));
        }
        QMutexLocker lock(&mutex);
        return failure;
    }
};

using Step = ScriptedServer::Step;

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

TEST(SftpBrowserModel, NavigatesListsAndAFailureReplacesTheListing)
{
    auto server = std::make_shared<ScriptedServer>();
    SSHConnection connection = SSHConnection::make();
    connection.remotePath.clear();
    SFTPBrowserModel model(connection, server);
    EXPECT_EQ(model.path(), QStringLiteral("."));
    EXPECT_EQ(model.join(QStringLiteral("x")), QStringLiteral("x"));

    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.files().size(), 2);
    EXPECT_EQ(model.rawResponse(), QStringLiteral("raw ."));
    settle(model, [&] { model.open(file(QStringLiteral("a.txt"))); });
    EXPECT_EQ(server->listed, QStringList{"."}) << "a file is not entered";

    settle(model, [&] { model.navigate(QStringLiteral("/")); });
    settle(model, [&] { model.open(folder(QStringLiteral("etc"))); });
    EXPECT_EQ(model.path(), QStringLiteral("//etc"));
    settle(model, [&] { model.goUp(); });
    EXPECT_EQ(model.path(), QStringLiteral("/"));
    settle(model, [&] { model.navigate(QStringLiteral("  \t ")); });
    EXPECT_EQ(model.path(), QStringLiteral("."));
    const int listings = int(server->listed.size());
    settle(model, [&] { model.goUp(); });
    EXPECT_EQ(server->listed.size(), listings) << "nothing above the login folder";

    // A failure replaces the listing: what was listed before is not what the folder holds now.
    server->failure = SFTPError::timeout();
    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.error(), QStringLiteral("The server didn't respond in time."));
    EXPECT_TRUE(model.listingFailed());
    EXPECT_TRUE(model.files().isEmpty()) << "the previous listing is gone";
    EXPECT_EQ(model.rawResponse(), QString());
    EXPECT_FALSE(model.loading());
    server->failure.reset();
    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_FALSE(model.listingFailed());
    EXPECT_EQ(model.files().size(), 2);
}

TEST(SftpBrowserModel, AfterAListingThePathIsTheServersAbsolutePath)
{
    auto server = std::make_shared<ScriptedServer>();
    server->absolute = {{QStringLiteral("."), QStringLiteral("/home/me")},
                       {QStringLiteral("/home/me/etc"), QStringLiteral("/home/me/etc")},
                       {QStringLiteral("/home"), QStringLiteral("/home")}};
    SSHConnection connection = SSHConnection::make();
    connection.remotePath.clear();
    SFTPBrowserModel model(connection, server);
    settle(model, [&] { model.refresh(); });
    EXPECT_EQ(model.path(), QStringLiteral("/home/me"));
    EXPECT_EQ(model.join(QStringLiteral("a.txt")), QStringLiteral("/home/me/a.txt"));
    settle(model, [&] { model.open(folder(QStringLiteral("etc"))); });
    EXPECT_EQ(model.path(), QStringLiteral("/home/me/etc"));
    settle(model, [&] { model.goUp(); });
    settle(model, [&] { model.goUp(); });
    EXPECT_EQ(model.path(), QStringLiteral("/home")) << "up from the login folder too, now that it is known";
    // An answer that could not be read exactly leaves the path as it was asked for.
    settle(model, [&] { model.navigate(QStringLiteral("docs")); });
    EXPECT_EQ(model.path(), QStringLiteral("docs"));
    EXPECT_EQ(server->listed, (QStringList{".", "/home/me/etc", "/home/me", "/home", "docs"}));
}

TEST(SftpBrowserModel, OnlyTheLatestListingIsShown)
{
    auto server = std::make_shared<ScriptedServer>();
    for (const QString& path : {QStringLiteral("slow"), QStringLiteral("fast")}) {
        server->filesIn.insert(path, {file(path + QStringLiteral(".txt"))});
        server->absolute.insert(path, QStringLiteral("/abs/") + path);
    }
    // The first listing ends after the second has been shown.
    server->heldPath = QStringLiteral("slow");
    SFTPBrowserModel model(SSHConnection::make(), server);
    QSignalSpy finished(&model, &SFTPBrowserModel::finished);
    model.navigate(QStringLiteral("slow"));
    model.navigate(QStringLiteral("fast"));
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(model.path(), QStringLiteral("/abs/fast"));
    settle(model, [&] { server->heldListing.release(); });
    EXPECT_EQ(model.path(), QStringLiteral("/abs/fast"));
    ASSERT_EQ(model.files().size(), 1);
    EXPECT_EQ(model.files().first().name, QStringLiteral("fast.txt"));
    EXPECT_FALSE(model.loading());
}

TEST(SftpBrowserModel, ReconnectingListsAgainWithTheSavedConnection)
{
    auto server = std::make_shared<ScriptedServer>();
    SSHConnection connection = SSHConnection::make();
    connection.host = QStringLiteral("old");
    connection.remotePath = QStringLiteral("start");
    SFTPBrowserModel model(connection, server);
    settle(model, [&] { model.navigate(QStringLiteral("deeper")); });
    settle(model, [&] { model.makeFolder(QStringLiteral("made")); });
    ASSERT_EQ(model.status(), QStringLiteral("Created the folder made"));
    server->listed.clear();
    // The same details (a password changed in the keyring): listed again where it was, with
    // nothing said of what was done before.
    settle(model, [&] { model.reconnect(connection); });
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(server->listed, QStringList{"deeper"});
    // A renamed connection stays where it was; another server starts at its start folder.
    connection.name = QStringLiteral("Renamed");
    settle(model, [&] { model.reconnect(connection); });
    EXPECT_EQ(model.path(), QStringLiteral("deeper"));
    connection.host = QStringLiteral("new");
    settle(model, [&] { model.reconnect(connection); });
    EXPECT_EQ(model.path(), QStringLiteral("start"));
    EXPECT_EQ(model.connection(), connection);
    EXPECT_EQ(server->hosts, (QStringList{"old", "old", "old", "old", "new"}));
}

TEST(SftpBrowserModel, TransfersReportAndRefreshOnlyWhereTheFolderChanged)
{
    auto server = std::make_shared<ScriptedServer>();
    SFTPBrowserModel model(SSHConnection::make(), server);
    settle(model, [&] { model.navigate(QStringLiteral("docs")); });
    const int listings = int(server->listed.size());

    settle(model, [&] { model.download(file(QStringLiteral("a.txt")), QStringLiteral("/tmp/in")); });
    EXPECT_EQ(model.status(), QStringLiteral("Downloaded a.txt"));
    EXPECT_EQ(server->listed.size(), listings) << "a download does not list again";

    settle(model, [&] {
        for (const char* name : {"/l/one", "/l/two", "/l/three"}) {
            model.upload(QString::fromLatin1(name));
        }
    });
    QStringList uploads = server->calls.mid(1);
    uploads.sort();
    EXPECT_EQ(uploads, (QStringList{"put /l/one docs", "put /l/three docs", "put /l/two docs"})) << "side by side";
    EXPECT_EQ(server->listed.size(), listings + 3);

    settle(model, [&] { model.makeFolder(QString()); });
    settle(model, [&] { model.makeFolder(QStringLiteral("new")); });
    settle(model, [&] { model.remove(folder(QStringLiteral("old"))); });
    EXPECT_EQ(server->calls.mid(4), (QStringList{"mkdir docs/new", "rmdir docs/old"}));

    server->failure = SFTPError::auth();
    settle(model, [&] { model.download(file(QStringLiteral("a.txt")), QStringLiteral("/tmp/in")); });
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(model.error(), QStringLiteral("Authentication failed \u2014 check the username, key or password."));
}

TEST(SftpBrowserModel, NoActionOnANameTheListingCouldNotGiveExactly)
{
    auto server = std::make_shared<ScriptedServer>();
    SFTPBrowserModel model(SSHConnection::make(), server);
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
    EXPECT_TRUE(server->calls.isEmpty()) << server->calls.join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(model.path(), QStringLiteral(".")) << "a marked folder is not entered";

    // A new name is taken as typed: the blanks at its ends are part of it.
    settle(model, [&] { model.rename(file(QStringLiteral("a  b")), QStringLiteral(" a  b ")); });
    settle(model, [&] { model.rename(file(QStringLiteral("x")), QStringLiteral("   ")); });
    EXPECT_EQ(server->calls, QStringList{"mv [a  b] [ a  b ]"});

    // A rename onto a listed name would replace that file: refused.
    settle(model, [&] { model.refresh(); });
    settle(model, [&] { model.rename(folder(QStringLiteral("etc")), QStringLiteral("a.txt")); });
    EXPECT_EQ(model.error(), QStringLiteral("\u201ca.txt\u201d already exists here; choose another name."));
    EXPECT_EQ(server->calls.size(), 1);
}

TEST(SftpBrowserModel, RunningTransfersShowTheirBytes)
{
    auto server = std::make_shared<ScriptedServer>();
    // Half of it, then the rest: each report arrives before the transfer's result.
    server->steps = {{Step::Kind::bytes, 50 * 1024 * 1024, 100 * 1024 * 1024},
                     {Step::Kind::bytes, 100 * 1024 * 1024, 100 * 1024 * 1024}};
    SFTPBrowserModel model(SSHConnection::make(), server);
    QStringList seen;
    QObject::connect(&model, &SFTPBrowserModel::changed, &model, [&] {
        for (const SFTPBrowserModel::Transfer& transfer : model.transfers()) {
            seen << transfer.text();
        }
    });
    RemoteFile big = file(QStringLiteral("big.iso"));
    big.size = 100 * 1024 * 1024;
    settle(model, [&] { model.download(big, QStringLiteral("/tmp")); });
    EXPECT_EQ(seen.value(0), QStringLiteral("Downloading big.iso")) << "shown at once, before any byte";
    EXPECT_TRUE(seen.contains(QStringLiteral("Downloading big.iso \u2014 50.00 MiB of 100.00 MiB")))
        << seen.join(QLatin1String(" | ")).toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.transfers().isEmpty()) << "a late report never brings an ended transfer back";
    EXPECT_EQ(model.status(), QStringLiteral("Downloaded big.iso"));

    SFTPBrowserModel::Transfer upload;
    upload.upload = true;
    upload.name = QStringLiteral("a.txt");
    EXPECT_EQ(upload.text(), QStringLiteral("Uploading a.txt"));
    upload.done = 1536;
    EXPECT_EQ(upload.text(), QStringLiteral("Uploading a.txt \u2014 1.50 KiB")) << "no total known yet";
    upload.stopping = true;
    EXPECT_EQ(upload.text(), QStringLiteral("Stopping a.txt\u2026"));
}

TEST(SftpBrowserModel, CancelStopsThatTransferAloneAndSaysWhatItLeft)
{
    auto server = std::make_shared<ScriptedServer>();
    // Each transfer runs until it is stopped, as a long one does.
    server->steps = {{Step::Kind::runUntilStopped}};
    SFTPBrowserModel model(SSHConnection::make(), server);
    model.download(file(QStringLiteral("one.bin")), QStringLiteral("/tmp"));
    model.download(file(QStringLiteral("two.bin")), QStringLiteral("/tmp"));
    ASSERT_EQ(model.transfers().size(), 2);
    const quint64 first = model.transfers().at(0).id;
    while (server->transfersStarted.load() < 2) {
        QThread::msleep(5);
    }
    QSignalSpy finished(&model, &SFTPBrowserModel::finished);
    model.cancelTransfer(first);
    EXPECT_TRUE(model.transfers().at(0).stopping);
    EXPECT_EQ(model.transfers().at(0).text(), QStringLiteral("Stopping one.bin\u2026"));
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(model.transfers().size(), 1) << "the other goes on";
    EXPECT_EQ(model.transfers().first().name, QStringLiteral("two.bin"));
    EXPECT_EQ(model.status(), QStringLiteral("The download of one.bin was stopped; nothing of it was kept."));
    EXPECT_EQ(model.error(), std::nullopt) << "a stop the user asked for is no failure";
    model.cancelTransfer(first); // ended already: nothing happens
    model.cancelTransfer(model.transfers().first().id);
    settle(model, [] {});
    EXPECT_TRUE(model.transfers().isEmpty());
}

TEST(SftpBrowserModel, AModelThatGoesStopsItsCalls)
{
    auto server = std::make_shared<ScriptedServer>();
    server->steps = {{Step::Kind::runUntilStopped}};
    auto model = std::make_unique<SFTPBrowserModel>(SSHConnection::make(), server);
    const std::shared_ptr<SFTPCalls> calls = model->calls();
    model->upload(QStringLiteral("/l/big.iso"));
    model.reset();
    ASSERT_TRUE(calls->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_TRUE(server->transferStopped.load());
}

TEST(SftpBrowserModel, TheStatusSaysWhatWasDoneLast)
{
    auto server = std::make_shared<ScriptedServer>();
    SFTPBrowserModel model(SSHConnection::make(), server);
    settle(model, [&] { model.download(file(QStringLiteral("big200.bin")), QStringLiteral("/tmp")); });
    EXPECT_EQ(model.status(), QStringLiteral("Downloaded big200.bin"));
    settle(model, [&] { model.remove(file(QStringLiteral("a.txt"))); });
    EXPECT_EQ(model.status(), QStringLiteral("Deleted a.txt"));
    settle(model, [&] { model.remove(folder(QStringLiteral("etc"))); });
    EXPECT_EQ(model.status(), QStringLiteral("Deleted the folder etc"));
    settle(model, [&] { model.rename(file(QStringLiteral("a.txt")), QStringLiteral("b.txt")); });
    EXPECT_EQ(model.status(), QStringLiteral("Renamed a.txt to b.txt"));
    settle(model, [&] { model.makeFolder(QStringLiteral("new")); });
    EXPECT_EQ(model.status(), QStringLiteral("Created the folder new"));
    // A failed action leaves no older news beside its error.
    server->failure = SFTPError::failed(QStringLiteral("Permission denied"));
    settle(model, [&] { model.remove(file(QStringLiteral("a.txt"))); });
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(model.error(), QStringLiteral("Permission denied"));
    EXPECT_FALSE(model.listingFailed()) << "the listing stays: only the action failed";
}

TEST(SftpBrowserModel, ALostConnectionShowsInItsTransferUntilDataMovesAgain)
{
    auto server = std::make_shared<ScriptedServer>();
    const qint64 size = 100 * 1024 * 1024;
    server->steps = {{Step::Kind::bytes, size / 4, size}, {Step::Kind::resuming, 1, 3},
                     {Step::Kind::bytes, size / 4, size}, // connected again, nothing moved yet
                     {Step::Kind::bytes, size / 2, size}, {Step::Kind::resuming, 2, 3},
                     {Step::Kind::bytes, size, size}};
    SFTPBrowserModel model(SSHConnection::make(), server);
    QStringList seen;
    QObject::connect(&model, &SFTPBrowserModel::changed, &model, [&] {
        for (const SFTPBrowserModel::Transfer& transfer : model.transfers()) {
            if (seen.isEmpty() || seen.last() != transfer.text()) {
                seen << transfer.text();
            }
        }
    });
    settle(model, [&] { model.upload(QStringLiteral("/l/big.iso")); });
    EXPECT_EQ(seen, (QStringList{"Uploading big.iso", "Uploading big.iso \u2014 25.00 MiB of 100.00 MiB",
                                 "Uploading big.iso \u2014 Connection lost \u2014 resuming (attempt 1 of 3)",
                                 "Uploading big.iso \u2014 50.00 MiB of 100.00 MiB",
                                 "Uploading big.iso \u2014 Connection lost \u2014 resuming (attempt 2 of 3)",
                                 "Uploading big.iso \u2014 100.00 MiB of 100.00 MiB"}))
        << seen.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(model.status(), QStringLiteral("Uploaded big.iso"));
}

} // namespace
