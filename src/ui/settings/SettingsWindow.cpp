#include "SettingsWindow.h"

#include "core/AppSignals.h"
#include "ui/Icons.h"
#include "ui/settings/ConnectionPanes.h"
#include "ui/settings/Panes.h"
#include "ui/settings/SyncPane.h"
#include "sync/SyncEngine.h"
#include "ui/settings/Widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSidebarWidth = 200;
constexpr int kRoomySidebarHeight = 560; // below it the sidebar tightens

} // namespace

SettingsWindow::SettingsWindow(MountEngine* engine, DovrelLog* log, const QString& version, QWidget* parent,
                               const QString& shareLister, SyncEngine* sync)
    : QWidget(parent), m_engine(engine), m_sync(sync), m_log(log), m_version(version),
      m_shareLister(shareLister)
{
    setWindowTitle(QStringLiteral("Dovrel Settings"));
    // A tray application's settings are a utility window: no task-bar entry of its own.
    setWindowFlag(Qt::Tool, true);
    setMinimumSize(680, 420);
    resize(820, 600);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_sidebar = buildSidebar();
    layout->addWidget(m_sidebar);

    auto* detail = new QVBoxLayout;
    detail->setContentsMargins(0, 6, 0, 0);
    m_toggle = new QToolButton(this);
    m_toggle->setIcon(Icons::symbol(QStringLiteral("sidebar.left")));
    m_toggle->setAutoRaise(true);
    m_toggle->setToolTip(QStringLiteral("Hide sidebar"));
    connect(m_toggle, &QToolButton::clicked, this, &SettingsWindow::toggleSidebar);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 0, 8, 0);
    toolbar->addWidget(m_toggle);
    toolbar->addStretch(1);
    detail->addLayout(toolbar);
    // Each page scrolls on its own: a stack inside one scroll area would give every page the
    // height of the tallest and share one scroll position between them.
    m_stack = new QStackedWidget(this);
    detail->addWidget(m_stack, 1);
    layout->addLayout(detail, 1);

    connect(&AppSignals::instance(), &AppSignals::selectCategory, this, [this](const QVariant& object) {
        if (object.typeId() != QMetaType::QString) {
            return;
        }
        if (const auto category = SettingsCategories::fromTitle(object.toString())) {
            select(*category);
        }
    });
    select(SettingsCategory::status);

    // The application menu's commands, as window shortcuts: Linux has no menu bar for a tray
    // application, and text fields bring their own editing shortcuts (undo, cut, copy, …).
    auto* hide = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(hide, &QShortcut::activated, this, &QWidget::hide);
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, qApp, &QApplication::quit);
    // The tray menu's key equivalents work here too.
    auto* mountAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    connect(mountAll, &QShortcut::activated, this, [this] {
        if (m_engine) {
            m_engine->mountNow();
        }
    });
    auto* checkNow = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(checkNow, &QShortcut::activated, this, [this] {
        if (m_engine) {
            m_engine->kick(0);
        }
    });
    auto* transfer = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(transfer, &QShortcut::activated, this, [] { Q_EMIT AppSignals::instance().openTransfer(); });
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, [this] {
        raise();
        activateWindow();
    });
}

SettingsWindow::~SettingsWindow()
{
    if (m_browser) {
        m_browser->cleanup();
    }
}

void SettingsWindow::layOutSidebar(bool compact)
{
    // In a short window the sidebar tightens (a smaller logo, no name, closer rows) rather than
    // squeezing its buttons or hiding any of them.
    if (m_compact == std::optional(compact)) {
        return;
    }
    m_compact = compact;
    m_sidebar->setStyleSheet(
        QStringLiteral("#Sidebar { background: palette(window); border-right: 1px solid palette(midlight); }"
                       " QToolButton { text-align: left; padding: %1px 8px; border-radius: 6px; border: none; }"
                       " QToolButton:hover:!checked { background: palette(midlight); }"
                       " QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }")
            .arg(compact ? 2 : 5));
    m_sidebarLayout->setContentsMargins(12, compact ? 8 : 18, 12, compact ? 8 : 12);
    m_logo->setPixmap(Icons::symbol(QStringLiteral("externaldrive.fill.badge.checkmark"), Style::accent())
                          .pixmap(compact ? 36 : 72));
    m_appName->setVisible(!compact);
    for (qsizetype i = 0; i < m_sidebarGaps.size(); ++i) {
        m_sidebarGaps[i]->changeSize(0, compact ? (i == 0 ? 4 : 2) : (i == 0 ? 12 : 8), QSizePolicy::Minimum,
                                     QSizePolicy::Fixed);
    }
    m_sidebarLayout->invalidate();
}

void SettingsWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutSidebar(height() < kRoomySidebarHeight);
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_browser) {
        m_browser->cleanup(); // closing (or hiding) the window ends browsing's own mounts
    }
}

