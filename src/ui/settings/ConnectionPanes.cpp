#include "ConnectionPanes.h"

#include "ui/Desktop.h"
#include "ui/DiscoveryViews.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "core/DovrelLog.h"
#include "core/ShortcutLinks.h"
#include "browse/ShareBrowser.h"
#include "config/Config.h"
#include "config/MountCatalog.h"
#include "core/Words.h"
#include "mount/MountEngine.h"
#include "ui/settings/LoginDialog.h"
#include "ui/settings/StoredList.h"
#include "ui/settings/Widgets.h"
#include "platform/DetachedWork.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>


namespace {

using Style::button;
using Style::paneLayout;
using Style::paragraph;

constexpr double kEditKickDelay = 0.4;

// The kinds a mount can be made of (SFTP belongs to the transfer window).
const QList<ServiceKind> kMountKinds{ServiceKind::smb, ServiceKind::webdavs, ServiceKind::webdav};
const QString kNetworkChoice = QStringLiteral("network:");



QToolButton* iconButton(const QString& symbol, const QString& label, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(Icons::symbol(symbol));
    b->setAutoRaise(true);
    b->setToolTip(plainToolTip(label));
    b->setAccessibleName(label);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}


QLineEdit* field(const QString& placeholder, int width, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFixedWidth(width);
    return edit;
}

QPushButton* chip(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setAutoExclusive(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

// The address a file manager opens for a server, in its own schemes.
QUrl fileManagerAddress(const QString& host, NetProtocol proto, std::optional<quint16> port)
{
    QUrl url;
    url.setScheme(proto.scheme());
    url.setHost(host.trimmed());
    if (port && *port != proto.defaultPort()) {
        url.setPort(*port);
    }
    return Desktop::fileManagerAddress(url);
}

} // namespace

// --- Servers ------------------------------------------------------------------------------

ServersPane::ServersPane(MountEngine* engine, NetworkDiscovery* discovery, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_discovery(discovery), m_servers(Config::servers()), m_blocks(new QVBoxLayout)
{
    QVBoxLayout* layout = paneLayout(this);
    auto* card = new GlassCard(QStringLiteral("Servers"), this);
    card->content()->addWidget(paragraph(
        QStringLiteral("Save each NAS or file server you connect to. Servers pre-fill the Browse and Shares tabs "
                       "and are the targets of Test Connection. The first server is the default for mounts that "
                       "don\u2019t name their own host."),
        card));
    m_blocks->setSpacing(14);
    card->content()->addLayout(m_blocks);
    QPushButton* add = button(QStringLiteral("Add Server"), QStringLiteral("plus.circle.fill"), card);
    add->setObjectName(QStringLiteral("addServer"));
    connect(add, &QPushButton::clicked, this, [this] {
        const ServerConnection server = ServerConnection::create(QStringLiteral("New Server"), QString(), NetProtocol::smb);
        save([&](QList<ServerConnection>& servers) { servers.append(server); }, Rebuild::now);
    });
    auto* adders = new QHBoxLayout;
    adders->addWidget(add);
    if (m_discovery) {
        // A server announced on the network, as a starting point: its name, address and port.
        QPushButton* fromNetwork = button(QStringLiteral("Add from Network"), QStringLiteral("dot.radiowaves.left.and.right"), card);
        fromNetwork->setObjectName(QStringLiteral("addFromNetwork"));
        auto* menu = new QMenu(fromNetwork);
        menu->setObjectName(QStringLiteral("networkMenu"));
        fromNetwork->setMenu(menu);
        DiscoveryMenu::follow(menu, m_discovery, kMountKinds, [this](const DiscoveredServer& found) {
            ServerConnection server =
                ServerConnection::create(found.name, found.address, *ServiceKinds::mountProtocol(found.kind));
            server.port = found.nonDefaultPort();
            // Saved already: that one is shown, not a second copy added.
            const QList<ServerConnection> saved = Config::servers();
            const auto same = std::find_if(saved.cbegin(), saved.cend(), [&](const ServerConnection& s) {
                return s.isAt(server.host, server.proto, server.port);
            });
            if (same != saved.cend()) {
                if (QWidget* block = findChild<QWidget*>(QStringLiteral("server-") + same->id)) {
                    block->setFocus();
                    if (QLineEdit* first = block->findChild<QLineEdit*>()) {
                        first->setFocus();
                    }
                }
                return;
            }
            save([&](QList<ServerConnection>& servers) { servers.append(server); }, Rebuild::later);
        });
        adders->addWidget(fromNetwork);
    }
    adders->addStretch(1);
    card->content()->addLayout(adders);
    layout->addWidget(card);

    auto* keyring = new GlassCard(QStringLiteral("Keyring"), this);
    keyring->content()->addWidget(paragraph(
        QStringLiteral("Dovrel never stores or reads your password \u2014 your desktop supplies it from the ") +
            Words::loginKeyring + QStringLiteral(" the same way the ") + Words::fileManager +
            QStringLiteral(" does. If a server has no saved credential yet, connect to it once in the ") +
            Words::fileManager +
            QStringLiteral(" (Ctrl+L) using its scheme (smb://, afp://, or davs:// for WebDAV) and tick "
                           "\u201cRemember forever\u201d \u2014 or press Log In\u2026 beside the share on the Status "
                           "page, which does that for you. ") +
            Words::kwalletNote,
        keyring));
    layout->addWidget(keyring);
    layout->addStretch(1);
    rebuild();
}

std::optional<ConnectionTestResult> ServersPane::testResult(const QString& serverID) const
{
    return m_tests.value(serverID);
}

void ServersPane::rebuild()
{
    clear(m_blocks);
    m_testAreas.clear();
    for (const ServerConnection& server : m_servers) {
        m_blocks->addWidget(serverBlock(server));
    }
}

void ServersPane::edit(const QString& id, const std::function<void(ServerConnection&)>& change)
{
    save([&](QList<ServerConnection>& servers) {
        for (ServerConnection& server : servers) {
            if (server.id == id) {
                change(server);
            }
        }
    });
}

void ServersPane::save(const std::function<void(QList<ServerConnection>&)>& change, Rebuild rebuildAfter)
{
    Config::ChangeError error;
    const bool elsewhere = saveStoredList<ServerConnection>(this, m_servers, change, Config::changeServers,
                                                            Config::servers, &error);
    if (!error && m_engine) {
        m_engine->kick(kEditKickDelay);
    }
    if (rebuildAfter == Rebuild::now && !elsewhere) {
        rebuild();
    } else if (rebuildAfter == Rebuild::later || elsewhere) {
        // Rebuilt once this event is over: the control that asked may belong to a block that goes.
        QMetaObject::invokeMethod(this, &ServersPane::rebuild, Qt::QueuedConnection);
    }
}

QWidget* ServersPane::serverBlock(const ServerConnection& server)
{
    const QString id = server.id;
    auto* block = new QFrame(this);
    block->setObjectName(QStringLiteral("server-") + id);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    auto* icon = Style::plainLabel(block);
    icon->setPixmap(Icons::symbol(QStringLiteral("server.rack"), Style::accent()).pixmap(20));
    header->addWidget(icon);
    auto* name = new QLineEdit(server.name, block);
    name->setObjectName(QStringLiteral("name"));
    name->setPlaceholderText(QStringLiteral("Name (e.g. Home NAS)"));
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        edit(id, [&](ServerConnection& s) { s.name = text; });
    });
    header->addWidget(name, 1);
    QPushButton* remove = button(QStringLiteral("Remove server"), QStringLiteral("trash"), block);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QPushButton::clicked, this, [this, id] {
        save([&](QList<ServerConnection>& servers) { servers.removeIf([&](const ServerConnection& s) { return s.id == id; }); },
             Rebuild::later);
    });
    header->addWidget(remove);
    layout->addLayout(header);

