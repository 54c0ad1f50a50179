#pragma once

#include "sftp/SFTPBrowserModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMimeData;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

/// The remote browser of one connection: a toolbar, the listing of the current remote folder,
/// the pickers for upload and download, and a status line for errors and transfers.
class RemoteBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteBrowser(const SSHConnection& connection, QWidget* parent = nullptr,
                           SFTPBrowserModel::Remote remote = {});

    SFTPBrowserModel& model() { return *m_model; }
    std::function<void()> onEdit;
    /// The pickers; file dialogs unless a test replaces them. Empty means cancelled.
    std::function<QStringList()> chooseUploads;
    std::function<QString()> chooseDownloadFolder;

    QTreeWidget* listing() const { return m_list; }
    QLineEdit* pathField() const { return m_path; }
    /// The text the page shows now: "Connecting…", the empty-folder note, or the listing.
    QString shownState() const;
    QString statusLine() const;
    QString serverResponse() const;

    void uploadChosen();
    void downloadSelected();
    void deleteSelected();
    void showNewFolder();
    void createFolder(const QString& name);

    /// The local files a drag carries (from the file manager, say); folders and remote
    /// addresses are left out.
    static QStringList droppedFiles(const QMimeData* data);

protected:
    void showEvent(QShowEvent* event) override;
    // Files dropped anywhere on the browser are uploaded into the folder shown.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void apply();
    std::optional<RemoteFile> selected() const;
    void contextMenu(const QPoint& at);

    SFTPBrowserModel* m_model;
    bool m_shown = false;
    QLineEdit* m_path;
    QStackedWidget* m_pages;
    QTreeWidget* m_list;
    QLabel* m_connecting;
    QWidget* m_empty;
    QToolButton* m_showResponse;
    QPlainTextEdit* m_response;
    QWidget* m_newFolder;
    QLineEdit* m_newFolderName;
    QLabel* m_status;
};
