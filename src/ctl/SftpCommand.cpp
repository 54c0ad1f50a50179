#include "SftpCommand.h"

#include "core/PlainText.h"

#include "ctl/CtlSettings.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "sftp/ListingJson.h"
#include "sftp/SFTPService.h"
#include "sftp/SftpText.h"
#include "sftp/SSHSecret.h"
#include "sftp/SSHStore.h"
#include "sftp/TransferRetry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

const char* const kSftpUsage =
    "  sftp list     the saved SFTP connections\n"
    "  sftp add NAME USER@HOST[:PORT] [--agent | --key PATH | --password]\n"
    "                save a connection; a password or key passphrase is read from\n"
    "                standard input (never an argument) and kept in the keyring\n"
    "  sftp remove CONNECTION\n"
    "  sftp CONNECTION test | ls [PATH] | get REMOTE LOCAL-DIR | put LOCAL REMOTE-DIR\n"
    "                | rm PATH | rmdir PATH | mkdir PATH | mv FROM TO\n"
    "                one remote operation; CONNECTION is a name or an id; get and put\n"
    "                show the bytes moved on a terminal, or with --progress, and resume\n"
    "                after a lost connection, or what an earlier get or put of the file left\n";

namespace {

// Names come from the synced copy, which other computers write: no escape sequence in them
// reaches the terminal.
void out(const QString& text)
{
    const QByteArray bytes = PlainText::forTerminal(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString& message, int code = 1)
{
    std::fprintf(stderr, "dovrelctl: %s\n", PlainText::forTerminal(message).toLocal8Bit().constData());
    return code;
}

void install()
{
    auto settings = openUserSettings();
    Platform::install(LinuxPlatform::services(settings, LinuxPlatform::Needs::keyringOnly()));
}

/// One line of standard input, without echo when it is a terminal.
QString readSecret(const char* prompt)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QFile in;
    (void)in.open(stdin, QIODevice::ReadOnly);
    QByteArray line = in.readLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    const QString secret = QString::fromUtf8(line);
    line.fill('\0');
    return secret;
}

QJsonObject toJson(const SSHConnection& c)
{
    return {{QStringLiteral("id"), c.id},           {QStringLiteral("name"), c.name},
            {QStringLiteral("host"), c.host},       {QStringLiteral("port"), c.port},
            {QStringLiteral("username"), c.username}, {QStringLiteral("authKind"), SSHAuth::id(c.authKind)},
            {QStringLiteral("privateKeyPath"), c.privateKeyPath}, {QStringLiteral("remotePath"), c.remotePath}};
}

int listConnections(bool asJson)
{
    const QList<SSHConnection>& list = SSHStore::shared().connections();
    if (asJson) {
        QJsonArray array;
        for (const SSHConnection& c : list) {
            array.append(toJson(c));
        }
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    if (list.isEmpty()) {
        out(QStringLiteral("No SFTP connections saved.\n"));
    }
    for (const SSHConnection& c : list) {
        // One line each, whatever another computer put into a name.
        out(QStringLiteral("%1  %2  %3  [%4]\n")
                .arg(PlainText::withoutControls(c.name), PlainText::withoutControls(c.displayHost()),
                     SSHAuth::label(c.authKind), PlainText::withoutControls(c.id)));
    }
    return 0;
}

int addConnection(const QStringList& rest)
{
    if (rest.size() < 2) {
        return fail(QStringLiteral("usage: dovrelctl sftp add NAME USER@HOST[:PORT] [--agent | --key PATH | --password]"), 2);
    }
    SSHConnection c = SSHConnection::make();
    c.name = rest.at(0);
    static const QRegularExpression destination(
        QStringLiteral("^([^@]+)@(\\[[^\\]]+\\]|[^:@]+)(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = destination.match(rest.at(1));
    if (!match.hasMatch()) {
        return fail(QStringLiteral("expected USER@HOST or USER@HOST:PORT, got \"%1\"").arg(rest.at(1)), 2);
    }
    c.username = match.captured(1);
    c.host = match.captured(2);
    if (c.host.startsWith(QLatin1Char('['))) {
        c.host = c.host.mid(1, c.host.size() - 2);
    }
    if (match.hasCaptured(3)) {
        c.port = match.captured(3).toLongLong();
    }
    const QStringList options = rest.mid(2);
    if (options == QStringList{QStringLiteral("--password")}) {
        c.authKind = SSHAuthKind::password;
    } else if (options.size() == 2 && options.first() == QLatin1String("--key")) {
        c.authKind = SSHAuthKind::key;
        c.privateKeyPath = options.at(1);
        // Saved as an absolute path: Dovrel runs from another folder than this shell.
        if (!c.privateKeyPath.startsWith(QLatin1String("~/"))) {
            c.privateKeyPath = QFileInfo(c.privateKeyPath).absoluteFilePath();
        }
        if (!QFile::exists(c.privateKeyPath.startsWith(QLatin1String("~/")) ? Paths::home() + c.privateKeyPath.mid(1)
                                                                             : c.privateKeyPath)) {
            return fail(QStringLiteral("no key file at %1").arg(c.privateKeyPath));
        }
    } else if (!options.isEmpty() && options != QStringList{QStringLiteral("--agent")}) {
        return fail(QStringLiteral("unknown option: %1").arg(options.join(QLatin1Char(' '))), 2);
    }
    if (const QString problem = c.destinationProblem(); !problem.isEmpty()) {
        return fail(problem);
    }
    const QList<SSHConnection>& saved = SSHStore::shared().connections();
    if (std::any_of(saved.cbegin(), saved.cend(), [&](const SSHConnection& other) { return other.name == c.name; })) {
        return fail(QStringLiteral("a connection is already called \"%1\"; remove it first or choose another name")
                        .arg(c.name));
    }
    if (c.authKind != SSHAuthKind::agent) {
        const QString secret = readSecret(c.authKind == SSHAuthKind::password ? "Password: "
                                                                                : "Key passphrase (empty for none): ");
        if (c.authKind == SSHAuthKind::password && secret.isEmpty()) {
            return fail(QStringLiteral("no password on standard input; nothing was saved"));
        }
        if (!SSHSecret::set(c.id, secret)) {
            return fail(QStringLiteral("no keyring answered, so the secret cannot be saved; nothing was saved"));
        }
    }
    if (const std::optional<QString> error = SSHStore::shared().upsert(c)) {
        if (c.authKind != SSHAuthKind::agent) {
            SSHSecret::remove(c.id); // no secret without its connection
        }
        return fail(*error);
    }
    out(c.id + QLatin1Char('\n'));
    return 0;
}

/// The call a signal stops, and the first signal that came.
std::atomic<SFTPCancel*> g_stopping{nullptr};
volatile std::sig_atomic_t g_signal = 0;

void stopOnSignal(int signal)
{
    if (g_signal == 0) {
        g_signal = signal;
    }
    if (SFTPCancel* cancel = g_stopping.load()) {
        cancel->request();
    }
}

/// While it lives, SIGINT, SIGTERM and SIGHUP stop the remote call instead of ending this
/// process at once: sftp runs in a process group of its own, which a terminal's Ctrl+C does
/// not reach, so it would go on unseen. The call's clients end, what it made so far is removed
/// (a partial download, an upload's hidden part, the command files), and the command exits
/// with 128 + the signal. A second signal also gives up the clean-up on the server.
class StopOnSignals
{
public:
    StopOnSignals()
    {
        g_stopping.store(&m_cancel);
        struct sigaction action {};
        action.sa_handler = stopOnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &action, &m_saved[i]);
        }
    }
    ~StopOnSignals()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &m_saved[i], nullptr);
        }
        g_stopping.store(nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    const SFTPCancel* cancel() const { return &m_cancel; }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    SFTPCancel m_cancel;
    std::array<struct sigaction, 3> m_saved{};
};

int report(const std::optional<SFTPError>& error, const QString& done)
{
    if (error && error->kind == SFTPError::Kind::cancelled && g_signal != 0) {
        fail(error->description());
        return 128 + g_signal;
    }
    if (error) {
        return fail(error->description());
    }
    if (!done.isEmpty()) {
        out(done + QLatin1Char('\n'));
    }
    return 0;
}

/// Bytes done of a transfer on standard error, rewritten in place, when standard error is a
/// terminal or --progress asked for it; the last figure ends the line.
class TransferProgress
{
public:
    TransferProgress(const QString& name, bool wanted) : m_name(name), m_wanted(wanted) {}
    ~TransferProgress()
    {
        if (m_shown) {
            std::fputc('\n', stderr);
        }
    }
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    SFTPProgress callback()
    {
        SFTPProgress progress;
        progress.bytes = [this](qint64 done, qint64 total) { show(done, total); };
        progress.resuming = [this](int resume, int of) { notice(TransferRetry::resumingText(resume, of)); };
        return progress;
    }
    /// A line of its own, whether the bytes are shown or not.
    void notice(const QString& text)
    {
        if (m_shown) {
            std::fputc('\n', stderr);
            m_shown = false;
            m_last.clear();
        }
        std::fprintf(stderr, "%s\n", PlainText::withoutControls(m_name + QStringLiteral(": ") + text).toLocal8Bit().constData());
        std::fflush(stderr);
    }
    void show(qint64 done, qint64 total)
    {
        if (!m_wanted) {
            return;
        }
        const QString text = m_name + QStringLiteral(": ") + progressText(done, total);
        if (text != m_last) {
            std::fprintf(stderr, "\r%s\x1b[K", PlainText::withoutControls(text).toLocal8Bit().constData());
            std::fflush(stderr);
            m_last = text;
            m_shown = true;
        }
    }

private:
    QString m_name;
    bool m_wanted;
    bool m_shown = false;
    QString m_last;
};

int operate(const SSHConnection& c, const QString& verb, QStringList args, bool asJson)
{
    const bool progress = args.removeAll(QStringLiteral("--progress")) > 0 || ::isatty(STDERR_FILENO) == 1;
    const auto needs = [&](int count) { return args.size() == count; };
    const StopOnSignals onSignals;
    const SFTPCancel* cancel = onSignals.cancel();
    if (verb == QLatin1String("test") && needs(0)) {
        return report(SFTPService::test(c, cancel), QStringLiteral("connected to %1").arg(c.displayHost()));
    }
    if (verb == QLatin1String("ls") && args.size() <= 1) {
        const SFTPListing listing = SFTPService::list(c, args.value(0, c.remotePath), cancel);
        if (listing.error) {
            return report(listing.error, {});
        }
        if (asJson) {
            SFTPService::writeListingJson(listing.files, [](const QByteArray& piece) {
                std::fwrite(piece.constData(), 1, size_t(piece.size()), stdout);
            });
            return 0;
        }
        for (const RemoteFile& f : listing.files) {
            QString name = f.name;
            name.replace(QLatin1Char('\n'), QChar(0x2424));
            name.replace(QLatin1Char('\r'), QChar(0x240D));
            name = SFTPService::printable(name); // nothing that would make it read as another name
            out(QStringLiteral("%1 %2 %3%4\n")
                    .arg(f.detail)
                    .arg(f.size, 12)
                    .arg(name, f.exact ? QString() : QStringLiteral("    [") + kInexactNameMessage + QLatin1Char(']')));
        }
        return 0;
    }
    if (verb == QLatin1String("get") && needs(2)) {
        const QString name = QFileInfo(args.at(0)).fileName();
        std::optional<SFTPError> error;
        {
            TransferProgress shown(name, progress); // its line ends before a message follows
            error = SFTPService::download(c, args.at(0), args.at(1), shown.callback(), 0, cancel);
            if (!error) {
                shown.show(QFileInfo(QDir(args.at(1)).filePath(name)).size(), 0);
            }
        }
        return report(error, {});
    }
    if (verb == QLatin1String("put") && needs(2)) {
        std::optional<SFTPError> error;
        {
            TransferProgress shown(QFileInfo(args.at(0)).fileName(), progress);
            error = SFTPService::upload(c, args.at(0), args.at(1), shown.callback(), cancel);
            if (!error) {
                const qint64 size = QFileInfo(args.at(0)).size();
                shown.show(size, size);
            }
        }
        return report(error, {});
    }
    if ((verb == QLatin1String("rm") || verb == QLatin1String("rmdir")) && needs(1)) {
        return report(SFTPService::remove(c, args.at(0), verb == QLatin1String("rmdir"), cancel), {});
    }
    if (verb == QLatin1String("mkdir") && needs(1)) {
        return report(SFTPService::makeDirectory(c, args.at(0), cancel), {});
    }
    if (verb == QLatin1String("mv") && needs(2)) {
        return report(SFTPService::rename(c, args.at(0), args.at(1), cancel), {});
    }
    return fail(QStringLiteral("unknown sftp command: %1 %2").arg(verb, args.join(QLatin1Char(' '))), 2);
}

} // namespace

int sftpCommand(const QStringList& arguments, bool asJson)
{
    install();
    const QString first = arguments.value(0);
    if (first.isEmpty()) {
        std::fprintf(stderr, "%s", kSftpUsage);
        return 2;
    }
    if (first == QLatin1String("list") && arguments.size() == 1) {
        return listConnections(asJson);
    }
    if (first == QLatin1String("add")) {
        return addConnection(arguments.mid(1));
    }
    if (first == QLatin1String("remove") && arguments.size() == 2) {
        QString problem;
        const std::optional<SSHConnection> found = SSHStore::shared().find(arguments.at(1), &problem);
        if (!found) {
            return fail(problem);
        }
        if (const std::optional<QString> error = SSHStore::shared().remove(found->id)) {
            return fail(*error);
        }
        out(QStringLiteral("removed %1\n").arg(found->name));
        return 0;
    }
    QString problem;
    const std::optional<SSHConnection> connection = SSHStore::shared().find(first, &problem);
    if (!connection) {
        return fail(problem);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "%s", kSftpUsage);
        return 2;
    }
    return operate(*connection, arguments.at(1), arguments.mid(2), asJson);
}
