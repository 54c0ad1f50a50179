// What the windows offer of the servers announced on the network, offscreen: the discovery's
// events are played as Avahi would send them.

#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "core/DovrelLog.h"
#include "discover/NetworkDiscovery.h"
#include "mount/MountEngine.h"
#include "platform/fake/FakeCredentialStore.h"
#include "sftp/SSHStore.h"
#include "support/FakeSettings.h"
#include "support/IdleEngine.h"
#include "support/PrivateHome.h"
#include "support/WaitFor.h"
#include "ui/DiscoveryViews.h"
#include "ui/Icons.h"
#include "ui/settings/ConnectionPanes.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/TransferWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// The lists follow the discovery's `changed`, which a burst of changes delays a little.
constexpr int kShownWithinMs = 10000;

template <typename T> T* child(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

QStringList rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out.append(list->item(i)->text());
    }
    return out;
}

QStringList actionTexts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions()) {
        out.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
    }
    return out;
}

QAction* actionNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

class DiscoveryViews : public ::testing::Test
{
protected:
    DiscoveryViews()
    {
        m_discovery.browsingStarted();
        m_discovery.initialListingDone();
    }

    ServiceInstance announce(const QString& name, const QString& type, const QString& address, quint16 port,
                             QList<QByteArray> txt = {})
    {
        const ServiceInstance instance{2, 0, name, type, QStringLiteral("local")};
        m_discovery.instanceAppeared(instance);
        m_discovery.instanceResolved(instance, ResolvedService{QStringLiteral("nas.local"), address, 0, port, std::move(txt)});
        return instance;
    }

    void announceAll()
    {
        // A name from the network with an "&", which a menu would take for a shortcut marker.
        announce(QStringLiteral("Home NAS & Co"), QStringLiteral("_smb._tcp"), QStringLiteral("10.0.0.5"), 4445);
        announce(QStringLiteral("Home NAS & Co"), QStringLiteral("_webdavs._tcp"), QStringLiteral("10.0.0.5"), 8443,
                 {"path=/dav/files/me"});
        announce(QStringLiteral("Office"), QStringLiteral("_smb._tcp"), QStringLiteral("10.0.0.7"), 445);
        announce(QStringLiteral("Build box"), QStringLiteral("_sftp-ssh._tcp"), QStringLiteral("10.0.0.9"), 2222, {"u=deploy"});
    }

    PrivateHome m_home;
    QTemporaryDir m_dir;
    DovrelLog m_log{m_dir.filePath(QStringLiteral("Dovrel.log"))};
    std::optional<FakeSettings> m_settings{std::in_place};
    NetworkDiscovery m_discovery;
};

} // namespace

