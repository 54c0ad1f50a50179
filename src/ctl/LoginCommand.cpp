#include "LoginCommand.h"

#include "ctl/ControlClient.h"
#include "ctl/CtlSettings.h"
#include "config/Config.h"
#include "config/MountSpec.h"
#include "core/PlainText.h"
#include "mount/ShareLogin.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"

#include <QUrl>

#include <csignal>
#include <cstdio>
#include <optional>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

const char* const kLoginUsage =
    "  login URL [--user NAME]\n"
    "                log in to a share once, e.g. smb://nas.local/Private: the password\n"
    "                is read without echo (or from standard input's first line) and\n"
    "                handed to GVfs, which saves it in your keyring; Dovrel keeps\n"
    "                nothing. NAME defaults to the URL's user, else your login name\n";

namespace {

// A longer line is no password anybody typed; reading stops there.
constexpr qsizetype kPasswordLimit = 4096;

void say(const QString& text)
{
    const QByteArray bytes = PlainText::forTerminal(text).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int refuse(const QString& message, int code)
{
    std::fprintf(stderr, "dovrelctl: %s\n", PlainText::forTerminal(message).toLocal8Bit().constData());
    return code;
}

// The terminal as it was, put back however the read ends (Ctrl+C included).
struct termios g_savedTerminal;
volatile std::sig_atomic_t g_terminalChanged = 0;

extern "C" void restoreTerminalAndExit(int signal)
{
    if (g_terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// One line from standard input, byte by byte (no buffer of the C library keeps a copy);
/// none at the end of input before any byte or beyond the limit.
std::optional<QByteArray> readLine()
{
    QByteArray line;
    line.reserve(kPasswordLimit + 1); // never reallocated: no copy is left behind in freed memory
    char byte = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return line.isEmpty() ? std::nullopt : std::optional(line);
        }
        if (byte == '\n') {
            break;
        }
        if (line.size() >= kPasswordLimit) {
            explicit_bzero(line.data(), size_t(line.size()));
            return std::nullopt;
        }
        line.append(byte);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

std::optional<QByteArray> readPassword(const QString& prompt)
{
    if (!isatty(STDIN_FILENO)) {
        return readLine();
    }
    std::fprintf(stderr, "%s", PlainText::forTerminal(prompt).toLocal8Bit().constData());
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) {
        return std::nullopt;
    }
    struct termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    g_terminalChanged = 1;
    std::signal(SIGINT, restoreTerminalAndExit);
    std::signal(SIGTERM, restoreTerminalAndExit);
    std::signal(SIGHUP, restoreTerminalAndExit);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::optional<QByteArray> line = readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_terminalChanged = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::fprintf(stderr, "\n");
    return line;
}

} // namespace

int loginCommand(const QStringList& arguments)
{
    QStringList rest = arguments;
    QString user;
    const qsizetype userAt = rest.indexOf(QStringLiteral("--user"));
    if (userAt >= 0) {
        if (userAt + 1 >= rest.size() || rest.at(userAt + 1).trimmed().isEmpty()) {
            return refuse(QStringLiteral("--user needs a name"), 2);
        }
        user = rest.at(userAt + 1);
        rest.remove(userAt, 2);
    }
    if (rest.size() != 1) {
        return refuse(QStringLiteral("login takes one URL, e.g. dovrelctl login smb://nas.local/Private"), 2);
    }
    const auto parsed = MountSpec::fromUrl(rest.first());
    if (const QString* error = std::get_if<QString>(&parsed)) {
        return refuse(*error, 2);
    }
    const MountSpec spec = std::get<MountSpec>(parsed);
    if (user.isEmpty()) {
        user = QUrl(rest.first()).userName();
    }
    if (user.isEmpty()) {
        user = qEnvironmentVariable("USER");
    }
    if (user.isEmpty() || user.contains(QLatin1Char('\n')) || user.contains(QChar(0))) {
        return refuse(QStringLiteral("no usable user name; give one with --user NAME"), 2);
    }

    auto store = openUserSettings();
    Platform::install(LinuxPlatform::services(store));

    const QString host = spec.effectiveHost();
    std::optional<QByteArray> password =
        readPassword(QStringLiteral("Password for %1 on %2: ").arg(user, host));
    if (!password || password->isEmpty()) {
        return refuse(QStringLiteral("no password given; nothing was tried"), 2);
    }
    if (password->contains('\0')) {
        // GVfs would take only the part before it: another password than the one given.
        explicit_bzero(password->data(), size_t(password->size()));
        return refuse(QStringLiteral("the password holds a NUL byte, which cannot be handed on whole; nothing was tried"),
                      2);
    }
    const ShareLogin::Outcome outcome = ShareLogin::run(spec, user, *password, Config::mountTimeout());
    password.reset(); // wiped by the login already
    if (outcome.loggedIn && ControlClient::isRunning()) {
        ControlClient::call(QStringLiteral("Check")); // the running Dovrel takes it in now
    }
    if (!outcome.loggedIn) {
        return refuse(outcome.message, 1);
    }
    say(outcome.message);
    return 0;
}
