#pragma once

#include "app/DovrelLog.h"
#include "mount/MountEngine.h"
#include "ui/settings/SettingsCategory.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QStackedWidget;
class QToolButton;

/// The settings window: the categories in titled groups on the left, the selected category's
/// pane on the right. Created once and reused.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(MountEngine* engine, DovrelLog* log, const QString& version, QWidget* parent = nullptr);

    SettingsCategory selection() const { return m_selection; }
    void select(SettingsCategory category);
    bool isSidebarShown() const;
    void toggleSidebar();
    QToolButton* sidebarToggle() const { return m_toggle; }
    QWidget* currentPane() const;

private:
    QWidget* buildSidebar();
    QWidget* paneFor(SettingsCategory category);

    QPointer<MountEngine> m_engine;
    QPointer<DovrelLog> m_log;
    QString m_version;
    SettingsCategory m_selection = SettingsCategory::status;
    QWidget* m_sidebar = nullptr;
    QToolButton* m_toggle = nullptr;
    QStackedWidget* m_stack = nullptr;
    QButtonGroup* m_buttons = nullptr;
    QHash<int, QWidget*> m_panes;
};
