// The transfer window against the real sshd of the test world, as a user works it: add a
// connection of each kind in the editor, browse, upload several files at once, download,
// rename and delete.

#include "harness/World.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "sftp/ChildProcess.h"
#include "sftp/SSHSecret.h"
#include "sftp/SSHStore.h"
#include "support/FakeSettings.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/RemoteBrowser.h"
#include "ui/transfer/TransferWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

namespace {

bool settle(const std::function<bool()>& done)
{
    return waitFor(done, 30000);
}

QStringList names(const RemoteBrowser* browser)
{
    QStringList list;
    for (const RemoteFile& file : const_cast<RemoteBrowser*>(browser)->model().files()) {
        list << file.name;
    }
    return list;
}

bool idle(RemoteBrowser* browser)
{
    return browser->model().running() == 0 && !browser->model().loading();
}

void select(RemoteBrowser* browser, const QString& name)
{
    for (int i = 0; i < browser->listing()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = browser->listing()->topLevelItem(i);
        item->setSelected(item->text(0) == name);
    }
}

class TransferFlow : public ::testing::TestWithParam<SSHAuthKind>
{
};

TEST_P(TransferFlow, AddBrowseUploadDownloadRenameDelete)
{
    if (!World::start().isRunning()) {
        GTEST_SKIP() << World::start().skipReason().toStdString();
    }
    ScopedPlatform scope(LinuxPlatform::services(Platform::installed(), LinuxPlatform::Needs::keyringOnly()));
    FakeSettings settings;
    QTemporaryDir local;
    Platform::settings().setValue(SSHStore::cloudFolderKey, local.filePath(QStringLiteral("cloud")));
    const QString kind = SSHAuth::id(GetParam());
    const QString folder = QStringLiteral("flow-") + kind;
    const QString remote = qEnvironmentVariable("WORLD_SSH_HOME") + QLatin1Char('/') + folder;
    QDir(remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(remote));
    QFile::setPermissions(remote, QFile::Permissions(0x7777));

    auto store = SSHStore::create();
    TransferWindow window(*store);
    window.show();
    window.addConnection();
    ConnectionEditor* editor = window.editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(settle([editor] { return editor->secretLoaded(); }));
    editor->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("World ") + kind);
    editor->findChild<QLineEdit*>(QStringLiteral("host"))->setText(QStringLiteral("127.0.0.1"));
    editor->findChild<QSpinBox*>(QStringLiteral("port"))->setValue(qEnvironmentVariable("WORLD_SSH_PORT").toInt());
    editor->findChild<QLineEdit*>(QStringLiteral("username"))->setText(qEnvironmentVariable("WORLD_SSH_USER"));
    editor->findChild<QLineEdit*>(QStringLiteral("startFolder"))->setText(folder);
    editor->setMethod(GetParam());
    if (GetParam() == SSHAuthKind::key) {
        editor->findChild<QLineEdit*>(QStringLiteral("keyPath"))->setText(qEnvironmentVariable("WORLD_SSH_KEY"));
        editor->secretField()->setText(qEnvironmentVariable("WORLD_SSH_KEY_PASSPHRASE"));
    } else if (GetParam() == SSHAuthKind::password) {
        editor->secretField()->setText(qEnvironmentVariable("WORLD_SSH_PASSWORD"));
    }
    editor->saveButton()->click();
    ASSERT_TRUE(settle([&] { return window.detailShown() == QLatin1String("browser"); })) << "saved and opened";
    RemoteBrowser* browser = window.browser();
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    EXPECT_EQ(browser->shownState(), QStringLiteral("No files shown here.")) << browser->statusLine().toStdString();

