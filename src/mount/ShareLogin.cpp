#include "ShareLogin.h"

#include "core/Words.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"

#include <chrono>
#include <strings.h>
#include <thread>

namespace ShareLogin {

Outcome run(const MountSpec& spec, const QString& user, QByteArray& password, double timeout)
{
    // Kept for one more try, and wiped with the caller's before this returns.
    QByteArray again(password.constData(), password.size());
    const auto wipe = [](QByteArray& bytes) {
        if (!bytes.isEmpty()) {
            explicit_bzero(bytes.data(), size_t(bytes.size()));
            bytes.clear();
        }
    };
    Mounter::LoginResult login = Mounter::login(spec, user, password, timeout);
    if (login.result.kind() == MountResult::Kind::failure && !login.asked && !login.alreadyMounted) {
        // Refused without a question put to this login: another attempt on the same share was
        // under way (the engine's own, which asks nothing), and GVfs gave this one its outcome.
        // Once more, after it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        login = Mounter::login(spec, user, again, timeout);
    }
    wipe(again);
    const QString host = spec.effectiveHost();
    const QString where = spec.displayName() + QStringLiteral(" on ") + host;
    if (login.alreadyMounted) {
        return {false, where + QStringLiteral(" is mounted already, so nothing was asked and no password was saved; "
                                              "eject it first, then log in again")};
    }
    switch (login.result.kind()) {
    case MountResult::Kind::timedOut:
        return {false, QStringLiteral("%1 did not answer within %2 s; nothing was saved").arg(where).arg(timeout)};
    case MountResult::Kind::failure:
        return {false, QStringLiteral("Could not log in to ") + where + QStringLiteral(": ") + login.result.message() +
                           QStringLiteral("; nothing was saved")};
    case MountResult::Kind::success:
        break;
    }
    if (!login.asked) {
        return {true, where + QStringLiteral(" let you in without asking (a password saved before, or guest "
                                             "access); nothing new was saved")};
    }
    if (KeychainCheck::lookup(host, spec.proto) == KeyringAnswer::found) {
        return {true, QStringLiteral("Logged in to %1; the password is saved in your %2 as %3@%4")
                          .arg(where, Words::keyring, user, host)};
    }
    return {false, QStringLiteral("Logged in to %1, but the password was not saved in your %2 (is it locked, or is "
                                  "no %2 running?); Dovrel cannot mount it again on its own")
                       .arg(where, Words::keyring)};
}

} // namespace ShareLogin
