#pragma once

#include <QStringList>

/// `dovrelctl login URL [--user NAME]`: logs in to a share once with a user name and a password
/// read from the terminal without echo (or from standard input's first line when it is not a
/// terminal), and hands both to GVfs, which saves them in the keyring as a file manager's
/// "Remember forever" would. Dovrel keeps nothing. Returns the exit status.
int loginCommand(const QStringList& arguments);

/// The usage lines of the login command.
extern const char* const kLoginUsage;
