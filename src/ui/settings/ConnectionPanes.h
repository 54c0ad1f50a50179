#pragma once

#include "browse/ShareBrowser.h"
#include "config/MountSpec.h"
#include "config/ServerConnection.h"
#include "discover/NetworkDiscovery.h"
#include "mount/ConnectionTest.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class MountEngine;
class GlassCard;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingRow;

/// The saved servers: name, host, protocol and port of each, its connection test and its
/// address in the file manager. Every edit is written at once and nudges the engine. With a
/// discovery, a server announced on the network can be added as a new one.
class ServersPane : public QWidget
{
    Q_OBJECT

public:
    explicit ServersPane(MountEngine* engine, NetworkDiscovery* discovery = nullptr, QWidget* parent = nullptr);

    /// The last connection test of a server; none while it runs or before the first.
    std::optional<ConnectionTestResult> testResult(const QString& serverID) const;

private:
    void rebuild();
    QWidget* serverBlock(const ServerConnection& server);
    void edit(const QString& id, const std::function<void(ServerConnection&)>& change);
    enum class Rebuild { ifChangedElsewhere, now, later };
    /// Changes the stored servers (read afresh) and shows what is stored: the blocks are rebuilt
    /// as asked, and whenever servers came or went elsewhere.
    void save(const std::function<void(QList<ServerConnection>&)>& change, Rebuild rebuildAfter = Rebuild::ifChangedElsewhere);
    void runTest(const QString& id);
    void showTest(const QString& id);

    QPointer<MountEngine> m_engine;
    QPointer<NetworkDiscovery> m_discovery;
    QList<ServerConnection> m_servers;
    QHash<QString, std::optional<ConnectionTestResult>> m_tests; // absent: never run; none: running
    QHash<QString, QPointer<QVBoxLayout>> m_testAreas;
    QVBoxLayout* m_blocks;
};

/// The configured mounts, and a form to add one by name. Its "From server" menu also offers
/// the servers announced on the network, when there is a discovery.
class SharesPane : public QWidget
{
    Q_OBJECT

public:
    explicit SharesPane(MountEngine* engine, NetworkDiscovery* discovery = nullptr, QWidget* parent = nullptr);

    /// A port as typed: an unsigned 16-bit decimal with an optional leading "+"; anything else,
    /// and 0, is no port.
    static std::optional<quint16> portFromText(const QString& text);

private:
    void redrawMounts();
    void showProtocol();
    void addMount();
    void fillServerMenu();
    void fillFrom(const QString& choice);

    QPointer<MountEngine> m_engine;
    QPointer<NetworkDiscovery> m_discovery;
    QSet<QString> m_removing; // removed here, until the engine has written the list
    NetProtocol m_proto = NetProtocol::smb;
    QVBoxLayout* m_rows;
    QList<QPushButton*> m_chips;
    QLineEdit* m_host;
    QComboBox* m_servers;
    int m_networkChoices = 0; // where the servers announced on the network begin in m_servers
    QLineEdit* m_path;
    QLineEdit* m_port;
    QCheckBox* m_guest;
    QLabel* m_hostHint;
    SettingRow* m_pathRow = nullptr;
    SettingRow* m_portRow = nullptr;
    QVBoxLayout* m_form;
};

/// The share browser: list an SMB server's shares with the saved credential, walk a share's
/// folders, and add a share or any level as a mount with one click. With a discovery, the SMB
/// servers announced on the network are listed above the server field; picking one lists its
/// shares at the address it was found at.
class BrowsePane : public QWidget
{
    Q_OBJECT

public:
    explicit BrowsePane(MountEngine* engine, ShareBrowser* browser, NetworkDiscovery* discovery = nullptr,
                        QWidget* parent = nullptr);

    ShareBrowser* browser() const { return m_browser; }
    /// Lists the shares of the server at `host` (as typed in the server field).
    void listShares(const QString& host);
    /// The key under which a mount counts as added: host and share path, both lower-cased.
    static QString mountKey(const QString& host, const QString& path);

private:
    void redraw();
    QPushButton* mountButton(const QString& path, const QString& label, QWidget* parent);
    /// "Log In…" for the server at `host` (to list its shares), or for one of its shares.
    QPushButton* logInButton(const QString& host, const QString& share, QWidget* parent);
    void showLogin(const QString& host, const QString& share);
    /// Adds the mount of `path` on the server at `host`, and its server where it is not saved.
    void addMount(const QString& host, const QString& path, const QString& key, bool guest);
    QString hostText() const;

    QPointer<MountEngine> m_engine;
    QPointer<ShareBrowser> m_browser;
    QSet<QString> m_added;
    QSet<QString> m_adding; ///< mounts whose way in is being found out (`mountKey`)
    bool m_listed = false;
    QLineEdit* m_host;
    QPushButton* m_list;
    GlassCard* m_sharesCard;
    QVBoxLayout* m_shareRows;
    GlassCard* m_folderCard;
    QVBoxLayout* m_folderRows;
};
