#include "AppDelegate.h"

#include "app/ControlService.h"
#include "app/DovrelLog.h"
#include "app/MenuController.h"
#include "app/RemoteRequests.h"
#include "app/ShortcutLinks.h"
#include "config/Config.h"
#include "config/SettingsKey.h"
#include "mount/MountEngine.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/GvfsMountService.h"
#include "platform/linux/IniSettingsStore.h"
#include "platform/linux/LinuxSystemEvents.h"
#include "platform/linux/SecretCredentialStore.h"

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() = default;

AppDelegate::LaunchOutcome AppDelegate::applicationDidFinishLaunching()
{
    installPlatform();
    // Claim the session first: a second instance must not touch settings or mounts.
    if (!listenForRequests()) {
        return LaunchOutcome::alreadyRunning;
    }
    Platform::settings().registerDefaults(SettingsKey::defaults());
    Config::ensureServersPersisted();
    m_engine = std::make_unique<MountEngine>();
    connectRequestsToEngine();
    m_control = std::make_unique<ControlService>(m_engine.get());
    m_control->registerOn(QDBusConnection::sessionBus());
    // The settings and transfer windows arrive later; until then their items stay disabled.
    m_menuController = std::make_unique<MenuController>(m_engine.get());
    ShortcutLinks::rebuild(Config::mounts());
    m_engine->start();
    return LaunchOutcome::running;
}

void AppDelegate::installPlatform()
{
    PlatformServices services;
    services.settings = std::make_shared<IniSettingsStore>(Paths::settingsFile());
    services.mounts = std::make_shared<GvfsMountService>();
    services.credentials = std::make_shared<SecretCredentialStore>();
    services.events = std::make_shared<LinuxSystemEvents>();
    Platform::install(std::move(services));
}

bool AppDelegate::listenForRequests()
{
    m_requests = std::make_unique<RequestReceiver>();
    switch (m_requests->listen()) {
    case RequestReceiver::ListenOutcome::alreadyRunning:
        return false;
    case RequestReceiver::ListenOutcome::noBus:
        DovrelLog::shared().log(
            QStringLiteral("no session bus; requests from dovrel --mount and --check cannot arrive"));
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
