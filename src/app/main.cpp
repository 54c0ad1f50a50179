#include "app/AppDelegate.h"
#include "core/DovrelLog.h"
#include "app/QuitOnSignal.h"
#include "app/RemoteRequests.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QStringList argumentsAfterProgramName(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

void note(const QString& line)
{
    if (!line.isEmpty()) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
}

const char* const kHelp =
    "Usage: dovrel [--headless | --at-login | --mount | --check | --help | --version]\n"
    "\n"
    "Keeps your network drives attached: mounts every configured SMB, AFP or WebDAV\n"
    "share whenever its server is reachable, checks each mount on a heartbeat and\n"
    "after a wake from sleep or a network change, and remounts stale ones. Passwords\n"
    "come from your desktop keyring; Dovrel never stores one.\n"
    "\n"
    "  (no option)   run in the tray, with the settings and file-transfer windows;\n"
    "                a second launch brings up the running instance's settings window\n"
    "  --headless    run the engines, the activity log and the control interface\n"
    "                without a tray icon or windows (a home server, a machine without\n"
    "                a desktop, the systemd user unit dovrel.service); drive it with\n"
    "                dovrelctl\n"
    "  --at-login    as started by \"Launch at login\": in the tray, and no window\n"
    "                opens by itself when the desktop has no tray yet\n"
    "  --mount       ask the running Dovrel to mount all configured shares now\n"
    "  --check       ask the running Dovrel to check its mounts now\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Files: settings in $XDG_CONFIG_HOME/Dovrel/Dovrel.conf, the activity log in\n"
    "$XDG_STATE_HOME/Dovrel/Dovrel.log, mount points in $XDG_RUNTIME_DIR/Dovrel/Volumes,\n"
    "shortcuts in ~/NAS. See dovrelctl --help for the command line.\n";

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = argumentsAfterProgramName(argc, argv);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        std::printf("dovrel %s\n", DOVREL_VERSION);
        return 0;
    }
    if (const auto request = RemoteRequests::requestForArguments(arguments)) {
        QCoreApplication app(argc, argv);
        note(RemoteRequests::describe(RemoteRequests::send(*request)));
        return 0;
    }

    const bool headless = arguments.contains(QLatin1String("--headless"));
    // Headless needs no display at all: a core application, and nothing of the interface is made.
    std::unique_ptr<QCoreApplication> app =
        headless ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Dovrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DOVREL_VERSION));
    if (!headless) {
        // A tray application: closing its last window does not quit it.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    AppDelegate delegate(headless);
    const bool atLogin = arguments.contains(QLatin1String("--at-login"));
    delegate.setStartedAtLogin(atLogin);
    if (delegate.applicationDidFinishLaunching() == AppDelegate::LaunchOutcome::alreadyRunning) {
        if (headless || atLogin) {
            note(QStringLiteral("dovrel: Dovrel is already running in this session"));
            return 0;
        }
        // Launched again (from the application menu, say): the user wants the window back.
        note(RemoteRequests::askToShowSettings()
                 ? QStringLiteral("dovrel: Dovrel is already running in this session; its settings window is shown")
                 : QStringLiteral("dovrel: Dovrel is already running in this session"));
        return 0;
    }
    QuitOnSignal::install(&delegate);
    const int code = QCoreApplication::exec();
    // Nothing is torn down at quit: a cycle may be waiting on a hung server, and mounts stay
    // mounted. Only the log is finished.
    DovrelLog::shared().drain();
    std::fflush(nullptr);
    std::_Exit(code);
}
