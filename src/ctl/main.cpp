// dovrelctl: inspect and control Dovrel from the command line.

#include "ctl/ControlClient.h"
#include "ctl/ListCommand.h"

#include "core/DovrelLog.h"
#include "core/PlainText.h"
#include "browse/ShareBrowser.h"
#include "core/Words.h"
#include "ctl/CtlSettings.h"
#include "ctl/DiscoverCommand.h"
#include "ctl/LoginCommand.h"
#include "ctl/SftpCommand.h"
#include "config/Config.h"
#include "config/MountCatalog.h"
#include "config/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "sync/LocalFolder.h"
#include "sync/SyncEngine.h"
#include "sync/SyncJobCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace {

const char* const kUsage =
    "Usage: dovrelctl COMMAND [--json]\n"
    "\n"
    "  list          every saved server and configured mount, with the mount's\n"
    "                identity, URL, volume name and protocol\n"
    "  status        what the running Dovrel reports: the overall state, the last\n"
    "                check, and one line per mount\n"
    "  mount [ID]    mount one share (by its identity), or all, now\n"
    "  eject ID      eject one share\n"
    "  check         check every share now\n"
    "  show [CATEGORY]\n"
    "                bring up the running Dovrel's settings window, on a category\n"
    "                such as Status, Servers, Shares, Browse or \"Offline Sync\"\n"
    "  add [--guest] URL\n"
    "                add a mount, e.g. smb://nas.local/Media or https://host/dav/path;\n"
    "                --guest for a share that needs no password (guest access)\n"
    "  remove ID     take a mount out of the configuration (by its identity); a share\n"
    "                that is mounted stays mounted until it is ejected\n"
    "%s"
    "  browse HOST [SHARE[/PATH]]\n"
    "                the SMB shares of a server (HOST or HOST:PORT), or the folders\n"
    "                of a share at a level, one per line, with the saved keyring\n"
    "                credential; browse mounts made for it are closed again\n"
    "  sync list     the offline-sync jobs\n"
    "  sync add MOUNT-ID LOCAL-FOLDER [--direction download|upload|two-way]\n"
    "               [--subpath P] [--mirror-deletes]\n"
    "                add a job between a configured mount and a local folder;\n"
    "                prints its id\n"
    "  sync run ID [--preview] [--allow-mass-removal | --folder-moved]\n"
    "                run a job now (in the running Dovrel, or here and wait);\n"
    "                --preview copies and deletes nothing; a run that would move most\n"
    "                of a side's files aside stops unchanged unless --allow-mass-removal;\n"
    "                one whose local folder is on another disk than at its last run\n"
    "                (unplugged, not mounted) stops unchanged unless --folder-moved\n"
    "  sync status   what the running Dovrel reports for each job\n"
    "  log [-n N] [--follow]\n"
    "                the last N lines of the activity log (20 by default); --follow\n"
    "                goes on printing new lines as they come, across the log's rotation\n"
    "%s"
    "%s"
    "  --json        print list, status, browse, discover, sync list, sync status,\n"
    "                sftp list or sftp ls as JSON\n"
    "\n"
    "list, add, login, browse, discover, log and sftp work without a running Dovrel; list and\n"
    "add read and write the settings of the current user (%s).\n"
    "The other commands need a running Dovrel.\n";

void printUsage(FILE* stream)
{
    std::fprintf(stream, kUsage, kLoginUsage, kSftpUsage, kDiscoverUsage, Paths::settingsFile().toLocal8Bit().constData());
}

// Names in the output come from the settings file and the synced copy, which other computers
// write: no escape sequence in them reaches the terminal.
void print(const QString& text)
{
    const QByteArray bytes = PlainText::forTerminal(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "dovrelctl: %s\n", PlainText::forTerminal(message).toLocal8Bit().constData());
    return 1;
}

void useSettings()
{
    auto store = openUserSettings();
    Platform::install(PlatformServices::settingsOnly(store));
    Config::setProblemReporter([](const QString& problem) {
        DovrelLog::shared().log(problem, LogKind::problem);
        DovrelLog::shared().drain();
    });
}