TEST_F(DiscoveryViews, BrowseListsTheAnnouncedSMBServersAndPickingOneListsItsSharesAtItsAddress)
{
    auto credentials = std::make_shared<FakeCredentialStore>();
    credentials->add(QStringLiteral("10.0.0.5"), QStringLiteral("smb")); // no share is tried as a guest
    PlatformServices services = Platform::installed();
    services.credentials = credentials;
    const ScopedPlatform keyring(services);
    MountEngine engine(IdleMountBackend::make(), &m_log);
    const QString asked = m_dir.filePath(QStringLiteral("asked"));
    const QString lister = m_dir.filePath(QStringLiteral("lister"));
    QFile script(lister);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$3\" >> '%1'\nprintf 'Media  Disk\\n'\n").arg(asked).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ShareBrowser browser(lister, &m_log);
    BrowsePane pane(&engine, &browser, &m_discovery);

    QListWidget* found = child<QListWidget>(&pane, QStringLiteral("networkServers"));
    QLabel* status = child<QLabel>(&pane, QStringLiteral("networkStatus"));
    EXPECT_TRUE(rows(found).isEmpty());
    EXPECT_EQ(status->text(), QStringLiteral("No SMB server announces itself on this network."));

    // Servers come (SMB only here) and go, and the list follows.
    announceAll();
    const QStringList announced{QStringLiteral("Home NAS & Co \u2014 nas.local\nSMB \u00b7 10.0.0.5:4445"),
                                QStringLiteral("Office \u2014 nas.local\nSMB \u00b7 10.0.0.7:445")};
    EXPECT_TRUE(waitFor([&] { return rows(found) == announced; }, kShownWithinMs))
        << rows(found).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(status->isHidden());
    m_discovery.instanceGone(ServiceInstance{2, 0, QStringLiteral("Office"), QStringLiteral("_smb._tcp"), QStringLiteral("local")});
    ASSERT_TRUE(waitFor([&] { return found->count() == 1; }, kShownWithinMs));

    // Picking one lists its shares at its address and port.
    found->itemClicked(found->item(0));
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("host"))->text(), QStringLiteral("10.0.0.5:4445"));
    browser.drain();
    flush();
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("share-Media")), nullptr);
    QFile record(asked);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), QByteArray("//10.0.0.5:4445\n"));
    // Mounting a share of it keeps that address and port.
    child<QPushButton>(child<QWidget>(&pane, QStringLiteral("share-Media")), QStringLiteral("mount"))->click();
    browser.drain();
    flush();
    ASSERT_FALSE(Config::mounts().isEmpty());
    EXPECT_EQ(Config::mounts().last(), MountSpec(NetProtocol::smb, QStringLiteral("10.0.0.5"), QStringLiteral("Media"), 4445));

    // Without Avahi the list says so, and the pane works as before.
    m_discovery.becameUnavailable();
    EXPECT_TRUE(waitFor([&] { return found->isHidden(); }, kShownWithinMs));
    EXPECT_EQ(status->text(), QStringLiteral("Network discovery is unavailable (Avahi is not running)"));
    EXPECT_TRUE(child<QPushButton>(&pane, QStringLiteral("list"))->isEnabled());
}

TEST_F(DiscoveryViews, WithNoMountTheFirstScreenOffersTheAnnouncedServersAndOneListsItsSharesInBrowse)
{
    MountEngine engine(IdleMountBackend::make(), &m_log);
    const QString lister = m_dir.filePath(QStringLiteral("lister"));
    QFile script(lister);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf 'Photos  Disk\\n'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SettingsWindow window(&engine, &m_log, QStringLiteral("test"), nullptr, lister);
    window.setDiscovery(&m_discovery);
    ASSERT_EQ(window.selection(), SettingsCategory::status);
    QWidget* first = child<QWidget>(window.currentPane(), QStringLiteral("firstSteps"));
    ASSERT_NE(first, nullptr);
    QListWidget* found = child<QListWidget>(first, QStringLiteral("networkServers"));
    ASSERT_NE(found, nullptr);

    announceAll();
    ASSERT_TRUE(waitFor([&] { return found->count() == 2; }, kShownWithinMs)) << "the SMB servers";
    found->itemClicked(found->item(0));
    EXPECT_EQ(window.selection(), SettingsCategory::browse);
    EXPECT_EQ(child<QLineEdit>(window.currentPane(), QStringLiteral("host"))->text(), QStringLiteral("10.0.0.5:4445"));
    auto* browse = qobject_cast<BrowsePane*>(window.currentPane());
    ASSERT_NE(browse, nullptr);
    browse->browser()->drain();
    flush();
    EXPECT_NE(window.currentPane()->findChild<QWidget*>(QStringLiteral("share-Photos")), nullptr)
        << "its shares are listed, each with Mount";

    // Once a share is mounted the first steps make way for its row.
    Config::setMounts({MountSpec(NetProtocol::smb, QStringLiteral("10.0.0.5"), QStringLiteral("Photos"), 4445)});
    window.select(SettingsCategory::status);
    engine.model()->setShareStatuses(
        {{Config::mounts().first().id(), ShareStatus::mounted(QStringLiteral("/v/Photos"))}});
    EXPECT_EQ(window.currentPane()->findChild<QWidget*>(QStringLiteral("firstSteps")), nullptr);
}

