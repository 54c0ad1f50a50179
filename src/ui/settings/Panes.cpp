#include "Panes.h"

#include "core/ShortcutLinks.h"
#include "ui/settings/LoginDialog.h"

#include "ui/Desktop.h"
#include "ui/DiscoveryViews.h"
#include "discover/NetworkDiscovery.h"
#include "core/DovrelLog.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "core/LoginItem.h"
#include "core/Words.h"
#include "config/Config.h"
#include "mount/MountEngine.h"
#include "ui/settings/Widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

namespace {

using Style::button;
using Style::paneLayout;
using Style::paragraph;

constexpr int kIntervalStep = 5;




} // namespace

// --- Status -------------------------------------------------------------------------------

StatusPane::StatusPane(MountEngine* engine, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_pill(new StatusPill(this)),
      m_lastChecked(Style::caption(QString(), this)), m_rows(new QVBoxLayout)
{
    QVBoxLayout* layout = paneLayout(this);
    auto* overview = new GlassCard(QStringLiteral("Overview"), this);
    auto* line = new QHBoxLayout;
    line->addWidget(m_pill);
    line->addWidget(m_lastChecked, 1);
    QPushButton* check = button(QStringLiteral("Check Now"), QStringLiteral("arrow.clockwise"), overview);
    connect(check, &QPushButton::clicked, this, [this] {
        if (m_engine) {
            m_engine->kick(0);
        }
    });
    line->addWidget(check);
    overview->content()->addLayout(line);
    layout->addWidget(overview);

    auto* mounts = new GlassCard(QStringLiteral("Mounts"), this);
    mounts->content()->addLayout(m_rows);
    layout->addWidget(mounts);
    layout->addStretch(1);

    EngineModel* model = engine->model();
    connect(model, &EngineModel::statusChanged, this, &StatusPane::showStatus);
    connect(model, &EngineModel::shareStatusesChanged, this, &StatusPane::showRows);
    // "No shares yet" gives way with the first share, whose status may stay the same.
    connect(model, &EngineModel::shareStatusesChanged, this, &StatusPane::showStatus);
    connect(model, &EngineModel::lastCheckChanged, this, &StatusPane::showLastCheck);
    showStatus();
    showLastCheck();
    showRows();
}

QColor StatusPane::pillColor(EngineStatus status)
{
    switch (status) {
    case EngineStatus::paused:
    case EngineStatus::unreachable:
    case EngineStatus::noCredential:
        return QColor(0xE6, 0x7E, 0x22); // orange
    case EngineStatus::partial:
    case EngineStatus::working:
        return QColor(0xD4, 0xA0, 0x17); // yellow
    case EngineStatus::allMounted:
        return QColor(0x2E, 0xA0, 0x43); // green
    }
    return {};
}

void StatusPane::showStatus()
{
    if (m_engine) {
        const EngineStatus status = m_engine->model()->status();
        if (status == EngineStatus::allMounted && Config::mounts().isEmpty()) {
            // Nothing to mount is not "all mounted" to someone who has just started.
            m_pill->show(QStringLiteral("No shares yet"), Style::secondary());
            return;
        }
        m_pill->show(EngineStatuses::label(status), pillColor(status));
    }
}

void StatusPane::showLastCheck()
{
    if (!m_engine) {
        return;
    }
    const QDateTime lastCheck = m_engine->model()->lastCheck();
    m_lastChecked->setText(lastCheck.isValid() ? QStringLiteral("Last checked ") + Desktop::timeWithSeconds(lastCheck)
                                               : QString());
    m_lastChecked->setVisible(lastCheck.isValid());
}

static QString shownLabel(const MountSpec& spec, const ShareStatus& status)
{
    return status.kind() == ShareStatus::Kind::mounted
               ? QStringLiteral("Mounted at ") + ShortcutLinks::shownPath(spec, status.path())
               : status.label();
}

void StatusPane::showRows()
{
    if (!m_engine) {
        return;
    }
    QList<Row> rows;
    const QHash<QString, ShareStatus> statuses = m_engine->model()->shareStatuses();
    for (const MountSpec& spec : Config::mounts()) {
        const ShareStatus status = statuses.value(spec.id()); // none yet: not mounted
        rows.append(Row{spec.id(), spec.displayName(), status, shownLabel(spec, status)});
    }
    const auto sameMounts = [&] {
        if (!m_shownRows || m_shownRows->size() != rows.size() || rows.isEmpty()) {
            return false;
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].id != m_shownRows->at(i).id) {
                return false;
            }
        }
        return true;
    };
    if (sameMounts()) {
        // The same mounts in the same places: only the rows whose mount changed are made anew.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_shownRows->at(i)) {
                continue;
            }
            QWidget* fresh = makeRow(rows[i], i == 0);
            delete m_rows->replaceWidget(m_rowWidgets[i], fresh);
            delete m_rowWidgets[i];
            m_rowWidgets[i] = fresh;
        }
        m_shownRows = rows;
        return;
    }
    if (m_shownRows && m_shownRows->isEmpty() && rows.isEmpty()) {
        return; // still no mounts: the caption stays
    }
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rowWidgets.clear();
    m_shownRows = rows;
    if (rows.isEmpty()) {
        m_rowWidgets.append(makeFirstSteps());
        m_rows->addWidget(m_rowWidgets.first());
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        m_rowWidgets.append(makeRow(rows[i], i == 0));
        m_rows->addWidget(m_rowWidgets.last());
    }
}

