#include "SyncPane.h"

#include "ui/PlainMessageBox.h"
#include "ui/Desktop.h"
#include "ui/Icons.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "platform/Paths.h"
#include "sync/LocalFolder.h"
#include "sync/SyncEngine.h"
#include "sync/SyncJobCatalog.h"
#include "sync/SyncState.h"
#include "ui/settings/StoredList.h"
#include "ui/settings/Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

using Style::button;
using Style::paneLayout;
using Style::paragraph;

constexpr int kIntervalStep = 60;

// Where the job's mount is, as the engine last saw it: the window never reads the mount table
// itself, which can wait on GVfs.
std::optional<QString> remoteRootOf(const SyncJob& job, const MountEngine* engine)
{
    if (!engine) {
        return std::nullopt;
    }
    const ShareStatus status = engine->model()->shareStatuses().value(job.specID);
    // Mounted, or mounted and being confirmed stale: both name the mount point.
    return status.path().isEmpty() ? std::nullopt : std::optional(status.path());
}

QLabel* iconLabel(const QString& symbol, const QColor& color, QWidget* parent)
{
    auto* icon = Style::plainLabel(parent);
    icon->setPixmap(Icons::symbol(symbol, color).pixmap(16));
    return icon;
}

} // namespace

QString SyncPane::intervalText(double seconds)
{
    return seconds >= 3600 ? QStringLiteral("1h") : QString::number(qint64(seconds / 60)) + QStringLiteral("m");
}

