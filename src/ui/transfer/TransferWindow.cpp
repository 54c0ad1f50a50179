#include "TransferWindow.h"

#include "sftp/SFTPCalls.h"
#include "sftp/SSHStore.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"
#include "ui/transfer/ConnectionEditor.h"
#include "ui/transfer/RemoteBrowser.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

TransferWindow::TransferWindow(SSHStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_calls(std::make_shared<SFTPCalls>())
{
    makeBrowser = [](const SSHConnection& connection, QWidget* owner) { return new RemoteBrowser(connection, owner); };
    setWindowTitle(QStringLiteral("Dovrel \u2014 File Transfer"));
    setWindowIcon(Icons::symbol(QStringLiteral("arrow.up.arrow.down.circle")));
    resize(900, 560);

    auto* layout = new QHBoxLayout(this);
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(230);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout();
    auto* title = new PlainLabel(QStringLiteral("Connections"), sidebar);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* add = new QToolButton(sidebar);
    add->setIcon(Icons::symbol(QStringLiteral("plus")));
    add->setToolTip(QStringLiteral("Add connection"));
    add->setAccessibleName(QStringLiteral("Add connection"));
    header->addWidget(title, 1);
    header->addWidget(add);
    side->addLayout(header);
    m_emptyNote = new PlainLabel(QStringLiteral("No connections yet. Click + to add an SFTP server."), sidebar);
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setStyleSheet(QStringLiteral("color: %1;").arg(Style::secondary().name()));
    // Only one of the note and the list is shown; either takes the sidebar's height from the top.
    m_emptyNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->addWidget(m_emptyNote, 1);
    m_list = new QListWidget(sidebar);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    side->addWidget(m_list, 1);
    layout->addWidget(sidebar);

    m_detail = new QStackedWidget(this);
    m_placeholder = new QWidget(m_detail);
    auto* place = new QVBoxLayout(m_placeholder);
    auto* icon = new PlainLabel(m_placeholder);
    icon->setPixmap(Icons::symbol(QStringLiteral("arrow.up.arrow.down.circle"), Style::secondary()).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* hint = new PlainLabel(QStringLiteral("Select a connection, or add one to start transferring files."), m_placeholder);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    place->addStretch(1);
    place->addWidget(icon);
    place->addWidget(hint);
    place->addStretch(1);
    m_detail->addWidget(m_placeholder);
    layout->addWidget(m_detail, 1);

    connect(add, &QToolButton::clicked, this, &TransferWindow::addConnection);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        select(item->data(Qt::UserRole).toString());
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = m_list->itemAt(at);
        if (!item) {
            return;
        }
        const QString id = item->data(Qt::UserRole).toString();
        const std::optional<SSHConnection> connection = m_store.find(id);
        QMenu menu(this);
        menu.addAction(QStringLiteral("Edit"), this, [this, connection] {
            if (connection) {
                edit(*connection);
            }
        });
        menu.addAction(QStringLiteral("Delete"), this, [this, id] { remove(id); });
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    connect(&m_store, &SSHStore::connectionsChanged, this, [this] {
        followStore();
        rebuildList();
        showDetail();
    });
    rebuildList();
    showDetail();
}

TransferWindow::~TransferWindow()
{
    // Dovrel is quitting (or the window goes): no client may go on running unseen, and what
    // the stopped transfers made is removed before the process ends.
    m_calls->cancelAll();
    m_calls->waitUntilIdle(kStopWait);
}

void TransferWindow::closeEvent(QCloseEvent* event)
{
    m_calls->cancelAll();
    QWidget::closeEvent(event);
}

QString TransferWindow::detailShown() const
{
    if (m_editorPage && m_detail->currentWidget() == m_editorPage) {
        return QStringLiteral("editor");
    }
    if (m_browser && m_detail->currentWidget() == m_browser) {
        return QStringLiteral("browser");
    }
    return QStringLiteral("placeholder");
}

void TransferWindow::addConnection()
{
    m_editing = SSHConnection::make();
    showDetail();
}

void TransferWindow::select(const QString& id)
{
    m_editing.reset();
    m_selectedId = id;
    rebuildList();
    showDetail();
}

void TransferWindow::edit(const SSHConnection& connection)
{
    m_editing = connection;
    m_selectedId = connection.id;
    rebuildList();
    showDetail();
}

void TransferWindow::remove(const QString& id)
{
    if (m_selectedId == id) {
        m_selectedId.reset();
    }
    if (const std::optional<QString> error = m_store.remove(id)) {
        Style::showNotSaved(this, QStringLiteral("The change was not saved"), *error);
    }
}

void TransferWindow::rebuildList()
{
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (const SSHConnection& c : m_store.connections()) {
        auto* item = new QListWidgetItem(c.name + QLatin1Char('\n') + c.displayHost(), m_list);
        item->setData(Qt::UserRole, c.id);
        item->setIcon(Icons::symbol(QStringLiteral("server.rack")));
        item->setSelected(m_selectedId == c.id);
    }
    m_emptyNote->setVisible(m_store.connections().isEmpty());
    m_list->setVisible(!m_store.connections().isEmpty());
}

void TransferWindow::showDetail()
{
    if (m_editing) {
        if (!m_editor || m_editor->connection().id != m_editing->id) {
            delete m_editorPage;
            // The form keeps its natural height and scrolls in a small window.
            m_editorPage = new QScrollArea(m_detail);
            m_editorPage->setWidgetResizable(true);
            m_editorPage->setFrameShape(QFrame::NoFrame);
            m_editor = new ConnectionEditor(*m_editing, m_editorPage);
            m_editor->setDiscovery(m_discovery);
            m_editorPage->setWidget(m_editor);
            m_detail->addWidget(m_editorPage);
            m_editor->onCancel = [this] {
                m_editing.reset();
                showDetail();
            };
            m_editor->onSave = [this](const SSHConnection& saved) {
                m_editing.reset();
                m_selectedId = saved.id;
                // Saved, its browser connects again: a changed connection does as the store
                // announces it (`followStore`), an unchanged one here, for the password or
                // passphrase may be what changed. A new one connects when first shown.
                RemoteBrowser* browser = m_browsers.value(saved.id);
                const bool unchanged = browser && browser->model().connection() == saved;
                if (const std::optional<QString> error = m_store.upsert(saved)) {
                    Style::showNotSaved(this, QStringLiteral("The change was not saved"), *error);
                }
                if (unchanged && m_browsers.value(saved.id) == browser) {
                    browser->model().reconnect(saved);
                }
                rebuildList();
                showDetail();
            };
        }
        m_detail->setCurrentWidget(m_editorPage);
        return;
    }
    if (m_editorPage) {
        m_editorPage->deleteLater();
        m_editorPage = nullptr;
        m_editor = nullptr;
    }
    const std::optional<SSHConnection> selected = m_selectedId ? m_store.find(*m_selectedId) : std::nullopt;
    if (!selected || selected->id != *m_selectedId) {
        m_browser = nullptr;
        m_detail->setCurrentWidget(m_placeholder);
        return;
    }
    m_browser = m_browsers.value(selected->id);
    if (!m_browser) {
        m_browser = makeBrowser(*selected, m_detail);
        m_browser->model().shareCalls(m_calls);
        m_detail->addWidget(m_browser);
        m_browser->onEdit = [this, id = selected->id] {
            if (const std::optional<SSHConnection> c = m_store.find(id)) {
                edit(*c);
            }
        };
        m_browsers.insert(selected->id, m_browser);
    }
    m_detail->setCurrentWidget(m_browser);
}

void TransferWindow::followStore()
{
    for (auto it = m_browsers.begin(); it != m_browsers.end();) {
        const std::optional<SSHConnection> stored = m_store.find(it.key());
        RemoteBrowser* browser = it.value();
        if (!stored || stored->id != it.key()) {
            // Deleted (here or on another computer): its transfers stop and clean up.
            if (m_browser == browser) {
                m_browser = nullptr;
            }
            browser->deleteLater();
            it = m_browsers.erase(it);
            continue;
        }
        if (browser->model().connection() != *stored) {
            browser->model().reconnect(*stored);
        }
        ++it;
    }
}
