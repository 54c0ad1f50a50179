// The Servers, Shares, Browse and Offline Sync panes, offscreen, over an engine with scripted primitives.

#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "platform/fake/FakeCredentialStore.h"
#include "platform/fake/FakeMountService.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"
#include "sync/SyncEngine.h"
#include "sync/SyncJobCatalog.h"
#include "sync/SyncState.h"
#include "ui/settings/ConnectionPanes.h"
#include "ui/settings/LoginDialog.h"
#include "ui/settings/SyncPane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

void PrintTo(const MountSpec& spec, std::ostream* os)
{
    *os << spec.id().toStdString() << " host \"" << spec.host.toStdString() << "\" port " << spec.port.value_or(0);
}

namespace {

void type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Applies queued results and removes the widgets a redraw replaced.
template <typename T> T* child(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

class ConnectionPanes : public ::testing::Test
{
protected:
    void makeEngine() { m_engine = std::make_unique<MountEngine>(IdleMountBackend::make(), &m_log); }

    // Whether the engine was kicked: a cycle ends with a new last check.
    bool kicked()
    {
        QSignalSpy checks(m_engine->model(), &EngineModel::lastCheckChanged);
        return checks.wait(3000);
    }

    void settle()
    {
        m_engine->drain();
        m_engine->drain();
        flush();
    }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<FakeSettings> m_settings{std::in_place};
    std::unique_ptr<MountEngine> m_engine;
};

} // namespace

TEST_F(ConnectionPanes, ServersAreAddedEditedAndRemovedWithTheEngineKicked)
{
    makeEngine();
    ServersPane pane(m_engine.get());
    child<QPushButton>(&pane, QStringLiteral("addServer"))->click();
    ASSERT_EQ(Config::servers().size(), 1);
    EXPECT_EQ(Config::servers().first().name, QStringLiteral("New Server"));
    EXPECT_TRUE(kicked());

    const QString first = Config::servers().first().id;
    QWidget* block = child<QWidget>(&pane, QStringLiteral("server-") + first);
    type(child<QLineEdit>(block, QStringLiteral("host")), QStringLiteral("nas.local"));
    type(child<QLineEdit>(block, QStringLiteral("name")), QStringLiteral("Home NAS"));
    EXPECT_EQ(Config::host(), QStringLiteral("nas.local"));
    EXPECT_EQ(Config::servers().first().name, QStringLiteral("Home NAS"));
    EXPECT_TRUE(kicked());

    const struct
    {
        const char* typed;
        std::optional<quint16> stored;
    } ports[] = {{"abc", std::nullopt}, {"+445", 445}, {"0445", 445}, {"70000", std::nullopt}, {"", std::nullopt}};
    for (const auto& p : ports) {
        type(child<QLineEdit>(block, QStringLiteral("port")), QString::fromUtf8(p.typed));
        EXPECT_EQ(Config::servers().first().port, p.stored) << p.typed;
    }
    child<QPushButton>(block, QStringLiteral("proto-webdav"))->click();
    EXPECT_EQ(Config::servers().first().proto, NetProtocol::webdav);
    EXPECT_EQ(child<QLabel>(block, QStringLiteral("address"))->text(), QStringLiteral("davs://nas.local"))
        << "the file manager's own scheme, not a web address";
    EXPECT_EQ(child<QLineEdit>(block, QStringLiteral("port"))->placeholderText(), QStringLiteral("443"));

    child<QPushButton>(&pane, QStringLiteral("addServer"))->click();
    const QString second = Config::servers().last().id;
    type(child<QLineEdit>(child<QWidget>(&pane, QStringLiteral("server-") + second), QStringLiteral("host")),
         QStringLiteral("backup.lan"));
    child<QPushButton>(block, QStringLiteral("remove"))->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(Config::servers().size(), 1);
    EXPECT_EQ(Config::host(), QStringLiteral("backup.lan")) << "the next server is the default now";
    EXPECT_TRUE(kicked());
}

TEST_F(ConnectionPanes, SharesAreAddedByNameAndRemoved)
{
    makeEngine();
    SharesPane pane(m_engine.get());
    EXPECT_TRUE(pane.findChildren<QLabel*>().size() > 0);
    type(child<QLineEdit>(&pane, QStringLiteral("host")), QStringLiteral(" nas.local "));
    type(child<QLineEdit>(&pane, QStringLiteral("path")), QStringLiteral("/homes/me/Docs/"));
    type(child<QLineEdit>(&pane, QStringLiteral("port")), QStringLiteral("0445"));
    child<QPushButton>(&pane, QStringLiteral("addMount"))->click();
    ASSERT_EQ(Config::mounts().size(), 1);
    EXPECT_EQ(Config::mounts().first(),
              MountSpec(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("homes/me/Docs"), 445));
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("path"))->text(), QString()) << "the form is cleared";

    // WebDAV changes the path row at once and keeps what was typed.
    type(child<QLineEdit>(&pane, QStringLiteral("path")), QStringLiteral("remote.php/dav"));
    child<QPushButton>(&pane, QStringLiteral("proto-webdav"))->click();
    flush();
    QWidget* pathRow = child<QWidget>(&pane, QStringLiteral("pathRow"));
    bool titled = false;
    for (const QLabel* label : pathRow->findChildren<QLabel*>()) {
        titled = titled || label->text() == QStringLiteral("Path on server");
    }
    EXPECT_TRUE(titled);
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("path"))->text(), QStringLiteral("remote.php/dav"));

    // No host and no default server: nothing added, the text stays, and the window says why.
    child<QPushButton>(&pane, QStringLiteral("addMount"))->click();
    EXPECT_EQ(Config::mounts().size(), 1);
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("path"))->text(), QStringLiteral("remote.php/dav"));
    auto* why = pane.findChild<QMessageBox*>(QStringLiteral("saveError"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(),
              QStringLiteral("no server is given and no default server is saved; nothing was added"));
    why->close();

    // Guest access, when adding and on a mount's row; the mount stays the same mount.
    child<QPushButton>(&pane, QStringLiteral("proto-smb"))->click();
    type(child<QLineEdit>(&pane, QStringLiteral("host")), QStringLiteral("nas.local"));
    type(child<QLineEdit>(&pane, QStringLiteral("path")), QStringLiteral("Photos"));
    child<QCheckBox>(&pane, QStringLiteral("guestAccess"))->setChecked(true);
    child<QPushButton>(&pane, QStringLiteral("addMount"))->click();
    settle();
    ASSERT_EQ(Config::mounts().size(), 2);
    EXPECT_TRUE(Config::mounts().at(1).guest);
    EXPECT_FALSE(child<QCheckBox>(&pane, QStringLiteral("guestAccess"))->isChecked()) << "the form is cleared";
    const QString photos = Config::mounts().at(1).id();
    child<QCheckBox>(child<QWidget>(&pane, photos), QStringLiteral("guest"))->setChecked(false);
    settle();
    EXPECT_FALSE(Config::mounts().at(1).guest);
    EXPECT_EQ(Config::mounts().at(1).id(), photos);
    child<QCheckBox>(child<QWidget>(&pane, Config::mounts().first().id()), QStringLiteral("guest"))->setChecked(true);
    settle();
    EXPECT_TRUE(Config::mounts().first().guest);
    child<QToolButton>(child<QWidget>(&pane, photos), QStringLiteral("remove"))->click();
    settle();

    child<QToolButton>(child<QWidget>(&pane, Config::mounts().first().id()), QStringLiteral("remove"))->click();
    settle();
    EXPECT_TRUE(Config::mounts().isEmpty());
    bool emptyText = false;
    for (const QLabel* label : pane.findChildren<QLabel*>()) {
        emptyText = emptyText || label->text().startsWith(QStringLiteral("No mounts yet"));
    }
    EXPECT_TRUE(emptyText);
}

