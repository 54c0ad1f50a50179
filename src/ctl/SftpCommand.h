#pragma once

#include <QStringList>

/// `dovrelctl sftp …`: the saved SFTP connections and their file operations, through the same
/// service and keyring secrets as the transfer window. Returns the exit status.
int sftpCommand(const QStringList& arguments, bool asJson);

/// The usage lines of the sftp commands.
extern const char* const kSftpUsage;
