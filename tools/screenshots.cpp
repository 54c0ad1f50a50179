// Renders the tray menu and every settings pane of a sample configuration to PNG files, for
// review. Usage: dovrel-screenshots OUTPUT_DIR (tools/screenshots runs it under Xvfb).

#include "core/DovrelLog.h"
#include "app/MenuController.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "discover/NetworkDiscovery.h"
#include "mount/MountEngine.h"
#include "platform/Platform.h"
#include "platform/fake/FakeCredentialStore.h"
#include "platform/fake/FakeMountService.h"
#include "sftp/SFTPService.h"
#include "sftp/SSHSecret.h"
#include "sftp/SSHStore.h"
#include "sftp/SftpRemote.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/RemoteBrowser.h"
#include "ui/transfer/TransferWindow.h"

#include <QThread>
#include "platform/fake/MemorySettingsStore.h"
#include "sync/SyncEngine.h"
#include "ui/settings/ConnectionPanes.h"
#include "ui/settings/SettingsWindow.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

void save(QWidget* widget, const QString& path)
{
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

/// A sample server for the transfer window's picture: a folder as sftp prints it, and a
/// download under way (a third of it there) until the window stops it; once `lost`, one that
/// lost its connection a second time and waits to resume. Every change to a folder succeeds.
class SampleServer : public SftpRemote
{
public:
    explicit SampleServer(std::shared_ptr<std::atomic<bool>> lost)
        : m_lost(std::move(lost))
    {
    }

    SFTPListing list(const SSHConnection&, const QString&, const SFTPCancel*) override
    {
        // As sftp prints it: the echoed commands around the server's answers.
        const QString listing = QStringLiteral(
            "sftp> cd \".\"\nsftp> pwd\nRemote working directory: /home/me\nsftp> ls -lan .\n"
            "drwxr-xr-x    ? me  users      4096 Dec 12 09:12 ./Backups\n"
            "drwxr-xr-x    ? me  users      4096 Dec 11 18:40 ./Photos\n"
            "lrwxrwxrwx    ? me  users        13 Dec 10 08:00 ./shared\n"
            "-rw-r--r--    ? me  users   1843200 Dec 12 10:02 ./budget 2026.ods\n"
            "-rw-r--r--    ? me  users  73400320 Dec  9 21:15 ./holiday.mp4\n"
            "-rw-r--r--    ? me  users       912 Dec  1 12:00 ./notes.txt\nsftp> bye\n");
        return SFTPListing{std::nullopt, SFTPService::parseListing(listing), listing,
                           SFTPService::parseWorkingDirectory(listing)};
    }
    std::optional<SFTPError> download(const SSHConnection&, const QString&, const QString&,
                                      const SFTPProgress& progress, qint64 size,
                                      const SFTPCancel* cancel) override
    {
        progress(size / 3, size);
        if (*m_lost) {
            progress.resuming(2, 3);
        }
        while (!cancel->requested()) {
            if (!*m_lost) {
                progress(size / 3, size);
            }
            QThread::msleep(20);
        }
        return SFTPError::cancelled();
    }
    std::optional<SFTPError> upload(const SSHConnection&, const QString&, const QString&, const SFTPProgress&,
                                    const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> remove(const SSHConnection&, const QString&, bool, const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> makeDirectory(const SSHConnection&, const QString&, const SFTPCancel*) override
    {
        return std::nullopt;
    }
    std::optional<SFTPError> rename(const SSHConnection&, const QString&, const QString&,
                                    const SFTPCancel*) override
    {
        return std::nullopt;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_lost;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/run")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    auto store = std::make_shared<MemorySettingsStore>();
    store->registerDefaults(SettingsKey::defaults());
    // The sample shares, as the mount table would show them mounted.
    auto mounts = std::make_shared<FakeMountService>();
    const QString volumes = QStringLiteral("/run/user/1000/Dovrel/Volumes");
    mounts->setTable(QList<MountInfo>{{QStringLiteral("//nas.local/Media"), volumes + QStringLiteral("/Media"), QStringLiteral("smbfs")},
                                      {QStringLiteral("//nas.local/homes/me/Documents"), volumes + QStringLiteral("/Documents"),
                                       QStringLiteral("smbfs")}});
    PlatformServices services;
    services.settings = store;
    services.mounts = mounts;
    Platform::install(services);
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("Media"));
    const MountSpec docs(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("homes/me/Documents"));
    const MountSpec cloud(NetProtocol::webdav, QStringLiteral("cloud.example.org"), QStringLiteral("remote.php/dav/files/me"));
    Config::setMounts({media, docs, cloud});
    ServerConnection nas = ServerConnection::create(QStringLiteral("Home NAS"), QStringLiteral("nas.local"), NetProtocol::smb);
    ServerConnection office =
        ServerConnection::create(QStringLiteral("Nextcloud"), QStringLiteral("cloud.example.org"), NetProtocol::webdav);
    Config::setServers({nas, office});

    // A stand-in for the share lister with a sample server's shares.
    const QString lister = home.path() + QStringLiteral("/lister");
    QFile script(lister);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nprintf 'Share  Type  Comments\\n----------\\nMedia  Disk  Films and music\\n"
                 "Photos  Disk  Family photos\\nhomes  Disk  Home directories\\nIPC$  Pipe  IPC\\n\\n4 shares listed\\n'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    DovrelLog log(home.path() + QStringLiteral("/Dovrel.log"));
    for (const char* line : {"Dovrel started (3 mount(s) configured)", "mounting smb://nas.local/Media",
                             "mounted Media at /run/user/1000/Dovrel/Volumes/Media",
                             "shortcut ~/NAS/Media -> /run/user/1000/Dovrel/Volumes/Media",
                             "Media mounted at /run/user/1000/Dovrel/Volumes/Media",
                             "homes/me/Documents at /run/user/1000/Dovrel/Volumes/Documents missed the 6s probe; confirming now",
                             "cloud.example.org:443 unreachable (server offline or not on this network); waiting",
                             "user requested eject of Media", "ejected /run/user/1000/Dovrel/Volumes/Media"}) {
        log.log(QString::fromUtf8(line));
    }
    log.drain();
    QApplication::processEvents();

    MountEngine engine(LiveMountBackend::make(), &log);
    EngineModel* model = engine.model();
    model->setShareStatuses({{media.id(), ShareStatus::mounted(QStringLiteral("/run/user/1000/Dovrel/Volumes/Media"))},
                             {docs.id(), ShareStatus::staleSuspected(QStringLiteral("/run/user/1000/Dovrel/Volumes/Documents"))},
                             {cloud.id(), ShareStatus::error(QStringLiteral("cloud.example.org unreachable"))}});
    model->setLastCheck(QDateTime::currentDateTime());
    model->setStatus(EngineStatus::partial);

    MenuController menu(&engine);
    menu.openSettings = [] {};
    menu.openAbout = [] {};
    menu.openTransfer = [] {}; // as Dovrel sets it: the item is enabled
    menu.rebuildMenu();
    menu.menu()->adjustSize();
    menu.menu()->ensurePolished();
    save(menu.menu(), out + QStringLiteral("/tray-menu.png"));

    // Three sync jobs: one running, one done and waiting for a connection that is not metered,
    // one failed.
    SyncJob photos = SyncJob::create(media.id(), QStringLiteral("Photos"), QStringLiteral("/home/me/DovrelSync/Photos"),
                                     SyncDirection::download);
    photos.subpath = QStringLiteral("Photos");
    SyncJob papers = SyncJob::create(docs.id(), QStringLiteral("Documents"), QStringLiteral("/home/me/Documents"),
                                     SyncDirection::twoWay);
    papers.mirrorDeletes = true;
    SyncJob backup = SyncJob::create(cloud.id(), QStringLiteral("Backup"), QStringLiteral("/home/me/Projects"),
                                     SyncDirection::upload);
    Config::setSyncJobs({photos, papers, backup});
    store->setValue(SyncKey::autoSync, true);
    SyncEngine sync(&log);
    SyncJobStatus running;
    running.running = true;
    running.fraction = 0.42;
    running.progress = QStringLiteral("2024/IMG_4711.jpg  3.21M 100%  11.2MB/s  0:00:00 (xfr#58, to-chk=81/140)");
    sync.model()->setStatus(photos.id, running);
    SyncJobStatus done;
    done.lastSummary = QStringLiteral("12 file(s) transferred");
    done.lastRun = QDateTime::currentDateTime();
    done.waitingForUnmetered = true;
    sync.model()->setStatus(papers.id, done);
    SyncJobStatus failed;
    failed.lastError = QStringLiteral("The mount for this sync isn't connected yet.");
    sync.model()->setStatus(backup.id, failed);

    // Servers announcing themselves on the network, as Avahi would report them.
    NetworkDiscovery discovery;
    discovery.browsingStarted();
    const auto announce = [&discovery](const QString& name, const QString& type, const QString& host,
                                       const QString& address, quint16 port, QList<QByteArray> txt = {}) {
        const ServiceInstance instance{2, 0, name, type, QStringLiteral("local")};
        discovery.instanceAppeared(instance);
        discovery.instanceResolved(instance, ResolvedService{host, address, 0, port, std::move(txt)});
    };
    announce(QStringLiteral("Home NAS"), QStringLiteral("_smb._tcp"), QStringLiteral("nas.local"),
             QStringLiteral("192.168.1.20"), 445);
    announce(QStringLiteral("Home NAS"), QStringLiteral("_webdavs._tcp"), QStringLiteral("nas.local"),
             QStringLiteral("192.168.1.20"), 5006, {"path=/home"});
    announce(QStringLiteral("Studio iMac"), QStringLiteral("_smb._tcp"), QStringLiteral("studio-imac.local"),
             QStringLiteral("192.168.1.34"), 445);
    announce(QStringLiteral("Backup box"), QStringLiteral("_smb._tcp"), QStringLiteral("backup.local"),
             QStringLiteral("192.168.1.41"), 4445);
    announce(QStringLiteral("Backup box"), QStringLiteral("_sftp-ssh._tcp"), QStringLiteral("backup.local"),
             QStringLiteral("192.168.1.41"), 22);
    discovery.initialListingDone();

    SettingsWindow window(&engine, &log, QStringLiteral(DOVREL_VERSION), nullptr, lister, &sync);
    window.setDiscovery(&discovery);
    window.show();
    for (const SettingsCategory category : SettingsCategories::allCases()) {
        window.select(category);
        QApplication::processEvents();
        // Tall enough for every job card: a running, a finished and a failed one.
        window.resize(820, category == SettingsCategory::sync ? 1180 : 600);
        QApplication::processEvents();
        if (category == SettingsCategory::browse) {
            // The first server found on the network, picked: its shares at its address.
            auto* found = window.currentPane()->findChild<QListWidget*>(QStringLiteral("networkServers"));
            found->setCurrentRow(0);
            Q_EMIT found->itemClicked(found->item(0));
            window.shareBrowser()->drain();
            for (int i = 0; i < 3; ++i) {
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        save(&window, out + QStringLiteral("/settings-") +
                          SettingsCategories::title(category).toLower().replace(QLatin1Char(' '), QLatin1Char('-')) +
                          QStringLiteral(".png"));
    }

    // The transfer window: a sample server's listing, then the editor of a password connection.
    auto keyring = std::make_shared<FakeCredentialStore>();
    PlatformServices withKeyring = Platform::installed();
    withKeyring.credentials = keyring;
    Platform::install(withKeyring);
    store->setValue(SSHStore::cloudFolderKey, home.path() + QStringLiteral("/cloud"));
    SSHConnection box = SSHConnection::make();
    box.name = QStringLiteral("Home NAS");
    box.host = QStringLiteral("nas.local");
    box.username = QStringLiteral("me");
    SSHConnection web = SSHConnection::make();
    web.name = QStringLiteral("Web server");
    web.host = QStringLiteral("203.0.113.10");
    web.port = 2222;
    web.username = QStringLiteral("deploy");
    web.authKind = SSHAuthKind::password;
    SSHSecret::set(web.id, QStringLiteral("sample-password"));
    SSHStore::shared().save({box, web});
    TransferWindow transfer(SSHStore::shared());
    transfer.setDiscovery(&discovery);
    const auto lostConnection = std::make_shared<std::atomic<bool>>(false);
    transfer.makeBrowser = [lost = lostConnection](const SSHConnection& c, QWidget* owner) {
        return new RemoteBrowser(c, owner, std::make_shared<SampleServer>(lost));
    };
    transfer.resize(900, 520);
    transfer.show();
    transfer.select(box.id);
    for (int i = 0; i < 50 && transfer.browser()->model().files().isEmpty(); ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    const QList<RemoteFile> files = transfer.browser()->model().files();
    for (const RemoteFile& file : files) {
        if (file.name == QLatin1String("holiday.mp4")) {
            transfer.browser()->model().download(file, home.path());
        }
    }
    for (int i = 0; i < 50 && (transfer.browser()->model().transfers().isEmpty() ||
                               transfer.browser()->model().transfers().first().done == 0);
         ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    QApplication::processEvents();
    save(&transfer, out + QStringLiteral("/transfer-window.png"));
    SFTPBrowserModel& browserModel = transfer.browser()->model();
    browserModel.cancelAll();
    for (int i = 0; i < 100 && browserModel.running() > 0; ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    *lostConnection = true;
    for (const RemoteFile& file : files) {
        if (file.name == QLatin1String("holiday.mp4")) {
            browserModel.download(file, home.path());
        }
    }
    for (int i = 0; i < 50 && (browserModel.transfers().isEmpty() || browserModel.transfers().first().resume == 0);
         ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    save(&transfer, out + QStringLiteral("/transfer-resuming.png"));
    browserModel.cancelAll();
    for (int i = 0; i < 100 && browserModel.running() > 0; ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    transfer.edit(web);
    for (int i = 0; i < 50 && !transfer.editor()->secretLoaded(); ++i) {
        QThread::msleep(20);
        QApplication::processEvents();
    }
    transfer.resize(900, 640);
    QApplication::processEvents();
    save(&transfer, out + QStringLiteral("/transfer-editor.png"));
    return 0;
}