TEST_F(ConnectionPanes, BrowseMarksConfiguredSharesAddedAndAddsTheOthers)
{
    m_settings.emplace(QVariantMap{
        {SettingsKey::servers, ServerConnection::encodeList({ServerConnection::create(
                                   QStringLiteral("Home"), QStringLiteral("nas.local"), NetProtocol::smb)})},
        {SettingsKey::mounts, MountSpec::encodeList({MountSpec(NetProtocol::smb, QString(), QStringLiteral("Media"))})}});
    // Both servers have a password saved: no share is tried as a guest.
    auto credentials = std::make_shared<FakeCredentialStore>();
    credentials->add(QStringLiteral("nas.local"), QStringLiteral("smb"));
    credentials->add(QStringLiteral("backup.lan"), QStringLiteral("smb"));
    PlatformServices services = Platform::installed();
    services.credentials = credentials;
    const ScopedPlatform platform(services);
    makeEngine();
    const QString lister = m_dir.filePath(QStringLiteral("lister"));
    QFile script(lister);
    script.open(QIODevice::WriteOnly);
    // A comment is the server's text: shown as it is, never as markup that loads files.
    script.write("#!/bin/sh\nprintf 'Media  Disk\\nDocs  Disk  <b>Papers</b><img src=\"/dev/zero\">\\n'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ShareBrowser browser(lister, &m_log);
    BrowsePane pane(m_engine.get(), &browser);

    QLineEdit* host = child<QLineEdit>(&pane, QStringLiteral("host"));
    EXPECT_EQ(host->text(), QStringLiteral("nas.local"));
    type(host, QStringLiteral("NAS.LOCAL"));
    child<QPushButton>(&pane, QStringLiteral("list"))->click();
    browser.drain();
    flush();
    EXPECT_EQ(child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Media")), QStringLiteral("mount"))->text(),
              QStringLiteral("Added"));
    bool commentShownAsIs = false;
    for (const QLabel* label : child<QWidget>(&pane, QStringLiteral("share-Docs"))->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<b>Papers</b><img src=\"/dev/zero\">")) {
            commentShownAsIs = label->textFormat() == Qt::PlainText;
        }
    }
    EXPECT_TRUE(commentShownAsIs);
    QPushButton* docs = child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Docs")), QStringLiteral("mount"));
    EXPECT_EQ(docs->text(), QStringLiteral("Mount"));
    docs->click();
    browser.drain();
    flush();
    EXPECT_EQ(Config::mounts().last(), MountSpec(NetProtocol::smb, QString(), QStringLiteral("Docs")))
        << "the default server, typed in other capitals, is followed rather than copied";
    EXPECT_EQ(child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Docs")), QStringLiteral("mount"))->text(),
              QStringLiteral("Added"));

    // Another server, on another port: the mount carries both.
    type(host, QStringLiteral("backup.lan:4445"));
    child<QPushButton>(&pane, QStringLiteral("list"))->click();
    browser.drain();
    flush();
    child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Docs")), QStringLiteral("mount"))->click();
    browser.drain();
    flush();
    EXPECT_EQ(Config::mounts().last(),
              MountSpec(NetProtocol::smb, QStringLiteral("backup.lan"), QStringLiteral("Docs"), 4445));
    // Its server is saved as well, once, behind the default one.
    const auto serversAt = [](const QString& name, quint16 port) {
        const QList<ServerConnection> saved = Config::servers();
        return std::count_if(saved.cbegin(), saved.cend(),
                             [&](const ServerConnection& s) { return s.isAt(name, NetProtocol::smb, port); });
    };
    ASSERT_EQ(Config::servers().size(), 2);
    EXPECT_EQ(Config::servers().first().host, QStringLiteral("nas.local"));
    EXPECT_EQ(serversAt(QStringLiteral("BACKUP.lan"), 4445), 1);
    child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Media")), QStringLiteral("mount"))->click();
    browser.drain();
    flush();
    EXPECT_EQ(Config::servers().size(), 2) << "a server saved already is not saved twice";
    EXPECT_EQ(serversAt(QStringLiteral("nas.local"), 445), 1) << "the default server is not copied either";
}

