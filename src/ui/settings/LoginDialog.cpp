#include "LoginDialog.h"

#include "config/Config.h"
#include "mount/ShareLogin.h"
#include "ui/PlainLabel.h"
#include "ui/settings/Widgets.h"
#include "platform/DetachedWork.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <strings.h>

LoginDialog::LoginDialog(const MountSpec& spec, const QString& why, QWidget* parent)
    : LoginDialog(QStringLiteral("Log In to ") + spec.displayName(),
                  QStringLiteral("Log in to %1 on %2 once. GVfs mounts the share and saves the password in "
                                 "your keyring, as a file manager would; Dovrel keeps no copy of it.")
                      .arg(spec.displayName(), spec.effectiveHost()),
                  why,
                  [spec = Config::resolved(spec), timeout = Config::mountTimeout()](const QString& user,
                                                                                     QByteArray& password) {
                      return ShareLogin::run(spec, user, password, timeout);
                  },
                  parent)
{}

LoginDialog::LoginDialog(const QString& title, const QString& intro, const QString& why, Run run, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_user(new QLineEdit(this)), m_password(new QLineEdit(this)),
      m_result(Style::plainLabel(this)), m_logIn(nullptr), m_cancel(nullptr)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // Wide enough that its texts wrap into a few lines instead of being cut.
    setMinimumWidth(460);
    layout->addWidget(Style::paragraph(intro, this));
    auto* form = new QFormLayout;
    m_user->setObjectName(QStringLiteral("user"));
    // The server's account, which is seldom this computer's: nothing is guessed.
    m_user->setPlaceholderText(QStringLiteral("as the server knows you, e.g. alice or WORKGROUP\\alice"));
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(form);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    layout->addWidget(m_result);
    if (!why.isEmpty()) {
        // Why Dovrel asks rather than the file manager: said, but below what the user came for.
        // What failed, without the advice that comes with it elsewhere (to install a file
        // manager): in the middle of a log-in that is beside the point.
        QLabel* reason = Style::caption(
            QStringLiteral("Asked here because no file manager opened the share: ") + why.section(QStringLiteral("; "), 0, 0),
            this);
        reason->setObjectName(QStringLiteral("why"));
        reason->setWordWrap(true);
        layout->addWidget(reason);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_logIn = buttons->addButton(QStringLiteral("Log In"), QDialogButtonBox::AcceptRole);
    m_logIn->setObjectName(QStringLiteral("logIn"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_logIn, &QPushButton::clicked, this, &LoginDialog::logIn);
    layout->addWidget(buttons);
    m_user->setFocus();
}

void LoginDialog::logIn()
{
    const QString user = m_user->text().trimmed();
    if (user.isEmpty() || m_password->text().isEmpty()) {
        m_result->setText(QStringLiteral("Type the user name and the password."));
        return;
    }
    QByteArray password = m_password->text().toUtf8();
    m_password->clear();
    m_logIn->setEnabled(false);
    m_result->setText(QStringLiteral("Logging in\u2026"));
    // The login waits for the server: never on the main thread.
    auto secret = std::make_shared<QByteArray>(std::move(password));
    runThenPostBack<ShareLogin::Outcome>(
        this, [run = m_run, user, secret] { return run(user, *secret); },
        [this](ShareLogin::Outcome outcome) { finished(outcome.loggedIn, outcome.message); });
}

void LoginDialog::finished(bool loggedIn, const QString& message)
{
    m_result->setText(message);
    m_logIn->setEnabled(true);
    if (loggedIn) {
        if (onLoggedIn) {
            onLoggedIn();
        }
        // Nothing is left to cancel or type: Done closes it.
        m_cancel->hide();
        m_user->setEnabled(false);
        m_password->setEnabled(false);
        m_logIn->setText(QStringLiteral("Done"));
        disconnect(m_logIn, &QPushButton::clicked, this, &LoginDialog::logIn);
        connect(m_logIn, &QPushButton::clicked, this, &QDialog::accept);
    }
}