    // Several files at once.
    QStringList picked;
    for (const char* name : {"one.txt", "two words.txt", "three.txt"}) {
        const QString path = local.filePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("content of ") + name);
        picked << path;
    }
    browser->chooseUploads = [picked] { return picked; };
    browser->uploadChosen();
    ASSERT_TRUE(settle([&] { return idle(browser) && names(browser).size() == 3; })) << browser->statusLine().toStdString();
    EXPECT_EQ(names(browser), (QStringList{"one.txt", "three.txt", "two words.txt"}));

    select(browser, QStringLiteral("two words.txt"));
    const QString into = local.filePath(QStringLiteral("downloads"));
    QDir().mkpath(into);
    browser->chooseDownloadFolder = [into] { return into; };
    browser->downloadSelected();
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    EXPECT_EQ(browser->statusLine(), QStringLiteral("Downloaded two words.txt"));
    QFile downloaded(into + QStringLiteral("/two words.txt"));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), "content of two words.txt");

    browser->model().rename(browser->model().files().at(0), QStringLiteral("renamed.txt"));
    ASSERT_TRUE(settle([&] { return idle(browser) && names(browser).contains(QStringLiteral("renamed.txt")); }));
    select(browser, QStringLiteral("three.txt"));
    browser->deleteSelected();
    ASSERT_TRUE(settle([&] { return idle(browser) && !names(browser).contains(QStringLiteral("three.txt")); }));
    EXPECT_EQ(QDir(remote).entryList(QDir::Files), (QStringList{"renamed.txt", "two words.txt"}));

    const QString id = store->connections().first().id;
    window.remove(id);
    EXPECT_EQ(window.detailShown(), QStringLiteral("placeholder"));
    EXPECT_FALSE(SSHSecret::has(id));
}

/// Whether a process is gone; a zombie counts as gone (nothing here reaps orphans).
bool gone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

/// Waits (boundedly) until a file whose name starts with `prefix` exists in `folder` and has
/// data (an upload's part, whose name ends in a token of its own).
bool partHasData(const QString& folder, const QString& prefix)
{
    return waitFor(
        [&] {
            for (const QFileInfo& entry : QDir(folder).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
                if (entry.size() > 0) {
                    return true;
                }
            }
            return false;
        },
        30000);
}