QWidget* SettingsWindow::buildSidebar()
{
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    m_sidebarLayout = layout;
    layout->setSpacing(2);

    auto* icon = Style::plainLabel(sidebar);
    m_logo = icon;
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* name = Style::plainLabel(QStringLiteral("Dovrel"), sidebar);
    m_appName = name;
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    name->setFont(bold);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    m_sidebarGaps.append(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addItem(m_sidebarGaps.last());

    // Not a QButtonGroup: its own idea of which button Tab reaches (the one that last had the
    // focus) would fight the one kept here (the chosen one).
    for (const SettingsGroup& group : SettingsCategories::groups()) {
        if (!group.title.isEmpty()) {
            m_sidebarGaps.append(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
            layout->addItem(m_sidebarGaps.last());
            QLabel* title = Style::caption(group.title, sidebar);
            QFont semibold = title->font();
            semibold.setWeight(QFont::DemiBold);
            title->setFont(semibold);
            layout->addWidget(title);
        }
        for (const SettingsCategory category : group.items) {
            auto* button = new SidebarButton(SettingsCategories::title(category),
                                             SettingsCategories::symbolName(category), sidebar);
            button->setCheckable(true);
            m_buttons.insert(int(category), button);
            connect(button, &QToolButton::clicked, this, [this, category] { select(category); });
            layout->addWidget(button);
        }
    }
    for (QAbstractButton* button : std::as_const(m_buttons)) {
        button->installEventFilter(this);
    }
    layout->addStretch(1);

    auto* divider = new QFrame(sidebar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    auto* transfer =
        new SidebarButton(QStringLiteral("File Transfer…"), QStringLiteral("arrow.up.arrow.down.circle"), sidebar);
    transfer->setObjectName(QStringLiteral("fileTransfer"));
    transfer->setToolTip(QStringLiteral("Open the SFTP file transfer window"));
    connect(transfer, &QToolButton::clicked, this, [] { Q_EMIT AppSignals::instance().openTransfer(); });
    layout->addWidget(transfer);
    m_sidebar = sidebar;
    layOutSidebar(false);
    return sidebar;
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The sidebar is one list: the arrow keys move along its categories, in the order it shows
    // them, and take the focus with them (however the category was chosen, a click included).
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End) {
            QList<SettingsCategory> order;
            for (const SettingsGroup& group : SettingsCategories::groups()) {
                order += group.items;
            }
            const qsizetype at = order.indexOf(m_selection);
            qsizetype next = at + (key == Qt::Key_Down ? 1 : -1);
            if (key == Qt::Key_Home) {
                next = 0;
            } else if (key == Qt::Key_End) {
                next = order.size() - 1;
            }
            next = std::clamp<qsizetype>(next, 0, order.size() - 1);
            select(order[next]);
            if (QAbstractButton* button = m_buttons.value(int(order[next]))) {
                // Moved by a key: the focus shows (Qt marks the window so for Tab and arrows
                // alike; said here too, for the keys it does not count).
                window()->setAttribute(Qt::WA_KeyboardFocusChange);
                button->setFocus(Qt::TabFocusReason);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* SettingsWindow::paneFor(SettingsCategory category)
{
    if (QWidget* pane = m_panes.value(int(category))) {
        return pane;
    }
    QWidget* pane = nullptr;
    switch (category) {
    case SettingsCategory::status: {
        auto* status = new StatusPane(m_engine, m_stack);
        offerNetwork(status);
        pane = status;
        break;
    }
    case SettingsCategory::behavior:
        pane = new BehaviorPane(m_engine, m_stack);
        break;
    case SettingsCategory::logs:
        pane = new LogsPane(m_log, m_stack);
        break;
    case SettingsCategory::setup:
        pane = new SetupGuidePane(m_stack);
        break;
    case SettingsCategory::about:
        pane = new AboutPane(m_version, m_stack);
        break;
    case SettingsCategory::connection:
        pane = new ServersPane(m_engine, m_discovery, m_stack);
        break;
    case SettingsCategory::shares:
        pane = new SharesPane(m_engine, m_discovery, m_stack);
        break;
    case SettingsCategory::browse:
        // The browser (and its thread) only once the user browses.
        m_browser = std::make_unique<ShareBrowser>(m_shareLister, m_log);
        pane = new BrowsePane(m_engine, m_browser.get(), m_discovery, m_stack);
        break;
    case SettingsCategory::sync:
        pane = new SyncPane(m_engine, m_sync, m_stack);
        break;
    }
    auto* page = new PageArea(m_stack);
    page->setWidget(pane);
    m_stack->addWidget(page);
    m_panes.insert(int(category), pane);
    m_pages.insert(int(category), page);
    return pane;
}

void SettingsWindow::setDiscovery(NetworkDiscovery* discovery)
{
    m_discovery = discovery;
    if (auto* status = qobject_cast<StatusPane*>(m_panes.value(int(SettingsCategory::status)))) {
        offerNetwork(status);
    }
}

void SettingsWindow::offerNetwork(StatusPane* status)
{
    // With no mount yet, the first screen leads to Browse, where a server's shares are listed.
    status->offerNetwork(m_discovery, [this](const QString& host) {
        select(SettingsCategory::browse);
        if (auto* browse = qobject_cast<BrowsePane*>(paneFor(SettingsCategory::browse)); browse && !host.isEmpty()) {
            browse->listShares(host);
        }
    });
}

QScrollArea* SettingsWindow::pageOf(SettingsCategory category) const
{
    return m_pages.value(int(category));
}

void SettingsWindow::select(SettingsCategory category)
{
    m_selection = category;
    paneFor(category);
    QScrollArea* page = m_pages.value(int(category));
    m_stack->setCurrentWidget(page);
    page->verticalScrollBar()->setValue(0); // every page opens at its top
    // One stop of the Tab order for the whole list, its chosen row; a click still focuses any.
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == int(category));
        it.value()->setFocusPolicy(it.key() == int(category) ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

QWidget* SettingsWindow::currentPane() const
{
    return m_panes.value(int(m_selection));
}

bool SettingsWindow::isSidebarShown() const
{
    return !m_sidebar->isHidden();
}

void SettingsWindow::toggleSidebar()
{
    m_sidebar->setVisible(!isSidebarShown());
    m_toggle->setToolTip(isSidebarShown() ? QStringLiteral("Hide sidebar") : QStringLiteral("Show sidebar"));
}
