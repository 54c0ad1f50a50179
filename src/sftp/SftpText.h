#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// Text as sftp gives it and as messages show it.
namespace SFTPService {

/// Messages show at most this much of a name or of what a server said.
constexpr int kMessageLimit = 120;

/// UTF-8 bytes as text; empty when they are not valid UTF-8.
QString decode(const QByteArray& bytes);
/// What a server or a file name may have put in a message, without the terminal escapes and
/// control characters that could repaint or hide part of it.
QString printable(const QString& text);
QStringList nonEmptyLines(const QString& output);
/// The last component of a remote path ("a/b/" gives "b").
QString lastComponent(const QString& path);
/// A remote path without empty or "." components ("/a//./b/" gives "/a/b"): the same file on
/// any server. ".." stays: what it leads to depends on links only the server knows.
QString cleanRemotePath(const QString& path);

} // namespace SFTPService