void StatusPane::offerNetwork(NetworkDiscovery* discovery, std::function<void(const QString& host)> browse)
{
    m_discovery = discovery;
    m_browse = std::move(browse);
    if (m_shownRows && m_shownRows->isEmpty()) {
        m_shownRows.reset(); // the first steps are made again, with the network this time
        showRows();
    }
}

QWidget* StatusPane::makeFirstSteps()
{
    auto* steps = new QWidget(this);
    steps->setObjectName(QStringLiteral("firstSteps"));
    auto* layout = new QVBoxLayout(steps);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Style::caption(
        m_browse ? QStringLiteral("No shares yet. Pick your server to list its shares, then Mount the ones you want.")
                 : QStringLiteral("No mounts configured. Add them in the Shares or Browse tab."),
        steps));
    if (!m_browse) {
        return steps;
    }
    if (m_discovery) {
        auto* found = new NetworkServerList(m_discovery, {ServiceKind::smb}, steps);
        connect(found, &NetworkServerList::chosen, this, [this](const DiscoveredServer& server) {
            if (m_browse) {
                m_browse(server.browseHost());
            }
        });
        layout->addWidget(found);
    }
    auto* browse = new QPushButton(QStringLiteral("Browse a Server\u2026"), steps);
    browse->setObjectName(QStringLiteral("browse"));
    connect(browse, &QPushButton::clicked, this, [this] {
        if (m_browse) {
            m_browse(QString());
        }
    });
    auto* line = new QHBoxLayout;
    line->addWidget(browse);
    line->addStretch(1);
    layout->addLayout(line);
    return steps;
}

