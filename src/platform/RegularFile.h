#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// Files in the user's folders that other programs or other computers may have replaced (a
/// synchronised folder, the autostart folder, the sync state): read only when they are regular
/// files, never through a link, a FIFO or a device, and never beyond a size cap; written
/// without following a link that stands where the file should be.
namespace RegularFile {

enum class Outcome { read, missing, refused };

struct Content
{
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString problem; ///< why it was refused: "PATH is a link", "… is not a regular file", "… is larger than N bytes"
};

/// Reads the file at `path` if it is a regular file of at most `cap` bytes. Never blocks on a
/// FIFO and never follows a link in the last component.
Content read(const QString& path, qint64 cap);

/// Whether something other than a regular file (a link, a folder, a FIFO) stands at `path`.
bool occupiedByOther(const QString& path);

/// Removes a link standing at `path`, so that writing there makes a file of our own instead of
/// writing through the link; returns false when one is there and could not be removed.
bool removeLink(const QString& path);

} // namespace RegularFile