TEST(TransferWindowStops, ClosingTheWindowOrQuittingStopsTransfersAndCleansUp)
{
    if (!World::start().isRunning()) {
        GTEST_SKIP() << World::start().skipReason().toStdString();
    }
    ScopedPlatform scope(LinuxPlatform::services(Platform::installed(), LinuxPlatform::Needs::keyringOnly()));
    FakeSettings settings;
    QTemporaryDir local;
    Platform::settings().setValue(SSHStore::cloudFolderKey, local.filePath(QStringLiteral("cloud")));
    const QString folder = QStringLiteral("flow-stop");
    const QString remote = qEnvironmentVariable("WORLD_SSH_HOME") + QLatin1Char('/') + folder;
    QDir(remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(remote));
    QFile::setPermissions(remote, QFile::Permissions(0x7777));
    {
        QFile big(remote + QStringLiteral("/large.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 32)); // sparse on the server
        QFile old(remote + QStringLiteral("/doc.bin"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old version");
        QFile upload(local.filePath(QStringLiteral("doc.bin")));
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
        ASSERT_TRUE(upload.resize(qint64(1) << 30));
    }

    SSHConnection connection = SSHConnection::make();
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = qEnvironmentVariable("WORLD_SSH_PORT").toInt();
    connection.username = qEnvironmentVariable("WORLD_SSH_USER");
    connection.remotePath = folder;
    connection.authKind = SSHAuthKind::password;
    ASSERT_TRUE(SSHSecret::set(connection.id, qEnvironmentVariable("WORLD_SSH_PASSWORD")));
    auto store = SSHStore::create();
    store->upsert(connection);
    auto window = std::make_unique<TransferWindow>(*store);
    window->show();
    window->select(connection.id);
    RemoteBrowser* browser = window->browser();
    ASSERT_TRUE(settle([&] { return idle(browser) && names(browser).size() == 2; })) << browser->statusLine().toStdString();

    // The window is closed during a download: the client tree ends and no partial file stays.
    const QString into = local.filePath(QStringLiteral("downloads"));
    QDir().mkpath(into);
    select(browser, QStringLiteral("large.bin"));
    browser->chooseDownloadFolder = [into] { return into; };
    browser->downloadSelected();
    ASSERT_TRUE(waitFor([&] {
        const QFileInfoList files = QDir(into).entryInfoList(QDir::Files | QDir::Hidden);
        return !files.isEmpty() && files.first().size() > 0;
    }, 30000));
    QList<pid_t> clients = ChildProcess::descendants(::getpid());
    EXPECT_GE(clients.size(), 3) << "expect, sftp and ssh";
    window->close();
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    for (pid_t client : clients) {
        EXPECT_TRUE(gone(client)) << "client " << client << " still runs";
    }
    EXPECT_TRUE(QDir(into).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial download";
    EXPECT_TRUE(browser->statusLine().contains(QLatin1String("was stopped"))) << browser->statusLine().toStdString();

    // Dovrel quits during an upload: the window goes only once the client tree has ended and the
    // upload's part is off the server; the file there is as it was.
    window->show();
    browser->chooseUploads = [&local] { return QStringList{local.filePath(QStringLiteral("doc.bin"))}; };
    browser->uploadChosen();
    ASSERT_TRUE(partHasData(remote, QStringLiteral(".doc.bin.dovrel-part-")));
    clients = ChildProcess::descendants(::getpid());
    window.reset();
    for (pid_t client : clients) {
        EXPECT_TRUE(gone(client)) << "client " << client << " still runs";
    }
    EXPECT_EQ(QDir(remote).entryList(QDir::Files | QDir::Hidden), (QStringList{"doc.bin", "large.bin"}));
    QFile kept(remote + QStringLiteral("/doc.bin"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the old version");
    EXPECT_TRUE(QDir(Paths::dovrelRuntimeDir() + QStringLiteral("/tmp")).isEmpty()) << "no command files";
    SSHSecret::remove(connection.id);
}

TEST(TransferWindowCancel, CancelStopsOneTransferAndCleansUpAsDovrelctlDoes)
{
    if (!World::start().isRunning()) {
        GTEST_SKIP() << World::start().skipReason().toStdString();
    }
    ScopedPlatform scope(LinuxPlatform::services(Platform::installed(), LinuxPlatform::Needs::keyringOnly()));
    FakeSettings settings;
    QTemporaryDir local;
    Platform::settings().setValue(SSHStore::cloudFolderKey, local.filePath(QStringLiteral("cloud")));
    const QString folder = QStringLiteral("flow-cancel");
    const QString remote = qEnvironmentVariable("WORLD_SSH_HOME") + QLatin1Char('/') + folder;
    QDir(remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(remote));
    QFile::setPermissions(remote, QFile::Permissions(0x7777));
    {
        QFile big(remote + QStringLiteral("/large.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 32)); // sparse on the server
        QFile old(remote + QStringLiteral("/doc.bin"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old version");
        QFile upload(local.filePath(QStringLiteral("doc.bin")));
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
        ASSERT_TRUE(upload.resize(qint64(1) << 30));
    }
    // The download's destination already holds a file of the user's.
    const QString into = local.filePath(QStringLiteral("downloads"));
    QDir().mkpath(into);
    {
        QFile mine(into + QStringLiteral("/mine.txt"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own");
    }

    SSHConnection connection = SSHConnection::make();
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = qEnvironmentVariable("WORLD_SSH_PORT").toInt();
    connection.username = qEnvironmentVariable("WORLD_SSH_USER");
    connection.remotePath = folder;
    connection.authKind = SSHAuthKind::password;
    ASSERT_TRUE(SSHSecret::set(connection.id, qEnvironmentVariable("WORLD_SSH_PASSWORD")));
    auto store = SSHStore::create();
    store->upsert(connection);
    TransferWindow window(*store);
    window.show();
    window.select(connection.id);
    RemoteBrowser* browser = window.browser();
    ASSERT_TRUE(settle([&] { return idle(browser) && names(browser).size() == 2; })) << browser->statusLine().toStdString();
    // The path field names the folder as the server does: absolute, not the saved "flow-cancel".
    EXPECT_EQ(browser->pathField()->text(), QDir(remote).canonicalPath());
    browser->model().navigate(QStringLiteral("."));
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    EXPECT_EQ(browser->pathField()->text(), QDir(qEnvironmentVariable("WORLD_SSH_HOME")).canonicalPath());
    browser->pathField()->setText(QDir(remote).canonicalPath());
    QTest::keyClick(browser->pathField(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return idle(browser) && names(browser).size() == 2; }));

    // A download is cancelled once data arrives: the client tree ends, the partial file goes,
    // the user's file stays as it was.
    select(browser, QStringLiteral("large.bin"));
    browser->chooseDownloadFolder = [into] { return into; };
    browser->downloadSelected();
    ASSERT_TRUE(waitFor([&] {
        for (const QFileInfo& file : QDir(into).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (file.fileName() != QLatin1String("mine.txt") && file.size() > 0) {
                return true;
            }
        }
        return false;
    }, 30000));
    ASSERT_EQ(browser->transferRows().size(), 1);
    QWidget* row = browser->transferRows().first();
    auto* bar = row->findChild<QProgressBar*>(QStringLiteral("progress"));
    ASSERT_TRUE(waitFor([&] { return bar->maximum() == 1000 && bar->value() >= 0; }, 30000));
    QList<pid_t> clients = ChildProcess::descendants(::getpid());
    EXPECT_GE(clients.size(), 3) << "expect, sftp and ssh";
    row->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    for (pid_t client : clients) {
        EXPECT_TRUE(gone(client)) << "client " << client << " still runs";
    }
    EXPECT_EQ(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList{"mine.txt"}) << "no partial download";
    QFile mine(into + QStringLiteral("/mine.txt"));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "the user's own");
    EXPECT_EQ(browser->statusLine(), QStringLiteral("The download of large.bin was stopped; nothing of it was kept."));
    EXPECT_TRUE(browser->transferRows().isEmpty());

    // An upload onto an older version is cancelled: its hidden part goes from the server and
    // the file there stays as it was.
    browser->chooseUploads = [&local] { return QStringList{local.filePath(QStringLiteral("doc.bin"))}; };
    browser->uploadChosen();
    ASSERT_TRUE(partHasData(remote, QStringLiteral(".doc.bin.dovrel-part-")));
    ASSERT_EQ(browser->transferRows().size(), 1);
    clients = ChildProcess::descendants(::getpid());
    browser->transferRows().first()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(settle([&] { return idle(browser); }));
    for (pid_t client : clients) {
        EXPECT_TRUE(gone(client)) << "client " << client << " still runs";
    }
    EXPECT_EQ(QDir(remote).entryList(QDir::Files | QDir::Hidden), (QStringList{"doc.bin", "large.bin"}));
    QFile kept(remote + QStringLiteral("/doc.bin"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the old version");
    EXPECT_EQ(browser->statusLine(), QStringLiteral("The upload of doc.bin was stopped; doc.bin on the server was not changed."));
    EXPECT_TRUE(QDir(Paths::dovrelRuntimeDir() + QStringLiteral("/tmp")).isEmpty()) << "no command files";
    SSHSecret::remove(connection.id);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransferFlow,
                         ::testing::Values(SSHAuthKind::agent, SSHAuthKind::key, SSHAuthKind::password),
                         [](const ::testing::TestParamInfo<SSHAuthKind>& param) {
                             return SSHAuth::id(param.param).toStdString();
                         });

} // namespace