TEST_F(ConnectionPanes, BrowseOffersALogInWhereAServerListsOnlyAfterOneAndListsOnceLoggedIn)
{
    // The keyring answers "saved" once the login is done, as GVfs leaves it.
    auto credentials = std::make_shared<FakeCredentialStore>();
    PlatformServices services = Platform::installed();
    services.credentials = credentials;
    const ScopedPlatform platform(services);
    makeEngine();
    // A stand-in lister: without a login it is refused until one worked; the login comes on
    // standard input, and what it was started with is kept for the test to read.
    const QString lister = m_dir.filePath(QStringLiteral("lister"));
    const QString marker = m_dir.filePath(QStringLiteral("logged-in"));
    const QString arguments = m_dir.filePath(QStringLiteral("arguments"));
    QFile script(lister);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral(R"SH(#!/bin/sh
echo "$@" >> '%1'
if [ "$2" = --login ]; then
    login=$(cat)
    [ "$login" = "$(printf 'me\nsecret pw')" ] || { echo "nas refused the user name or password." >&2; exit 3; }
    : > '%2'
elif [ ! -e '%2' ]; then
    echo "No saved password for nas." >&2; exit 3
fi
printf 'Private  Disk\n'
)SH")
                     .arg(arguments, marker)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ShareBrowser browser(lister, &m_log);
    BrowsePane pane(m_engine.get(), &browser);
    pane.listShares(QStringLiteral("nas"));
    browser.drain();
    flush();
    EXPECT_TRUE(child<QLabel>(&pane, QStringLiteral("shareError"))->text().startsWith(
        QStringLiteral("nas lists its shares only after a login")));
    child<QPushButton>(&pane, QStringLiteral("logIn"))->click();
    flush();
    auto* dialog = pane.findChild<LoginDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Log In to nas"));
    const auto logIn = [&](const QString& password) {
        type(child<QLineEdit>(dialog, QStringLiteral("user")), QStringLiteral("me"));
        type(child<QLineEdit>(dialog, QStringLiteral("password")), password);
        QPushButton* button = child<QPushButton>(dialog, QStringLiteral("logIn"));
        button->click();
        EXPECT_TRUE(child<QLineEdit>(dialog, QStringLiteral("password"))->text().isEmpty()) << "cleared at once";
        EXPECT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 30000));
        return child<QLabel>(dialog, QStringLiteral("result"))->text();
    };
    EXPECT_EQ(logIn(QStringLiteral("wrong")), QStringLiteral("nas refused the user name or password."));
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("share-Private")), nullptr);
    credentials->add(QStringLiteral("nas"), QStringLiteral("smb"));
    EXPECT_EQ(logIn(QStringLiteral("secret pw")),
              QStringLiteral("Logged in to nas; the password is saved in your keyring as me@nas"));
    EXPECT_EQ(child<QPushButton>(dialog, QStringLiteral("logIn"))->text(), QStringLiteral("Done"));
    // The shares list in the pane with what the keyring holds now, without another click.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        browser.drain();
        flush();
        return pane.findChild<QWidget*>(QStringLiteral("share-Private")) != nullptr;
    }, 30000));
    QFile started(arguments);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    const QByteArray lines = started.readAll();
    EXPECT_EQ(lines, "view -N //nas\nview --login //nas\nview --login //nas\nview -N //nas\n");
    EXPECT_FALSE(lines.contains("secret")) << "a password never reaches a command line";
}