TEST_F(DiscoveryViews, TheSharesFromServerMenuOffersAnnouncedServersAsAStartingPointForAMount)
{
    Config::setServers({ServerConnection::create(QStringLiteral("Saved"), QStringLiteral("saved.lan"), NetProtocol::smb)});
    MountEngine engine(IdleMountBackend::make(), &m_log);
    SharesPane pane(&engine, &m_discovery);
    QComboBox* from = child<QComboBox>(&pane, QStringLiteral("fromServer"));
    const auto texts = [from] {
        QStringList out;
        for (int i = 0; i < from->count(); ++i) {
            out.append(from->itemText(i));
        }
        return out;
    };
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("From server"), QStringLiteral("Saved"), QString(),
                                    QStringLiteral("No SMB or WebDAV server announces itself on this network.")}));

    announceAll();
    const QStringList offered{QStringLiteral("From server"),
                              QStringLiteral("Saved"),
                              QString(),
                              QStringLiteral("Home NAS & Co \u2014 nas.local \u00b7 SMB"),
                              QStringLiteral("Home NAS & Co \u2014 nas.local \u00b7 WebDAV (HTTPS)"),
                              QStringLiteral("Office \u2014 nas.local \u00b7 SMB")};
    EXPECT_TRUE(waitFor([&] { return texts() == offered; }, kShownWithinMs))
        << texts().join(QLatin1Char('|')).toStdString() << ": no SFTP server, that is the transfer window's";

    // The WebDAV one: its address, protocol, port and announced path.
    const int dav = int(texts().indexOf(QStringLiteral("Home NAS & Co \u2014 nas.local \u00b7 WebDAV (HTTPS)")));
    from->setCurrentIndex(dav);
    Q_EMIT from->activated(dav);
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("host"))->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("port"))->text(), QStringLiteral("8443"));
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("path"))->text(), QStringLiteral("dav/files/me"));
    EXPECT_TRUE(child<QPushButton>(&pane, QStringLiteral("proto-webdav"))->isChecked());
    child<QPushButton>(&pane, QStringLiteral("addMount"))->click();
    EXPECT_EQ(Config::mounts().last(),
              MountSpec(NetProtocol::webdav, QStringLiteral("10.0.0.5"), QStringLiteral("dav/files/me"), 8443));

    // A server gone from the network by the time it is picked changes nothing.
    const int office = int(texts().indexOf(QStringLiteral("Office \u2014 nas.local \u00b7 SMB")));
    const QString officeKey = from->itemData(office).toString();
    m_discovery.instanceGone(ServiceInstance{2, 0, QStringLiteral("Office"), QStringLiteral("_smb._tcp"), QStringLiteral("local")});
    EXPECT_TRUE(waitFor([&] { return from->findData(officeKey) == -1; }, kShownWithinMs));
    child<QLineEdit>(&pane, QStringLiteral("host"))->setText(QStringLiteral("typed.lan"));
    from->addItem(QStringLiteral("stale"), officeKey);
    Q_EMIT from->activated(from->count() - 1);
    EXPECT_EQ(child<QLineEdit>(&pane, QStringLiteral("host"))->text(), QStringLiteral("typed.lan"));
}

