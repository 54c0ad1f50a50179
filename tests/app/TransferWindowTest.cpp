// The file-transfer window and its connection editor, offscreen, with a scripted server and an
// in-memory keyring.

#include "platform/fake/FakeCredentialStore.h"
#include "sftp/SSHSecret.h"
#include "sftp/SSHStore.h"
#include "sftp/SftpRemote.h"
#include "support/FakeSettings.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/RemoteBrowser.h"
#include "ui/transfer/TransferWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <atomic>

namespace {

/// A scripted server for the window's browsers: lists `files` (the server's pwd answers `home`
/// for "."), records every call, and runs each upload until it is stopped while `holdUploads`
/// is set. Called from the browsers' worker threads.
class ScriptedServer : public SftpRemote
{
public:
    QMutex mutex;
    QStringList listed;
    QStringList listedHosts;
    QStringList uploaded;
    QStringList calls;
    QList<RemoteFile> files;
    std::optional<SFTPError> listFailure;
    QString home = QStringLiteral("/home/me");
    std::atomic<bool> holdUploads{false};
    std::atomic<int> uploadsEnded{0};

    SFTPListing list(const SSHConnection& connection, const QString& path, const SFTPCancel*) override
    {
        QMutexLocker lock(&mutex);
        listed << path;
        listedHosts << connection.host;
        if (listFailure) {
            return SFTPListing{listFailure, {}, {}};
        }
        return SFTPListing{std::nullopt, files, QStringLiteral("sftp> ls -la\r\n"),
                           path == QLatin1String(".") ? home : QString()};
    }
    std::optional<SFTPError> download(const SSHConnection&, const QString& path, const QString&,
                                      const SFTPProgress&, qint64, const SFTPCancel*) override
    {
        return record(QStringLiteral("get ") + path);
    }
    std::optional<SFTPError> upload(const SSHConnection&, const QString& local, const QString&,
                                    const SFTPProgress& progress, const SFTPCancel* cancel) override
    {
        {
            QMutexLocker lock(&mutex);
            uploaded << local;
        }
        if (progress) {
            progress(5 * 1024 * 1024, 20 * 1024 * 1024);
        }
        // A long transfer: it runs until it is stopped (or, boundedly, gives up).
        for (int i = 0; holdUploads && i < 1000 && !(cancel && cancel->requested()); ++i) {
            QThread::msleep(10);
        }
        const bool stopped = cancel && cancel->requested();
        uploadsEnded.fetch_add(1);
        return stopped ? std::optional(SFTPError::cancelled(QStringLiteral("The upload was stopped.")))
                       : std::optional<SFTPError>();
    }
    std::optional<SFTPError> remove(const SSHConnection&, const QString& path, bool,
                                    const SFTPCancel*) override
    {
        return record(QStringLiteral("rm ") + path);
    }
    std::optional<SFTPError> makeDirectory(const SSHConnection&, const QString& path,
                                           const SFTPCancel*) override
    {
        return record(QStringLiteral("mkdir ") + path);
    }
    std::optional<SFTPError> rename(const SSHConnection&, const QString& from, const QString& to,
                                    const SFTPCancel*) override
    {
        return record(QStringLiteral("mv %1 %2").arg(from, to));
    }

private:
    std::optional<SFTPError> record(const QString& call)
    {
        QMutexLocker lock(&mutex);
        calls << call;
        return std::nullopt;
    }
};

class TransferWindowTest : public ::testing::Test
{
protected:
    TransferWindowTest()
    {
        PlatformServices services = Platform::installed();
        services.credentials = m_keyring;
        m_scope.emplace(services);
        m_settings.emplace();
        Platform::settings().setValue(SSHStore::cloudFolderKey, m_cloud.path());
        m_store = SSHStore::create();
        m_window = std::make_unique<TransferWindow>(*m_store);
        m_window->makeBrowser = [this](const SSHConnection& c, QWidget* owner) {
            return new RemoteBrowser(c, owner, m_server);
        };
        m_window->show();
    }

