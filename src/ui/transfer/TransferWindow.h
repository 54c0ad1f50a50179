#pragma once

#include "sftp/SSHConnection.h"

#include <QWidget>

#include <functional>
#include <optional>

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
class TransferWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TransferWindow(SSHStore& store, QWidget* parent = nullptr);
    ~TransferWindow() override;

    std::optional<QString> selectedId() const { return m_selectedId; }
    bool isEditing() const { return m_editing.has_value(); }
    ConnectionEditor* editor() const { return m_editor; }
    RemoteBrowser* browser() const { return m_browser; }
    QListWidget* connectionList() const { return m_list; }
    QLabel* emptyNote() const { return m_emptyNote; }
    /// What the detail area shows: "editor", "browser" or "placeholder".
    QString detailShown() const;

    void addConnection();
    void select(const QString& id);
    void edit(const SSHConnection& connection);
    void remove(const QString& id);

    /// Made for each browser; a test gives the remote calls a scripted server this way.
    std::function<RemoteBrowser*(const SSHConnection&, QWidget*)> makeBrowser;

private:
    void rebuildList();
    void showDetail();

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
};
