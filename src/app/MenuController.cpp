#include "MenuController.h"

#include "ui/Desktop.h"
#include "core/DovrelLog.h"
#include "ui/Icons.h"
#include "core/Words.h"
#include "config/Config.h"
#include "mount/MountEngine.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>

namespace {

/// Longer than anyone keeps a tray menu open.
constexpr qint64 kLongestOpenMenuMs = 60000;

QAction* addCommand(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                    const std::function<void()>& run, QObject* context)
{
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    if (run) {
        QObject::connect(action, &QAction::triggered, context, [run] { run(); });
    } else {
        action->setEnabled(false);
    }
    return action;
}

// An open menu takes the keyboard, so the shortcuts printed beside its items are done here:
// the item whose shortcut the key makes is triggered, and the menu closes.
class MenuShortcuts : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ShiftModifier) {
            return false; // the menu's own navigation and mnemonics
        }
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : menu->actions()) {
            if (action->isEnabled() && !action->shortcut().isEmpty() &&
                action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                menu->close();
                action->trigger();
                return true;
            }
        }
        return false;
    }
};

} // namespace

MenuController::MenuController(MountEngine* engine, QObject* parent)
    : QObject(parent), clockMs([] {
          using namespace std::chrono;
          return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
      }),
      m_engine(engine), m_tray(std::make_unique<QSystemTrayIcon>())
{
    m_tray->setToolTip(QStringLiteral("Dovrel"));
    updateIcon();
    rebuildMenu();
    // A left click shows the menu too, as a status item's click does: an XEmbed tray sends it
    // as Trigger, and a StatusNotifierItem host's Activate arrives the same way.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            showMenu();
        }
    });
    EngineModel* model = engine->model();
    connect(model, &EngineModel::statusChanged, this, [this] {
        updateIcon();
        refresh();
    });
    connect(model, &EngineModel::shareStatusesChanged, this, &MenuController::refresh);
    // The menu's "Last check" is the one the Status pane shows: its line alone follows it.
    connect(model, &EngineModel::lastCheckChanged, this, [this](const QDateTime& lastCheck) {
        if (m_lastCheck) {
            m_lastCheck->setText(QStringLiteral("Last check: ") + Desktop::timeWithSeconds(lastCheck));
        } else {
            refresh();
        }
    });
    // Shown even when no tray is there yet: at login the panel may start after Dovrel, and the
    // icon is embedded as soon as a tray appears.
    m_tray->show();
}

MenuController::~MenuController() = default;

QString MenuController::shortLabel(const ShareStatus& status)
{
    switch (status.kind()) {
    case ShareStatus::Kind::mounted:
        return QStringLiteral("mounted");
    case ShareStatus::Kind::staleSuspected:
        return QStringLiteral("checking\u2026");
    case ShareStatus::Kind::backoff:
        return QStringLiteral("paused");
    case ShareStatus::Kind::error:
    case ShareStatus::Kind::noCredential: {
        // The same reason the Status pane gives, shortened for a menu row.
        constexpr qsizetype kLongest = 48;
        const QString reason = status.message().isEmpty() ? QStringLiteral("error") : status.message();
        return reason.size() > kLongest ? reason.left(kLongest - 1) + QChar(0x2026) : reason;
    }
    case ShareStatus::Kind::unmounted:
        return QStringLiteral("not mounted");
    case ShareStatus::Kind::mounting:
        return QStringLiteral("mounting\u2026");
    case ShareStatus::Kind::ejected:
        return QStringLiteral("ejected");
    }
    return {};
}

void MenuController::updateIcon()
{
    const EngineStatus status = m_engine->model()->status();
    m_tray->setIcon(Icons::traySymbol(EngineStatuses::symbolName(status)));
    m_tray->setToolTip(QStringLiteral("Dovrel"));
}

QList<MenuController::Row> MenuController::currentRows() const
{
    QList<Row> rows;
    const QHash<QString, ShareStatus> statuses = m_engine->model()->shareStatuses();
    for (const MountSpec& spec : Config::mounts()) {
        const ShareStatus status = statuses.value(spec.id()); // not reported yet: not mounted
        rows.append(Row{spec.id(),
                        spec.displayName() + QStringLiteral(" (") + spec.proto.displayName() +
                            QStringLiteral(") \u2014 ") + shortLabel(status),
                        status.isGood(),
                        status.kind() == ShareStatus::Kind::mounted ? std::optional(status.path()) : std::nullopt});
    }
    return rows;
}

MenuController::Layout MenuController::layoutOf(const QList<Row>& rows) const
{
    Layout layout;
    for (const Row& row : rows) {
        layout.rows.append({row.id, row.mountedAt});
    }
    layout.lastCheck = m_engine->model()->lastCheck().isValid();
    layout.updater = !updater.isNull();
    layout.settings = bool(openSettings);
    layout.about = bool(openAbout);
    layout.transfer = bool(openTransfer);
    return layout;
}

QString MenuController::headline() const
{
    return QStringLiteral("Dovrel \u2014 ") + EngineStatuses::label(m_engine->model()->status());
}

