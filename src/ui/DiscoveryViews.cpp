#include "DiscoveryViews.h"

#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kVisibleRows = 4; // more scroll inside the list

QString rowText(const DiscoveredServer& server)
{
    return server.title() + QLatin1Char('\n') + server.detail();
}

QSet<QString> keysOf(const QList<DiscoveredServer>& servers, const QString& prefix = QString())
{
    QSet<QString> keys;
    keys.reserve(servers.size());
    for (const DiscoveredServer& server : servers) {
        keys.insert(prefix + server.key);
    }
    return keys;
}

} // namespace

NetworkServerList::NetworkServerList(NetworkDiscovery* discovery, QList<ServiceKind> kinds, QWidget* parent)
    : QWidget(parent)
    , m_discovery(discovery)
    , m_kinds(std::move(kinds))
    , m_list(new QListWidget(this))
    , m_status(Style::caption(QString(), this))
{
    m_list->setObjectName(QStringLiteral("networkServers"));
    m_status->setObjectName(QStringLiteral("networkStatus"));
    m_list->setAccessibleName(QStringLiteral("Servers on this network"));
    m_list->setIconSize(QSize(20, 20));
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_list);
    layout->addWidget(m_status);
    const auto pick = [this](QListWidgetItem* item) {
        if (!item || !m_discovery) {
            return;
        }
        if (const std::optional<DiscoveredServer> server = m_discovery->find(item->data(Qt::UserRole).toString())) {
            Q_EMIT chosen(*server);
        }
    };
    connect(m_list, &QListWidget::itemClicked, this, pick);
    connect(m_list, &QListWidget::itemActivated, this, pick);
    if (m_discovery) {
        connect(m_discovery, &NetworkDiscovery::changed, this, &NetworkServerList::showServers);
    }
    showServers();
}

void NetworkServerList::showServers()
{
    const QList<DiscoveredServer> servers =
        m_discovery ? m_discovery->servers(m_kinds) : QList<DiscoveredServer>();
    const QSignalBlocker block(m_list);
    // The rows of servers gone, then each server in order: a new one inserted where it belongs,
    // a changed one rewritten, the others left alone.
    const QSet<QString> keys = keysOf(servers);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (keys.contains(it.key())) {
            ++it;
        } else {
            delete it->item;
            it = m_rows.erase(it);
        }
    }
    for (int row = 0; row < servers.size(); ++row) {
        const DiscoveredServer& server = servers[row];
        const auto found = m_rows.find(server.key);
        if (found == m_rows.end()) {
            // Item texts are drawn as plain text: a name from the network is never markup.
            auto* item = new QListWidgetItem(Icons::symbol(QStringLiteral("server.rack")), rowText(server));
            item->setData(Qt::UserRole, server.key);
            item->setToolTip(plainToolTip(server.detail()));
            m_list->insertItem(row, item);
            m_rows.insert(server.key, Row{item, server});
            continue;
        }
        if (found->shown != server) {
            found->item->setText(rowText(server));
            found->item->setToolTip(plainToolTip(server.detail()));
            found->shown = server;
        }
        if (m_list->item(row) != found->item) {
            m_list->insertItem(row, m_list->takeItem(m_list->row(found->item)));
        }
    }
    if (!servers.isEmpty()) {
        const int row = m_list->sizeHintForRow(0);
        const int rows = int(std::min<qsizetype>(servers.size(), kVisibleRows));
        m_list->setFixedHeight(row * rows + 2 * m_list->frameWidth() + 2);
    }
    m_list->setVisible(!servers.isEmpty());
    const QString empty = m_discovery ? m_discovery->emptyText(m_kinds) : NetworkDiscovery::unavailableText();
    m_status->setText(servers.isEmpty() ? empty : QString());
    m_status->setVisible(servers.isEmpty() && !empty.isEmpty());
}