TEST_F(ConnectionPanes, AJobCardSaysItWaitsForAConnectionThatIsNotMeteredAndThatItRanOnOne)
{
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
    const SyncJob job = SyncJob::create(media.id(), QStringLiteral("Photos"), QStringLiteral("/x"), SyncDirection::download);
    FakeSettings settings(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({media})},
                                      {SyncKey::jobs, SyncJob::encodeList({job})}});
    SyncEngine sync(&m_log);
    SyncPane pane(nullptr, &sync);
    flush();
    const QString waitingText = QStringLiteral("Waiting \u2014 the network connection is metered");

    SyncJobStatus status;
    status.lastSummary = QStringLiteral("3 file(s) transferred");
    status.lastRun = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    status.waitingForUnmetered = true;
    sync.model()->setStatus(job.id, status);
    flush();
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("waiting"))->text(), waitingText);
    EXPECT_FALSE(child<QLabel>(&pane, QStringLiteral("summaryLine"))->text().contains(QStringLiteral("metered")));

    // "Sync Now" on the metered connection: it ran there, and nothing waits any more.
    status.waitingForUnmetered = false;
    status.ranOnMetered = true;
    sync.model()->setStatus(job.id, status);
    flush();
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("waiting")), nullptr);
    EXPECT_TRUE(child<QLabel>(&pane, QStringLiteral("summaryLine"))
                    ->text()
                    .endsWith(QStringLiteral(" \u00b7 ran on a metered connection")));

    // A job that never ran and waits shows the note alone.
    status = SyncJobStatus();
    status.waitingForUnmetered = true;
    sync.model()->setStatus(job.id, status);
    flush();
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("waiting"))->text(), waitingText);
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("summaryLine")), nullptr);
}

