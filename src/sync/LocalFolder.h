#pragma once

#include <QString>

#include <variant>

/// A sync job's local folder, checked once: an absolute path that is not "/", the home folder,
/// the volumes root or anything in the shortcuts folder, that lies on no mount (the volumes
/// root, GVfs's folder, any network or FUSE mount) and holds none below it. Only `check` makes
/// one, and every pass and scan of a run uses exactly its path.
class LocalFolder
{
public:
    /// The folder a job stores, or why it must not be synced. The stored text is taken as it
    /// is, blanks at either end included (they are part of a name); only a leading "~" is the
    /// home folder, and "." and ".." are resolved.
    static std::variant<LocalFolder, QString> check(const QString& stored);

    const QString& path() const { return m_path; }

private:
    explicit LocalFolder(QString path) : m_path(std::move(path)) {}

    QString m_path;
};
