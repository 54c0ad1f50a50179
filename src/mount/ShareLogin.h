#pragma once

#include "config/MountSpec.h"

#include <QByteArray>
#include <QString>

/// Logging in to a share once with a user name and password the user typed, for every front
/// end (the Log In… dialog, `dovrelctl login`): GVfs mounts the share and saves the password in
/// the keyring, and the keyring is asked afterwards whether it did, since GVfs does not say.
/// Dovrel keeps nothing: the password is wiped before this returns. Blocks for at most about
/// `timeout` plus the keyring's own time-out; never prompts.
namespace ShareLogin {

struct Outcome
{
    bool loggedIn = false; ///< mounted, and the password saved where one was asked for
    QString message;       ///< what happened, in words for the user
};

Outcome run(const MountSpec& spec, const QString& user, QByteArray& password, double timeout);

} // namespace ShareLogin