    QLineEdit* host = field(QStringLiteral("hostname"), 220, block);
    host->setObjectName(QStringLiteral("host"));
    host->setText(server.host);
    layout->addWidget(new SettingRow(QStringLiteral("Host"),
                                     QStringLiteral("Name or IP \u2014 e.g. nas.local, 192.168.1.20, cloud.example.com."),
                                     host, block));

    auto* protocol = new QWidget(block);
    auto* chips = new QGridLayout(protocol);
    chips->setContentsMargins(0, 0, 0, 0);
    QList<QPushButton*> protoChips;
    QLineEdit* port = field(QString::number(server.proto.defaultPort()), 70, protocol);
    port->setObjectName(QStringLiteral("port"));
    port->setText(server.port ? QString::number(*server.port) : QString());
    for (const NetProtocol proto : NetProtocol::allCases()) {
        QPushButton* c = chip(proto.displayName(), protocol);
        c->setObjectName(QStringLiteral("proto-") + proto.rawValue());
        c->setChecked(proto == server.proto);
        chips->addWidget(c, int(protoChips.size() / 2), int(protoChips.size() % 2));
        protoChips.append(c);
    }
    chips->addWidget(port, 0, 2);
    layout->addWidget(new SettingRow(QStringLiteral("Protocol"), QString(), protocol, block));

    auto* testButton = button(QStringLiteral("Test Connection"), QStringLiteral("bolt.horizontal.circle"), block);
    testButton->setObjectName(QStringLiteral("test"));
    connect(testButton, &QPushButton::clicked, this, [this, id] { runTest(id); });
    layout->addWidget(testButton, 0, Qt::AlignLeft);
    auto* testArea = new QVBoxLayout;
    testArea->setSpacing(2);
    layout->addLayout(testArea);
    m_testAreas.insert(id, testArea);

