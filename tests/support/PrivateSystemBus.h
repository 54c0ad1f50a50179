#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

/// A system bus of our own: a dbus-daemon with a system bus's rules (nobody owns a name or
/// calls a method unless a policy lets them, as the real system bus's service files do),
/// listening on a socket in a temporary folder, ended with the object. `policy` is added to
/// the default context: the holes a service's own policy file would punch.
class PrivateSystemBus
{
public:
    explicit PrivateSystemBus(const QString& policy);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
