#pragma once

#include "config/MountSpec.h"

#include <QList>
#include <QString>

/// `~/NAS`: one symbolic link per configured mount, pointing at where its volume appears
/// (`volumesRoot()/<leaf>`). The links dangle while a share is unmounted and work again the
/// moment it is remounted, so the folder can sit among the file manager's bookmarks.
namespace ShortcutLinks {

QString directory();

/// Recreates the link of every mount in the list and logs each attempt. Real files and folders
/// in the way are left alone; links of mounts not in the list are never touched. Never fails as
/// a whole.
void rebuild(const QList<MountSpec>& mounts);

/// Where the user finds a mount that is reached at `mountedPath`: "~/NAS/NAME" when its
/// shortcut leads there, else `mountedPath` itself.
QString shownPath(const MountSpec& spec, const QString& mountedPath);

} // namespace ShortcutLinks