    auto* addressLine = new QHBoxLayout;
    auto* address = Style::caption(QString(), block);
    address->setObjectName(QStringLiteral("address"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLine->addWidget(address, 1);
    QPushButton* open = button(Words::openInFileManager, QStringLiteral("folder"), block);
    open->setObjectName(QStringLiteral("open"));
    addressLine->addWidget(open);
    layout->addLayout(addressLine);

    const auto showAddress = [this, id, address, open] {
        for (const ServerConnection& s : m_servers) {
            if (s.id == id) {
                const QUrl url = fileManagerAddress(s.host, s.proto, s.port);
                address->setText(url.toString());
                open->setEnabled(!s.host.trimmed().isEmpty());
            }
        }
    };
    showAddress();
    connect(open, &QPushButton::clicked, this, [this, id] {
        for (const ServerConnection& s : m_servers) {
            if (s.id == id) {
                Desktop::openAddress(fileManagerAddress(s.host, s.proto, s.port), [self = QPointer(this)](const QString& reason) {
                    Desktop::reportOpenFailure(self, reason);
                });
            }
        }
    });
    connect(host, &QLineEdit::textEdited, this, [this, id, showAddress](const QString& text) {
        edit(id, [&](ServerConnection& s) { s.host = text; });
        showAddress();
    });
    connect(port, &QLineEdit::textEdited, this, [this, id, showAddress](const QString& text) {
        edit(id, [&](ServerConnection& s) { s.port = SharesPane::portFromText(text); });
        showAddress();
    });
    for (qsizetype i = 0; i < protoChips.size(); ++i) {
        const NetProtocol proto = NetProtocol::allCases()[size_t(i)];
        connect(protoChips[i], &QPushButton::clicked, this, [this, id, proto, protoChips, port, showAddress] {
            for (qsizetype j = 0; j < protoChips.size(); ++j) {
                protoChips[j]->setChecked(NetProtocol::allCases()[size_t(j)] == proto);
            }
            port->setPlaceholderText(QString::number(proto.defaultPort()));
            edit(id, [&](ServerConnection& s) { s.proto = proto; });
            showAddress();
        });
    }
    showTest(id);
    return block;
}

void ServersPane::runTest(const QString& id)
{
    const auto server = std::find_if(m_servers.cbegin(), m_servers.cend(),
                                     [&](const ServerConnection& s) { return s.id == id; });
    if (server == m_servers.cend()) {
        return;
    }
    m_tests.insert(id, std::nullopt); // running
    showTest(id);
    // Name resolution and the probe can take seconds: never on the main thread.
    runThenPostBack<ConnectionTestResult>(
        this, [target = *server] { return ConnectionTest::run(target); },
        [this, id](ConnectionTestResult result) {
            m_tests.insert(id, result);
            showTest(id);
        });
}

void ServersPane::showTest(const QString& id)
{
    QVBoxLayout* area = m_testAreas.value(id);
    if (!area) {
        return;
    }
    clear(area);
    if (!m_tests.contains(id)) {
        return;
    }
    const std::optional<ConnectionTestResult> state = m_tests.value(id);
    if (!state) {
        area->addWidget(Style::caption(QStringLiteral("Testing\u2026"), this));
        return;
    }
    for (const QString& line : state->lines) {
        area->addWidget(Style::plainLabel(line, this));
    }
    auto* verdict = Style::plainLabel(state->success ? QStringLiteral("Ready to mount") : QStringLiteral("Not ready"), this);
    verdict->setObjectName(QStringLiteral("verdict"));
    QFont bold = verdict->font();
    bold.setBold(true);
    verdict->setFont(bold);
    verdict->setStyleSheet(state->success ? QStringLiteral("color: #2ea043;") : QStringLiteral("color: #d0312d;"));
    area->addWidget(verdict);
}

// --- Shares -------------------------------------------------------------------------------

std::optional<quint16> SharesPane::portFromText(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('+'))) {
        digits.remove(0, 1);
    }
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    const qulonglong value = digits.toULongLong();
    return value >= 1 && value <= 65535 ? std::optional(quint16(value)) : std::nullopt;
}