QWidget* StatusPane::makeRow(const Row& state, bool first)
{
    const ShareStatus& status = state.status;
    auto* row = new QWidget(this);
    row->setObjectName(state.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, first ? 0 : 8, 0, 0);
    auto* icon = Style::plainLabel(row);
    icon->setPixmap(Icons::symbol(status.isGood() ? QStringLiteral("externaldrive.fill.badge.checkmark")
                                                  : QStringLiteral("externaldrive"),
                                  status.isGood() ? QColor() : Style::secondary())
                        .pixmap(24));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(Style::plainLabel(state.name, row));
    texts->addWidget(Style::caption(state.label, row));
    layout->addLayout(texts, 1);
    const QString id = state.id;
    if (status.kind() == ShareStatus::Kind::mounted) {
        const QString path = status.path();
        connect(new QPushButton(QStringLiteral("Reveal"), row), &QPushButton::clicked, this, [this, path] {
            Desktop::showFolder(path, [self = QPointer(this)](const QString& reason) {
                Desktop::reportOpenFailure(self, reason);
            });
        });
        connect(new QPushButton(QStringLiteral("Eject"), row), &QPushButton::clicked, this, [this, id] {
            if (m_engine) {
                m_engine->unmountNow(id);
            }
        });
    } else {
        if (status.wantsLogin()) {
            auto* logIn = new QPushButton(QStringLiteral("Log In\u2026"), row);
            logIn->setObjectName(QStringLiteral("logIn"));
            logIn->setToolTip(QStringLiteral("Log in once; the password is saved in your ") + Words::keyring);
            connect(logIn, &QPushButton::clicked, this, [this, id] { this->logIn(id); });
        }
        const QList<MountSpec> mounts = Config::mounts();
        const bool guestAlready = std::any_of(mounts.cbegin(), mounts.cend(),
                                              [&](const MountSpec& m) { return m.id() == id && m.guest; });
        if (status.wantsLogin() && !guestAlready) {
            // The other way in, for a share that lets guests in: nothing to type (also where a
            // password saved for its server is not taken there). A server that wants a password
            // says so on the row, and Log In… stays.
            auto* guest = new QPushButton(QStringLiteral("Use Guest Access"), row);
            guest->setObjectName(QStringLiteral("useGuest"));
            guest->setToolTip(QStringLiteral("Mount without a password, where the server lets guests in"));
            connect(guest, &QPushButton::clicked, this, [this, id] {
                if (m_engine) {
                    m_engine->setGuest(id, true);
                }
            });
        }
        connect(new QPushButton(QStringLiteral("Mount"), row), &QPushButton::clicked, this, [this, id] {
            if (m_engine) {
                m_engine->mountNow(id);
            }
        });
    }
    for (QPushButton* b : row->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        layout->addWidget(b);
    }
    return row;
}

void StatusPane::logIn(const QString& id)
{
    const QList<MountSpec> mounts = Config::mounts();
    const auto spec = std::find_if(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; });
    if (spec == mounts.cend() || !spec->url()) {
        return;
    }
    // The desktop's own login first: the file manager asks, offers "Remember forever", and
    // mounts; the engine sees the password saved and takes the share in. Where nothing can open
    // the address, Dovrel asks here and hands the login to GVfs.
    const QPointer<StatusPane> self(this);
    Desktop::openAddress(*spec->url(), [self, login = *spec](const QString& reason) {
        if (self) {
            self->showLoginDialog(login, reason);
        }
    });
}