void MenuController::refresh()
{
    if (!m_engine) {
        return;
    }
    const QList<Row> rows = currentRows();
    if (!m_menu || !m_headline || layoutOf(rows) != m_layout) {
        rebuildMenu();
        return;
    }
    // The same items: only what they say changes, even in a menu that is open.
    m_headline->setText(headline());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QAction* action = m_rowActions.value(i);
        if (!action || rows[i] == m_rows[i]) {
            continue;
        }
        action->setText(rows[i].title);
        if (rows[i].good != m_rows[i].good) {
            action->setIcon(Icons::symbol(rows[i].good ? QStringLiteral("checkmark.circle.fill")
                                                       : QStringLiteral("circle.dashed")));
        }
    }
    m_rows = rows;
}

void MenuController::rebuildMenu()
{
    // Replacing the menu while it is open would close it under the user's pointer: it is
    // rebuilt as soon as it closes instead.
    // Open is told by the menu's own signals: a tray that shows it over D-Bus (StatusNotifierItem)
    // never makes the widget visible.
    // A tray host that said it opened the menu and never said it closed it (not every host
    // sends the closing event) must not freeze the menu: no one keeps a menu open that long.
    const bool openByHost = m_menuOpen && clockMs() - m_openedAt < kLongestOpenMenuMs;
    if (openByHost || (m_menu && m_menu->isVisible())) {
        m_rebuildWhenClosed = true;
        return;
    }
    m_menuOpen = false;
    m_rebuildWhenClosed = false;
    const EngineModel* model = m_engine->model();
    auto menu = std::make_unique<QMenu>();
    menu->installEventFilter(new MenuShortcuts(menu.get()));
    connect(menu.get(), &QMenu::aboutToShow, this, [this] {
        m_menuOpen = true;
        m_openedAt = clockMs();
    });
    connect(menu.get(), &QMenu::aboutToHide, this, [this] {
        m_menuOpen = false;
        if (m_rebuildWhenClosed) {
            QMetaObject::invokeMethod(this, &MenuController::rebuildMenu, Qt::QueuedConnection);
        }
    });

    m_headline = menu->addAction(headline());
    m_headline->setEnabled(false);
    menu->addSeparator();

    const QList<Row> rows = currentRows();
    if (rows.isEmpty()) {
        menu->addAction(QStringLiteral("No mounts configured"))->setEnabled(false);
    }
    // The two row icons are drawn once per menu, not once per row.
    const QIcon good = Icons::symbol(QStringLiteral("checkmark.circle.fill"));
    const QIcon other = Icons::symbol(QStringLiteral("circle.dashed"));
    m_rowActions.clear();
    for (const Row& rowState : rows) {
        QMenu* row = menu->addMenu(rowState.good ? good : other, rowState.title);
        m_rowActions.append(row->menuAction());
        const QString id = rowState.id;
        if (rowState.mountedAt) {
            const QString path = *rowState.mountedAt;
            connect(row->addAction(Words::showInFileManager), &QAction::triggered, this,
                    [this, path] { revealShare(path); });
            connect(row->addAction(QStringLiteral("Eject")), &QAction::triggered, this, [this, id] {
                if (m_engine) {
                    m_engine->unmountNow(id);
                }
            });
        } else {
            connect(row->addAction(QStringLiteral("Mount Now")), &QAction::triggered, this, [this, id] {
                if (m_engine) {
                    m_engine->mountNow(id);
                }
            });
        }
    }
    menu->addSeparator();

    const QPointer<MountEngine> engine = m_engine;
    addCommand(
        menu.get(), QStringLiteral("Mount All Now"), QKeySequence(Qt::CTRL | Qt::Key_M),
        [engine] {
            if (engine) {
                engine->mountNow();
            }
        },
        this);
    addCommand(
        menu.get(), QStringLiteral("Check Now"), QKeySequence(Qt::CTRL | Qt::Key_R),
        [engine] {
            if (engine) {
                engine->kick();
            }
        },
        this);
    m_lastCheck = nullptr;
    if (model->lastCheck().isValid()) {
        m_lastCheck = menu->addAction(QStringLiteral("Last check: ") + Desktop::timeWithSeconds(model->lastCheck()));
        m_lastCheck->setEnabled(false);
    }
    menu->addSeparator();
    addCommand(menu.get(), QStringLiteral("File Transfer\u2026"), QKeySequence(Qt::CTRL | Qt::Key_T),
               openTransfer, this);
    addCommand(menu.get(), QStringLiteral("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
               openSettings, this);
    addCommand(menu.get(), QStringLiteral("About Dovrel"), QKeySequence(), openAbout, this);
    if (updater) {
        const QPointer<QObject> target = updater;
        addCommand(
            menu.get(), QStringLiteral("Check for Updates\u2026"), QKeySequence(),
            [target] {
                if (target) {
                    QMetaObject::invokeMethod(target, "checkForUpdates");
                }
            },
            this);
    }
    menu->addSeparator();
    addCommand(
        menu.get(), QStringLiteral("Quit Dovrel"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [] { QApplication::quit(); }, this);

    m_tray->setContextMenu(menu.get());
    m_menu = std::move(menu); // the previous menu goes only after the tray holds the new one
    m_rows = rows;
    m_layout = layoutOf(rows);
}

void MenuController::showMenu()
{
    if (m_menu && !m_menu->isVisible()) {
        m_menu->popup(QCursor::pos());
    }
}

void MenuController::revealShare(const QString& path)
{
    Desktop::showFolder(path, [](const QString& reason) { Desktop::reportOpenFailure(nullptr, reason); });
}
