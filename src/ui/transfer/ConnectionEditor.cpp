#include "ConnectionEditor.h"

#include "config/Config.h"
#include "discover/NetworkDiscovery.h"
#include "sftp/SFTPService.h"
#include "sftp/SSHSecret.h"
#include "platform/Paths.h"
#include "ui/DiscoveryViews.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"
#include "platform/DetachedWork.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kStoredWhere = QStringLiteral("Stored in your keyring, never in the synced copy.");


} // namespace

ConnectionEditor::ConnectionEditor(SSHConnection connection, QWidget* parent)
    : QWidget(parent)
    , m_connection(std::move(connection))
{
    chooseKey = [this] {
        QFileDialog dialog(this, QStringLiteral("Choose a private key"), Paths::home() + QStringLiteral("/.ssh"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                         : QString();
    };
    QVBoxLayout* layout = Style::paneLayout(this);
    m_heading = new PlainLabel(this);
    QFont big = m_heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_heading->setFont(big);
    layout->addWidget(m_heading);

    auto* server = new GlassCard(QStringLiteral("Server"), this);
    m_serverCard = server;
    m_name = new QLineEdit(m_connection.name, server);
    m_name->setPlaceholderText(QStringLiteral("My server"));
    m_host = new QLineEdit(m_connection.host, server);
    m_host->setPlaceholderText(QStringLiteral("host or IP"));
    m_port = new QSpinBox(server);
    m_port->setRange(1, 65535);
    m_port->setValue(int(std::clamp<qint64>(m_connection.port, 1, 65535)));
    m_user = new QLineEdit(m_connection.username, server);
    m_start = new QLineEdit(m_connection.remotePath, server);
    m_name->setObjectName(QStringLiteral("name"));
    m_host->setObjectName(QStringLiteral("host"));
    m_port->setObjectName(QStringLiteral("port"));
    m_user->setObjectName(QStringLiteral("username"));
    m_start->setObjectName(QStringLiteral("startFolder"));
    server->content()->addWidget(new SettingRow(QStringLiteral("Name"), {}, m_name, server));
    server->content()->addWidget(new SettingRow(QStringLiteral("Host"), {}, m_host, server));
    server->content()->addWidget(new SettingRow(QStringLiteral("Port"), {}, m_port, server));
    server->content()->addWidget(new SettingRow(QStringLiteral("Username"), {}, m_user, server));
    server->content()->addWidget(new SettingRow(QStringLiteral("Start folder"),
                                                QStringLiteral("Remote directory to open first (. = home)."), m_start,
                                                server));
    layout->addWidget(server);

    auto* auth = new GlassCard(QStringLiteral("Authentication"), this);
    auto* methods = new QWidget(auth);
    // One above the other: side by side they are cut off in a narrow window.
    auto* methodsLayout = new QVBoxLayout(methods);
    methodsLayout->setContentsMargins(0, 0, 0, 0);
    m_method = new QButtonGroup(this);
    for (SSHAuthKind kind : SSHAuth::all()) {
        auto* choice = new QRadioButton(SSHAuth::label(kind), methods);
        m_method->addButton(choice, int(kind));
        methodsLayout->addWidget(choice);
    }
    m_method->button(int(m_connection.authKind))->setChecked(true);
    auth->content()->addWidget(new SettingRow(QStringLiteral("Method"), {}, methods, auth));
    auto* agentText = new PlainLabel(QStringLiteral("Uses your ssh-agent and default keys in ~/.ssh \u2014 the same "
                                                "identities the ssh command uses."),
                                 auth);
    agentText->setWordWrap(true);
    m_agentText = agentText;
    auth->content()->addWidget(m_agentText);

    auto* keyControl = new QWidget(auth);
    auto* keyLayout = new QHBoxLayout(keyControl);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_keyPath = new QLineEdit(m_connection.privateKeyPath, keyControl);
    m_keyPath->setPlaceholderText(QStringLiteral("~/.ssh/id_ed25519"));
    m_keyPath->setObjectName(QStringLiteral("keyPath"));
    auto* pick = new QPushButton(QStringLiteral("Choose\u2026"), keyControl);
    keyLayout->addWidget(m_keyPath, 1);
    keyLayout->addWidget(pick);
    m_keyRow = new SettingRow(QStringLiteral("Private key"), QStringLiteral("Path to your private key file."), keyControl,
                              auth);
    auth->content()->addWidget(m_keyRow);

    auto* secretControl = new QWidget(auth);
    auto* secretLayout = new QHBoxLayout(secretControl);
    secretLayout->setContentsMargins(0, 0, 0, 0);
    m_secret = new QLineEdit(secretControl);
    m_secret->setEchoMode(QLineEdit::Password);
    m_reveal = new QToolButton(secretControl);
    m_reveal->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    secretLayout->addWidget(m_secret, 1);
    secretLayout->addWidget(m_reveal);
    // One row and one field for both the password and the passphrase: switching the method
    // keeps what was typed; only the title changes.
    auto* secretRow = new SettingRow(QStringLiteral("Password"), kStoredWhere, secretControl, auth);
    m_secretRow = secretRow;
    m_secretTitle = secretRow->titleLabel();
    auth->content()->addWidget(m_secretRow);
    layout->addWidget(auth);

    m_problem = new PlainLabel(this);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c0392b;"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(m_name, &QLineEdit::textChanged, this, &ConnectionEditor::refresh);
    connect(m_host, &QLineEdit::textChanged, this, &ConnectionEditor::refresh);
    connect(m_method, &QButtonGroup::idClicked, this, &ConnectionEditor::refresh);
    connect(m_secret, &QLineEdit::textEdited, this, [this] { m_secretTyped = true; });
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        m_secret->setEchoMode(m_secret->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        refresh();
    });
    connect(pick, &QPushButton::clicked, this, [this] {
        const QString chosen = chooseKey ? chooseKey() : QString();
        if (!chosen.isEmpty()) {
            m_keyPath->setText(chosen);
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel) {
            onCancel();
        }
    });
    connect(m_save, &QPushButton::clicked, this, &ConnectionEditor::save);
    refresh();
    loadSecret();
}

void ConnectionEditor::setDiscovery(NetworkDiscovery* discovery)
{
    if (!discovery || findChild<QToolButton*>(QStringLiteral("fromNetwork"))) {
        return;
    }
    auto* pick = new QToolButton(m_serverCard);
    pick->setObjectName(QStringLiteral("fromNetwork"));
    pick->setText(QStringLiteral("Choose\u2026"));
    pick->setIcon(Icons::symbol(QStringLiteral("dot.radiowaves.left.and.right")));
    pick->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    pick->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(pick);
    pick->setMenu(menu);
    DiscoveryMenu::follow(menu, discovery, {ServiceKind::sftp},
                          [this](const DiscoveredServer& found) { fillFrom(found); });
    m_serverCard->content()->insertWidget(
        0, new SettingRow(QStringLiteral("On this network"), QStringLiteral("SFTP servers that announce themselves."),
                          pick, m_serverCard));
}

void ConnectionEditor::fillFrom(const DiscoveredServer& server)
{
    const QString name = Config::trimBlanks(m_name->text());
    if (name.isEmpty() || name == SSHConnection::make().name) {
        m_name->setText(server.name);
    }
    m_host->setText(server.address);
    m_port->setValue(server.port);
    if (!server.user.isEmpty()) {
        m_user->setText(server.user);
    }
}

void ConnectionEditor::loadSecret()
{
    m_secret->setPlaceholderText(QStringLiteral("Reading the keyring\u2026"));
    runThenPostBack<std::optional<QString>>(
        this, [id = m_connection.id] { return SSHSecret::get(id); },
        [this](std::optional<QString> stored) {
            m_secretLoaded = true;
            m_secret->setPlaceholderText(QString());
            // What the user typed meanwhile is never overwritten.
            if (!m_secretTyped && stored) {
                m_secret->setText(*stored);
            }
            Q_EMIT keyringDone();
        });
}

SSHConnection ConnectionEditor::connection() const
{
    SSHConnection c = m_connection;
    c.name = m_name->text();
    c.host = Config::trimBlanks(m_host->text());
    c.port = m_port->value();
    c.username = Config::trimBlanks(m_user->text());
    c.remotePath = m_start->text();
    c.authKind = SSHAuthKind(m_method->checkedId());
    c.privateKeyPath = Config::trimBlanks(m_keyPath->text());
    return c;
}

QString ConnectionEditor::heading() const
{
    return m_name->text().isEmpty() ? QStringLiteral("New Connection") : m_name->text();
}

bool ConnectionEditor::canSave() const
{
    return !Config::trimBlanks(m_host->text()).isEmpty() && !m_saving;
}

QString ConnectionEditor::secret() const
{
    return m_secret->text();
}

bool ConnectionEditor::secretShown() const
{
    return m_secret->echoMode() == QLineEdit::Normal;
}

QString ConnectionEditor::problem() const
{
    return m_problem->isHidden() ? QString() : m_problem->text();
}

void ConnectionEditor::setMethod(SSHAuthKind kind)
{
    m_method->button(int(kind))->setChecked(true);
    refresh();
}

QString ConnectionEditor::secretRowTitle() const
{
    return m_secretRow->isHidden() ? QString() : m_secretTitle->text();
}

void ConnectionEditor::refresh()
{
    m_heading->setText(heading());
    const auto kind = SSHAuthKind(m_method->checkedId());
    m_agentText->setVisible(kind == SSHAuthKind::agent);
    m_keyRow->setVisible(kind == SSHAuthKind::key);
    m_secretRow->setVisible(kind != SSHAuthKind::agent);
    m_secretTitle->setText(kind == SSHAuthKind::key ? QStringLiteral("Passphrase (optional)") : QStringLiteral("Password"));
    const bool shown = secretShown();
    m_reveal->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    m_reveal->setIcon(Icons::symbol(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    m_save->setEnabled(canSave());
}

void ConnectionEditor::save()
{
    if (!canSave()) {
        return;
    }
    const SSHConnection edited = connection();
    if (const QString problem = edited.destinationProblem(); !problem.isEmpty()) {
        m_problem->setText(problem);
        m_problem->show();
        return;
    }
    m_problem->hide();
    if (edited.authKind == SSHAuthKind::agent) {
        // An agent connection leaves any secret stored earlier where it is.
        if (onSave) {
            onSave(edited);
        }
        return;
    }
    m_saving = true;
    refresh();
    runThenPostBack<bool>(
        this, [id = edited.id, secret = m_secret->text()] { return SSHSecret::set(id, secret); },
        [this, edited](bool stored) {
            m_saving = false;
            refresh();
            Q_EMIT keyringDone();
            if (!stored) {
                m_problem->setText(QStringLiteral("No keyring answered, so the %1 cannot be saved. Dovrel never keeps "
                                                  "it in a file: start your desktop's keyring and save again.")
                                       .arg(edited.authKind == SSHAuthKind::key ? QStringLiteral("passphrase")
                                                                                : QStringLiteral("password")));
                m_problem->show();
                return;
            }
            if (onSave) {
                onSave(edited);
            }
        });
}
