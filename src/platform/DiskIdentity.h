#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Which file system a folder is on, as far as it outlives a remount: the mount point that
/// holds it and the file system's UUID where it has one (tmpfs has none). Mount IDs and device
/// numbers change at every mount and replug, so they are no identity. Reads the kernel's mount
/// table and /dev/disk/by-uuid; blocking, cheap, any thread.
struct DiskIdentity
{
    QString mountPoint;
    QString uuid; ///< empty where the file system has none

    /// The file system holding `path` (followed through links); none when it cannot be found.
    static std::optional<DiskIdentity> of(const QString& path);
    /// The same, from a mount table's text (the format of /proc/self/mountinfo) and a way to
    /// find the UUID of a device number (major, minor).
    static std::optional<DiskIdentity> fromTable(const QString& canonicalPath, const QByteArray& mountinfo,
                                                 const std::function<QString(unsigned, unsigned)>& uuidOf);

    /// The mount points strictly below `path` (followed through links), as paths relative to it:
    /// a bind mount of the same file system has the same device number, so only the mount table
    /// tells that a folder is one.
    static QStringList mountPointsBelow(const QString& path);

    /// A field of the mount table as text: blanks, tabs, line feeds and backslashes come escaped
    /// as three octal digits.
    static QString mountField(const QByteArray& field);

    QString describe() const;
    bool operator==(const DiskIdentity&) const = default;
};
