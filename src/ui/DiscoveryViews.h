#pragma once

#include "discover/NetworkDiscovery.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;

/// The servers of some kinds announced on the local network, as a list to choose from, with a
/// line saying why it is empty (still looking, nothing found, no Avahi). Follows the discovery
/// as servers come and go, by difference: a server that did not change keeps its row. Names from
/// the network are shown as plain text only.
class NetworkServerList : public QWidget
{
    Q_OBJECT

public:
    NetworkServerList(NetworkDiscovery* discovery, QList<ServiceKind> kinds, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLabel* status() const { return m_status; }

Q_SIGNALS:
    /// The user picked a server (a click, or Return on it).
    void chosen(const DiscoveredServer& server);

private:
    struct Row
    {
        QListWidgetItem* item;
        DiscoveredServer shown;
    };
    void showServers();

    QPointer<NetworkDiscovery> m_discovery;
    QList<ServiceKind> m_kinds;
    QListWidget* m_list;
    QLabel* m_status;
    QHash<QString, Row> m_rows; // by DiscoveredServer::key
};

namespace DiscoveryMenu {

/// A menu's text for a name from the network: "&" is shown, not taken as a shortcut marker.
QString actionText(const QString& text);
/// One line naming a server in a menu: its name and host, and its kind.
QString entryText(const DiscoveredServer& server);
/// Brings `menu` up to date with the servers of `kinds`, each calling `choose` with the server
/// as it is when picked (one gone by then does nothing); with none, one disabled line saying
/// why. By difference: the action of a server that did not change stays as it is.
void fill(QMenu* menu, const QPointer<NetworkDiscovery>& discovery, const QList<ServiceKind>& kinds,
          const std::function<void(const DiscoveredServer&)>& choose);
/// Fills `menu` now, each time it is about to show, and while it is open as servers change.
void follow(QMenu* menu, NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
            const std::function<void(const DiscoveredServer&)>& choose);

} // namespace DiscoveryMenu

namespace DiscoveryChoices {

/// Brings the entries of `box` from index `first` to its end up to date with the servers of
/// `kinds`, by difference as the list does: one per server, its data `prefix` + its key; with
/// none, one disabled line saying why. The current choice stays while its server does.
void update(QComboBox* box, int first, const NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
            const QString& prefix);

} // namespace DiscoveryChoices