QString statusText(const QJsonObject& root)
{
    QString out = root.value(QStringLiteral("label")).toString() + QLatin1Char('\n');
    const QString lastCheck = root.value(QStringLiteral("lastCheck")).toString();
    out += QStringLiteral("Last check: ") +
           (lastCheck.isEmpty() ? QStringLiteral("not yet")
                                : QDateTime::fromString(lastCheck, Qt::ISODate)
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
           QLatin1Char('\n');
    for (const QJsonValue& value : root.value(QStringLiteral("mounts")).toArray()) {
        const QJsonObject mount = value.toObject();
        out += QStringLiteral("  %1: %2  [%3]\n")
                   .arg(mount.value(QStringLiteral("displayName")).toString(),
                        mount.value(QStringLiteral("label")).toString(),
                        mount.value(QStringLiteral("id")).toString());
    }
    return out;
}

int runningCommand(const QString& command, const QStringList& rest, bool asJson)
{
    if (!ControlClient::isRunning()) {
        return fail(QStringLiteral("Dovrel is not running"));
    }
    ControlClient::Reply reply;
    if (command == QLatin1String("status")) {
        reply = ControlClient::call(QStringLiteral("Status"));
        if (reply.ok) {
            print(asJson ? reply.value + QLatin1Char('\n')
                         : statusText(QJsonDocument::fromJson(reply.value.toUtf8()).object()));
        }
    } else if (command == QLatin1String("mount")) {
        reply = rest.isEmpty() ? ControlClient::call(QStringLiteral("MountAll"))
                               : ControlClient::call(QStringLiteral("Mount"), rest.first());
    } else if (command == QLatin1String("show")) {
        reply = ControlClient::call(QStringLiteral("Show"), rest.value(0));
    } else if (command == QLatin1String("eject")) {
        reply = ControlClient::call(QStringLiteral("Eject"), rest.first());
    } else {
        reply = ControlClient::call(QStringLiteral("Check"));
    }
    return reply.ok ? 0 : fail(reply.value);
}

int addCommand(const QString& url, bool guest)
{
    useSettings();
    auto parsed = MountSpec::fromUrl(url);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        return fail(*error);
    }
    MountSpec& spec = std::get<MountSpec>(parsed);
    spec.guest = guest;
    // The same mount may be stored already, under a spelling of its own (another port, blanks
    // the name lost): said as it is stored, never as "added".
    const auto stored = [](const MountSpec& mount) {
        const std::optional<QUrl> address = mount.url();
        return mount.id() + (address ? QStringLiteral(" (") + QString::fromUtf8(address->toEncoded()) + QLatin1Char(')')
                                     : QString());
    };
    const std::optional<MountSpec> there = MountCatalog::find(Config::resolved(spec));
    if (there && (!guest || there->guest)) {
        print(QStringLiteral("already configured: %1\n").arg(PlainText::forTerminal(stored(*there))));
        return 0;
    }
    if (ControlClient::isRunning()) {
        // The running engine adds it, rebuilds the shortcuts and mounts it.
        const ControlClient::Reply reply =
            ControlClient::call(guest ? QStringLiteral("AddGuestMount") : QStringLiteral("AddMount"), url);
        if (!reply.ok) {
            return fail(reply.value);
        }
        if (there) {
            print(QStringLiteral("%1 now mounts as a guest (no password)\n").arg(PlainText::forTerminal(there->id())));
            return 0;
        }
    } else {
        const MountCatalog::AddResult result = MountCatalog::add(spec);
        if (result.error) {
            return fail(*result.error);
        }
        const MountSpec now = result.stored.value_or(spec);
        if (result.outcome == MountCatalog::Added::alreadyThere) {
            print(QStringLiteral("already configured: %1\n").arg(PlainText::forTerminal(stored(now))));
            return 0;
        }
        if (result.outcome == MountCatalog::Added::madeGuest) {
            print(QStringLiteral("%1 now mounts as a guest (no password)\n").arg(PlainText::forTerminal(now.id())));
            return 0;
        }
    }
    print(QStringLiteral("added %1%2\n").arg(spec.id(), guest ? QStringLiteral(" (guest access)") : QString()));
    return 0;
}