TEST_F(DiscoveryViews, TheServersPaneAddsAnAnnouncedServerAsANewOne)
{
    MountEngine engine(IdleMountBackend::make(), &m_log);
    ServersPane pane(&engine, &m_discovery);
    QMenu* menu = child<QMenu>(&pane, QStringLiteral("networkMenu"));
    EXPECT_EQ(actionTexts(menu), QStringList{QStringLiteral("No SMB or WebDAV server announces itself on this network. (disabled)")});
    announceAll();
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(actionTexts(menu), (QStringList{QStringLiteral("Home NAS && Co \u2014 nas.local \u00b7 SMB"),
                                              QStringLiteral("Home NAS && Co \u2014 nas.local \u00b7 WebDAV (HTTPS)"),
                                              QStringLiteral("Office \u2014 nas.local \u00b7 SMB")}));
    actionNamed(menu, QStringLiteral("Home NAS && Co \u2014 nas.local \u00b7 SMB"))->trigger();
    actionNamed(menu, QStringLiteral("Office \u2014 nas.local \u00b7 SMB"))->trigger();
    flush();
    const QList<ServerConnection> servers = Config::servers();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].name, QStringLiteral("Home NAS & Co"));
    EXPECT_EQ(servers[0].host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(servers[0].proto, NetProtocol::smb);
    EXPECT_EQ(servers[0].port, std::optional<quint16>(4445));
    EXPECT_EQ(servers[1].host, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(servers[1].port, std::nullopt) << "the standard port is not written out";
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("server-") + servers[1].id), nullptr);
    // Picked again: it is saved already, so nothing is added.
    Q_EMIT menu->aboutToShow();
    actionNamed(menu, QStringLiteral("Office \u2014 nas.local \u00b7 SMB"))->trigger();
    flush();
    EXPECT_EQ(Config::servers().size(), 2) << "the same host and port are one server";

    m_discovery.becameUnavailable();
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(actionTexts(menu), QStringList{QStringLiteral("Network discovery is unavailable (Avahi is not running) (disabled)")});
}

