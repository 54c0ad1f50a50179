#pragma once

#include "sftp/SFTPBrowserModel.h"

#include <QWidget>

#include <QHash>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QMimeData;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

/// The remote browser of one connection: a toolbar, the listing of the current remote folder
/// (or why it could not be listed), the pickers for upload and download, a row with a progress
/// bar and a Cancel button for each running transfer, and a status line saying what was done
/// last or what failed.
class RemoteBrowser : public QWidget
{
    Q_OBJECT
public:
    /// `remote` does the remote work (`SFTPBrowserModel`); none: the system's sftp client.
    explicit RemoteBrowser(const SSHConnection& connection, QWidget* parent = nullptr,
                           std::shared_ptr<SftpRemote> remote = nullptr);

    SFTPBrowserModel& model() { return *m_model; }
    std::function<void()> onEdit;
    /// The pickers; file dialogs unless a test replaces them. Empty means cancelled.
    std::function<QStringList()> chooseUploads;
    std::function<QString()> chooseDownloadFolder;

    QTreeWidget* listing() const { return m_list; }
    QLineEdit* pathField() const { return m_path; }
    /// The text the page shows now: "Connecting…", the empty-folder note, why the folder could
    /// not be listed, or the listing ("N entries").
    QString shownState() const;
    /// The rows of the running transfers, in the order they started; each holds a label
    /// ("transferText"), a progress bar ("progress") and a Cancel button ("cancel").
    QList<QWidget*> transferRows() const;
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
    /// Where the Upload and Download dialogs open: the last folder used while it is there, else
    /// the user's Downloads folder, else the home folder.
    static QString startFolder(const QString& lastUsed);
    QPushButton* downloadButton() const { return m_download; }

protected:
    void showEvent(QShowEvent* event) override;
    void updateDownloadButton();
    // Files dropped anywhere on the browser are uploaded into the folder shown.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void apply();
    void applyTransfers();
    std::optional<RemoteFile> selected() const;
    void contextMenu(const QPoint& at);

    SFTPBrowserModel* m_model;
    bool m_shown = false;
    QLineEdit* m_path;
    QString m_shownPath; ///< the model's path the path field last took
    QStackedWidget* m_pages;
    QTreeWidget* m_list;
    QLabel* m_connecting;
    QWidget* m_failed;
    QLabel* m_failure;
    QWidget* m_transfers;
    QHash<quint64, QWidget*> m_rows;
    QWidget* m_empty;
    QToolButton* m_showResponse;
    QPlainTextEdit* m_response;
    QWidget* m_newFolder;
    QLineEdit* m_newFolderName;
    QPushButton* m_download = nullptr;
    QString m_lastFolder; ///< the folder the last dialog was left in
    QLabel* m_status;
};