SharesPane::SharesPane(MountEngine* engine, NetworkDiscovery* discovery, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_discovery(discovery), m_rows(new QVBoxLayout), m_host(field(QStringLiteral("optional host"), 220, this)),
      m_servers(new QComboBox(this)), m_path(new QLineEdit(this)), m_port(new QLineEdit(this)),
      m_guest(new QCheckBox(this)), m_hostHint(nullptr), m_form(new QVBoxLayout)
{
    QVBoxLayout* layout = paneLayout(this);
    auto* mounts = new GlassCard(QStringLiteral("Your mounts"), this);
    mounts->content()->addLayout(m_rows);
    layout->addWidget(mounts);

    auto* form = new GlassCard(QStringLiteral("Add a mount"), this);
    auto* chipsRow = new QWidget(form);
    auto* chips = new QGridLayout(chipsRow);
    chips->setContentsMargins(0, 0, 0, 0);
    for (const NetProtocol proto : NetProtocol::allCases()) {
        QPushButton* c = chip(proto.displayName(), chipsRow);
        c->setObjectName(QStringLiteral("proto-") + proto.rawValue());
        connect(c, &QPushButton::clicked, this, [this, proto] {
            m_proto = proto;
            showProtocol();
        });
        // Two by two, so the row fits the window's smallest width.
        chips->addWidget(c, int(m_chips.size() / 2), int(m_chips.size() % 2));
        m_chips.append(c);
    }
    form->content()->addWidget(new SettingRow(QStringLiteral("Protocol"), QString(), chipsRow, form));

    m_host->setObjectName(QStringLiteral("host"));
    m_servers->setObjectName(QStringLiteral("fromServer"));
    m_servers->setFixedWidth(260);
    fillServerMenu();
    connect(m_servers, &QComboBox::activated, this,
            [this](int index) { fillFrom(m_servers->itemData(index).toString()); });
    if (m_discovery) {
        connect(m_discovery, &NetworkDiscovery::changed, this, [this] {
            DiscoveryChoices::update(m_servers, m_networkChoices, m_discovery, kMountKinds, kNetworkChoice);
        });
    }
    // Stacked rather than side by side, so the row fits the window's smallest width.
    auto* hostControls = new QWidget(form);
    auto* hostLine = new QVBoxLayout(hostControls);
    hostLine->setContentsMargins(0, 0, 0, 0);
    hostLine->addWidget(m_host, 0, Qt::AlignRight);
    hostLine->addWidget(m_servers, 0, Qt::AlignRight);
    form->content()->addWidget(new SettingRow(
        QStringLiteral("Server host"),
        QStringLiteral("Leave blank to use the default server (") + Config::host() +
            QStringLiteral("). Pick a saved server above, or type a host for a one-off."),
        hostControls, form));

    m_path->setObjectName(QStringLiteral("path"));
    m_path->setFixedWidth(220);
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setFixedWidth(80);
    form->content()->addLayout(m_form);
    m_guest->setObjectName(QStringLiteral("guestAccess"));
    m_guest->setAccessibleName(QStringLiteral("Guest access (no password)"));
    form->content()->addWidget(new SettingRow(
        QStringLiteral("Guest access (no password)"),
        QStringLiteral("For a share anyone may open. Dovrel then mounts it without a saved password, as a guest, "
                       "and never sends a user name or password for it."),
        m_guest, form));
    QPushButton* add = button(QStringLiteral("Add Mount"), QStringLiteral("plus.circle.fill"), form);
    add->setObjectName(QStringLiteral("addMount"));
    connect(add, &QPushButton::clicked, this, &SharesPane::addMount);
    form->content()->addWidget(add, 0, Qt::AlignLeft);
    layout->addWidget(form);

    auto* below = new QHBoxLayout;
    QPushButton* rebuildLinks = button(QStringLiteral("Rebuild ~/NAS shortcuts"), QStringLiteral("link"), this);
    connect(rebuildLinks, &QPushButton::clicked, this, [] { ShortcutLinks::rebuild(Config::mounts()); });
    QPushButton* openNas = button(QStringLiteral("Open ~/NAS"), QStringLiteral("folder"), this);
    connect(openNas, &QPushButton::clicked, this, [this] {
        Desktop::showFolder(ShortcutLinks::directory(),
                            [self = QPointer(this)](const QString& reason) { Desktop::reportOpenFailure(self, reason); });
    });
    below->addWidget(rebuildLinks);
    below->addWidget(openNas);
    below->addStretch(1);
    layout->addLayout(below);
    layout->addStretch(1);

    if (engine) {
        // A removal is done on the engine's queue; its model refresh says when it is.
        connect(engine->model(), &EngineModel::shareStatusesChanged, this, &SharesPane::redrawMounts);
    }
    showProtocol();
    redrawMounts();
}

void SharesPane::fillServerMenu()
{
    m_servers->addItem(QStringLiteral("From server"));
    for (const ServerConnection& server : Config::servers()) {
        m_servers->addItem(server.name.isEmpty() ? server.host : server.name, server.id);
    }
    if (m_discovery) {
        // Then what the network announces, kept up to date as it changes.
        m_servers->insertSeparator(m_servers->count());
        m_networkChoices = m_servers->count();
        DiscoveryChoices::update(m_servers, m_networkChoices, m_discovery, kMountKinds, kNetworkChoice);
    }
    m_servers->setCurrentIndex(0);
}

void SharesPane::fillFrom(const QString& choice)
{
    if (choice.startsWith(kNetworkChoice)) {
        const std::optional<DiscoveredServer> found =
            m_discovery ? m_discovery->find(choice.mid(kNetworkChoice.size())) : std::nullopt;
        if (!found) {
            return; // gone from the network meanwhile: nothing changes
        }
        m_host->setText(found->address);
        m_proto = *ServiceKinds::mountProtocol(found->kind);
        m_port->setText(found->nonDefaultPort() ? QString::number(*found->nonDefaultPort()) : QString());
        if (!found->path.isEmpty()) {
            m_path->setText(found->path);
        }
        showProtocol();
        return;
    }
    for (const ServerConnection& server : Config::servers()) {
        if (server.id == choice) {
            m_host->setText(server.host);
            m_proto = server.proto;
            m_port->setText(server.port ? QString::number(*server.port) : QString());
            showProtocol();
        }
    }
}

void SharesPane::showProtocol()
{
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setChecked(NetProtocol::allCases()[size_t(i)] == m_proto);
    }
    const bool shareBased = m_proto == NetProtocol::smb || m_proto == NetProtocol::afp;
    m_path->setPlaceholderText(m_proto.pathPlaceholder());
    m_port->setPlaceholderText(QString::number(m_proto.defaultPort()));
    // The rows' titles and explanations follow the protocol; what was typed stays.
    for (SettingRow* row : {m_pathRow, m_portRow}) {
        if (row) {
            m_form->removeWidget(row);
            m_path->setParent(this);
            m_port->setParent(this);
            row->deleteLater();
        }
    }
    m_pathRow = new SettingRow(
        shareBased ? QStringLiteral("Share or sub-path") : QStringLiteral("Path on server"),
        shareBased ? QStringLiteral("A share name (e.g. Media) or a sub-path (e.g. homes/me/Docs). Mounts as a volume "
                                    "named after the last component.")
                   : QStringLiteral("The path your server exposes over WebDAV \u2014 for Nextcloud/ownCloud something "
                                    "like remote.php/dav/files/username."),
        m_path, this);
    m_pathRow->setObjectName(QStringLiteral("pathRow"));
    m_portRow = new SettingRow(QStringLiteral("Port"),
                               QStringLiteral("Leave blank for the standard port (%1).").arg(m_proto.defaultPort()),
                               m_port, this);
    m_form->addWidget(m_pathRow);
    m_form->addWidget(m_portRow);
    m_path->show();
    m_port->show();
}