    /// Types a host and saves through the editor, waiting for the keyring.
    void saveEditor(const QString& host, SSHAuthKind kind, const QString& secret = {})
    {
        ConnectionEditor* editor = m_window->editor();
        ASSERT_NE(editor, nullptr);
        QSignalSpy keyring(editor, &ConnectionEditor::keyringDone);
        if (!editor->secretLoaded()) {
            ASSERT_TRUE(keyring.wait(5000));
        }
        editor->hostField()->setText(host);
        editor->setMethod(kind);
        if (!secret.isNull()) {
            editor->secretField()->setText(secret);
        }
        editor->saveButton()->click();
        if (kind != SSHAuthKind::agent) {
            ASSERT_TRUE(keyring.wait(5000));
        }
    }

    void waitForListing(RemoteBrowser* browser)
    {
        QSignalSpy finished(&browser->model(), &SFTPBrowserModel::finished);
        while (browser->model().running() > 0 || browser->model().loading()) {
            ASSERT_TRUE(finished.wait(5000));
        }
    }

    std::shared_ptr<FakeCredentialStore> m_keyring = std::make_shared<FakeCredentialStore>();
    std::optional<ScopedPlatform> m_scope;
    std::optional<FakeSettings> m_settings;
    QTemporaryDir m_cloud;
    std::unique_ptr<SSHStore> m_store;
    std::unique_ptr<TransferWindow> m_window;
    std::shared_ptr<ScriptedServer> m_server = std::make_shared<ScriptedServer>();
};

TEST_F(TransferWindowTest, EmptyAddSaveBrowseDelete)
{
    EXPECT_TRUE(m_window->emptyNote()->isVisible());
    EXPECT_EQ(m_window->emptyNote()->text(), QStringLiteral("No connections yet. Click + to add an SFTP server."));
    EXPECT_EQ(m_window->detailShown(), QStringLiteral("placeholder"));

    m_window->addConnection();
    ASSERT_EQ(m_window->detailShown(), QStringLiteral("editor"));
    ConnectionEditor* editor = m_window->editor();
    editor->nameField()->clear();
    EXPECT_EQ(editor->heading(), QStringLiteral("New Connection"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->hostField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "a host of spaces cannot be saved";
    editor->nameField()->setText(QStringLiteral("NAS"));
    saveEditor(QStringLiteral("nas.local"), SSHAuthKind::agent);

    ASSERT_EQ(m_store->connections().size(), 1);
    const SSHConnection saved = m_store->connections().first();
    EXPECT_EQ(m_window->selectedId(), saved.id);
    ASSERT_EQ(m_window->detailShown(), QStringLiteral("browser")) << "saving opens its browser";
    waitForListing(m_window->browser());
    EXPECT_EQ(m_server->listed, QStringList{"."}) << "which lists its start folder";
    EXPECT_EQ(m_window->browser()->shownState(), QStringLiteral("No files shown here."));
    EXPECT_EQ(m_window->browser()->model().rawResponse(), QStringLiteral("sftp> ls -la\r\n"));
    EXPECT_TRUE(m_window->browser()->serverResponse().startsWith(QLatin1String("sftp> ls -la")));
    EXPECT_FALSE(m_window->emptyNote()->isVisible());
    EXPECT_EQ(m_window->connectionList()->item(0)->text(), QStringLiteral("NAS\n") + saved.displayHost());

    m_window->remove(saved.id);
    EXPECT_TRUE(m_store->connections().isEmpty());
    EXPECT_EQ(m_window->detailShown(), QStringLiteral("placeholder"));
    EXPECT_TRUE(m_window->emptyNote()->isVisible());
}

TEST_F(TransferWindowTest, SecretRowFollowsTheMethodAndTheKeyringKeepsIt)
{
    m_window->addConnection();
    ConnectionEditor* editor = m_window->editor();
    editor->setMethod(SSHAuthKind::agent);
    EXPECT_EQ(editor->secretRowTitle(), QString());
    editor->setMethod(SSHAuthKind::key);
    EXPECT_EQ(editor->secretRowTitle(), QStringLiteral("Passphrase (optional)"));
    editor->setMethod(SSHAuthKind::password);
    EXPECT_EQ(editor->secretRowTitle(), QStringLiteral("Password"));
    saveEditor(QStringLiteral("box"), SSHAuthKind::password, QStringLiteral("pa\"s$[w}"));
    const QString id = m_store->connections().first().id;
    EXPECT_EQ(SSHSecret::get(id), QStringLiteral("pa\"s$[w}"));
    EXPECT_FALSE(Platform::settings().value(SSHStore::key).toByteArray().contains("pa\"s$")) << "never in the list";

    // Reopened: the stored password, masked until "Show".
    m_window->edit(m_store->connections().first());
    editor = m_window->editor();
    QSignalSpy loaded(editor, &ConnectionEditor::keyringDone);
    ASSERT_TRUE(editor->secretLoaded() || loaded.wait(5000));
    EXPECT_EQ(editor->secret(), QStringLiteral("pa\"s$[w}"));
    EXPECT_FALSE(editor->secretShown());
    EXPECT_EQ(editor->revealButton()->text(), QStringLiteral("Show"));
    editor->revealButton()->click();
    EXPECT_TRUE(editor->secretShown());
    EXPECT_EQ(editor->revealButton()->text(), QStringLiteral("Hide"));

    // Saved as an agent connection: the stored password stays. Saved empty: it is gone.
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    EXPECT_TRUE(SSHSecret::has(id));
    m_window->edit(m_store->connections().first());
    saveEditor(QStringLiteral("box"), SSHAuthKind::password, QString(""));
    EXPECT_FALSE(SSHSecret::has(id));

    // No keyring: the editor says the secret cannot be saved and stays open.
    m_keyring->setUnavailable(true);
    m_window->edit(m_store->connections().first());
    saveEditor(QStringLiteral("box"), SSHAuthKind::password, QStringLiteral("x"));
    EXPECT_EQ(m_window->detailShown(), QStringLiteral("editor"));
    EXPECT_TRUE(m_window->editor()->problem().contains(QLatin1String("cannot be saved")));
}

TEST_F(TransferWindowTest, ThreeChosenFilesStartThreeUploads)
{
    m_server->files = {{QStringLiteral("docs"), true, false, 4096, QStringLiteral("drwxr-xr-x")},
               {QStringLiteral("a.txt"), false, false, 5, QStringLiteral("-rw-r--r--")}};
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    EXPECT_EQ(browser->listing()->topLevelItemCount(), 2);
    EXPECT_EQ(browser->listing()->topLevelItem(0)->text(0), QStringLiteral("docs"));
    browser->chooseUploads = [] { return QStringList{"/l/1", "/l/2", "/l/3"}; };
    browser->uploadChosen();
    waitForListing(browser);
    QStringList uploaded = m_server->uploaded;
    uploaded.sort();
    EXPECT_EQ(uploaded, (QStringList{"/l/1", "/l/2", "/l/3"}));
    EXPECT_TRUE(browser->statusLine().startsWith(QLatin1String("Uploaded ")));
}

TEST_F(TransferWindowTest, FilesDroppedOnTheBrowserAreUploaded)
{
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    QTemporaryDir local;
    for (const char* name : {"one.txt", "two words.txt"}) {
        QFile file(local.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkdir(local.filePath(QStringLiteral("folder")));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(local.filePath(QStringLiteral("one.txt"))),
                  QUrl::fromLocalFile(local.filePath(QStringLiteral("two words.txt"))),
                  QUrl::fromLocalFile(local.filePath(QStringLiteral("folder"))),
                  QUrl(QStringLiteral("https://example.org/x.txt"))});
    // Dropped on the empty-folder page, as the listing: anywhere on the browser.
    QWidget* target = browser->listing()->viewport();
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    waitForListing(browser);
    QStringList uploaded = m_server->uploaded;
    uploaded.sort();
    EXPECT_EQ(uploaded, (QStringList{local.filePath(QStringLiteral("one.txt")), local.filePath(QStringLiteral("two words.txt"))}))
        << "files only: the folder and the web address are left out";

    QMimeData nothingLocal;
    nothingLocal.setUrls({QUrl(QStringLiteral("https://example.org/x.txt"))});
    QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &nothingLocal, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(TransferWindowTest, ClosingTheWindowOrQuittingStopsItsTransfers)
{
    m_server->holdUploads = true;
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);

    // Closed while an upload runs: the upload is stopped and says so.
    browser->model().upload(QStringLiteral("/l/big.iso"));
    ASSERT_EQ(browser->model().running(), 1);
    m_window->close();
    waitForListing(browser);
    EXPECT_EQ(m_server->uploadsEnded.load(), 1);
    EXPECT_EQ(browser->model().error(), std::nullopt) << "a stop is no failure";
    EXPECT_EQ(browser->statusLine(), QStringLiteral("The upload was stopped."));

    // Dovrel quits while an upload runs: the window goes only once the upload has ended.
    m_window->show();
    browser->model().upload(QStringLiteral("/l/other.iso"));
    m_window.reset();
    EXPECT_EQ(m_server->uploadsEnded.load(), 2) << "nothing is left running behind a closed Dovrel";
}

TEST_F(TransferWindowTest, AtItsSmallestNothingIsSqueezed)
{
    m_window->addConnection();
    m_window->resize(1, 1); // the window manager keeps it at its minimum
    QApplication::processEvents();
    ConnectionEditor* editor = m_window->editor();
    for (QLineEdit* field : {editor->nameField(), editor->hostField(), editor->secretField()}) {
        EXPECT_GE(field->height(), field->minimumSizeHint().height()) << "the form scrolls instead";
    }
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    m_window->resize(1, 1);
    QApplication::processEvents();
    EXPECT_GE(m_window->browser()->pathField()->width(), 180);
    const QSize needed = m_window->layout()->minimumSize();
    EXPECT_GE(m_window->width(), needed.width()) << "the window is never narrower than its content needs";
    EXPECT_GE(m_window->height(), needed.height());
}

TEST_F(TransferWindowTest, TheWindowIsDovrelsFileTransfer)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Dovrel \u2014 File Transfer"));
}

TEST_F(TransferWindowTest, ThePathFieldShowsTheServersAbsolutePath)
{
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    EXPECT_EQ(m_server->listed, QStringList{"."}) << "the login folder, as saved";
    EXPECT_EQ(browser->pathField()->text(), QStringLiteral("/home/me")) << "as the server's pwd names it";

    // Typed and not yet sent, a path stays while the listing is refreshed.
    browser->pathField()->setText(QStringLiteral("/etc"));
    browser->model().refresh();
    waitForListing(browser);
    EXPECT_EQ(browser->pathField()->text(), QStringLiteral("/etc"));
    QTest::keyClick(browser->pathField(), Qt::Key_Return);
    waitForListing(browser);
    EXPECT_EQ(m_server->listed.last(), QStringLiteral("/etc"));
    EXPECT_EQ(browser->pathField()->text(), QStringLiteral("/etc"));
}

TEST_F(TransferWindowTest, ATransferShowsItsProgressAndCancelStopsIt)
{
    m_server->holdUploads = true;
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    EXPECT_TRUE(browser->transferRows().isEmpty());
    EXPECT_FALSE(browser->findChild<QWidget*>(QStringLiteral("transfers"))->isVisible());

    browser->model().upload(QStringLiteral("/l/big.iso"));
    browser->model().upload(QStringLiteral("/l/other.iso"));
    ASSERT_EQ(browser->transferRows().size(), 2);
    QWidget* row = browser->transferRows().first();
    EXPECT_TRUE(row->isVisible());
    auto* bar = row->findChild<QProgressBar*>(QStringLiteral("progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 1000 && bar->value() == 250; }, 5000))
        << "a quarter done: " << bar->value() << " of " << bar->maximum();
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("transferText"))->text(),
              QStringLiteral("Uploading big.iso \u2014 5.00 MiB of 20.00 MiB"));

    auto* cancel = row->findChild<QPushButton*>(QStringLiteral("cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    QSignalSpy finished(&browser->model(), &SFTPBrowserModel::finished);
    cancel->click();
    EXPECT_FALSE(cancel->isEnabled()) << "stopping";
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("transferText"))->text(), QStringLiteral("Stopping big.iso\u2026"));
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(browser->transferRows().size(), 1) << "the other upload goes on";
    EXPECT_EQ(browser->transferRows().first()->findChild<QLabel*>(QStringLiteral("transferText"))->text(),
              QStringLiteral("Uploading other.iso \u2014 5.00 MiB of 20.00 MiB"));
    EXPECT_EQ(m_server->uploadsEnded.load(), 1);
    EXPECT_EQ(browser->statusLine(), QStringLiteral("The upload was stopped."));
    EXPECT_EQ(browser->model().error(), std::nullopt);

    browser->transferRows().first()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    waitForListing(browser);
    EXPECT_TRUE(browser->transferRows().isEmpty());
    EXPECT_FALSE(browser->findChild<QWidget*>(QStringLiteral("transfers"))->isVisible());
}

TEST_F(TransferWindowTest, AnotherConnectionShownLeavesATransferRunningAndDeletingItsConnectionStopsIt)
{
    m_server->holdUploads = true;
    m_window->addConnection();
    saveEditor(QStringLiteral("one"), SSHAuthKind::agent);
    const QString first = *m_window->selectedId();
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    browser->model().upload(QStringLiteral("/l/big.iso"));
    m_window->addConnection();
    saveEditor(QStringLiteral("two"), SSHAuthKind::agent);
    EXPECT_NE(m_window->browser(), browser);
    waitForListing(m_window->browser());
    m_window->select(first);
    EXPECT_EQ(m_window->browser(), browser) << "its own browser again";
    ASSERT_EQ(browser->transferRows().size(), 1) << "its upload still runs, and can be cancelled";
    EXPECT_EQ(m_server->uploadsEnded.load(), 0);

    m_window->remove(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_server->uploadsEnded.load() == 1; }, 5000)) << "stopped with its connection";
    EXPECT_EQ(m_window->detailShown(), QStringLiteral("placeholder"));
}