SyncPane::SyncPane(MountEngine* engine, SyncEngine* sync, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_sync(sync), m_jobs(Config::syncJobs()), m_cards(new QVBoxLayout)
{
    QVBoxLayout* layout = paneLayout(this);
    auto* top = new GlassCard(QStringLiteral("Offline sync"), this);
    top->content()->addWidget(paragraph(
        QStringLiteral("Keep a local copy of selected folders so they\u2019re available offline, back local folders "
                       "up to a server, or keep both alike. Each job has its own direction: a one-way job makes the "
                       "destination match the source, a two-way job keeps the newer version of each file on both "
                       "sides. Deletes are off unless you turn them on per job, and every file a run replaces or "
                       "removes is kept under .DovrelConflicts."),
        top));
    auto* autoSync = new QCheckBox(top);
    autoSync->setObjectName(QStringLiteral("autoSync"));
    autoSync->setChecked(Config::autoSync());
    connect(autoSync, &QCheckBox::toggled, this, [](bool on) { Config::setAutoSync(on); });
    top->content()->addWidget(new SettingRow(QStringLiteral("Sync automatically"),
                                             QStringLiteral("Run enabled jobs in the background whenever the source is connected."),
                                             autoSync, top));
    auto* every = new QWidget(top);
    auto* everyLine = new QHBoxLayout(every);
    everyLine->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, every);
    slider->setObjectName(QStringLiteral("interval"));
    slider->setRange(1, 60); // minutes
    slider->setFixedWidth(220);
    const double stored = Config::syncInterval();
    slider->setValue(int(std::clamp(stored, 60.0, 3600.0) / kIntervalStep));
    auto* value = Style::plainLabel(intervalText(stored), every);
    value->setObjectName(QStringLiteral("intervalText"));
    value->setFixedWidth(40);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont mono = value->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    value->setFont(mono);
    Style::onSliderValue(
        slider, [value](int minutes) { value->setText(intervalText(double(minutes * kIntervalStep))); },
        [](int minutes) { Config::setSyncInterval(double(minutes * kIntervalStep)); });
    everyLine->addWidget(slider);
    everyLine->addWidget(value);
    top->content()->addWidget(new SettingRow(QStringLiteral("Every"), QString(), every, top));
    QPushButton* all = button(QStringLiteral("Sync All Now"), QStringLiteral("arrow.triangle.2.circlepath"), top);
    all->setObjectName(QStringLiteral("syncAll"));
    connect(all, &QPushButton::clicked, this, [this] {
        if (m_sync) {
            m_sync->runAll();
        }
    });
    top->content()->addWidget(all, 0, Qt::AlignLeft);
    layout->addWidget(top);

    m_cards->setSpacing(16);
    layout->addLayout(m_cards);

    auto* add = new GlassCard(QStringLiteral("Add a sync job"), this);
    const QList<MountSpec> mounts = Config::mounts();
    if (mounts.isEmpty()) {
        add->content()->addWidget(Style::caption(
            QStringLiteral("Add a mount first (Shares or Browse tab) \u2014 a sync job copies to or from one of your mounts."),
            add));
    } else {
        m_mount = new QComboBox(add);
        m_mount->setObjectName(QStringLiteral("mount"));
        m_mount->addItem(QStringLiteral("Choose a mount"));
        for (const MountSpec& spec : mounts) {
            m_mount->addItem(spec.displayName() + QStringLiteral(" (") + spec.proto.displayName() + QLatin1Char(')'),
                             spec.id());
        }
        connect(m_mount, &QComboBox::currentIndexChanged, this, [this] {
            defaultLocalIfNeeded();
            m_add->setEnabled(!m_mount->currentData().toString().isEmpty() && !Config::trimBlanks(m_local->text()).isEmpty());
        });
        add->content()->addWidget(new SettingRow(QStringLiteral("Mount"), QString(), m_mount, add));
        m_direction = new QComboBox(add);
        m_direction->setObjectName(QStringLiteral("direction"));
        for (const SyncDirection direction : SyncDirection::allCases()) {
            m_direction->addItem(direction.displayName(), direction.rawValue());
        }
        add->content()->addWidget(new SettingRow(QStringLiteral("Direction"), QString(), m_direction, add));
        m_subpath = new QLineEdit(add);
        m_subpath->setObjectName(QStringLiteral("subpath"));
        m_subpath->setPlaceholderText(QStringLiteral("e.g. Documents"));
        m_subpath->setFixedWidth(220);
        add->content()->addWidget(new SettingRow(QStringLiteral("Sub-folder (optional)"),
                                                 QStringLiteral("Leave blank for the whole mount, or name a sub-folder/file within it."),
                                                 m_subpath, add));
        auto* localControls = new QWidget(add);
        auto* localLine = new QHBoxLayout(localControls);
        localLine->setContentsMargins(0, 0, 0, 0);
        m_local = new QLineEdit(localControls);
        m_local->setObjectName(QStringLiteral("local"));
        m_local->setPlaceholderText(QStringLiteral("~/DovrelSync/\u2026"));
        m_local->setFixedWidth(220);
        QPushButton* choose = new QPushButton(QStringLiteral("Choose\u2026"), localControls);
        connect(choose, &QPushButton::clicked, this, [this] {
            auto* dialog = new QFileDialog(this, QString(), m_local->text());
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
            dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
                m_local->setText(folder);
                m_chosenLocal = folder; // taken exactly: blanks at its ends belong to the name
            });
            dialog->open(); // not exec(): no nested event loop
        });
        localLine->addWidget(m_local);
        localLine->addWidget(choose);
        add->content()->addWidget(new SettingRow(QStringLiteral("Local folder"),
                                                 QStringLiteral("Where the offline copy lives (or the source for a backup)."),
                                                 localControls, add));
        m_add = button(QStringLiteral("Add Sync Job"), QStringLiteral("plus.circle.fill"), add);
        m_add->setObjectName(QStringLiteral("addJob"));
        m_add->setEnabled(false);
        connect(m_local, &QLineEdit::textChanged, this, [this] {
            m_add->setEnabled(!m_mount->currentData().toString().isEmpty() && !Config::trimBlanks(m_local->text()).isEmpty());
        });
        connect(m_add, &QPushButton::clicked, this, &SyncPane::addJob);
        add->content()->addWidget(m_add, 0, Qt::AlignLeft);
        m_addError = Style::plainLabel(add);
        m_addError->setObjectName(QStringLiteral("addError"));
        m_addError->setWordWrap(true);
        m_addError->setStyleSheet(QStringLiteral("color: #d0312d;"));
        m_addError->hide();
        add->content()->addWidget(m_addError);
    }
    layout->addWidget(add);
    layout->addStretch(1);

    if (m_sync) {
        connect(m_sync->model(), &SyncModel::statusesChanged, this, [this] {
            for (auto it = m_statusAreas.cbegin(); it != m_statusAreas.cend(); ++it) {
                showStatus(it.key());
            }
        });
    }
    rebuildJobs();
}

