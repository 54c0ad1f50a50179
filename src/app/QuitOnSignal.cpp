#include "QuitOnSignal.h"

#include "core/DovrelLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace QuitOnSignal {

namespace {

int g_sockets[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = char(signal);
    // Async-signal-safe: one write to a socket; the main thread does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_sockets[0], &byte, 1);
}

} // namespace

void install(QObject* parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_sockets) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_sockets[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char byte = 0;
        if (::read(g_sockets[1], &byte, 1) != 1) {
            return;
        }
        DovrelLog::shared().log(QStringLiteral("Dovrel stopped (%1); mounts stay mounted")
                                    .arg(byte == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace QuitOnSignal