void StatusPane::showLoginDialog(const MountSpec& spec, const QString& why)
{
    auto* dialog = new LoginDialog(spec, why, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<MountEngine> engine(m_engine);
    dialog->onLoggedIn = [engine, id = spec.id()] {
        if (engine) {
            engine->mountNow(id);
        }
    };
    dialog->open();
}

// --- Behavior -----------------------------------------------------------------------------

BehaviorPane::BehaviorPane(MountEngine* engine, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_login(new QCheckBox(this)), m_loginError(Style::plainLabel(this)),
      m_interval(new QSlider(Qt::Horizontal, this)), m_pauseOnMetered(new QCheckBox(this))
{
    QVBoxLayout* layout = paneLayout(this);

    auto* startup = new GlassCard(QStringLiteral("Startup"), this);
    m_login->setChecked(LoginItem::isEnabled());
    startup->content()->addWidget(new SettingRow(
        QStringLiteral("Launch Dovrel at login"),
        QStringLiteral("Runs in the background via ") + Words::autostartEntry + QStringLiteral(" — ") + Words::noTaskbarEntry + QLatin1Char('.'), m_login,
        startup));
    m_loginError->setStyleSheet(QStringLiteral("color: #d0312d;"));
    m_loginError->setWordWrap(true);
    m_loginError->hide();
    startup->content()->addWidget(m_loginError);
    connect(m_login, &QCheckBox::toggled, this, [this](bool enabled) {
        const std::optional<QString> error = LoginItem::set(enabled);
        m_loginError->setText(error.value_or(QString()));
        m_loginError->setVisible(error.has_value());
        if (error) {
            const QSignalBlocker quiet(m_login);
            m_login->setChecked(LoginItem::isEnabled());
        }
    });
    layout->addWidget(startup);

    auto* autoMountCard = new GlassCard(QStringLiteral("Auto-mount"), this);
    auto* autoMount = new QCheckBox(autoMountCard);
    autoMount->setChecked(Config::autoMount());
    connect(autoMount, &QCheckBox::toggled, this, [](bool on) { Config::setAutoMount(on); });
    autoMountCard->content()->addWidget(new SettingRow(
        QStringLiteral("Automatically mount when reachable"),
        QStringLiteral(
            "When off, Dovrel only mounts on demand from the menu. Nothing is ever unmounted just because "
            "this is off."),
        autoMount, autoMountCard));
    auto* notify = new QCheckBox(autoMountCard);
    notify->setChecked(Config::notifyAttention());
    connect(notify, &QCheckBox::toggled, this, [](bool on) { Config::setNotifyAttention(on); });
    autoMountCard->content()->addWidget(new SettingRow(
        QStringLiteral("Notify me when a share needs attention"),
        QStringLiteral("A desktop notification when a share keeps failing, a server has no saved password, or an "
                       "automatic sync fails. Once per change, never on every check."),
        notify, autoMountCard));
    auto* intervalControl = new QWidget(autoMountCard);
    auto* intervalLayout = new QHBoxLayout(intervalControl);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    m_interval->setRange(10 / kIntervalStep, 120 / kIntervalStep);
    m_interval->setPageStep(1);
    m_interval->setMinimumWidth(180);
    auto* intervalValue = Style::plainLabel(intervalControl);
    intervalValue->setObjectName(QStringLiteral("intervalValue"));
    intervalValue->setFixedWidth(42);
    intervalLayout->addWidget(m_interval);
    intervalLayout->addWidget(intervalValue);
    const auto showInterval = [intervalValue](int seconds) {
        intervalValue->setText(QString::number(seconds) + QLatin1Char('s'));
    };
    const int stored = int(std::clamp(Config::checkInterval(), 10.0, 120.0));
    m_interval->setValue((stored + kIntervalStep / 2) / kIntervalStep);
    showInterval(m_interval->value() * kIntervalStep);
    Style::onSliderValue(
        m_interval, [showInterval](int steps) { showInterval(steps * kIntervalStep); },
        [](int steps) { Config::setCheckInterval(double(steps * kIntervalStep)); });
    autoMountCard->content()->addWidget(new SettingRow(
        QStringLiteral("Check every"),
        QStringLiteral(
            "Dovrel also re-checks immediately on wake from sleep and on any network change, so this "
            "interval is just the steady-state heartbeat."),
        intervalControl, autoMountCard));
    layout->addWidget(autoMountCard);

    auto* network = new GlassCard(QStringLiteral("Network"), this);
    m_pauseOnMetered->setObjectName(QStringLiteral("pauseOnMetered"));
    m_pauseOnMetered->setChecked(Config::syncPauseOnMetered());
    connect(m_pauseOnMetered, &QCheckBox::toggled, this, [](bool on) { Config::setSyncPauseOnMetered(on); });
    network->content()->addWidget(new SettingRow(
        QStringLiteral("Pause automatic sync on metered connections"),
        QStringLiteral("When NetworkManager says the connection is metered (a phone\u2019s hotspot, a mobile data "
                       "plan), automatic offline sync waits until it is not. Sync Now still runs; mounting and "
                       "checks go on as usual."),
        m_pauseOnMetered, network));
    layout->addWidget(network);

    auto* recovery = new GlassCard(QStringLiteral("Recovery"), this);
    recovery->content()->addWidget(paragraph(
        recoveryText(Config::healthTimeout(), Config::failLimit(), Config::failBackoff()), recovery));
    layout->addWidget(recovery);
    layout->addStretch(1);
}

QString BehaviorPane::recoveryText(double healthTimeout, int failLimit, double failBackoff)
{
    const long long minutes = static_cast<long long>(failBackoff / 60);
    return QStringLiteral("A mounted share that stops answering a directory listing within ") +
           QString::number(static_cast<long long>(healthTimeout)) +
           QStringLiteral(
               "s on two consecutive checks (the second straight after the first) is treated as stale, "
               "unmounted (politely first, or at once by force when its server cannot be reached), and "
               "remounted as soon as the server answers. A single slow check never triggers this. After ") +
           QString::number(failLimit) +
           QStringLiteral(" mount attempts the server refused (a login, a permission, a share it does not have) "
                          "Dovrel backs off for ") +
           QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes")) +
           QStringLiteral(" so a changed password can\u2019t cause repeated prompts.");
}

// --- Logs ---------------------------------------------------------------------------------

LogsPane::LogsPane(DovrelLog* log, QWidget* parent)
    : QWidget(parent), m_log(log), m_list(new QListWidget(this))
{
    QVBoxLayout* layout = paneLayout(this);
    new FocusRing(m_list); // the platform style marks only a current row, and there is none
    auto* card = new GlassCard(QStringLiteral("Activity log"), this);
    auto* header = new QHBoxLayout;
    auto* path = Style::plainLabel(log->filePath(), card);
    path->setFont(QFont(QStringLiteral("monospace"), path->font().pointSize() - 1));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the card past a small window: it gives way, whole in its tooltip.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    path->setToolTip(plainToolTip(log->filePath()));
    header->addWidget(path, 1);
    QPushButton* reveal = button(QStringLiteral("Reveal"), QStringLiteral("magnifyingglass"), card);
    reveal->setObjectName(QStringLiteral("reveal"));
    auto* revealError = Style::caption(QString(), card);
    revealError->setObjectName(QStringLiteral("revealError"));
    revealError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    revealError->hide();
    connect(reveal, &QPushButton::clicked, this, [this, revealError] {
        if (m_log) {
            Desktop::showItem(m_log->filePath(), [revealError = QPointer(revealError)](const QString& reason) {
                DovrelLog::shared().log(reason, LogKind::problem);
                if (revealError) {
                    revealError->setText(reason);
                    revealError->show();
                }
            });
        }
    });
    QPushButton* clear = button(QStringLiteral("Clear Log"), QStringLiteral("trash"), card);
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_log) {
            m_log->clear();
        }
    });
    header->addWidget(reveal);
    header->addWidget(clear);
    card->content()->addLayout(header);
    card->content()->addWidget(revealError);

    auto* legend = new QHBoxLayout;
    const std::pair<LogKind, const char*> entries[] = {{LogKind::success, "added / synced"},
                                                       {LogKind::removal, "removed / deleted"},
                                                       {LogKind::conflict, "conflict kept"},
                                                       {LogKind::problem, "problem"}};
    for (const auto& [kind, text] : entries) {
        auto* dot = Style::plainLabel(card);
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(colorOf(kind).name()));
        legend->addWidget(dot);
        legend->addWidget(Style::caption(QString::fromUtf8(text), card));
        legend->addSpacing(10);
    }
    legend->addStretch(1);
    card->content()->addLayout(legend);

    m_list->setMinimumHeight(320);
    m_list->setFont(QFont(QStringLiteral("monospace"), m_list->font().pointSize() - 1));
    // A long line is read whole: wrapped in the list, and whole in its tooltip.
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    card->content()->addWidget(m_list);
    layout->addWidget(card);

    connect(log, &DovrelLog::recentChanged, this, &LogsPane::scheduleRedraw);
    redraw();
}