TEST_F(ConnectionPanes, SyncJobsAreAddedConfirmedShownAndDeleted)
{
    EXPECT_EQ(SyncPane::intervalText(60), QStringLiteral("1m"));
    EXPECT_EQ(SyncPane::intervalText(600), QStringLiteral("10m"));
    EXPECT_EQ(SyncPane::intervalText(3600), QStringLiteral("1h"));
    EXPECT_EQ(SyncPane::intervalText(7200), QStringLiteral("1h"));

    PlatformServices services = Platform::installed();
    services.mounts = std::make_shared<FakeMountService>(); // nothing mounted
    ScopedPlatform scope(services);
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
    {
        // No mounts: no form; a job whose mount is gone still shows.
        FakeSettings jobOnly(QVariantMap{{SyncKey::jobs, SyncJob::encodeList({SyncJob::create(
                                         media.id(), QStringLiteral("Old"), QStringLiteral("/x"), SyncDirection::upload)})}});
        SyncEngine sync(&m_log);
        SyncPane pane(nullptr, &sync);
        flush();
        EXPECT_EQ(pane.findChild<QPushButton*>(QStringLiteral("addJob")), nullptr);
        EXPECT_TRUE(child<QLabel>(&pane, QStringLiteral("summary"))->text().contains(QStringLiteral("(mount not present)")));
    }
    FakeSettings withMount(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({media})}});
    SyncEngine sync(&m_log);
    SyncPane pane(nullptr, &sync);
    // The interval: shown at each step of a drag, stored once where it is let go.
    auto* interval = child<QSlider>(&pane, QStringLiteral("interval"));
    interval->setSliderDown(true);
    interval->setValue(30);
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("intervalText"))->text(), QStringLiteral("30m"));
    EXPECT_FALSE(withMount.store->stored().contains(SyncKey::interval));
    interval->setSliderDown(false);
    EXPECT_EQ(Config::syncInterval(), 1800.0);
    auto* mount = child<QComboBox>(&pane, QStringLiteral("mount"));
    mount->setCurrentIndex(1);
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("local"))->text(), Config::syncRoot() + QStringLiteral("/Media"));
    child<QComboBox>(&pane, QStringLiteral("direction"))->setCurrentIndex(2); // two-way
    // A folder the runs would refuse is refused here, in the form, and nothing is stored.
    auto* local = child<QLineEdit>(&pane, QStringLiteral("local"));
    local->clear();
    type(local, QStringLiteral("  ~ "));
    child<QPushButton>(&pane, QStringLiteral("addJob"))->click();
    flush();
    EXPECT_TRUE(Config::syncJobs().isEmpty());
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("addError"))->text(),
              QStringLiteral("Can't add this job: refuses to use the home folder root itself"));
    // A folder inside the share that leads out of it: refused here in the words dovrelctl uses,
    // not saved only to be refused by every run.
    local->clear();
    type(local, Config::syncRoot() + QStringLiteral("/Media"));
    type(child<QLineEdit>(&pane, QStringLiteral("subpath")), QStringLiteral("a/../../x"));
    child<QPushButton>(&pane, QStringLiteral("addJob"))->click();
    flush();
    EXPECT_TRUE(Config::syncJobs().isEmpty());
    SyncJobCatalog::NewJob asked;
    asked.mountID = mount->currentData().toString();
    asked.localFolder = Config::syncRoot() + QStringLiteral("/Media");
    asked.subpath = QStringLiteral("a/../../x");
    const std::variant<SyncJob, QString> refused = SyncJobCatalog::make(asked);
    ASSERT_TRUE(std::holds_alternative<QString>(refused));
    EXPECT_EQ(child<QLabel>(&pane, QStringLiteral("addError"))->text(),
              QStringLiteral("Can't add this job: ") + std::get<QString>(refused));
    EXPECT_EQ(std::get<QString>(refused), QStringLiteral("the subpath must stay inside the share (no \"..\")"));
    // A line break in either folder would spread the job over several lines of every list.
    asked.subpath = QStringLiteral("a\nb");
    EXPECT_EQ(std::get<QString>(SyncJobCatalog::make(asked)),
              QStringLiteral("the subpath holds a control character (a line break?)"));
    asked.subpath.clear();
    asked.localFolder = Config::syncRoot() + QStringLiteral("/Me\ndia");
    EXPECT_EQ(std::get<QString>(SyncJobCatalog::make(asked)),
              QStringLiteral("the local folder holds a control character (a line break?)"));
    child<QLineEdit>(&pane, QStringLiteral("subpath"))->clear();
    // Typed text loses its blanks at either end, once, before it is stored.
    local->clear();
    type(local, QStringLiteral(" ") + Config::syncRoot() + QStringLiteral("/Media  "));
    type(child<QLineEdit>(&pane, QStringLiteral("subpath")), QStringLiteral("/Photos/2024/"));
    child<QPushButton>(&pane, QStringLiteral("addJob"))->click();
    flush();
    ASSERT_EQ(Config::syncJobs().size(), 1);
    const SyncJob job = Config::syncJobs().first();
    EXPECT_EQ(job.localPath, Config::syncRoot() + QStringLiteral("/Media"));
    // A second job on that folder, inside it or around it would take the first one's files for
    // its own: refused, whatever door it comes through.
    // A link to it is the same folder.
    QDir().mkpath(Config::syncRoot() + QStringLiteral("/Media/inner"));
    const QString alias = m_dir.filePath(QStringLiteral("alias"));
    ASSERT_TRUE(QFile::link(Config::syncRoot() + QStringLiteral("/Media"), alias));
    for (const QString& folder : {Config::syncRoot() + QStringLiteral("/Media"), Config::syncRoot() + QStringLiteral("/Media/inner"),
                                  Config::syncRoot(), alias + QStringLiteral("/inner")}) {
        asked.localFolder = folder;
        const std::variant<SyncJob, QString> again = SyncJobCatalog::add(asked);
        ASSERT_TRUE(std::holds_alternative<QString>(again)) << folder.toStdString();
        EXPECT_TRUE(std::get<QString>(again).contains(QStringLiteral("which the job \"2024\" syncs already")))
            << std::get<QString>(again).toStdString();
    }
    EXPECT_EQ(Config::syncJobs().size(), 1);
    EXPECT_EQ(job.name, QStringLiteral("2024"));
    EXPECT_EQ(job.subpath, QStringLiteral("Photos/2024"));
    EXPECT_EQ(job.direction, SyncDirection::twoWay);
    EXPECT_FALSE(job.mirrorDeletes);

    // Sync deletions on a two-way job asks first; Cancel leaves it off.
    QWidget* card = child<QWidget>(&pane, QStringLiteral("job-") + job.id);
    auto* deletes = child<QCheckBox>(card, QStringLiteral("deletes"));
    deletes->click();
    flush();
    auto* confirm = child<QMessageBox>(&pane, QStringLiteral("confirmDeletions"));
    ASSERT_NE(confirm, nullptr);
    confirm->button(QMessageBox::Cancel)->click();
    flush();
    EXPECT_FALSE(Config::syncJobs().first().mirrorDeletes);
    EXPECT_FALSE(deletes->isChecked());
    deletes->click();
    flush();
    for (QAbstractButton* b : child<QMessageBox>(&pane, QStringLiteral("confirmDeletions"))->buttons()) {
        if (b->text() == QStringLiteral("Enable Deletions")) {
            b->click();
        }
    }
    flush();
    EXPECT_TRUE(Config::syncJobs().first().mirrorDeletes);

    // Statuses come live from the engine's model.
    SyncJobStatus failed;
    failed.lastError = QStringLiteral("rsync exit code 23");
    sync.model()->setStatus(job.id, failed);
    flush();
    card = child<QWidget>(&pane, QStringLiteral("job-") + job.id);
    EXPECT_EQ(child<QLabel>(card, QStringLiteral("error"))->text(), QStringLiteral("rsync exit code 23"));
    EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("syncAnyway")), nullptr);
    // A run held back because it would move most of a side's files aside offers to go ahead.
    failed.lastError = QStringLiteral("would move 25 of 30 files on the server aside; nothing was changed");
    failed.heldForMassRemoval = true;
    sync.model()->setStatus(job.id, failed);
    flush();
    card = child<QWidget>(&pane, QStringLiteral("job-") + job.id);
    EXPECT_NE(card->findChild<QPushButton*>(QStringLiteral("syncAnyway")), nullptr);

    SyncState::save(job.id, {{QStringLiteral("a.txt"), 1.0}});
    child<QPushButton>(card, QStringLiteral("delete"))->click();
    flush();
    EXPECT_TRUE(Config::syncJobs().isEmpty());
    EXPECT_FALSE(QFile::exists(SyncState::snapshotFile(job.id))) << "a later job must not inherit it";
}

