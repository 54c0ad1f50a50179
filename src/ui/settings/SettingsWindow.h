#pragma once

#include "core/DovrelLog.h"
#include "browse/ShareBrowser.h"
#include "discover/NetworkDiscovery.h"
#include "mount/MountEngine.h"
#include "ui/settings/SettingsCategory.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class StatusPane;
class SyncEngine;
class QLabel;
class QSpacerItem;
class QVBoxLayout;
class QScrollArea;
class QStackedWidget;
class QToolButton;

/// The settings window: the categories in titled groups on the left, the selected category's
/// pane on the right. Created once and reused.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    /// `shareLister`: the program the Browse pane lists shares with.
    SettingsWindow(MountEngine* engine, DovrelLog* log, const QString& version, QWidget* parent = nullptr,
                   const QString& shareLister = ShareBrowser::defaultToolPath(), SyncEngine* sync = nullptr);
    ~SettingsWindow() override;

    SettingsCategory selection() const { return m_selection; }
    void select(SettingsCategory category);
    bool isSidebarShown() const;
    void toggleSidebar();
    QToolButton* sidebarToggle() const { return m_toggle; }
    QWidget* currentPane() const;
    /// The scrolling page that holds a category's pane; none before it was first shown.
    QScrollArea* pageOf(SettingsCategory category) const;
    /// The Browse pane's share browser, made when that pane is first shown. It keeps its state
    /// while the window is open; the shares it mounted for browsing are unmounted when the
    /// window closes.
    ShareBrowser* shareBrowser() const { return m_browser.get(); }
    /// The servers announced on the network, offered by the Servers, Shares and Browse panes
    /// made from now on; none: those panes offer none.
    /// Where the panes find the servers announced on the network (the Status pane's first
    /// screen among them).
    void setDiscovery(NetworkDiscovery* discovery);

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* paneFor(SettingsCategory category);
    void offerNetwork(StatusPane* status);
    void layOutSidebar(bool compact);

    QPointer<MountEngine> m_engine;
    QPointer<SyncEngine> m_sync;
    QPointer<NetworkDiscovery> m_discovery;
    QPointer<DovrelLog> m_log;
    QString m_version;
    SettingsCategory m_selection = SettingsCategory::status;
    QWidget* m_sidebar = nullptr;
    QVBoxLayout* m_sidebarLayout = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_appName = nullptr;
    QList<QSpacerItem*> m_sidebarGaps;
    std::optional<bool> m_compact;
    QToolButton* m_toggle = nullptr;
    QStackedWidget* m_stack = nullptr;
    QHash<int, QAbstractButton*> m_buttons; ///< the sidebar's, by category
    QHash<int, QWidget*> m_panes;
    QHash<int, QScrollArea*> m_pages;
    QString m_shareLister;
    std::unique_ptr<ShareBrowser> m_browser;
};
