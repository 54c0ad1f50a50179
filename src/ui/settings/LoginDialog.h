#pragma once

#include "config/MountSpec.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

/// Logs in to one share with a user name and password typed here, for a desktop where no file
/// manager could open the share's address. GVfs mounts the share and saves the password in the
/// keyring; Dovrel keeps no copy (the field is cleared as soon as the login starts). The dialog
/// says what happened, and stays open on a refusal so the user can try again.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    /// `why`: why this dialog is shown instead of the file manager's own, or empty.
    LoginDialog(const MountSpec& spec, const QString& why, QWidget* parent = nullptr);

    /// Called on the main thread once the share is mounted and its password saved.
    std::function<void()> onLoggedIn;

private:
    void logIn();
    void finished(bool loggedIn, const QString& message);

    MountSpec m_spec;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_result;
    QPushButton* m_logIn;
    QPushButton* m_cancel;
};
