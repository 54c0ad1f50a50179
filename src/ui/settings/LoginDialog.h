#pragma once

#include "config/MountSpec.h"
#include "mount/ShareLogin.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

/// Logs in with a user name and password typed here: to one share, for a desktop where no file
/// manager could open the share's address, or to a server to list its shares. GVfs mounts and
/// saves the password in the keyring; Dovrel keeps no copy (the field is cleared as soon as the
/// login starts). The dialog says what happened, and stays open on a refusal so the user can try
/// again.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    /// The login itself, run off the main thread; it wipes the password it is given.
    using Run = std::function<ShareLogin::Outcome(const QString& user, QByteArray& password)>;

    /// `why`: why this dialog is shown instead of the file manager's own, or empty.
    LoginDialog(const MountSpec& spec, const QString& why, QWidget* parent = nullptr);
    /// A login that `run` carries out; `intro` says what it is for.
    LoginDialog(const QString& title, const QString& intro, const QString& why, Run run, QWidget* parent = nullptr);

    /// Called on the main thread once the share is mounted and its password saved.
    std::function<void()> onLoggedIn;

private:
    void logIn();
    void finished(bool loggedIn, const QString& message);

    Run m_run;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_result;
    QPushButton* m_logIn;
    QPushButton* m_cancel;
};