void LogsPane::scheduleRedraw()
{
    if (!m_redrawQueued) {
        m_redrawQueued = true;
        QMetaObject::invokeMethod(this, &LogsPane::redraw, Qt::QueuedConnection);
    }
}

void LogsPane::addRow(const QString& line, LogKind kind)
{
    auto* item = new QListWidgetItem(QString(line).replace(QLatin1Char('\n'), QLatin1Char(' ')), m_list);
    item->setForeground(colorOf(kind));
    item->setToolTip(plainToolTip(line));
}

QColor LogsPane::colorOf(LogKind kind)
{
    switch (kind) {
    case LogKind::problem:
        return QColor(0xE6, 0x7E, 0x22);
    case LogKind::conflict:
        return QColor(0xC9, 0x9A, 0x06);
    case LogKind::removal:
        return QColor(0xD0, 0x31, 0x2D);
    case LogKind::success:
        return QColor(0x2E, 0xA0, 0x43);
    case LogKind::note: {
        QColor text = QApplication::palette().color(QPalette::Text);
        text.setAlphaF(0.85f);
        return text;
    }
    }
    return {};
}

void LogsPane::redraw()
{
    m_redrawQueued = false;
    const QStringList lines = m_log ? m_log->recent() : QStringList();
    const QList<LogKind> kinds = m_log ? m_log->recentKinds() : QList<LogKind>();
    if (lines.isEmpty()) {
        m_list->clear();
        m_shown.clear();
        auto* empty = new QListWidgetItem(QStringLiteral("No activity yet."), m_list);
        empty->setForeground(Style::secondary());
        empty->setFlags(Qt::NoItemFlags);
        return;
    }
    // How many of the shown lines left the top: the rest must start the new lines.
    qsizetype dropped = -1;
    for (qsizetype k = 0; k <= m_shown.size(); ++k) {
        const qsizetype kept = m_shown.size() - k;
        if (kept <= lines.size() && std::equal(m_shown.cbegin() + k, m_shown.cend(), lines.cbegin())) {
            dropped = k;
            break;
        }
    }
    if (dropped < 0 || m_shown.isEmpty()) {
        m_list->clear();
        m_shown.clear();
        dropped = 0;
    }
    m_list->setUpdatesEnabled(false);
    for (qsizetype i = 0; i < dropped; ++i) {
        delete m_list->takeItem(0);
    }
    m_shown.remove(0, dropped);
    for (qsizetype i = m_shown.size(); i < lines.size(); ++i) {
        addRow(lines.at(i), kinds.value(i, LogKind::note));
    }
    m_shown = lines;
    m_list->setUpdatesEnabled(true);
    m_list->scrollToBottom();
}

