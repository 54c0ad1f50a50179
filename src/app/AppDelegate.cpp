#include "AppDelegate.h"

#include "core/AppSignals.h"
#include "app/AttentionNotifier.h"
#include "app/ControlService.h"
#include "core/DesktopNotifications.h"
#include "core/DovrelLog.h"
#include "app/MenuController.h"
#include "app/RemoteRequests.h"
#include "app/UpdateChecker.h"
#include "core/ShortcutLinks.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "discover/NetworkDiscovery.h"
#include "mount/KeychainCheck.h"
#include "mount/MountEngine.h"
#include "sync/SyncEngine.h"
#include "sftp/SSHStore.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/transfer/TransferWindow.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/DetachedWork.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>


namespace {

/// How long a tray may take to appear after start before the settings window stands in for it.
constexpr int kTrayWaitMs = 5000;

} // namespace

AppDelegate::AppDelegate(bool headless, QObject* parent)
    : QObject(parent)
    , m_headless(headless)
{
}

AppDelegate::~AppDelegate() = default;

AppDelegate::LaunchOutcome AppDelegate::applicationDidFinishLaunching()
{
    installPlatform();
    // Claim the session first: a second instance must not touch settings or mounts. The bus
    // name says so where there is a bus; the lock file also where there is none.
    if (!listenForRequests()) {
        return LaunchOutcome::alreadyRunning;
    }
    switch (m_instanceLock.acquire(Paths::instanceLockFile())) {
    case InstanceLock::Outcome::acquired:
        break;
    case InstanceLock::Outcome::heldElsewhere:
        return LaunchOutcome::alreadyRunning;
    case InstanceLock::Outcome::unavailable: {
        const QString problem = Paths::runtimeDirProblem();
        DovrelLog::shared().log(problem.isEmpty()
                                    ? QStringLiteral("cannot hold the instance lock in ") + Paths::dovrelRuntimeDir()
                                    : problem + QStringLiteral("; nothing can be mounted"), LogKind::problem);
        break;
    }
    }
    Platform::settings().registerDefaults(SettingsKey::defaults());
    Config::setProblemReporter([](const QString& problem) { DovrelLog::shared().log(problem, LogKind::problem); });
    Config::ensureServersPersisted();
    m_engine = std::make_unique<MountEngine>();
    m_syncEngine = std::make_unique<SyncEngine>();
    connectRequestsToEngine();
    m_control = std::make_unique<ControlService>(m_engine.get(), m_syncEngine.get());
    m_control->showSettings = [self = QPointer<AppDelegate>(this)](const std::optional<QString>& title) {
        if (self) {
            DovrelLog::shared().log(self->m_headless
                                        ? QStringLiteral("settings window not shown: running headless")
                                        : QStringLiteral("settings window shown on request"));
            self->showSettings(title ? SettingsCategories::fromTitle(*title) : std::nullopt);
        }
    };
    m_control->registerOn(QDBusConnection::sessionBus());
    const QPointer<AppDelegate> self(this);
    if (!m_headless) {
        m_menuController = std::make_unique<MenuController>(m_engine.get());
        m_menuController->openTransfer = [self] {
            if (self) {
                self->showTransfer();
            }
        };
        connect(&AppSignals::instance(), &AppSignals::openTransfer, this, &AppDelegate::showTransfer);
        m_menuController->openSettings = [self] {
            if (self) {
                self->showSettings();
            }
        };
        m_menuController->openAbout = [self] {
            if (self) {
                self->showSettings(SettingsCategory::about);
            }
        };
        const QUrl feed = UpdateChecker::configuredFeed();
        if (feed.isValid()) {
            m_updater = std::make_unique<UpdateChecker>(feed, QStringLiteral(DOVREL_VERSION));
            m_menuController->updater = m_updater.get();
            m_updater->startDailyChecks();
        }
        m_menuController->rebuildMenu();
    }
    m_notifications = std::make_unique<DesktopNotifications>();
    m_attention = std::make_unique<AttentionNotifier>(m_engine->model(), m_notifications.get());
    connect(m_notifications.get(), &DesktopNotifications::activated, this, [this](const QString& category) {
        showSettings(SettingsCategories::fromTitle(category));
    });
    m_syncEngine->automaticRunEnded = [self](const QString& jobID, const QString& jobName,
                                             const std::optional<QString>& failure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, jobID, jobName, failure] {
                if (self && self->m_attention) {
                    self->m_attention->automaticSyncEnded(jobID, jobName, failure);
                }
            },
            Qt::QueuedConnection);
    };
    ShortcutLinks::rebuild(Config::mounts());
    m_engine->start();
    m_syncEngine->start();
    // A share that comes back ends its jobs' "not connected yet" at once.
    connect(m_engine->model(), &EngineModel::shareStatusesChanged, m_syncEngine.get(),
            [sync = m_syncEngine.get()] { sync->refreshStatuses(); });
    if (m_headless) {
        DovrelLog::shared().log(QStringLiteral("running headless: no tray icon and no windows; dovrelctl drives it"));
    } else {
        openServersUnlessCredentialSaved();
        showSettingsWithoutTray();
    }
    return LaunchOutcome::running;
}

