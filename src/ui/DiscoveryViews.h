#pragma once

#include "discover/NetworkDiscovery.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QMenu;

/// The servers of some kinds announced on the local network, as a list to choose from, with a
/// line saying why it is empty (still looking, nothing found, no Avahi). Follows the discovery
/// as servers come and go. Names from the network are shown as plain text only.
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
    void redraw();

    QPointer<NetworkDiscovery> m_discovery;
    QList<ServiceKind> m_kinds;
    QListWidget* m_list;
    QLabel* m_status;
};

namespace DiscoveryMenu {

/// A menu's text for a name from the network: "&" is shown, not taken as a shortcut marker.
QString actionText(const QString& text);
/// One line naming a server in a menu: its name and host, and its kind.
QString entryText(const DiscoveredServer& server);
/// Fills `menu` afresh with the servers of `kinds`, each calling `choose`; with none, one
/// disabled line saying why.
void fill(QMenu* menu, const NetworkDiscovery* discovery, const QList<ServiceKind>& kinds,
          const std::function<void(const DiscoveredServer&)>& choose);

} // namespace DiscoveryMenu