void SyncPane::save(const std::function<void(QList<SyncJob>&)>& change, bool rebuild)
{
    if (saveStoredList<SyncJob>(this, m_jobs, change, Config::changeSyncJobs, Config::syncJobs) || rebuild) {
        QMetaObject::invokeMethod(this, &SyncPane::rebuildJobs, Qt::QueuedConnection);
    }
}

void SyncPane::edit(const QString& id, const std::function<void(SyncJob&)>& change, bool rebuild)
{
    save(
        [&](QList<SyncJob>& jobs) {
            for (SyncJob& job : jobs) {
                if (job.id == id) {
                    change(job);
                }
            }
        },
        rebuild);
}

void SyncPane::rebuildJobs()
{
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_statusAreas.clear();
    for (const SyncJob& job : m_jobs) {
        m_cards->addWidget(jobCard(job));
    }
}

QWidget* SyncPane::jobCard(const SyncJob& job)
{
    const QString id = job.id;
    auto* card = new GlassCard(QString(), this);
    card->setObjectName(QStringLiteral("job-") + id);
    auto* header = new QHBoxLayout;
    header->addWidget(iconLabel(job.direction.symbol(), Style::accent(), card));
    auto* name = new QLineEdit(job.name, card);
    name->setObjectName(QStringLiteral("name"));
    name->setPlaceholderText(QStringLiteral("Name"));
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        edit(id, [&](SyncJob& j) { j.name = text; });
    });
    header->addWidget(name, 1);
    header->addWidget(Style::caption(job.direction.shortName(), card));
    auto* enabled = new QCheckBox(QStringLiteral("Enabled"), card);
    enabled->setObjectName(QStringLiteral("enabled"));
    enabled->setChecked(job.enabled);
    connect(enabled, &QCheckBox::toggled, this, [this, id](bool on) { edit(id, [on](SyncJob& j) { j.enabled = on; }); });
    header->addWidget(enabled);
    card->content()->addLayout(header);

    auto* summary = Style::caption(job.summaryLine(remoteRootOf(job, m_engine)), card);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->content()->addWidget(summary);
    auto* statusArea = new QVBoxLayout;
    card->content()->addLayout(statusArea);
    m_statusAreas.insert(id, statusArea);

    QString note;
    if (job.direction.isTwoWay()) {
        note = job.mirrorDeletes
                   ? QStringLiteral("Two-way, deletions on: the newer copy of each changed file wins both ways. Genuine "
                                    "deletions (files that existed at the last sync) propagate to the other side; new or "
                                    "not-yet-synced files are never deleted, and a delete that clashes with an edit keeps "
                                    "the edit. Removed files are kept under .DovrelConflicts.")
                   : QStringLiteral("Two-way: the newer copy of each changed file wins, in both directions. Deletions are "
                                    "NOT propagated (a file removed on one side is restored from the other). Turn on "
                                    "\u201cSync deletions\u201d to change that.");
    } else if (job.mirrorDeletes) {
        note = QStringLiteral("\u26a0\ufe0e Mirror deletes is on: files missing from the source will be deleted at the "
                              "destination on the next sync.");
    }
    if (!note.isEmpty()) {
        auto* label = Style::caption(note, card);
        label->setObjectName(QStringLiteral("note"));
        card->content()->addWidget(label);
    }

    auto* actions = new QHBoxLayout;
    QPushButton* now = button(QStringLiteral("Sync Now"), QStringLiteral("play.fill"), card);
    now->setObjectName(QStringLiteral("syncNow"));
    connect(now, &QPushButton::clicked, this, [this, id] {
        if (m_sync) {
            m_sync->runNow(id, false);
        }
    });
    QPushButton* preview = new QPushButton(QStringLiteral("Preview"), card);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setToolTip(QStringLiteral("Dry run \u2014 shows what would change without copying anything"));
    connect(preview, &QPushButton::clicked, this, [this, id] {
        if (m_sync) {
            m_sync->runNow(id, true);
        }
    });
    QPushButton* open = button(QStringLiteral("Open Folder"), QStringLiteral("folder"), card);
    const QString local = job.localPath;
    connect(open, &QPushButton::clicked, this, [this, local] {
        const auto checked = LocalFolder::check(local);
        const LocalFolder* folder = std::get_if<LocalFolder>(&checked);
        if (folder) {
            QDir().mkpath(folder->path()); // only where a run could write too
        }
        Desktop::showFolder(folder ? folder->path() : local, [self = QPointer(this)](const QString& reason) {
            Desktop::reportOpenFailure(self, reason);
        });
    });
    const bool twoWay = job.direction.isTwoWay();
    auto* deletes = new QCheckBox(twoWay ? QStringLiteral("Sync deletions") : QStringLiteral("Mirror deletes"), card);
    deletes->setObjectName(QStringLiteral("deletes"));
    deletes->setToolTip(twoWay ? QStringLiteral("Propagate genuine deletions in both directions (change-tracked and recoverable)")
                               : QStringLiteral("When on, files removed from the source are also removed at the destination"));
    deletes->setChecked(job.mirrorDeletes);
    connect(deletes, &QCheckBox::clicked, this, [this, id, twoWay, deletes](bool on) {
        if (!on || !twoWay) {
            edit(id, [on](SyncJob& j) { j.mirrorDeletes = on; }, true);
            return;
        }
        deletes->setChecked(false); // only the confirmation turns it on
        auto* confirm = new PlainMessageBox(QMessageBox::Warning, QStringLiteral("Sync deletions in both directions?"),
                                        QStringLiteral("When on, deleting a file on either side will delete it on the "
                                                       "other on the next sync.\n\nDovrel only propagates genuine "
                                                       "deletions \u2014 files that existed at the last successful sync. "
                                                       "New or not-yet-synced files are never deleted, and if a deletion "
                                                       "clashes with an edit on the other side, the edit is kept. Every "
                                                       "file removed this way is moved to a .DovrelConflicts folder so it "
                                                       "can be recovered."),
                                        QMessageBox::NoButton, this);
        confirm->setObjectName(QStringLiteral("confirmDeletions"));
        QPushButton* enable = confirm->addButton(QStringLiteral("Enable Deletions"), QMessageBox::AcceptRole);
        confirm->addButton(QMessageBox::Cancel);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        connect(confirm, &QMessageBox::buttonClicked, this, [this, id, enable](QAbstractButton* clicked) {
            if (clicked == enable) {
                edit(id, [](SyncJob& j) { j.mirrorDeletes = true; }, true);
            }
        });
        confirm->open();
    });
    QPushButton* remove = button(QStringLiteral("Delete"), QStringLiteral("trash"), card);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setStyleSheet(QStringLiteral("color: #d0312d;"));
    connect(remove, &QPushButton::clicked, this, [this, id] {
        save([&](QList<SyncJob>& jobs) { jobs.removeIf([&](const SyncJob& j) { return j.id == id; }); }, true);
        SyncState::remove(id); // a later job must not inherit its snapshot
    });
    // Two rows, so a card fits the smallest window without cutting any control.
    actions->addWidget(now);
    actions->addWidget(preview);
    actions->addWidget(open);
    actions->addStretch(1);
    card->content()->addLayout(actions);
    auto* settings = new QHBoxLayout;
    settings->addWidget(deletes);
    settings->addStretch(1);
    settings->addWidget(remove);
    card->content()->addLayout(settings);
    showStatus(id);
    return card;
}

