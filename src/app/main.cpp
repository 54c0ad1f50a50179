#include "app/AppDelegate.h"
#include "core/DovrelLog.h"
#include "app/RemoteRequests.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv)
{
    if (const auto request = RemoteRequests::requestForArguments(argumentsAfterProgramName(argc, argv))) {
        QCoreApplication app(argc, argv);
        note(RemoteRequests::describe(RemoteRequests::send(*request)));
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dovrel"));
    QApplication::setApplicationVersion(QStringLiteral(DOVREL_VERSION));
    // A tray application: closing its last window does not quit it.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    if (delegate.applicationDidFinishLaunching() == AppDelegate::LaunchOutcome::alreadyRunning) {
        // Launched again (from the application menu, say): the user wants the window back.
        note(RemoteRequests::askToShowSettings()
                 ? QStringLiteral("dovrel: Dovrel is already running in this session; its settings window is shown")
                 : QStringLiteral("dovrel: Dovrel is already running in this session"));
        return 0;
    }
    const int code = QApplication::exec();
    // Nothing is torn down at quit: a cycle may be waiting on a hung server, and mounts stay
    // mounted. Only the log is finished.
    DovrelLog::shared().drain();
    std::fflush(nullptr);
    std::_Exit(code);
}
