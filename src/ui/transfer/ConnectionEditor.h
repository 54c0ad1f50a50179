#pragma once

#include "discover/DiscoveredServer.h"
#include "sftp/SSHConnection.h"

#include <QWidget>

#include <functional>

class GlassCard;
class NetworkDiscovery;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

/// The form that creates or changes one SFTP connection and its secret. It edits a copy; the
/// secret (password or key passphrase) goes to the keyring on save, never into the
/// connection. Keyring calls run off the main thread: reading may wait for the desktop's
/// unlock prompt.
class ConnectionEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionEditor(SSHConnection connection, QWidget* parent = nullptr);

    /// Called with the edited connection once its secret is stored.
    std::function<void(const SSHConnection&)> onSave;
    std::function<void()> onCancel;
    /// The key picker; a file dialog in ~/.ssh unless a test replaces it.
    std::function<QString()> chooseKey;

    SSHConnection connection() const;
    QString heading() const;
    bool canSave() const;
    QString secret() const;
    bool secretShown() const;
    /// True once the stored secret was read (or found absent).
    bool secretLoaded() const { return m_secretLoaded; }
    QString problem() const;

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* hostField() const { return m_host; }
    QLineEdit* secretField() const { return m_secret; }
    QPushButton* saveButton() const { return m_save; }
    QToolButton* revealButton() const { return m_reveal; }
    void setMethod(SSHAuthKind kind);
    /// Which secret row is shown: "Password", "Passphrase (optional)" or none for the agent.
    QString secretRowTitle() const;

    void save();

    /// Offers the SFTP servers announced on the network as a starting point: picking one fills
    /// the host (the address it was found at), port and, when announced, user name, and the
    /// name unless one was typed.
    void setDiscovery(NetworkDiscovery* discovery);
    void fillFrom(const DiscoveredServer& server);

Q_SIGNALS:
    /// The secret arrived from the keyring, or the save finished (tests wait on it).
    void keyringDone();

private:
    void refresh();
    void loadSecret();

    SSHConnection m_connection;
    bool m_secretLoaded = false;
    bool m_secretTyped = false;
    bool m_saving = false;
    QLabel* m_heading;
    GlassCard* m_serverCard;
    QLineEdit* m_name;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QLineEdit* m_user;
    QLineEdit* m_start;
    QButtonGroup* m_method;
    QWidget* m_agentText;
    QWidget* m_keyRow;
    QLineEdit* m_keyPath;
    QLabel* m_secretTitle;
    QWidget* m_secretRow;
    QLineEdit* m_secret;
    QToolButton* m_reveal;
    QLabel* m_problem;
    QPushButton* m_save;
};