int removeCommand(const QString& id)
{
    useSettings();
    const QList<MountSpec> mounts = Config::mounts();
    if (std::none_of(mounts.cbegin(), mounts.cend(), [&](const MountSpec& m) { return m.id() == id; })) {
        return fail(QStringLiteral("no configured mount has the id \"%1\" (see dovrelctl list)").arg(id));
    }
    if (ControlClient::isRunning()) {
        // The running engine removes it and rebuilds the shortcuts.
        const ControlClient::Reply reply = ControlClient::call(QStringLiteral("RemoveMount"), id);
        if (!reply.ok) {
            return fail(reply.value);
        }
    } else if (const Config::ChangeError error = MountCatalog::remove(id)) {
        return fail(*error);
    }
    print(QStringLiteral("removed %1\n").arg(id));
    return 0;
}

// Runs the main loop until the browser has applied every result of the work queued so far.
void settle(ShareBrowser& browser)
{
    browser.drain();
    QCoreApplication::processEvents();
}

int browseCommand(const QString& host, const QString& where, bool asJson)
{
    auto store = openUserSettings();
    Platform::install(LinuxPlatform::services(store));
    if (!BrowseHost::parse(host)) {
        return fail(QStringLiteral("no server named"));
    }

    ShareBrowser browser;
    QStringList lines;
    QJsonArray json;
    std::optional<QString> error;
    const QStringList levels = where.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (levels.isEmpty()) {
        browser.loadShares(host);
        settle(browser);
        error = browser.shareError();
        if (browser.sharesNeedLogin()) {
            error = QStringLiteral("%1 lists its shares only after a login, and your %2 holds no password for it that "
                                   "it takes: log in once with Log In\u2026 in the settings window's Browse, or with "
                                   "`dovrelctl login smb://%1/SHARE` for a share you know")
                        .arg(Config::normalizeShare(host), Words::keyring);
        }
        for (const SMBShare& share : browser.shares()) {
            lines.append(share.name);
            json.append(QJsonObject{{QStringLiteral("name"), share.name}, {QStringLiteral("comment"), share.comment}});
        }
    } else {
        browser.openShareForBrowsing(host, levels.first());
        for (const QString& level : levels.mid(1)) {
            browser.descend(host, level);
        }
        settle(browser);
        error = browser.folderError();
        if (browser.folderNeedsLogin()) {
            error = QStringLiteral("%1 needs a user name and password, and your %2 holds none that it takes: "
                                   "`dovrelctl login smb://%3/%1` saves one")
                        .arg(levels.first(), Words::keyring, Config::normalizeShare(host));
        }
        for (const QString& folder : browser.folders()) {
            lines.append(folder);
            json.append(folder);
        }
    }
    // Leave nothing mounted that only this command needed.
    browser.cleanup();
    settle(browser);
    DovrelLog::shared().drain();
    if (error) {
        return fail(*error);
    }
    if (asJson) {
        print(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        for (const QString& line : lines) {
            print(line + QLatin1Char('\n'));
        }
    }
    return 0;
}

constexpr int kDefaultLogLines = 20;
constexpr unsigned kFollowPollMs = 250;

// Prints the whole lines that came to `file` since they were last read; a line still being
// written waits in `partial`.
void printNewLines(QFile& file, QByteArray& partial)
{
    partial += file.readAll();
    const qsizetype end = partial.lastIndexOf('\n');
    if (end < 0) {
        return;
    }
    for (const QByteArray& line : partial.left(end).split('\n')) {
        if (!line.isEmpty()) {
            print(PlainText::withoutControls(QString::fromUtf8(line)) + QLatin1Char('\n'));
        }
    }
    partial.remove(0, end + 1);
    std::fflush(stdout);
}

int logCommand(QStringList rest)
{
    const bool follow = rest.removeAll(QStringLiteral("--follow")) > 0;
    int count = kDefaultLogLines;
    if (rest.size() == 2 && rest.first() == QLatin1String("-n")) {
        bool ok = false;
        count = rest.at(1).toInt(&ok);
        if (!ok || count < 0) {
            return fail(QStringLiteral("-n needs a number of lines"));
        }
        rest.clear();
    }
    if (!rest.isEmpty()) {
        return fail(QStringLiteral("unknown option for log: %1").arg(rest.join(QLatin1Char(' '))));
    }
    const QString path = DovrelLog::fileURL();
    // The lines printed and the following both start from one reading of the file's end, so a
    // line written in between is printed once, not lost and not twice.
    QFile file(path);
    QByteArray partial;
    if (file.open(QIODevice::ReadOnly)) {
        const qint64 end = file.size();
        for (const QString& line : DovrelLog::lastLines(file, end, count)) {
            print(PlainText::withoutControls(line) + QLatin1Char('\n'));
        }
        file.seek(end);
    }
    std::fflush(stdout);
    if (!follow) {
        return 0;
    }
    // The file stays open: after a rotation (the file renamed away, a new one begun) what was
    // still written to the old one is read to its end before the new one is read from its
    // beginning; a file cleared meanwhile is read again from its start.
    for (;;) {
        QThread::msleep(kFollowPollMs);
        struct stat now
        {
        };
        struct stat followed
        {
        };
        const bool there = ::stat(QFile::encodeName(path).constData(), &now) == 0;
        const bool same = file.isOpen() && ::fstat(file.handle(), &followed) == 0 && there && now.st_ino == followed.st_ino &&
                          now.st_dev == followed.st_dev;
        if (file.isOpen()) {
            if (same && qint64(now.st_size) < file.pos()) {
                file.seek(0);
                partial.clear();
            }
            printNewLines(file, partial);
        }
        if (there && !same) {
            file.close();
            partial.clear();
            if (file.open(QIODevice::ReadOnly)) {
                printNewLines(file, partial);
            }
        }
    }
}

int syncCommand(QStringList rest, bool asJson)
{
    const QString sub = rest.value(0);
    rest = rest.mid(1);
    useSettings();
    if (sub == QLatin1String("list") && rest.isEmpty()) {
        const QList<SyncJob> jobs = Config::syncJobs();
        if (asJson) {
            QJsonArray array;
            for (const SyncJob& job : jobs) {
                array.append(job.toJson());
            }
            print(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
            return 0;
        }
        for (const SyncJob& job : jobs) {
            print(QStringLiteral("%1  %2  [%3%4%5]  %6  %7\n")
                      .arg(job.id, job.name, job.direction.shortName(),
                           job.mirrorDeletes ? QStringLiteral(", mirror deletes") : QString(),
                           job.enabled ? QString() : QStringLiteral(", disabled"), job.specID,
                           job.summaryLine(QStringLiteral("<share>"))));
        }
        return 0;
    }
    if (sub == QLatin1String("add") && rest.size() >= 2) {
        const QString mountID = rest.takeFirst();
        // Taken exactly as given (blanks at its ends are part of a name): a relative folder is
        // made absolute here, once, and what is stored is what every run checks and uses.
        const QString given = rest.takeFirst();
        if (given.trimmed().isEmpty()) {
            return fail(QStringLiteral("refused: local folder is empty"));
        }
        const QString folder = given.startsWith(QLatin1Char('/')) || given.startsWith(QLatin1Char('~'))
                                   ? given
                                   : QDir::currentPath() + QLatin1Char('/') + given;
        SyncDirection direction = SyncDirection::download;
        QString subpath;
        bool mirror = false;
        while (!rest.isEmpty()) {
            const QString option = rest.takeFirst();
            if (option == QLatin1String("--mirror-deletes")) {
                mirror = true;
            } else if (option == QLatin1String("--subpath") && !rest.isEmpty()) {
                subpath = Config::normalizeShare(rest.takeFirst());
            } else if (option == QLatin1String("--direction") && !rest.isEmpty()) {
                const QString name = rest.takeFirst();
                const auto parsed = SyncDirection::fromRawValue(name == QLatin1String("two-way") ? QStringLiteral("twoWay") : name);
                if (!parsed) {
                    return fail(QStringLiteral("unknown direction \"%1\" (use download, upload or two-way)").arg(name));
                }
                direction = *parsed;
            } else {
                return fail(QStringLiteral("unknown option for sync add: %1").arg(option));
            }
        }
        SyncJobCatalog::NewJob request;
        request.mountID = mountID;
        request.localFolder = folder;
        request.subpath = subpath;
        request.direction = direction;
        request.mirrorDeletes = mirror;
        if (const auto checked = LocalFolder::check(folder); std::holds_alternative<LocalFolder>(checked)) {
            request.name = QFileInfo(std::get<LocalFolder>(checked).path()).fileName();
        }
        const std::variant<SyncJob, QString> added = SyncJobCatalog::add(request);
        if (const QString* reason = std::get_if<QString>(&added)) {
            return fail(QStringLiteral("refused: ") + *reason);
        }
        print(std::get<SyncJob>(added).id + QLatin1Char('\n'));
        return 0;
    }
    const bool preview = rest.removeAll(QStringLiteral("--preview")) > 0;
    const bool allowMassRemoval = rest.removeAll(QStringLiteral("--allow-mass-removal")) > 0;
    const bool folderMoved = rest.removeAll(QStringLiteral("--folder-moved")) > 0;
    if (allowMassRemoval && folderMoved) {
        return fail(QStringLiteral("--allow-mass-removal and --folder-moved are two decisions; confirm one at a time"));
    }
    if (sub == QLatin1String("run") && rest.size() == 1) {
        const QString id = rest.first();
        if (ControlClient::isRunning()) {
            const ControlClient::Reply reply =
                ControlClient::call(preview            ? QStringLiteral("PreviewSync")
                                    : allowMassRemoval ? QStringLiteral("RunSyncAllowingMassRemoval")
                                    : folderMoved      ? QStringLiteral("RunSyncConfirmingMovedFolder")
                                                       : QStringLiteral("RunSync"),
                                    id);
            if (!reply.ok) {
                return fail(reply.value);
            }
            print(QStringLiteral("started in the running Dovrel; see dovrelctl sync status\n"));
            return 0;
        }
        const QList<SyncJob> jobs = Config::syncJobs();
        if (std::none_of(jobs.cbegin(), jobs.cend(), [&](const SyncJob& j) { return j.id == id; })) {
            return fail(QStringLiteral("no sync job has the id \"%1\" (see dovrelctl sync list)").arg(id));
        }
        // No running Dovrel: run it here, with the same engine, and wait for it.
        Platform::install(LinuxPlatform::services(Platform::installed().settings));
        SyncEngine engine;
        engine.runNow(id, preview, allowMassRemoval, folderMoved);
        engine.drain();
        QCoreApplication::processEvents();
        DovrelLog::shared().drain();
        const SyncJobStatus status = engine.model()->status(id);
        if (status.lastError) {
            return fail(*status.lastError);
        }
        print(status.lastSummary.value_or(QString()) + QLatin1Char('\n'));
        return 0;
    }
    if (sub == QLatin1String("status") && rest.isEmpty()) {
        if (!ControlClient::isRunning()) {
            return fail(QStringLiteral("Dovrel is not running"));
        }
        const ControlClient::Reply reply = ControlClient::call(QStringLiteral("SyncStatus"));
        if (!reply.ok) {
            return fail(reply.value);
        }
        if (asJson) {
            print(reply.value + QLatin1Char('\n'));
            return 0;
        }
        for (const QJsonValue& value : QJsonDocument::fromJson(reply.value.toUtf8()).array()) {
            const QJsonObject job = value.toObject();
            QString state = QStringLiteral("never run");
            if (job.value(QStringLiteral("running")).toBool()) {
                state = QStringLiteral("running %1%").arg(qRound(job.value(QStringLiteral("fraction")).toDouble() * 100));
            } else if (job.value(QStringLiteral("lastError")).isString()) {
                state = QStringLiteral("failed: ") + job.value(QStringLiteral("lastError")).toString();
            } else if (job.value(QStringLiteral("lastSummary")).isString()) {
                state = job.value(QStringLiteral("lastSummary")).toString();
                if (job.value(QStringLiteral("ranOnMetered")).toBool()) {
                    state += QStringLiteral(" (on a metered connection)");
                }
            }
            if (job.value(QStringLiteral("waitingForUnmetered")).toBool()) {
                state += QStringLiteral("; waiting \u2014 the network connection is metered");
            }
            print(QStringLiteral("%1  %2: %3\n").arg(job.value(QStringLiteral("id")).toString(),
                                                     job.value(QStringLiteral("name")).toString(), state));
        }
        return 0;
    }
    std::fprintf(stderr, "dovrelctl: unknown sync command\n");
    printUsage(stderr);
    return 2;
}

/// The first argument that is not valid UTF-8, shown with its other bytes escaped. Every
/// argument becomes a QString, which would turn such bytes into U+FFFD: the name would then mean
/// another file (one that really holds U+FFFD), on the server or here.
std::optional<QByteArray> notUtf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray given(argv[i]);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString decoded = decoder(given); // the decoding itself finds the error
        if (!decoder.hasError()) {
            continue;
        }
        QByteArray shown;
        for (const char byte : given) {
            const auto value = static_cast<unsigned char>(byte);
            shown += value >= 0x20 && value < 0x7f ? QByteArray(1, byte)
                                                   : QByteArray("\\x") + QByteArray::number(value, 16).rightJustified(2, '0');
        }
        return shown;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const std::optional<QByteArray> name = notUtf8(argc, argv)) {
        std::fprintf(stderr,
                     "dovrelctl: %s: this name is not valid UTF-8; rename it on the server or use a file manager\n",
                     name->constData());
        return 2;
    }
    QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        printUsage(stdout);
        return 0;
    }
    const bool asJson = arguments.removeAll(QStringLiteral("--json")) > 0;
    // Only "add" takes it; anywhere else it stays an argument, and the command is refused.
    const bool guest = arguments.value(0) == QLatin1String("add") && arguments.removeAll(QStringLiteral("--guest")) > 0;
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const bool valid =
        (command == QLatin1String("list") && rest.isEmpty()) ||
        (command == QLatin1String("status") && rest.isEmpty()) ||
        (command == QLatin1String("check") && rest.isEmpty()) ||
        (command == QLatin1String("mount") && rest.size() <= 1) ||
        (command == QLatin1String("show") && rest.size() <= 1) ||
        ((command == QLatin1String("eject") || command == QLatin1String("add") || command == QLatin1String("remove")) &&
         rest.size() == 1) ||
        (command == QLatin1String("browse") && (rest.size() == 1 || rest.size() == 2)) ||
        command == QLatin1String("sync") || command == QLatin1String("sftp") || command == QLatin1String("discover") ||
        command == QLatin1String("log") || command == QLatin1String("login");
    if (!valid) {
        if (!arguments.isEmpty()) {
            std::fprintf(stderr, "dovrelctl: unknown command: %s\n",
                         arguments.join(QLatin1Char(' ')).toLocal8Bit().constData());
        }
        printUsage(stderr);
        return 2;
    }
    if (command == QLatin1String("list")) {
        useSettings();
        print(asJson ? QString::fromUtf8(ListCommand::json()) : ListCommand::text());
        return 0;
    }
    if (command == QLatin1String("add")) {
        return addCommand(rest.first(), guest);
    }
    if (command == QLatin1String("remove")) {
        return removeCommand(rest.first());
    }
    if (command == QLatin1String("sync")) {
        return syncCommand(rest, asJson);
    }
    if (command == QLatin1String("sftp")) {
        return sftpCommand(rest, asJson);
    }
    if (command == QLatin1String("log")) {
        return logCommand(rest);
    }
    if (command == QLatin1String("login")) {
        return loginCommand(rest);
    }
    if (command == QLatin1String("discover")) {
        return discoverCommand(rest, asJson);
    }
    if (command == QLatin1String("browse")) {
        return browseCommand(rest.first(), rest.value(1), asJson);
    }
    return runningCommand(command, rest, asJson);
}