namespace DiscoveryMenu {

QString actionText(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString entryText(const DiscoveredServer& server)
{
    return server.title() + QStringLiteral(" \u00b7 ") + ServiceKinds::label(server.kind);
}

void fill(QMenu* menu, const QPointer<NetworkDiscovery>& discovery, const QList<ServiceKind>& kinds,
          const std::function<void(const DiscoveredServer&)>& choose)
{
    const QList<DiscoveredServer> servers = discovery ? discovery->servers(kinds) : QList<DiscoveredServer>();
    // The actions of servers gone go, and the line saying why the menu was empty.
    const QSet<QString> keys = keysOf(servers);
    QHash<QString, QAction*> kept;
    for (QAction* action : menu->actions()) {
        const QString key = action->data().toString();
        if (keys.contains(key)) {
            kept.insert(key, action);
        } else {
            delete action;
        }
    }
    for (int row = 0; row < servers.size(); ++row) {
        const DiscoveredServer& server = servers[row];
        const QString text = actionText(entryText(server));
        const QString tip = plainToolTip(server.detail());
        QAction* action = kept.value(server.key);
        if (!action) {
            action = new QAction(Icons::symbol(QStringLiteral("server.rack")), text, menu);
            action->setData(server.key);
            action->setToolTip(tip);
            // The server as it is when picked: its address may have changed since.
            QObject::connect(action, &QAction::triggered, menu, [choose, discovery, key = server.key] {
                if (const std::optional<DiscoveredServer> now =
                        discovery ? discovery->find(key) : std::nullopt) {
                    choose(*now);
                }
            });
        } else {
            if (action->text() != text) {
                action->setText(text);
            }
            if (action->toolTip() != tip) {
                action->setToolTip(tip);
            }
        }
        const QList<QAction*> actions = menu->actions();
        if (actions.value(row) != action) {
            menu->insertAction(actions.value(row), action);
        }
    }
    if (servers.isEmpty()) {
        QAction* why = menu->addAction(
            actionText(discovery ? discovery->emptyText(kinds) : NetworkDiscovery::unavailableText()));
        why->setEnabled(false);
    }
}

void follow(QMenu* menu, NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
            const std::function<void(const DiscoveredServer&)>& choose)
{
    const auto update = [menu, source = QPointer(discovery), kinds, choose] {
        fill(menu, source, kinds, choose);
    };
    QObject::connect(menu, &QMenu::aboutToShow, menu, update);
    if (discovery) {
        QObject::connect(discovery, &NetworkDiscovery::changed, menu, [menu, update] {
            if (menu->isVisible()) {
                update();
            }
        });
    }
    update();
}

} // namespace DiscoveryMenu

namespace DiscoveryChoices {

void update(QComboBox* box, int first, const NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
            const QString& prefix)
{
    const QString current = box->currentData().toString();
    const QSignalBlocker block(box);
    const QList<DiscoveredServer> servers = discovery ? discovery->servers(kinds) : QList<DiscoveredServer>();
    // The entries of servers gone go (and the line saying why there were none); then, as in the
    // list, new ones are inserted where they belong and changed ones rewritten.
    const QSet<QString> wanted = keysOf(servers, prefix);
    QSet<QString> kept;
    for (int i = box->count() - 1; i >= first; --i) {
        const QString data = box->itemData(i).toString();
        if (wanted.contains(data)) {
            kept.insert(data);
        } else {
            box->removeItem(i);
        }
    }
    for (int row = 0; row < servers.size(); ++row) {
        const DiscoveredServer& server = servers[row];
        const int index = first + row;
        const QString data = prefix + server.key;
        const QString text = DiscoveryMenu::entryText(server);
        if (kept.contains(data) && box->itemData(index).toString() != data) {
            box->removeItem(box->findData(data)); // out of place: taken out and put back below
            kept.remove(data);
        }
        if (!kept.contains(data)) {
            // Item texts are plain, as names from outside must be.
            box->insertItem(index, Icons::symbol(QStringLiteral("dot.radiowaves.left.and.right")), text,
                            data);
        } else if (box->itemText(index) != text) {
            box->setItemText(index, text);
        }
    }
    if (servers.isEmpty()) {
        box->addItem(discovery ? discovery->emptyText(kinds) : NetworkDiscovery::unavailableText());
        if (auto* model = qobject_cast<QStandardItemModel*>(box->model())) {
            model->item(box->count() - 1)->setEnabled(false);
        }
    }
    box->setCurrentIndex(std::max(0, box->findData(current)));
}

} // namespace DiscoveryChoices