// --- Setup guide and About ----------------------------------------------------------------

SetupGuidePane::SetupGuidePane(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = paneLayout(this);
    const auto card = [this, layout](const QString& title, const QString& body) {
        auto* c = new GlassCard(title, this);
        if (!body.isEmpty()) {
            c->content()->addWidget(paragraph(body, c));
        }
        layout->addWidget(c);
        return c;
    };
    card(QStringLiteral("How Dovrel connects"),
         QStringLiteral(
             "Dovrel mounts standard SMB (Windows File Sharing) shares — the same protocol the file manager uses. It "
             "works with any SMB server: a NAS from Synology, QNAP, TrueNAS, UGREEN and others, a Windows or "
             "Linux share, or another Mac. All it needs is a network path to the server and your password "
             "saved in the keyring. No particular network or third-party service is required."));
    card(QStringLiteral("1 · Turn on file sharing (SMB)"),
         QStringLiteral(
             "On your NAS or file server, enable SMB file sharing and note the share names you want (e.g. "
             "Media, Documents). On a Synology that's Control Panel → File Services → SMB; on Windows, "
             "right-click a folder → Properties → Sharing; on a Mac, System Settings → General → Sharing → "
             "File Sharing."));
    GlassCard* reach = card(QStringLiteral("2 · Choose how you reach it"), QString());
    const struct
    {
        QString badge, title, text;
        bool recommended;
    } tiles[] = {
        {QStringLiteral("Home / office"), QStringLiteral("On the same network"),
         QStringLiteral(
             "Simplest option. A server that announces itself is listed under “On this network” in Browse "
             "(and on the Status page until you have a share): pick it. Otherwise use its local name (e.g. "
             "nas.local) or its IP address (e.g. 192.168.1.20). Nothing else to install — Dovrel mounts your "
             "shares whenever you're on that network."),
         false},
        {QStringLiteral("Anywhere · recommended"), QStringLiteral("From anywhere, securely"),
         QStringLiteral(
             "To reach your server away from home, use a private mesh VPN such as Tailscale or WireGuard on "
             "both your computer and your server. You then use one stable hostname that works on any network, "
             "encrypted end-to-end. Dovrel reconnects automatically as the VPN comes and goes. This is far "
             "safer than exposing your files to the internet."),
         true},
        {QStringLiteral("Avoid"), QStringLiteral("Don't port-forward SMB"),
         QStringLiteral(
             "Never open port 445 on your router to the internet. SMB is not designed to be internet-facing "
             "and doing so is a serious security risk. Use a VPN instead — Dovrel never needs a public IP or "
             "port forwarding."),
         false},
    };
    for (const auto& tile : tiles) {
        auto* frame = new QFrame(reach);
        QColor tint = Style::accent();
        tint.setAlphaF(tile.recommended ? 0.16f : 0.07f);
        frame->setObjectName(QStringLiteral("Tile"));
        frame->setStyleSheet(
            QStringLiteral("#Tile { background: %1; border-radius: 8px; }").arg(tint.name(QColor::HexArgb)));
        auto* tileLayout = new QVBoxLayout(frame);
        auto* badge = Style::plainLabel(tile.badge, frame);
        badge->setStyleSheet(tile.recommended
                                 ? QStringLiteral("color: %1; font-weight: 600;").arg(Style::accent().name())
                                 : QStringLiteral("font-weight: 600;"));
        tileLayout->addWidget(badge);
        auto* title = Style::plainLabel(tile.title, frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        tileLayout->addWidget(title);
        tileLayout->addWidget(paragraph(tile.text, frame));
        reach->content()->addWidget(frame);
    }
    card(QStringLiteral("3 · Save your password once"),
         Words::saveOnceInFileManager +
             QStringLiteral(" (WebDAV addresses as davs://…) After that, Dovrel mounts silently using that saved "
                            "credential \u2014 it never sees or stores your password itself. ") +
             Words::kwalletNote +
             QStringLiteral(" Or press Log In\u2026 beside the share on the Status page; a share that lets guests "
                            "in needs no password at all (Use Guest Access). The Servers tab can test everything "
                            "in one click."));
    card(QStringLiteral("4 · Add your shares & launch at login"),
         QStringLiteral(
             "Use the Browse tab to list your server's shares and mount any of them (or dig into "
             "sub-folders), or add them by name in the Shares tab. Then turn on “Launch at login” in "
             "Behavior, and Dovrel keeps everything mounted from the moment you sign in."));
    layout->addStretch(1);
}

AboutPane::AboutPane(const QString& version, QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = paneLayout(this);
    auto* card = new GlassCard(QString(), this);
    auto* icon = Style::plainLabel(card);
    icon->setPixmap(
        Icons::symbol(QStringLiteral("externaldrive.fill.badge.checkmark"), Style::accent()).pixmap(96));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = Style::plainLabel(QStringLiteral("Dovrel"), card);
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* versionLine = Style::plainLabel(QStringLiteral("Version ") + version, card);
    versionLine->setObjectName(QStringLiteral("version"));
    versionLine->setAlignment(Qt::AlignCenter);
    QLabel* tagline = Style::caption(
        QStringLiteral(
            "Keeps your network drives attached to this computer\nand mounts your shares whenever they are "
            "reachable."),
        card);
    tagline->setAlignment(Qt::AlignCenter);
    for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(name),
                       static_cast<QWidget*>(versionLine), static_cast<QWidget*>(tagline)}) {
        card->content()->addWidget(w);
    }
    layout->addWidget(card);
    layout->addStretch(1);
}
