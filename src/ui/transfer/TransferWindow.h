#pragma once

#include "discover/NetworkDiscovery.h"
#include "sftp/SSHConnection.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SFTPCalls;

class ConnectionEditor;
class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class RemoteBrowser;
class SSHStore;

/// The file-transfer window: the saved SFTP connections in a sidebar, and beside them the
/// connection editor, the remote browser of the selected connection, or a placeholder.
///
/// Each connection keeps its browser while the window lives, so a transfer goes on (and can be
/// cancelled) while another connection is shown; a browser goes, stopping its transfers, when
/// its connection is deleted. A saved edit connects its browser again.
///
/// Closing the window stops every transfer of its browsers (their clients end; a partial
/// download is removed, and an upload's hidden part when the server answers); destroying it, as
/// Dovrel does when it quits, also waits for that clean-up, at most `kStopWait`.
class TransferWindow : public QWidget
{
    Q_OBJECT
public:
    /// The longest a quit waits for stopped transfers to clean up after themselves.
    static constexpr std::chrono::seconds kStopWait{20};

    explicit TransferWindow(SSHStore& store, QWidget* parent = nullptr);
    ~TransferWindow() override;

    /// The remote calls of every browser this window opened.
    const std::shared_ptr<SFTPCalls>& calls() const { return m_calls; }

    std::optional<QString> selectedId() const { return m_selectedId; }
    bool isEditing() const { return m_editing.has_value(); }
    ConnectionEditor* editor() const { return m_editor; }
    /// The browser of the selected connection, once it was shown.
    RemoteBrowser* browser() const { return m_browser; }
    QListWidget* connectionList() const { return m_list; }
    QLabel* emptyNote() const { return m_emptyNote; }
    /// What the detail area shows: "editor", "browser" or "placeholder".
    QString detailShown() const;

    void addConnection();
    void select(const QString& id);
    void edit(const SSHConnection& connection);
    void remove(const QString& id);

    /// The servers announced on the network: the connection editor offers the SFTP ones.
    void setDiscovery(NetworkDiscovery* discovery) { m_discovery = discovery; }

    /// Made for each browser; a test gives the remote calls a scripted server this way.
    std::function<RemoteBrowser*(const SSHConnection&, QWidget*)> makeBrowser;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuildList();
    void showDetail();
    /// Browsers follow the stored connections: a deleted one's browser goes, a changed one's
    /// connects again with the new details.
    void followStore();

    SSHStore& m_store;
    std::optional<QString> m_selectedId;
    std::optional<SSHConnection> m_editing;
    QListWidget* m_list;
    QLabel* m_emptyNote;
    QStackedWidget* m_detail;
    QWidget* m_placeholder;
    QScrollArea* m_editorPage = nullptr; ///< holds the editor
    ConnectionEditor* m_editor = nullptr;
    RemoteBrowser* m_browser = nullptr;
    QHash<QString, RemoteBrowser*> m_browsers; ///< by connection id
    std::shared_ptr<SFTPCalls> m_calls;
    QPointer<NetworkDiscovery> m_discovery;
};