void SharesPane::redrawMounts()
{
    clear(m_rows);
    QList<MountSpec> mounts = Config::mounts();
    QSet<QString> stillListed;
    for (const MountSpec& spec : mounts) {
        stillListed.insert(spec.id());
    }
    m_removing.intersect(stillListed);
    mounts.removeIf([this](const MountSpec& spec) { return m_removing.contains(spec.id()); });
    if (mounts.isEmpty()) {
        m_rows->addWidget(Style::caption(
            QStringLiteral("No mounts yet \u2014 add one below, or use the Browse tab to pick shares off a server."),
            this));
        return;
    }
    for (const MountSpec& spec : mounts) {
        auto* row = new QWidget(this);
        row->setObjectName(spec.id());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(Style::plainLabel(spec.displayName(), row));
        texts->addWidget(Style::caption(spec.proto.displayName() + QStringLiteral(" \u00b7 ") + spec.effectiveHost() +
                                            QStringLiteral(" \u00b7 ") + spec.volumeLeaf() +
                                            (spec.guest ? QStringLiteral(" \u00b7 guest") : QString()),
                                        row));
        line->addLayout(texts, 1);
        auto* guest = new QCheckBox(QStringLiteral("Guest"), row);
        guest->setObjectName(QStringLiteral("guest"));
        guest->setToolTip(QStringLiteral("Mount as a guest, with no password"));
        guest->setChecked(spec.guest);
        connect(guest, &QCheckBox::toggled, this, [this, id = spec.id()](bool on) {
            if (!m_engine) {
                return;
            }
            if (const Config::ChangeError error = m_engine->setGuest(id, on)) {
                Style::showNotSaved(this, QStringLiteral("The mount was not changed"), *error);
            }
            QMetaObject::invokeMethod(this, &SharesPane::redrawMounts, Qt::QueuedConnection);
        });
        line->addWidget(guest);
        QToolButton* trash = iconButton(QStringLiteral("trash"), QStringLiteral("Remove mount"), row);
        trash->setObjectName(QStringLiteral("remove"));
        const QString id = spec.id();
        connect(trash, &QToolButton::clicked, this, [this, id] {
            if (m_engine) {
                m_engine->removeMount(id);
            }
            // Gone from the list at once, though the engine writes the list on its own queue.
            m_removing.insert(id);
            QMetaObject::invokeMethod(this, &SharesPane::redrawMounts, Qt::QueuedConnection);
        });
        line->addWidget(trash);
        m_rows->addWidget(row);
    }
}

void SharesPane::addMount()
{
    const QString host = m_host->text().trimmed();
    MountSpec spec(m_proto, host, Config::normalizeShare(m_path->text()), portFromText(m_port->text()));
    spec.guest = m_guest->isChecked();
    if (!m_engine) {
        return;
    }
    if (const Config::ChangeError error = m_engine->addMount(spec)) {
        Style::showNotSaved(this, QStringLiteral("The mount was not added"), *error);
        return; // what was typed stays
    }
    m_path->clear();
    m_host->clear();
    m_port->clear();
    m_guest->setChecked(false);
    redrawMounts();
}

// --- Browse -------------------------------------------------------------------------------

QString BrowsePane::mountKey(const QString& host, const QString& path)
{
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    return MountCatalog::key(MountSpec(NetProtocol::smb, server ? server->host : host, path));
}

