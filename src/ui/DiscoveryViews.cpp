#include "DiscoveryViews.h"

#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

namespace {

constexpr int kVisibleRows = 4; // more scroll inside the list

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
        connect(m_discovery, &NetworkDiscovery::changed, this, &NetworkServerList::redraw);
    }
    redraw();
}

void NetworkServerList::redraw()
{
    const QList<DiscoveredServer> servers = m_discovery ? m_discovery->servers(m_kinds) : QList<DiscoveredServer>();
    const QString current = m_list->currentItem() ? m_list->currentItem()->data(Qt::UserRole).toString() : QString();
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (const DiscoveredServer& server : servers) {
        // Item texts are drawn as plain text: a name from the network is never markup.
        auto* item = new QListWidgetItem(Icons::symbol(QStringLiteral("server.rack")),
                                         server.title() + QLatin1Char('\n') + server.detail(), m_list);
        item->setData(Qt::UserRole, server.key);
        item->setToolTip(plainToolTip(server.detail()));
        if (server.key == current) {
            m_list->setCurrentItem(item);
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

void fill(QMenu* menu, const NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
          const std::function<void(const DiscoveredServer&)>& choose)
{
    menu->clear();
    const QList<DiscoveredServer> servers = discovery ? discovery->servers(kinds) : QList<DiscoveredServer>();
    for (const DiscoveredServer& server : servers) {
        QAction* action = menu->addAction(Icons::symbol(QStringLiteral("server.rack")), actionText(entryText(server)));
        action->setToolTip(plainToolTip(server.detail()));
        action->setData(server.key);
        QObject::connect(action, &QAction::triggered, menu, [choose, server] { choose(server); });
    }
    if (servers.isEmpty()) {
        QAction* why = menu->addAction(
            actionText(discovery ? discovery->emptyText(kinds) : NetworkDiscovery::unavailableText()));
        why->setEnabled(false);
    }
}

} // namespace DiscoveryMenu