void AppDelegate::showSettingsWithoutTray()
{
    // A desktop without a tray (GNOME without its AppIndicator extension) would show nothing of
    // a Dovrel started from the application menu: the settings window says it runs. A panel that
    // starts a moment after Dovrel still gets the icon, and a start at login opens no window.
    const QPointer<AppDelegate> self(this);
    QTimer::singleShot(kTrayWaitMs, this, [self] {
        if (!self || QSystemTrayIcon::isSystemTrayAvailable()) {
            return;
        }
        DovrelLog::shared().log(
            self->m_atLogin
                ? QStringLiteral("no tray on this desktop yet; the icon appears when the desktop offers one")
                : QStringLiteral("no tray on this desktop (on GNOME, the AppIndicator extension adds one); the "
                                 "settings window is shown instead, and running dovrel again brings it back"), LogKind::problem);
        if (!self->m_atLogin && !(self->m_settingsWindow && self->m_settingsWindow->isVisible())) {
            self->showSettings(SettingsCategory::status);
        }
    });
}

void AppDelegate::openServersUnlessCredentialSaved()
{
    // Nothing configured yet (a first start): the window opens on Status, whose first steps list
    // the servers announced on this network and lead to Browse.
    if (Config::mounts().isEmpty()) {
        showSettings(SettingsCategory::status);
        return;
    }
    // A user without a saved password for the default server starts on the servers pane. The
    // keyring is asked on a thread of its own: a keyring daemon that hangs must not freeze the
    // start-up, and the window opens once the answer is there.
    runThenPostBack<bool>(
        this, [host = Config::host()] { return KeychainCheck::hasSMBCredential(host); },
        [this](bool saved) {
            if (!saved) {
                showSettings(SettingsCategory::connection);
            }
        });
}

void AppDelegate::showSettings(std::optional<SettingsCategory> category)
{
    if (m_headless) {
        return;
    }
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>(m_engine.get(), &DovrelLog::shared(),
                                                            QStringLiteral(DOVREL_VERSION), nullptr,
                                                            ShareBrowser::defaultToolPath(), m_syncEngine.get());
        m_settingsWindow->setDiscovery(startDiscovery());
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    if (category) {
        Q_EMIT AppSignals::instance().selectCategory(SettingsCategories::title(*category));
    }
}

void AppDelegate::showTransfer()
{
    if (m_headless) {
        return;
    }
    if (!m_transferWindow) {
        m_transferWindow = std::make_unique<TransferWindow>(SSHStore::shared());
        m_transferWindow->setDiscovery(startDiscovery());
    }
    m_transferWindow->show();
    m_transferWindow->raise();
    m_transferWindow->activateWindow();
}

NetworkDiscovery* AppDelegate::startDiscovery()
{
    // Looked for only once a window can show it, then kept up to date for the life of the process.
    if (!m_discovery) {
        m_discovery = std::make_unique<NetworkDiscovery>();
        m_discovery->start();
    }
    return m_discovery.get();
}

void AppDelegate::installPlatform()
{
    auto settings = LinuxPlatform::userSettings([](const QString& copy) {
        DovrelLog::shared().log(QStringLiteral("the settings file has lines that cannot be read; a copy of it as it "
                                               "was is kept at ") +
                                copy, LogKind::problem);
    });
    LinuxPlatform::Needs needs;
    needs.events = true;
    Platform::install(LinuxPlatform::services(settings, needs));
}

bool AppDelegate::listenForRequests()
{
    m_requests = std::make_unique<RequestReceiver>();
    switch (m_requests->listen()) {
    case RequestReceiver::ListenOutcome::alreadyRunning:
        return false;
    case RequestReceiver::ListenOutcome::noBus:
        DovrelLog::shared().log(
            QStringLiteral("no session bus; requests from dovrel --mount and --check cannot arrive"), LogKind::problem);
        return true;
    case RequestReceiver::ListenOutcome::listening:
        break;
    }
    return true;
}

void AppDelegate::connectRequestsToEngine()
{
    connect(m_requests.get(), &RequestReceiver::mountAllRequested, this, [this] {
        DovrelLog::shared().log(QStringLiteral("received request to mount all shares"));
        m_engine->mountNow();
    });
    connect(m_requests.get(), &RequestReceiver::checkRequested, this, [this] {
        DovrelLog::shared().log(QStringLiteral("received request to check now"));
        m_engine->kick(0);
    });
}
