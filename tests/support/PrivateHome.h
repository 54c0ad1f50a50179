#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

/// A throw-away home folder: HOME and the XDG folders point into it for the object's
/// lifetime, then the previous values come back.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString configHome() const { return path() + QStringLiteral("/config"); }
    QString stateHome() const { return path() + QStringLiteral("/state"); }
    QString runtimeDir() const { return path() + QStringLiteral("/runtime"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/Dovrel/Dovrel.conf"); }
    QString logFile() const { return stateHome() + QStringLiteral("/Dovrel/Dovrel.log"); }

    /// The environment a child process needs to live in this home.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
