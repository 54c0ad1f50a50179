#include "RemoteBrowser.h"

#include "core/PlainText.h"

#include "platform/Paths.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kNameRole = Qt::UserRole;
constexpr int kExactRole = Qt::UserRole + 1;

/// A name as listed, with its line breaks and carriage returns made visible on one row.
QString shownName(const QString& name)
{
    QString shown = name;
    shown.replace(QLatin1Char('\n'), QChar(0x2424));
    shown.replace(QLatin1Char('\r'), QChar(0x240D));
    // The characters that would make it read as another name ("\u202Etxt.exe" as "exe.txt")
    // are not shown; the name itself is used as it is.
    return PlainText::forDisplay(shown);
}

QToolButton* toolButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::symbol(symbol));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

RemoteBrowser::RemoteBrowser(const SSHConnection& connection, QWidget* parent,
                             std::shared_ptr<SftpRemote> remote)
    : QWidget(parent)
    , m_model(new SFTPBrowserModel(connection, std::move(remote), this))
{
    setAcceptDrops(true);
    chooseUploads = [this] {
        QFileDialog dialog(this, QStringLiteral("Upload"), startFolder(m_lastFolder));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    chooseDownloadFolder = [this] {
        QFileDialog dialog(this, QStringLiteral("Download"), startFolder(m_lastFolder));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Download Here"));
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                         : QString();
    };

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* up = toolButton(QStringLiteral("chevron.up"), QStringLiteral("Up a folder"), this);
    auto* refresh = toolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), this);
    m_shownPath = m_model->path();
    m_path = new QLineEdit(m_shownPath, this);
    m_path->setPlaceholderText(QStringLiteral("path"));
    m_path->setMinimumWidth(180);
    auto* root = new QToolButton(this);
    root->setText(QStringLiteral("/"));
    root->setToolTip(QStringLiteral("Go to root"));
    auto* places = new QToolButton(this);
    places->setText(QStringLiteral("Go to:"));
    places->setPopupMode(QToolButton::InstantPopup);
    auto* placesMenu = new QMenu(places);
    const QList<QPair<QString, QString>> quick{{QStringLiteral("Home"), QStringLiteral(".")},
                                               {QStringLiteral("/"), QStringLiteral("/")},
                                               {QStringLiteral("/home"), QStringLiteral("/home")},
                                               {QStringLiteral("/volume1"), QStringLiteral("/volume1")},
                                               {QStringLiteral("/mnt"), QStringLiteral("/mnt")},
                                               {QStringLiteral("/etc"), QStringLiteral("/etc")}};
    for (const auto& [label, target] : quick) {
        placesMenu->addAction(label, this, [this, target = target] { m_model->navigate(target); });
    }
    places->setMenu(placesMenu);
    auto* newFolder = toolButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New folder"), this);
    auto* edit = toolButton(QStringLiteral("gearshape"), QStringLiteral("Edit connection"), this);
    auto* upload = Style::button(QStringLiteral("Upload"), QStringLiteral("arrow.up.doc"), this);
    m_download = Style::button(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), this);
    m_download->setObjectName(QStringLiteral("download"));
    m_download->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{up, refresh}) {
        bar->addWidget(w);
    }
    bar->addWidget(m_path, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{root, places, newFolder, edit, m_download, upload}) {
        bar->addWidget(w);
    }
    layout->addLayout(bar);

    m_newFolder = new QWidget(this);
    auto* sheet = new QHBoxLayout(m_newFolder);
    sheet->setContentsMargins(0, 0, 0, 0);
    m_newFolderName = new QLineEdit(m_newFolder);
    auto* cancelFolder = new QPushButton(QStringLiteral("Cancel"), m_newFolder);
    auto* create = new QPushButton(QStringLiteral("Create"), m_newFolder);
    create->setDefault(true);
    sheet->addWidget(new PlainLabel(QStringLiteral("Name"), m_newFolder));
    sheet->addWidget(m_newFolderName, 1);
    sheet->addWidget(cancelFolder);
    sheet->addWidget(create);
    m_newFolder->hide();
    layout->addWidget(m_newFolder);

    m_pages = new QStackedWidget(this);
    m_list = new QTreeWidget(m_pages);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    m_connecting = new PlainLabel(QStringLiteral("Connecting\u2026"), m_pages);
    m_connecting->setAlignment(Qt::AlignCenter);

    m_empty = new QWidget(m_pages);
    auto* emptyLayout = new QVBoxLayout(m_empty);
    auto* folderIcon = new PlainLabel(m_empty);
    folderIcon->setPixmap(Icons::symbol(QStringLiteral("folder")).pixmap(40, 40));
    folderIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(folderIcon);
    auto* none = new PlainLabel(QStringLiteral("No files shown here."), m_empty);
    none->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(none);
    emptyLayout->addWidget(Style::paragraph(
        QStringLiteral("The folder may be empty, or the server's listing couldn't be read. If you know it has files, "
                       "the raw server response below tells us why \u2014 copy it and send it over."),
        m_empty));
    m_showResponse = new QToolButton(m_empty);
    m_showResponse->setText(QStringLiteral("Show server response"));
    m_showResponse->setCheckable(true);
    m_showResponse->setArrowType(Qt::RightArrow);
    m_showResponse->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    emptyLayout->addWidget(m_showResponse);
    m_response = new QPlainTextEdit(m_empty);
    m_response->setReadOnly(true);
    m_response->hide();
    auto* copy = Style::button(QStringLiteral("Copy response"), QStringLiteral("doc.on.doc"), m_empty);
    copy->hide();
    emptyLayout->addWidget(m_response);
    emptyLayout->addWidget(copy);
    emptyLayout->addStretch(1);
    // A folder that could not be listed: the reason in place of the listing, and the ways on.
    m_failed = new QWidget(m_pages);
    auto* failedLayout = new QVBoxLayout(m_failed);
    auto* failedIcon = new PlainLabel(m_failed);
    failedIcon->setPixmap(
        Icons::symbol(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xc0, 0x39, 0x2b)).pixmap(40, 40));
    failedIcon->setAlignment(Qt::AlignCenter);
    auto* failedTitle = new PlainLabel(QStringLiteral("This folder could not be listed."), m_failed);
    failedTitle->setAlignment(Qt::AlignCenter);
    QFont bold = failedTitle->font();
    bold.setBold(true);
    failedTitle->setFont(bold);
    m_failure = Style::paragraph(QString(), m_failed);
    m_failure->setObjectName(QStringLiteral("failure"));
    m_failure->setAlignment(Qt::AlignCenter);
    auto* retry = Style::button(QStringLiteral("Try Again"), QStringLiteral("arrow.clockwise"), m_failed);
    retry->setObjectName(QStringLiteral("retry"));
    auto* editFailed = Style::button(QStringLiteral("Edit Connection\u2026"), QStringLiteral("gearshape"), m_failed);
    auto* failedButtons = new QHBoxLayout();
    failedButtons->addStretch(1);
    failedButtons->addWidget(retry);
    failedButtons->addWidget(editFailed);
    failedButtons->addStretch(1);
    failedLayout->addStretch(1);
    failedLayout->addWidget(failedIcon);
    failedLayout->addWidget(failedTitle);
    failedLayout->addWidget(m_failure);
    failedLayout->addLayout(failedButtons);
    failedLayout->addStretch(1);

    m_pages->addWidget(m_list);
    m_pages->addWidget(m_connecting);
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_failed);
    layout->addWidget(m_pages, 1);

    m_transfers = new QWidget(this);
    m_transfers->setObjectName(QStringLiteral("transfers"));
    auto* transfers = new QVBoxLayout(m_transfers);
    transfers->setContentsMargins(0, 0, 0, 0);
    transfers->setSpacing(6);
    m_transfers->hide();
    layout->addWidget(m_transfers);

    m_status = new PlainLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    connect(up, &QToolButton::clicked, this, [this] { m_model->goUp(); });
    connect(refresh, &QToolButton::clicked, this, [this] { m_model->refresh(); });
    connect(retry, &QPushButton::clicked, this, [this] { m_model->refresh(); });
    connect(editFailed, &QPushButton::clicked, this, [this] {
        if (onEdit) {
            onEdit();
        }
    });
    connect(m_path, &QLineEdit::returnPressed, this, [this] { m_model->navigate(m_path->text()); });
    connect(root, &QToolButton::clicked, this, [this] { m_model->navigate(QStringLiteral("/")); });
    connect(newFolder, &QToolButton::clicked, this, &RemoteBrowser::showNewFolder);
    connect(edit, &QToolButton::clicked, this, [this] {
        if (onEdit) {
            onEdit();
        }
    });
    connect(upload, &QPushButton::clicked, this, &RemoteBrowser::uploadChosen);
    connect(m_download, &QPushButton::clicked, this, &RemoteBrowser::downloadSelected);
    connect(cancelFolder, &QPushButton::clicked, m_newFolder, &QWidget::hide);
    connect(create, &QPushButton::clicked, this, [this] { createFolder(m_newFolderName->text()); });
    connect(m_newFolderName, &QLineEdit::returnPressed, this, [this] { createFolder(m_newFolderName->text()); });
    connect(m_showResponse, &QToolButton::toggled, this, [this, copy](bool open) {
        m_showResponse->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_response->setVisible(open);
        copy->setVisible(open);
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_model->rawResponse());
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int index = m_list->indexOfTopLevelItem(item);
        if (index >= 0 && index < m_model->files().size()) {
            m_model->open(m_model->files().at(index));
        }
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const std::optional<RemoteFile> file = selected();
        m_model->setSelection(file ? std::optional(file->name) : std::nullopt);
        updateDownloadButton();
    });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, &RemoteBrowser::contextMenu);
    connect(m_model, &SFTPBrowserModel::changed, this, &RemoteBrowser::apply);
    apply();
}

void RemoteBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        m_model->refresh();
    }
}

void RemoteBrowser::apply()
{
    // The folder shown, once the model goes elsewhere (the absolute path the server gave for
    // it after a listing); until then what the user is typing stays.
    if (m_model->path() != m_shownPath) {
        m_shownPath = m_model->path();
        m_path->setText(m_shownPath);
    }
    const QList<RemoteFile>& files = m_model->files();
    const std::optional<QString> selection = m_model->selection();
    // Rebuilt only when the entries changed, so a selection survives status updates.
    bool same = m_list->topLevelItemCount() == files.size();
    for (int i = 0; same && i < files.size(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        same = item->data(0, kNameRole).toString() == files.at(i).name &&
               item->data(0, kExactRole).toBool() == files.at(i).exact;
    }
    if (!same) {
        const QSignalBlocker block(m_list);
        m_list->clear();
        const QLocale locale;
        for (const RemoteFile& file : files) {
            auto* item = new QTreeWidgetItem(m_list);
            item->setData(0, kNameRole, file.name);
            item->setData(0, kExactRole, file.exact);
            item->setText(0, shownName(file.name));
            item->setToolTip(0, plainToolTip(file.detail));
            if (!file.exact) {
                // Shown as listed, and marked: every action on it is refused.
                item->setIcon(0, Icons::symbol(QStringLiteral("exclamationmark.triangle.fill")));
                item->setToolTip(0, plainToolTip(kInexactNameMessage + QLatin1Char('\n') + file.detail));
                item->setForeground(0, Style::secondary());
            } else if (file.isDirectory) {
                item->setIcon(0, Icons::symbol(QStringLiteral("folder.fill")));
            } else if (file.isSymlink) {
                item->setIcon(0, Icons::symbol(QStringLiteral("arrow.up.right"), Style::secondary()));
            } else {
                item->setText(1, locale.formattedDataSize(file.size));
            }
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setSelected(selection && *selection == file.name);
        }
    }
    if (m_model->loading()) {
        m_pages->setCurrentWidget(m_connecting);
    } else if (m_model->listingFailed()) {
        m_failure->setText(m_model->error().value_or(QString()));
        m_pages->setCurrentWidget(m_failed);
    } else if (files.isEmpty()) {
        m_pages->setCurrentWidget(m_empty);
    } else {
        m_pages->setCurrentWidget(m_list);
    }
    // Set only when it changed: a transfer reports several times a second, and each would
    // reset a selection in the response.
    if (m_model->rawResponse() != m_response->property("shown").toString()) {
        m_response->setProperty("shown", m_model->rawResponse());
        m_response->setPlainText(m_model->rawResponse());
    }
    applyTransfers();
    if (m_model->error() && !m_model->listingFailed()) {
        m_status->setStyleSheet(QStringLiteral("color: #c0392b;"));
        m_status->setText(*m_model->error());
    } else {
        m_status->setStyleSheet(QString());
        m_status->setText(m_model->status().value_or(QString()));
    }
    updateDownloadButton();
}

void RemoteBrowser::applyTransfers()
{
    const QList<SFTPBrowserModel::Transfer>& transfers = m_model->transfers();
    // Rows of ended transfers go; the others are updated in place, so a Cancel button stays
    // where the pointer is.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const quint64 id = it.key();
        if (std::none_of(transfers.cbegin(), transfers.cend(), [id](const auto& t) { return t.id == id; })) {
            delete it.value();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (const SFTPBrowserModel::Transfer& transfer : transfers) {
        QWidget* row = m_rows.value(transfer.id);
        if (!row) {
            row = new QWidget(m_transfers);
            row->setObjectName(QStringLiteral("transfer"));
            auto* rowLayout = new QGridLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setHorizontalSpacing(8);
            rowLayout->setVerticalSpacing(2);
            auto* icon = new PlainLabel(row);
            icon->setPixmap(Icons::symbol(transfer.upload ? QStringLiteral("arrow.up.circle")
                                                          : QStringLiteral("arrow.down.circle"))
                                .pixmap(20, 20));
            auto* text = Style::plainLabel(row);
            text->setObjectName(QStringLiteral("transferText"));
            text->setMinimumWidth(1); // a long name is cut, never the window widened
            auto* bar = new QProgressBar(row);
            bar->setObjectName(QStringLiteral("progress"));
            auto* cancel = new QPushButton(QStringLiteral("Cancel"), row);
            cancel->setObjectName(QStringLiteral("cancel"));
            cancel->setToolTip(QStringLiteral("Stop this transfer; nothing of it is kept"));
            connect(cancel, &QPushButton::clicked, this, [this, id = transfer.id] { m_model->cancelTransfer(id); });
            rowLayout->addWidget(icon, 0, 0, 2, 1, Qt::AlignVCenter);
            rowLayout->addWidget(text, 0, 1);
            rowLayout->addWidget(bar, 1, 1);
            rowLayout->addWidget(cancel, 0, 2, 2, 1, Qt::AlignVCenter);
            rowLayout->setColumnStretch(1, 1);
            m_transfers->layout()->addWidget(row);
            m_rows.insert(transfer.id, row);
        }
        row->findChild<QLabel*>(QStringLiteral("transferText"))->setText(transfer.text());
        auto* bar = row->findChild<QProgressBar*>(QStringLiteral("progress"));
        if (transfer.total > 0 && !transfer.stopping) {
            bar->setRange(0, 1000);
            bar->setValue(int(std::clamp<qint64>(transfer.done * 1000 / transfer.total, 0, 1000)));
            bar->setTextVisible(true);
        } else {
            bar->setRange(0, 0); // moving, size not known (or stopping)
            bar->setTextVisible(false);
        }
        row->findChild<QPushButton*>(QStringLiteral("cancel"))->setEnabled(!transfer.stopping);
    }
    m_transfers->setVisible(!transfers.isEmpty());
}

QList<QWidget*> RemoteBrowser::transferRows() const
{
    QList<QWidget*> rows;
    for (const SFTPBrowserModel::Transfer& transfer : m_model->transfers()) {
        if (QWidget* row = m_rows.value(transfer.id)) {
            rows.append(row);
        }
    }
    return rows;
}

std::optional<RemoteFile> RemoteBrowser::selected() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    const int index = m_list->indexOfTopLevelItem(items.first());
    return index >= 0 && index < m_model->files().size() ? std::optional(m_model->files().at(index)) : std::nullopt;
}

QString RemoteBrowser::shownState() const
{
    if (m_pages->currentWidget() == m_connecting) {
        return m_connecting->text();
    }
    if (m_pages->currentWidget() == m_empty) {
        return QStringLiteral("No files shown here.");
    }
    if (m_pages->currentWidget() == m_failed) {
        return m_failure->text();
    }
    return QStringLiteral("%1 entries").arg(m_list->topLevelItemCount());
}

QString RemoteBrowser::statusLine() const
{
    return m_status->text();
}

QString RemoteBrowser::serverResponse() const
{
    return m_response->toPlainText();
}

QStringList RemoteBrowser::droppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            files.append(QFileInfo(url.toLocalFile()).absoluteFilePath());
        }
    }
    return files;
}

