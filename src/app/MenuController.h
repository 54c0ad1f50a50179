#pragma once

#include "mount/EngineStatus.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class MountEngine;
class QAction;
class QMenu;
class QSystemTrayIcon;

/// The tray icon and its menu: the overall state, one row per configured mount with its
/// actions, and the global commands. The menu is rebuilt only when the items it holds change (a
/// mount comes or goes or gets other actions, the first check ends, a command appears);
/// otherwise the items whose text or icon changed are updated in place, and a check that changed
/// nothing updates the "Last check" line alone. The icon is drawn only when the overall state
/// changes. Lives on the main thread.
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

    /// Replaces the menu with a freshly built one (once it closes, when it is open).
    void rebuildMenu();
    /// Opens the menu at the pointer, as a left click on the icon does.
    void showMenu();

    /// Milliseconds on a steady clock; tests replace it.
    std::function<qint64()> clockMs;

    /// The short state word a menu row shows.
    static QString shortLabel(const ShareStatus& status);

private:
    /// One mount's row as the menu shows it.
    struct Row
    {
        QString id;
        QString title;
        bool good = false;
        std::optional<QString> mountedAt; ///< where it is mounted; none: the row offers "Mount Now"

        friend bool operator==(const Row&, const Row&) = default;
    };
    /// What decides which items the menu holds and what they do; texts and icons aside.
    struct Layout
    {
        QList<std::pair<QString, std::optional<QString>>> rows; ///< each row's mount id and mount point
        bool lastCheck = false;
        bool updater = false;
        bool settings = false;
        bool about = false;
        bool transfer = false;

        friend bool operator==(const Layout&, const Layout&) = default;
    };

    QList<Row> currentRows() const;
    Layout layoutOf(const QList<Row>& rows) const;
    QString headline() const;
    /// Brings the menu up to date with the model: in place when only texts and icons changed,
    /// rebuilt when its items did.
    void refresh();
    void updateIcon();
    void revealShare(const QString& path);

    QPointer<MountEngine> m_engine;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    bool m_menuOpen = false;
    qint64 m_openedAt = 0;
    bool m_rebuildWhenClosed = false;
    QPointer<QAction> m_lastCheck; ///< the menu's "Last check" line, while the menu has one
    QPointer<QAction> m_headline;
    Layout m_layout;                  ///< of the menu as built
    QList<Row> m_rows;                ///< as shown
    QList<QPointer<QAction>> m_rowActions;
};
