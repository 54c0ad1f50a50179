#pragma once

#include "mount/EngineStatus.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class MountEngine;
class QAction;
class QMenu;
class QSystemTrayIcon;

/// The tray icon and its menu: the overall state, one row per configured mount with its
/// actions, and the global commands. Rebuilt whenever the engine publishes a change. Lives on
/// the main thread.
class MenuController : public QObject
{
    Q_OBJECT

public:
    explicit MenuController(MountEngine* engine, QObject* parent = nullptr);
    ~MenuController() override;

    // Window requests, set by start-up. An item whose callback is unset is shown disabled.
    std::function<void()> openSettings;
    std::function<void()> openAbout;
    std::function<void()> openTransfer;
    /// Whatever accepts "check for updates" (a slot `checkForUpdates()`); none hides the item.
    QPointer<QObject> updater;

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

    void rebuildMenu();
    /// Opens the menu at the pointer, as a left click on the icon does.
    void showMenu();

    /// Milliseconds on a steady clock; tests replace it.
    std::function<qint64()> clockMs;

    /// The short state word a menu row shows.
    static QString shortLabel(const ShareStatus& status);

private:
    void updateIcon();
    void revealShare(const QString& path);

    QPointer<MountEngine> m_engine;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    bool m_menuOpen = false;
    qint64 m_openedAt = 0;
    bool m_rebuildWhenClosed = false;
    QPointer<QAction> m_lastCheck; ///< the menu's "Last check" line, while the menu has one
};
