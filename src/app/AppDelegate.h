#pragma once

#include "platform/InstanceLock.h"
#include "ui/settings/SettingsCategory.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class ControlService;
class MenuController;
class SettingsWindow;
class TransferWindow;
class DesktopNotifications;
class AttentionNotifier;
class UpdateChecker;
class MountEngine;
class NetworkDiscovery;
class SyncEngine;
class RequestReceiver;

/// The composition root: installs the platform services and runs the start-up sequence. Owns
/// the long-lived objects for the life of the process.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    enum class LaunchOutcome { running, alreadyRunning };

    /// `headless`: the engines, the log and the control interface only; no tray icon and no
    /// window (for a home server or a machine without a desktop). Needs no QApplication.
    explicit AppDelegate(bool headless = false, QObject* parent = nullptr);
    /// Started by the login session (`--at-login`): no window opens by itself.
    void setStartedAtLogin(bool atLogin) { m_atLogin = atLogin; }
    bool isHeadless() const { return m_headless; }
    ~AppDelegate() override;

    /// Start-up, in order. `alreadyRunning` when another instance owns this session; nothing
    /// else has been started then.
    LaunchOutcome applicationDidFinishLaunching();

    RequestReceiver* requestReceiver() const { return m_requests.get(); }
    MountEngine* engine() const { return m_engine.get(); }
    SyncEngine* syncEngine() const { return m_syncEngine.get(); }
    MenuController* menuController() const { return m_menuController.get(); }

    /// Creates the settings window on first use, brings it to the front, and shows the category
    /// when one is given. Opening it never adds a task-bar entry of its own.
    void showSettings(std::optional<SettingsCategory> category = std::nullopt);
    SettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    /// The file-transfer window, one for the process, made when first asked for.
    void showTransfer();
    TransferWindow* transferWindow() const { return m_transferWindow.get(); }
    /// The servers announced on the network, looked for from the first window on; none before.
    NetworkDiscovery* discovery() const { return m_discovery.get(); }

private:
    void installPlatform();
    bool listenForRequests();
    void connectRequestsToEngine();
    void openServersUnlessCredentialSaved();
    void showSettingsWithoutTray();
    NetworkDiscovery* startDiscovery();

    bool m_headless = false;
    bool m_atLogin = false;
    InstanceLock m_instanceLock;
    std::unique_ptr<RequestReceiver> m_requests;
    std::unique_ptr<MountEngine> m_engine;
    std::unique_ptr<SyncEngine> m_syncEngine;
    std::unique_ptr<ControlService> m_control;
    std::unique_ptr<MenuController> m_menuController;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<TransferWindow> m_transferWindow;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<AttentionNotifier> m_attention;
    std::unique_ptr<UpdateChecker> m_updater;
    std::unique_ptr<NetworkDiscovery> m_discovery;
};