void SyncPane::showStatus(const QString& jobID)
{
    QVBoxLayout* area = m_statusAreas.value(jobID);
    if (!area) {
        return;
    }
    while (QLayoutItem* item = area->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const SyncJobStatus status = m_sync ? m_sync->model()->status(jobID) : SyncJobStatus();
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("status"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    if (status.running) {
        auto* column = new QVBoxLayout;
        auto* barLine = new QHBoxLayout;
        auto* bar = new QProgressBar(line);
        bar->setRange(0, 1000);
        bar->setValue(int(status.fraction.value_or(0) * 1000));
        bar->setTextVisible(false);
        barLine->addWidget(bar, 1);
        barLine->addWidget(Style::plainLabel(QString::number(int(status.fraction.value_or(0) * 100)) + QLatin1Char('%'), line));
        column->addLayout(barLine);
        auto* progress = Style::caption(status.progress.value_or(QStringLiteral("Preparing\u2026")), line);
        progress->setObjectName(QStringLiteral("progress"));
        column->addWidget(progress);
        layout->addLayout(column, 1);
    } else if (status.lastError) {
        layout->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xd0, 0x31, 0x2d), line));
        auto* error = Style::plainLabel(*status.lastError, line);
        error->setObjectName(QStringLiteral("error"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #d0312d;"));
        layout->addWidget(error, 1);
        if (status.heldForMassRemoval) {
            QPushButton* anyway = new QPushButton(QStringLiteral("Sync Anyway"), line);
            anyway->setObjectName(QStringLiteral("syncAnyway"));
            anyway->setToolTip(QStringLiteral("Run it and move those files aside; they stay in .DovrelConflicts"));
            connect(anyway, &QPushButton::clicked, this, [this, jobID] {
                if (m_sync) {
                    m_sync->runNow(jobID, false, true);
                }
            });
            layout->addWidget(anyway);
        }
        if (status.heldForMovedFolder) {
            QPushButton* moved = new QPushButton(QStringLiteral("Folder Moved \u2014 Sync Here"), line);
            moved->setObjectName(QStringLiteral("folderMoved"));
            moved->setToolTip(QStringLiteral("The folder really is on another disk now: sync it there and remember it"));
            connect(moved, &QPushButton::clicked, this, [this, jobID] {
                if (m_sync) {
                    m_sync->runNow(jobID, false, false, true);
                }
            });
            layout->addWidget(moved);
        }
    } else if (status.lastSummary) {
        layout->addWidget(iconLabel(QStringLiteral("checkmark.circle.fill"), QColor(0x2e, 0xa0, 0x43), line));
        QString text = *status.lastSummary;
        if (status.lastRun.isValid()) {
            text += QStringLiteral(" \u00b7 ") + QLocale().toString(status.lastRun.time(), QLocale::ShortFormat);
        }
        if (status.ranOnMetered) {
            text += QStringLiteral(" \u00b7 ran on a metered connection");
        }
        auto* done = Style::caption(text, line);
        done->setObjectName(QStringLiteral("summaryLine"));
        layout->addWidget(done, 1);
    } else {
        delete line;
        line = nullptr;
    }
    if (line) {
        area->addWidget(line);
    }
    if (status.waitingForUnmetered && !status.running) {
        auto* waiting = Style::caption(QStringLiteral("Waiting \u2014 the network connection is metered"), this);
        waiting->setObjectName(QStringLiteral("waiting"));
        waiting->setToolTip(QStringLiteral("Automatic sync waits while the connection is metered (Behavior pane); "
                                           "Sync Now runs it anyway."));
        area->addWidget(waiting);
    }
}

void SyncPane::defaultLocalIfNeeded()
{
    if (!m_local->text().isEmpty()) {
        return;
    }
    const QString id = m_mount->currentData().toString();
    for (const MountSpec& spec : Config::mounts()) {
        if (spec.id() == id) {
            m_local->setText(Config::syncRoot() + QLatin1Char('/') + spec.volumeLeaf());
        }
    }
}

void SyncPane::addJob()
{
    const QString id = m_mount->currentData().toString();
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; });
    if (spec == mounts.cend()) {
        return;
    }
    // Typed text loses the blanks at its ends; a folder chosen in the dialog is kept exactly.
    // Either way, what is stored is what every run checks and uses, never trimmed again.
    SyncJobCatalog::NewJob request;
    request.mountID = id;
    request.localFolder = m_local->text() == m_chosenLocal ? m_chosenLocal : Config::trimBlanks(m_local->text());
    request.subpath = m_subpath->text();
    request.direction = *SyncDirection::fromRawValue(m_direction->currentData().toString());
    const std::variant<SyncJob, QString> made = SyncJobCatalog::make(request);
    if (const QString* reason = std::get_if<QString>(&made)) {
        m_addError->setText(QStringLiteral("Can't add this job: ") + *reason);
        m_addError->show();
        return;
    }
    m_addError->hide();
    const SyncJob job = std::get<SyncJob>(made);
    save([&](QList<SyncJob>& jobs) { jobs.append(job); }, true);
    m_subpath->clear();
    m_local->clear();
    m_chosenLocal.clear();
}