TEST_F(TransferWindowTest, SavingAnEditConnectsAgainAndAFailureReplacesTheListing)
{
    m_server->files = {{QStringLiteral("docs"), true, false, 4096, QStringLiteral("drwxr-xr-x")},
               {QStringLiteral("a.txt"), false, false, 5, QStringLiteral("-rw-r--r--")}};
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::password, QStringLiteral("old"));
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    EXPECT_EQ(browser->shownState(), QStringLiteral("2 entries"));

    // The server refuses the saved password now: the failure takes the listing's place.
    m_server->listFailure = SFTPError::auth();
    browser->model().refresh();
    waitForListing(browser);
    const QString refused = QStringLiteral("Authentication failed \u2014 check the username, key or password.");
    EXPECT_EQ(browser->shownState(), refused);
    EXPECT_FALSE(browser->listing()->isVisible()) << "no old entries under the failure";
    EXPECT_TRUE(browser->findChild<QLabel*>(QStringLiteral("failure"))->isVisible());
    EXPECT_EQ(browser->statusLine(), QString()) << "said once, in the listing's place";

    // The password is corrected and saved, the details unchanged: the browser connects again.
    m_server->listFailure.reset();
    const qsizetype listings = m_server->listed.size();
    m_window->edit(m_store->connections().first());
    saveEditor(QStringLiteral("box"), SSHAuthKind::password, QStringLiteral("new"));
    ASSERT_EQ(m_window->browser(), browser);
    waitForListing(browser);
    EXPECT_EQ(m_server->listed.size(), listings + 1) << "listed once more";
    EXPECT_EQ(browser->shownState(), QStringLiteral("2 entries"));
    EXPECT_TRUE(browser->listing()->isVisible());

    // Another host: connects there, at its start folder.
    m_window->edit(m_store->connections().first());
    saveEditor(QStringLiteral("elsewhere"), SSHAuthKind::password, QStringLiteral("new"));
    waitForListing(browser);
    EXPECT_EQ(m_server->listedHosts.last(), QStringLiteral("elsewhere"));
    EXPECT_EQ(m_server->listed.size(), listings + 2) << "once, not once per signal";

    // "Try Again" on the failure lists again.
    m_server->listFailure = SFTPError::timeout();
    browser->model().refresh();
    waitForListing(browser);
    m_server->listFailure.reset();
    browser->findChild<QPushButton*>(QStringLiteral("retry"))->click();
    waitForListing(browser);
    EXPECT_EQ(browser->shownState(), QStringLiteral("2 entries"));
}