TEST_F(ConnectionPanes, ChangesMadeElsewhereWhileAPaneIsOpenAreKept)
{
    PlatformServices services = Platform::installed();
    services.mounts = std::make_shared<FakeMountService>();
    ScopedPlatform scope(services);
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
    const SyncJob first = SyncJob::create(media.id(), QStringLiteral("First"), QStringLiteral("/x/first"), SyncDirection::upload);
    FakeSettings settings(QVariantMap{{SettingsKey::mounts, MountSpec::encodeList({media})},
                                      {SyncKey::jobs, SyncJob::encodeList({first})},
                                      {SettingsKey::servers, ServerConnection::encodeList({ServerConnection::create(
                                                                 QStringLiteral("One"), QStringLiteral("one.lan"),
                                                                 NetProtocol::smb)})}});
    SyncEngine sync(&m_log);
    SyncPane syncPane(nullptr, &sync);
    ServersPane serversPane(nullptr);
    flush();

    // dovrelctl adds a job and a server meanwhile.
    const SyncJob second = SyncJob::create(media.id(), QStringLiteral("Second"), QStringLiteral("/x/second"), SyncDirection::upload);
    ASSERT_EQ(Config::changeSyncJobs([&](QList<SyncJob>& jobs) { jobs.append(second); }), std::nullopt);
    ASSERT_EQ(Config::changeServers([](QList<ServerConnection>& servers) {
                  servers.append(ServerConnection::create(QStringLiteral("Two"), QStringLiteral("two.lan"), NetProtocol::smb));
              }),
              std::nullopt);

    child<QCheckBox>(child<QWidget>(&syncPane, QStringLiteral("job-") + first.id), QStringLiteral("enabled"))->click();
    type(child<QLineEdit>(&serversPane, QStringLiteral("name")), QStringLiteral("Renamed"));
    flush();
    ASSERT_EQ(Config::syncJobs().size(), 2);
    EXPECT_FALSE(Config::syncJobs().at(0).enabled);
    EXPECT_EQ(Config::syncJobs().at(1).id, second.id);
    EXPECT_NE(syncPane.findChild<QWidget*>(QStringLiteral("job-") + second.id), nullptr) << "and it is shown";
    ASSERT_EQ(Config::servers().size(), 2);
    EXPECT_EQ(Config::servers().at(0).name, QStringLiteral("Renamed"));
    EXPECT_EQ(Config::servers().at(1).name, QStringLiteral("Two"));
}
