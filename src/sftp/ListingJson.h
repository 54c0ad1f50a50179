#pragma once

#include "sftp/SftpTypes.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace SFTPService {

/// A listing as one JSON array of objects (`detail`, `exact`, `isDirectory`, `isSymlink`, `name`,
/// `size`), written in pieces as it is made, so a folder of 200,000 entries is never held twice.
/// Every character a terminal could take for a control (C0, DEL and C1) is written escaped, so
/// the text is safe to print and each name reads back exactly as the server gave it.
void writeListingJson(const QList<RemoteFile>& files, const std::function<void(const QByteArray&)>& write);

} // namespace SFTPService