TEST_F(TransferWindowTest, TheStatusLineSaysWhatWasDoneLast)
{
    m_server->files = {{QStringLiteral("big200.bin"), false, false, 5, QStringLiteral("-rw-r--r--")},
               {QStringLiteral("a.txt"), false, false, 5, QStringLiteral("-rw-r--r--")}};
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    browser->listing()->topLevelItem(0)->setSelected(true);
    browser->chooseDownloadFolder = [] { return QStringLiteral("/tmp/in"); };
    browser->downloadSelected();
    waitForListing(browser);
    EXPECT_EQ(browser->statusLine(), QStringLiteral("Downloaded big200.bin"));
    browser->deleteSelected();
    waitForListing(browser);
    EXPECT_EQ(browser->statusLine(), QStringLiteral("Deleted big200.bin"));
    browser->model().rename(browser->model().files().at(1), QStringLiteral("b.txt"));
    waitForListing(browser);
    EXPECT_EQ(browser->statusLine(), QStringLiteral("Renamed a.txt to b.txt"));
    EXPECT_EQ(m_server->calls, (QStringList{"get /home/me/big200.bin", "rm /home/me/big200.bin", "mv /home/me/a.txt /home/me/b.txt"}));
}

} // namespace

TEST_F(TransferWindowTest, DownloadHasAButtonAndTheDialogsOpenWhereTheUserWasLast)
{
    m_server->files = {{QStringLiteral("folder"), true, false, 0, QStringLiteral("drwxr-xr-x")},
               {QStringLiteral("a.txt"), false, false, 5, QStringLiteral("-rw-r--r--")}};
    m_window->addConnection();
    saveEditor(QStringLiteral("box"), SSHAuthKind::agent);
    RemoteBrowser* browser = m_window->browser();
    waitForListing(browser);
    QPushButton* download = browser->downloadButton();
    EXPECT_FALSE(download->isEnabled()) << "nothing chosen";
    browser->listing()->topLevelItem(0)->setSelected(true);
    EXPECT_FALSE(download->isEnabled()) << "a folder is not downloaded";
    browser->listing()->clearSelection();
    browser->listing()->topLevelItem(1)->setSelected(true);
    ASSERT_TRUE(download->isEnabled());
    QTemporaryDir into;
    browser->chooseDownloadFolder = [&] { return into.path(); };
    download->click();
    waitForListing(browser);
    EXPECT_EQ(m_server->calls, QStringList{QStringLiteral("get /home/me/a.txt")});

    // Where the dialogs open: the folder last used while it is there, else Downloads, else home.
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const bool configWasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    EXPECT_EQ(RemoteBrowser::startFolder(into.path()), into.path());
    EXPECT_EQ(RemoteBrowser::startFolder(home.path() + QStringLiteral("/gone")), home.path()) << "no Downloads folder";
    QDir().mkpath(home.path() + QStringLiteral("/.config"));
    QDir().mkpath(home.path() + QStringLiteral("/Fetched"));
    QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    dirs.close();
    EXPECT_EQ(RemoteBrowser::startFolder(QString()), home.path() + QStringLiteral("/Fetched"));
    qputenv("HOME", savedHome);
    if (configWasSet) {
        qputenv("XDG_CONFIG_HOME", savedConfig);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}
