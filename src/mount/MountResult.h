#pragma once

#include <QString>

/// The outcome of one mount attempt.
class MountResult
{
public:
    enum class Kind { success, failure, timedOut };

    static MountResult success(const QString& path) { return {Kind::success, path, 0, {}}; }
    static MountResult failure(int code, const QString& message) { return {Kind::failure, {}, code, message}; }
    static MountResult timedOut() { return {Kind::timedOut, {}, 0, {}}; }

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }       ///< the mount point of a success
    int code() const { return m_code; }           ///< the service's code of a failure
    QString message() const { return m_message; } ///< the service's text of a failure

    friend bool operator==(const MountResult&, const MountResult&) = default;

private:
    MountResult(Kind kind, const QString& path, int code, const QString& message)
        : m_kind(kind), m_path(path), m_code(code), m_message(message)
    {
    }

    Kind m_kind;
    QString m_path;
    int m_code;
    QString m_message;
};