BrowsePane::BrowsePane(MountEngine* engine, ShareBrowser* browser, NetworkDiscovery* discovery, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_browser(browser), m_host(new QLineEdit(this)),
      m_list(button(QStringLiteral("List Shares"), QStringLiteral("rectangle.stack.badge.person.crop"), this)),
      m_sharesCard(nullptr), m_shareRows(new QVBoxLayout), m_folderCard(nullptr), m_folderRows(new QVBoxLayout)
{
    for (const MountSpec& spec : Config::mounts()) {
        m_added.insert(MountCatalog::key(spec));
    }
    // The default server, with its port when it has one of its own, so it lists as it mounts.
    const QList<ServerConnection> saved = Config::servers();
    const bool defaultPort = !saved.isEmpty() && saved.first().proto == NetProtocol::smb && saved.first().port;
    m_host->setText(defaultPort ? Config::host() + QLatin1Char(':') + QString::number(*saved.first().port)
                                : Config::host());
    QVBoxLayout* layout = paneLayout(this);
    auto* card = new GlassCard(QStringLiteral("Browse a server"), this);
    card->content()->addWidget(paragraph(
        QStringLiteral("Lists the SMB shares on a server with the password saved in your keyring; where it holds "
                       "none that the server takes, Log In\u2026 asks for it once. Open a share to dig into its "
                       "folders and mount any level, or mount a whole share in one click. (Browsing is SMB-only; add "
                       "AFP or WebDAV mounts from the Shares tab.)"),
        card));
    if (discovery) {
        // Picking a server found on the network lists its shares at the address it was found
        // at: its NAME.local may not resolve here.
        auto* title = Style::plainLabel(QStringLiteral("On this network"), card);
        QFont semibold = title->font();
        semibold.setWeight(QFont::DemiBold);
        title->setFont(semibold);
        card->content()->addWidget(title);
        auto* found = new NetworkServerList(discovery, {ServiceKind::smb}, card);
        connect(found, &NetworkServerList::chosen, this,
                [this](const DiscoveredServer& server) { listShares(server.browseHost()); });
        card->content()->addWidget(found);
    }
    auto* servers = new QComboBox(card);
    servers->setObjectName(QStringLiteral("fromServer"));
    servers->addItem(QStringLiteral("Saved servers"));
    for (const ServerConnection& server : Config::servers()) {
        if (server.proto == NetProtocol::smb) {
            const QString host =
                server.port ? server.host.trimmed() + QLatin1Char(':') + QString::number(*server.port) : server.host.trimmed();
            servers->addItem(server.name.isEmpty() ? server.host : server.name, host);
        }
    }
    connect(servers, &QComboBox::activated, this, [this, servers](int index) {
        if (index > 0) {
            m_host->setText(servers->itemData(index).toString());
        }
    });
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setPlaceholderText(QStringLiteral("Server hostname"));
    m_list->setObjectName(QStringLiteral("list"));
    connect(m_list, &QPushButton::clicked, this, [this] {
        if (!m_browser) {
            return;
        }
        m_browser->closeBrowsing();
        m_listed = true;
        m_browser->loadShares(hostText());
        redraw();
    });
    connect(m_host, &QLineEdit::returnPressed, m_list, &QPushButton::click);
    auto* controls = new QWidget(card);
    m_host->setMinimumWidth(120);
    servers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    servers->setMinimumContentsLength(8);
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(servers);
    line->addWidget(m_host, 1);
    line->addWidget(m_list);
    card->content()->addWidget(new SettingRow(QStringLiteral("Server"), QString(), controls, card));
    layout->addWidget(card);

    auto* sharesCard = new GlassCard(QString(), this);
    sharesCard->setObjectName(QStringLiteral("sharesCard"));
    sharesCard->content()->addLayout(m_shareRows);
    m_sharesCard = sharesCard;
    layout->addWidget(sharesCard);
    auto* folderCard = new GlassCard(QStringLiteral("Folders"), this);
    folderCard->setObjectName(QStringLiteral("folderCard"));
    folderCard->content()->addLayout(m_folderRows);
    m_folderCard = folderCard;
    layout->addWidget(folderCard);
    layout->addStretch(1);

    if (m_browser) {
        connect(m_browser, &ShareBrowser::changed, this, &BrowsePane::redraw);
    }
    redraw();
}

void BrowsePane::listShares(const QString& host)
{
    m_host->setText(host);
    m_list->click();
}

QString BrowsePane::hostText() const
{
    return m_host->text().trimmed();
}

QPushButton* BrowsePane::mountButton(const QString& path, const QString& label, QWidget* parent)
{
    const QString host = hostText();
    const QString key = mountKey(host, path);
    if (m_added.contains(key)) {
        auto* added = new QPushButton(QStringLiteral("Added"), parent);
        added->setObjectName(QStringLiteral("mount"));
        added->setEnabled(false);
        return added;
    }
    if (m_adding.contains(key)) {
        auto* adding = new QPushButton(QStringLiteral("Adding\u2026"), parent);
        adding->setObjectName(QStringLiteral("mount"));
        adding->setEnabled(false);
        return adding;
    }
    QPushButton* mount = button(label, QStringLiteral("arrow.down.circle"), parent);
    mount->setObjectName(QStringLiteral("mount"));
    connect(mount, &QPushButton::clicked, this, [this, host, path, key] {
        if (!m_browser || path.contains(QLatin1Char('/'))) {
            // A folder below a share: the share was opened, so how it opens is known already.
            addMount(host, path, key, m_browser && m_browser->opensAsGuest(host, path.section(QLatin1Char('/'), 0, 0)));
            return;
        }
        // A whole share, maybe never opened here: with no password saved for its server, it
        // is tried as a guest first, so a share that lets guests in is mounted as one.
        m_adding.insert(key);
        QMetaObject::invokeMethod(this, &BrowsePane::redraw, Qt::QueuedConnection);
        // Asked as the mount will name its server: the default one as it is saved.
        const std::optional<BrowseHost> server = BrowseHost::parse(host);
        QString asked = host;
        if (server && server->host.compare(Config::host(), Qt::CaseInsensitive) == 0) {
            const QString name = Config::host().contains(QLatin1Char(':')) ? QLatin1Char('[') + Config::host() + QLatin1Char(']')
                                                                            : Config::host();
            asked = server->port ? name + QLatin1Char(':') + QString::number(*server->port) : name;
        }
        m_browser->findGuestAccess(asked, path,
                                   [self = QPointer(this), host, path, key](bool guest, const QString& unknown) {
            if (!self) {
                return;
            }
            self->m_adding.remove(key);
            if (!unknown.isEmpty()) {
                // Whether it wants a password cannot be told now: nothing is added on a guess.
                Style::showNotSaved(self, QStringLiteral("The mount was not added"),
                                    QStringLiteral("Could not find out whether %1 lets guests in: %2. Try again "
                                                   "once the server answers.")
                                        .arg(path, unknown));
                QMetaObject::invokeMethod(self, &BrowsePane::redraw, Qt::QueuedConnection);
                return;
            }
            self->addMount(host, path, key, guest);
        });
    });
    return mount;
}

QPushButton* BrowsePane::logInButton(const QString& host, const QString& share, QWidget* parent)
{
    auto* logIn = new QPushButton(QStringLiteral("Log In\u2026"), parent);
    logIn->setObjectName(QStringLiteral("logIn"));
    logIn->setToolTip(QStringLiteral("Log in once; the password is saved in your ") + Words::keyring);
    connect(logIn, &QPushButton::clicked, this, [this, host, share] { showLogin(host, share); });
    return logIn;
}

void BrowsePane::showLogin(const QString& host, const QString& share)
{
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    if (!server || !m_browser) {
        return;
    }
    LoginDialog* dialog = nullptr;
    if (share.isEmpty()) {
        // The server's own login, asked here: the shares list in this pane as soon as it worked.
        dialog = new LoginDialog(
            QStringLiteral("Log In to ") + server->host,
            QStringLiteral("Log in to %1 once to list its shares. GVfs saves the password in your %2, as a file "
                           "manager would; Dovrel keeps no copy of it.")
                .arg(server->host, Words::keyring),
            QString(),
            [tool = m_browser->toolPath(), host](const QString& user, QByteArray& password) {
                const ShareBrowser::LoginOutcome outcome = ShareBrowser::logIn(tool, host, user, password);
                if (outcome.loggedIn) {
                    // Its own words: whether the password was saved, or never asked for.
                    DovrelLog::shared().log(QStringLiteral("Browse: ") + outcome.message, LogKind::success);
                }
                return ShareLogin::Outcome{outcome.loggedIn, outcome.message};
            },
            this);
        dialog->onLoggedIn = [self = QPointer(this), host] {
            if (self && self->hostText() == host) {
                self->listShares(host);
            }
        };
    } else {
        // One share: GVfs mounts it with the login, and its folders list here.
        dialog = new LoginDialog(MountSpec(NetProtocol::smb, server->host, share, server->port), QString(), this);
        const MountSpec spec(NetProtocol::smb, server->host, share, server->port);
        dialog->onLoggedIn = [self = QPointer(this), host, share, spec] {
            if (!self) {
                return;
            }
            // Added already, and waiting for that password: mounted now, not at the next check.
            const std::optional<MountSpec> added = MountCatalog::find(spec);
            if (added && self->m_engine) {
                self->m_engine->mountNow(added->id());
            }
            if (self->m_browser && self->hostText() == host) {
                self->m_browser->openShareForBrowsing(host, share);
            }
        };
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void BrowsePane::addMount(const QString& host, const QString& path, const QString& key, bool guest)
{
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    if (!server || !m_engine) {
        return;
    }
    // The default server is followed rather than copied, so the mount moves with it.
    const bool isDefault = server->host.compare(Config::host(), Qt::CaseInsensitive) == 0;
    MountSpec spec(NetProtocol::smb, isDefault ? QString() : server->host, path, server->port);
    spec.guest = guest;
    if (const Config::ChangeError error = m_engine->addMount(spec)) {
        Style::showNotSaved(this, QStringLiteral("The mount was not added"), *error);
        QMetaObject::invokeMethod(this, &BrowsePane::redraw, Qt::QueuedConnection);
        return;
    }
    if (!isDefault) {
        // Its server goes into the Servers list too, unless it is there already.
        ServerConnection saved = ServerConnection::create(server->host, server->host, NetProtocol::smb);
        saved.port = server->port;
        if (const Config::ChangeError error = Config::saveServerUnlessSaved(saved)) {
            DovrelLog::shared().log(QStringLiteral("could not save the server ") + server->host +
                                        QStringLiteral(": ") + *error,
                                    LogKind::problem);
        }
    }
    m_added.insert(key);
    QMetaObject::invokeMethod(this, &BrowsePane::redraw, Qt::QueuedConnection);
}

void BrowsePane::redraw()
{
    if (!m_browser) {
        return;
    }
    const ShareBrowser& b = *m_browser;
    m_list->setText(b.loadingShares() ? QStringLiteral("Listing\u2026") : QStringLiteral("List Shares"));
    const QString host = hostText();

    m_sharesCard->setHeader(QStringLiteral("Shares on ") + host);
    m_sharesCard->setVisible(m_listed);
    clear(m_shareRows);
    if (b.loadingShares()) {
        m_shareRows->addWidget(Style::caption(QStringLiteral("Listing\u2026"), this));
    } else if (b.shareError()) {
        auto* error = paragraph(*b.shareError(), this);
        error->setObjectName(QStringLiteral("shareError"));
        m_shareRows->addWidget(error);
        if (b.sharesNeedLogin()) {
            m_shareRows->addWidget(logInButton(host, QString(), this), 0, Qt::AlignLeft);
        }
    } else if (b.shares().isEmpty()) {
        m_shareRows->addWidget(Style::caption(QStringLiteral("Click \u201cList Shares\u201d to see what\u2019s available."), this));
    } else {
        for (const SMBShare& share : b.shares()) {
            auto* row = new QWidget(this);
            row->setObjectName(QStringLiteral("share-") + share.name);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* icon = Style::plainLabel(row);
            icon->setPixmap(Icons::symbol(QStringLiteral("externaldrive.fill")).pixmap(20));
            line->addWidget(icon);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(Style::plainLabel(share.name, row));
            if (!share.comment.isEmpty()) {
                texts->addWidget(Style::caption(share.comment, row));
            }
            line->addLayout(texts, 1);
            QToolButton* open = iconButton(QStringLiteral("chevron.right"),
                                           QStringLiteral("Browse this share\u2019s folders"), row);
            open->setObjectName(QStringLiteral("open"));
            const QString name = share.name;
            connect(open, &QToolButton::clicked, this, [this, name] {
                if (m_browser) {
                    m_browser->openShareForBrowsing(hostText(), name);
                }
            });
            line->addWidget(open);
            line->addWidget(mountButton(share.name, QStringLiteral("Mount"), row));
            m_shareRows->addWidget(row);
        }
    }

    m_folderCard->setVisible(b.openShare().has_value());
    clear(m_folderRows);
    if (!b.openShare()) {
        return;
    }
    auto* top = new QHBoxLayout;
    QToolButton* back = iconButton(QStringLiteral("chevron.left"), QStringLiteral("Back"), m_folderCard);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_browser) {
            m_browser->goUp(hostText());
        }
    });
    top->addWidget(back);
    auto* path = Style::plainLabel(b.currentPath(), m_folderCard);
    path->setObjectName(QStringLiteral("currentPath"));
    top->addWidget(path, 1);
    QPushButton* mountHere = mountButton(b.currentPath(), QStringLiteral("Mount This Folder"), m_folderCard);
    mountHere->setObjectName(QStringLiteral("mountThisFolder"));
    top->addWidget(mountHere);
    m_folderRows->addLayout(top);
    if (b.loadingFolders()) {
        m_folderRows->addWidget(Style::caption(QStringLiteral("Reading folders\u2026"), m_folderCard));
    } else if (b.folderError()) {
        auto* error = paragraph(*b.folderError(), m_folderCard);
        error->setObjectName(QStringLiteral("folderError"));
        m_folderRows->addWidget(error);
        if (b.folderNeedsLogin()) {
            m_folderRows->addWidget(logInButton(host, *b.openShare(), m_folderCard), 0, Qt::AlignLeft);
        }
    } else if (b.folders().isEmpty()) {
        m_folderRows->addWidget(Style::caption(
            QStringLiteral("No sub-folders here. Use \u201cMount This Folder\u201d to mount this level."), m_folderCard));
    } else {
        for (const QString& folder : b.folders()) {
            auto* row = new QWidget(m_folderCard);
            row->setObjectName(QStringLiteral("folder-") + folder);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* icon = Style::plainLabel(row);
            icon->setPixmap(Icons::symbol(QStringLiteral("folder")).pixmap(18));
            line->addWidget(icon);
            line->addWidget(Style::plainLabel(folder, row), 1);
            QToolButton* open = iconButton(QStringLiteral("chevron.right"), QStringLiteral("Open ") + folder, row);
            open->setObjectName(QStringLiteral("open"));
            connect(open, &QToolButton::clicked, this, [this, folder] {
                if (m_browser) {
                    m_browser->descend(hostText(), folder);
                }
            });
            line->addWidget(open);
            line->addWidget(mountButton(b.currentPath() + QLatin1Char('/') + folder, QStringLiteral("Mount"), row));
            m_folderRows->addWidget(row);
        }
    }
}
