#pragma once

#include <QString>

/// The outcome of one mount attempt.
class MountResult
{
public:
    enum class Kind { success, failure, timedOut };

    static MountResult success(const QString& path) { return {Kind::success, path, 0, {}, false}; }
    /// `transient`: the way to the server failed (it did not answer, the network was down),
    /// which says nothing about the mount's login or share.
    static MountResult failure(int code, const QString& message, bool transient = false)
    {
        return {Kind::failure, {}, code, message, transient};
    }
    static MountResult timedOut() { return {Kind::timedOut, {}, 0, {}, true}; }
    /// The server asked for a login, and what was offered (a saved password, guest access, a
    /// typed one) was not taken.
    static MountResult loginRefused(int code, const QString& message)
    {
        MountResult result{Kind::failure, {}, code, message, false};
        result.m_loginRefused = true;
        return result;
    }

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }       ///< the mount point of a success
    int code() const { return m_code; }           ///< the service's code of a failure
    QString message() const { return m_message; } ///< the service's text of a failure
    /// A failure of the way to the server (a time-out included), not one it gave.
    bool isTransient() const { return m_transient; }
    bool isLoginRefused() const { return m_loginRefused; }

    friend bool operator==(const MountResult&, const MountResult&) = default;

private:
    MountResult(Kind kind, const QString& path, int code, const QString& message, bool transient)
        : m_kind(kind), m_path(path), m_code(code), m_message(message), m_transient(transient)
    {
    }

    Kind m_kind;
    QString m_path;
    int m_code;
    QString m_message;
    bool m_transient;
    bool m_loginRefused = false;
};