namespace {

/// Whether a drag carries a local path at all. No file is asked about while the pointer
/// moves: a file on a share that stopped answering would hang the window at every move.
bool carriesLocalPaths(const QMimeData* data)
{
    if (!data || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

void RemoteBrowser::dragEnterEvent(QDragEnterEvent* event)
{
    if (carriesLocalPaths(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void RemoteBrowser::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesLocalPaths(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void RemoteBrowser::dropEvent(QDropEvent* event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    for (const QString& path : files) {
        m_model->upload(path);
    }
}

void RemoteBrowser::uploadChosen()
{
    const QStringList chosen = chooseUploads ? chooseUploads() : QStringList();
    if (!chosen.isEmpty()) {
        m_lastFolder = QFileInfo(chosen.first()).path();
    }
    for (const QString& path : chosen) {
        m_model->upload(path);
    }
}

void RemoteBrowser::downloadSelected()
{
    const std::optional<RemoteFile> file = selected();
    if (!file) {
        return;
    }
    const QString folder = chooseDownloadFolder ? chooseDownloadFolder() : QString();
    if (!folder.isEmpty()) {
        m_lastFolder = folder;
        m_model->download(*file, folder);
    }
}

void RemoteBrowser::updateDownloadButton()
{
    // A file the listing names exactly; folders are not downloaded.
    const std::optional<RemoteFile> file = selected();
    m_download->setEnabled(file && file->exact && !file->isDirectory);
}

QString RemoteBrowser::startFolder(const QString& lastUsed)
{
    if (!lastUsed.isEmpty() && QFileInfo(lastUsed).isDir()) {
        return lastUsed;
    }
    // The desktop's Downloads folder, as xdg-user-dir names it (user-dirs.dirs).
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && downloads != Paths::home() && QFileInfo(downloads).isDir()) {
        return downloads;
    }
    return Paths::home();
}

void RemoteBrowser::deleteSelected()
{
    if (const std::optional<RemoteFile> file = selected()) {
        m_model->remove(*file);
    }
}

void RemoteBrowser::showNewFolder()
{
    m_newFolderName->clear();
    m_newFolder->show();
    m_newFolderName->setFocus();
}

void RemoteBrowser::createFolder(const QString& name)
{
    m_newFolder->hide();
    m_model->makeFolder(name);
}

void RemoteBrowser::contextMenu(const QPoint& at)
{
    QTreeWidgetItem* item = m_list->itemAt(at);
    if (!item) {
        return;
    }
    m_list->setCurrentItem(item);
    const std::optional<RemoteFile> file = selected();
    if (!file) {
        return;
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this, [this, f = *file] { m_model->open(f); });
    menu.addAction(QStringLiteral("Download"), this, &RemoteBrowser::downloadSelected);
    menu.addAction(QStringLiteral("Rename\u2026"), this, [this, f = *file] {
        bool ok = false;
        const QString name =
            QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("Name"), QLineEdit::Normal, f.name, &ok);
        if (ok) {
            m_model->rename(f, name);
        }
    });
    menu.addAction(QStringLiteral("Delete"), this, [this, f = *file] { m_model->remove(f); });
    menu.exec(m_list->viewport()->mapToGlobal(at));
}