TEST_F(DiscoveryViews, TheConnectionEditorOffersAnnouncedSFTPServers)
{
    PlatformServices services = Platform::installed();
    services.credentials = std::make_shared<FakeCredentialStore>();
    ScopedPlatform keyring(services);
    QTemporaryDir cloud;
    Platform::settings().setValue(SSHStore::cloudFolderKey, cloud.path());
    std::unique_ptr<SSHStore> store = SSHStore::create();
    TransferWindow window(*store);
    window.setDiscovery(&m_discovery);
    announceAll();
    window.addConnection();
    ConnectionEditor* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    QToolButton* pick = child<QToolButton>(editor, QStringLiteral("fromNetwork"));
    Q_EMIT pick->menu()->aboutToShow();
    EXPECT_EQ(actionTexts(pick->menu()), QStringList{QStringLiteral("Build box \u2014 nas.local \u00b7 SFTP")});
    pick->menu()->actions().first()->trigger();
    const SSHConnection filled = editor->connection();
    EXPECT_EQ(filled.name, QStringLiteral("Build box"));
    EXPECT_EQ(filled.host, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(filled.port, 2222);
    EXPECT_EQ(filled.username, QStringLiteral("deploy"));

    // A name the user typed stays; a server that announces no user leaves the user name alone.
    editor->nameField()->setText(QStringLiteral("My box"));
    announce(QStringLiteral("Other"), QStringLiteral("_sftp-ssh._tcp"), QStringLiteral("10.0.0.10"), 22);
    Q_EMIT pick->menu()->aboutToShow();
    actionNamed(pick->menu(), QStringLiteral("Other \u2014 nas.local \u00b7 SFTP"))->trigger();
    EXPECT_EQ(editor->connection().name, QStringLiteral("My box"));
    EXPECT_EQ(editor->connection().host, QStringLiteral("10.0.0.10"));
    EXPECT_EQ(editor->connection().port, 22);
    EXPECT_EQ(editor->connection().username, QStringLiteral("deploy"));
}

TEST_F(DiscoveryViews, FiveHundredServersAreListedAndAChangeTouchesOnlyTheRowsItConcerns)
{
    MountEngine engine(IdleMountBackend::make(), &m_log);
    NetworkServerList list(&m_discovery, {ServiceKind::smb});
    SharesPane shares(&engine, &m_discovery);
    ServersPane servers(&engine, &m_discovery);
    QListWidget* found = list.list();
    QComboBox* from = child<QComboBox>(&shares, QStringLiteral("fromServer"));
    QMenu* menu = child<QMenu>(&servers, QStringLiteral("networkMenu"));
    const int firstChoice = from->count() - 1; // after "From server" and the separator: the line saying none
    const int drawnBefore = Icons::drawnSymbols();

    const auto name = [](int i) {
        return QStringLiteral("Server %1").arg(i, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 500; ++i) {
        announce(name(i), QStringLiteral("_smb._tcp"),
                 QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1), 445);
    }
    ASSERT_TRUE(
        waitFor([&] { return found->count() == 500 && from->count() == firstChoice + 500; }, kShownWithinMs))
        << found->count() << " rows, " << from->count() << " choices";
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 500);
    const int drawn = Icons::drawnSymbols();
    EXPECT_LE(drawn - drawnBefore, 2)
        << "one icon for the list and the menu, one for the choices: each drawn once";

    // What shows each server, by its key.
    const auto listed = [found] {
        QHash<QString, QListWidgetItem*> out;
        for (int i = 0; i < found->count(); ++i) {
            out.insert(found->item(i)->data(Qt::UserRole).toString(), found->item(i));
        }
        return out;
    };
    const auto choices = [from, firstChoice] {
        QHash<QString, QStandardItem*> out;
        auto* model = qobject_cast<QStandardItemModel*>(from->model());
        for (int i = firstChoice; i < from->count(); ++i) {
            out.insert(from->itemData(i).toString(), model->item(i));
        }
        return out;
    };
    const auto actions = [menu] {
        QHash<QString, QAction*> out;
        for (QAction* action : menu->actions()) {
            out.insert(action->data().toString(), action);
        }
        return out;
    };
    const QHash<QString, QListWidgetItem*> rowsBefore = listed();
    const QHash<QString, QStandardItem*> choicesBefore = choices();
    const QHash<QString, QAction*> actionsBefore = actions();

    // One server moves to another address, one goes, one comes.
    announce(name(100), QStringLiteral("_smb._tcp"), QStringLiteral("10.9.9.9"), 445);
    const ServiceInstance gone{2, 0, name(200), QStringLiteral("_smb._tcp"), QStringLiteral("local")};
    m_discovery.instanceGone(gone);
    announce(name(250) + QStringLiteral("a"), QStringLiteral("_smb._tcp"), QStringLiteral("10.9.9.10"), 445);
    const QString moved = m_discovery.servers().at(100).key;
    ASSERT_EQ(m_discovery.servers().at(100).address, QStringLiteral("10.9.9.9"));
    const auto updated = [&] {
        return found->count() == 500 && found->item(100)->text().endsWith(QStringLiteral("10.9.9.9:445")) &&
               found->item(250)->text().startsWith(name(250) + QStringLiteral("a")) &&
               from->count() == firstChoice + 500 &&
               from->itemText(firstChoice + 250).startsWith(name(250) + QStringLiteral("a"));
    };
    ASSERT_TRUE(waitFor(updated, kShownWithinMs));
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 500);
    EXPECT_TRUE(menu->actions().at(250)->text().startsWith(name(250) + QStringLiteral("a")));
    EXPECT_TRUE(menu->actions().at(100)->toolTip().contains(QStringLiteral("10.9.9.9")));

    // Every server still there is shown by the same row, choice and action as before, the one
    // that moved too (rewritten in place).
    const QHash<QString, QListWidgetItem*> rowsAfter = listed();
    const QHash<QString, QStandardItem*> choicesAfter = choices();
    const QHash<QString, QAction*> actionsAfter = actions();
    int replaced = 0;
    for (auto it = rowsBefore.cbegin(); it != rowsBefore.cend(); ++it) {
        if (rowsAfter.contains(it.key())) {
            replaced += rowsAfter.value(it.key()) != it.value();
            replaced += choicesAfter.value(QStringLiteral("network:") + it.key()) !=
                        choicesBefore.value(QStringLiteral("network:") + it.key());
            replaced += actionsAfter.value(it.key()) != actionsBefore.value(it.key());
        }
    }
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(rowsAfter.size(), 500);
    EXPECT_TRUE(rowsAfter.contains(moved) && rowsBefore.contains(moved));
    EXPECT_EQ(Icons::drawnSymbols(), drawn) << "no icon drawn again";
}
