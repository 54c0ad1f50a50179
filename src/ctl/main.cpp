// dovrelctl: inspect and control Dovrel from the command line.

#include "ctl/ListCommand.h"

#include "config/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/IniSettingsStore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

const char* const kUsage = "Usage: dovrelctl list [--json]\n"
                           "\n"
                           "  list      every saved server and configured mount, with the mount's\n"
                           "            identity, URL, volume name and protocol\n"
                           "  --json    print the same as JSON\n"
                           "\n"
                           "Reads the settings of the current user (%s).\n";

void printUsage(FILE* stream)
{
    std::fprintf(stream, kUsage, Paths::settingsFile().toLocal8Bit().constData());
}

void print(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        printUsage(stdout);
        return 0;
    }
    const bool asJson = arguments.removeAll(QStringLiteral("--json")) > 0;
    if (arguments != QStringList{QStringLiteral("list")}) {
        if (!arguments.isEmpty()) {
            std::fprintf(stderr, "dovrelctl: unknown command: %s\n",
                         arguments.join(QLatin1Char(' ')).toLocal8Bit().constData());
        }
        printUsage(stderr);
        return 2;
    }

    auto store = std::make_shared<IniSettingsStore>(Paths::settingsFile());
    store->registerDefaults(SettingsKey::defaults());
    Platform::install(PlatformServices::settingsOnly(store));

    print(asJson ? ListCommand::json() : ListCommand::text().toUtf8());
    return 0;
}
