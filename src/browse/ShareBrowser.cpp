#include "ShareBrowser.h"

#include "core/DovrelLog.h"
#include "config/Config.h"
#include "config/MountCatalog.h"
#include "core/Words.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"
#include "mount/Reachability.h"
#include "platform/DetachedWork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include <strings.h>

namespace {

constexpr int kEndGraceMs = 1000;
/// The share lister's exit status when the server wants a login it was not given.
constexpr int kListerNeedsLogin = 3;
/// With a login: listed, but the login was never asked for (neither checked nor saved).
constexpr int kListerNotAsked = 4;

void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

void sortIgnoringCase(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
}

} // namespace

std::optional<BrowseHost> BrowseHost::parse(const QString& text)
{
    const QString trimmed = Config::normalizeShare(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    BrowseHost result;
    QString portText;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return BrowseHost{trimmed, std::nullopt};
        }
        result.host = trimmed.mid(1, close - 1);
        if (trimmed.mid(close + 1).startsWith(QLatin1Char(':'))) {
            portText = trimmed.mid(close + 2);
        }
    } else if (trimmed.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
        result.host = trimmed.left(colon);
        portText = trimmed.mid(colon + 1);
    } else {
        result.host = trimmed; // a name, or an IPv6 address without a port
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (ok && port >= 1 && port <= 65535) {
        result.port = quint16(port);
    }
    return result.host.isEmpty() ? std::nullopt : std::optional(result);
}

QString ShareBrowser::defaultToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dovrel-smb-view");
}

ShareBrowser::ShareBrowser(const QString& toolPath, DovrelLog* log, QObject* parent)
    : QObject(parent), m_toolPath(toolPath), m_log(log), m_queue(QStringLiteral("com.vemsta.dovrel.browser"))
{}

ShareBrowser::~ShareBrowser() = default;

void ShareBrowser::log(const QString& message, LogKind kind) const
{
    (m_log ? *m_log : DovrelLog::shared()).log(message, kind);
}

QString ShareBrowser::currentPath() const
{
    if (!m_openShare) {
        return {};
    }
    return (QStringList{*m_openShare} + m_pathStack).join(QLatin1Char('/'));
}

void ShareBrowser::onMain(std::function<void()> apply)
{
    QMetaObject::invokeMethod(
        this,
        [this, apply = std::move(apply)] {
            apply();
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

QList<SMBShare> ShareBrowser::parseShares(const QString& output)
{
    static const QRegularExpression columnGap(QStringLiteral("[ \\t]{2,}"));
    static const QRegularExpression blank(QStringLiteral("[ \\t]"));
    static const QRegularExpression header(QStringLiteral("^Share[ \\t]+Type[ \\t]+Comments?$"));
    static const QRegularExpression separator(QStringLiteral("^-{3,}$"));
    static const QRegularExpression trailer(QStringLiteral("^[0-9]+ shares? listed$"));
    QStringList lines;
    for (QString line : output.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        lines.append(Config::trimBlanks(line));
    }
    // The header, its separator and the trailer are known by where they stand and by their
    // exact form, never by words a share's name or comment may hold too.
    qsizetype first = 0;
    qsizetype last = lines.size() - 1;
    while (first <= last && lines.at(first).isEmpty()) {
        ++first;
    }
    while (last >= first && lines.at(last).isEmpty()) {
        --last;
    }
    if (first <= last && header.match(lines.at(first)).hasMatch()) {
        ++first;
    }
    if (first <= last && separator.match(lines.at(first)).hasMatch()) {
        ++first;
    }
    if (first <= last && trailer.match(lines.at(last)).hasMatch()) {
        --last;
    }
    QList<SMBShare> shares;
    for (qsizetype i = first; i <= last; ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty()) {
            continue;
        }
        QStringList columns = line.split(columnGap, Qt::SkipEmptyParts);
        for (QString& column : columns) {
            column.replace(blank, QStringLiteral(" "));
        }
        if (columns.size() < 2 || columns[1].toLower() != QLatin1String("disk") ||
            columns[0].endsWith(QLatin1Char('$'))) {
            continue;
        }
        shares.append({columns[0], columns.value(2)});
    }
    std::stable_sort(shares.begin(), shares.end(),
                     [](const SMBShare& a, const SMBShare& b) { return a.name.toLower() < b.name.toLower(); });
    return shares;
}

ShareBrowser::ViewResult ShareBrowser::runShareLister(const QString& toolPath, const QString& host, QByteArray* login)
{
    QProcess process;
    // Separate arguments, no shell; the lister itself refuses anything but a host and a port.
    // A login goes through standard input, never the command line.
    process.start(toolPath, {QStringLiteral("view"), login ? QStringLiteral("--login") : QStringLiteral("-N"),
                               QStringLiteral("//") + host});
    const bool started = process.waitForStarted();
    if (login) {
        if (started) {
            process.write(*login);
            process.waitForBytesWritten(toolTimeoutMs);
        }
        wipeBytes(*login);
    }
    if (!started) {
        return {false, {}, QStringLiteral("Could not run dovrel-smb-view: ") + process.errorString()};
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.terminate();
        if (!process.waitForFinished(kEndGraceMs)) {
            process.kill();
            process.waitForFinished(kEndGraceMs);
        }
        return {false, {},
                QStringLiteral("Timed out contacting ") + host + QStringLiteral(". Is it reachable and is SMB on?")};
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (code == 0 || (login && code == kListerNotAsked)) {
        const QString text = QString::fromUtf8(out);
        return {true, parseShares(text.toUtf8() == out ? text : QString()), {}, false, code == kListerNotAsked};
    }
    const QString message = QString::fromUtf8(err).trimmed();
    if (code == kListerNeedsLogin) {
        return {false, {}, message.toUtf8() == err.trimmed() ? message : QString(), true};
    }
    if (!message.isEmpty() && message.toUtf8() == err.trimmed()) {
        return {false, {}, message};
    }
    return {false, {},
            QStringLiteral("dovrel-smb-view failed (code %1). No saved credential for %2?").arg(code).arg(host)};
}

void ShareBrowser::loadShares(const QString& host)
{
    const QString normalized = Config::normalizeShare(host);
    if (normalized.isEmpty()) {
        return;
    }
    m_loadingShares = true;
    m_shareError.reset();
    m_sharesNeedLogin = false;
    Q_EMIT changed();
    m_queue.post([this, normalized] {
        ViewResult result = runShareLister(m_toolPath, normalized);
        onMain([this, normalized, result = std::move(result)] {
            m_loadingShares = false;
            m_sharesNeedLogin = result.needsLogin;
            if (result.needsLogin) {
                const std::optional<BrowseHost> server = BrowseHost::parse(normalized);
                m_shareError = QStringLiteral("%1 lists its shares only after a login, and your %2 holds no password "
                                              "for it that it takes. Log In\u2026 asks for the user name and "
                                              "password once and saves them in your %2.")
                                   .arg(server ? server->host : normalized, Words::keyring);
                m_shares.clear();
            } else if (result.ok) {
                m_shares = result.shares;
                if (m_shares.isEmpty()) {
                    m_shareError = QStringLiteral("No mountable shares found.");
                }
            } else {
                m_shareError = result.message;
                m_shares.clear();
            }
        });
    });
}

ShareBrowser::LoginOutcome ShareBrowser::logIn(const QString& toolPath, const QString& host, const QString& user,
                                               QByteArray& password)
{
    const QString normalized = Config::normalizeShare(host);
    const std::optional<BrowseHost> server = BrowseHost::parse(normalized);
    const QString name = user.trimmed();
    if (!server || name.isEmpty() || name.contains(QLatin1Char('\n')) || password.isEmpty() ||
        password.contains('\0')) {
        wipeBytes(password);
        return {false, QStringLiteral("Type the user name and the password.")};
    }
    QByteArray login = name.toUtf8() + '\n' + password;
    wipeBytes(password);
    const ViewResult result = runShareLister(toolPath, normalized, &login);
    if (!result.ok) {
        return {false, result.message.isEmpty() ? QStringLiteral("Could not log in to ") + server->host
                                                : result.message};
    }
    if (result.notAsked) {
        // A login made earlier in this session (GVfs keeps the server's listing open), or the
        // keyring's, let it in: what was typed was never put to the server.
        return {true, QStringLiteral("%1 lists its shares without asking for a login (one made earlier, or "
                                     "the one in your %2); what you typed was not checked or saved")
                          .arg(server->host, Words::keyring)};
    }
    if (KeychainCheck::lookup(server->host, NetProtocol::smb) == KeyringAnswer::found) {
        // GVfs keeps a server's login without its port, and a share on another port than SMB's
        // own looks for one with it.
        const QString otherPort =
            server->port && *server->port != NetProtocol(NetProtocol::smb).defaultPort()
                ? QStringLiteral(" (without the port %1, so each share there asks for it once more)")
                      .arg(*server->port)
                : QString();
        return {true, QStringLiteral("Logged in to %1; the password is saved in your %2 as %3@%1%4")
                          .arg(server->host, Words::keyring, name, otherPort)};
    }
    return {false, QStringLiteral("%1 let you in, but the password was not saved in your %2 (is it locked, or is no "
                                  "%2 running?), so its shares cannot be listed or mounted on their own")
                       .arg(server->host, Words::keyring)};
}

bool ShareBrowser::opensAsGuest(const QString& host, const QString& share) const
{
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    const QString name = server ? server->host : host;
    return m_guestShares.contains(name.toLower() + QLatin1Char('|') + share.toLower());
}

void ShareBrowser::findGuestAccess(const QString& host, const QString& share,
                                   std::function<void(bool guest, const QString& unknown)> done)
{
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    if (!server || opensAsGuest(host, share)) {
        done(server.has_value(), QString());
        return;
    }
    m_queue.post([this, server = *server, share, done = std::move(done)] {
        bool guest = false;
        QString unknown;
        if (KeychainCheck::lookup(server.host, NetProtocol::smb) == KeyringAnswer::absent &&
            !Mounter::mountedPath(server.host, share)) {
            MountSpec spec = Config::resolved(MountSpec(NetProtocol::smb, server.host, share, server.port));
            spec.guest = true;
            const MountResult tried = Mounter::mount(spec, Config::mountTimeout());
            guest = tried.kind() == MountResult::Kind::success;
            // Only a refusal says the share wants a password; a server that did not answer says
            // nothing either way.
            // (GVfs reports a port where nothing listens as a cancelled password question.)
            const quint16 port = server.port.value_or(NetProtocol(NetProtocol::smb).defaultPort());
            if (!guest && !tried.isLoginRefused()) {
                unknown = tried.kind() == MountResult::Kind::timedOut
                              ? QStringLiteral("%1 did not answer within %2 s").arg(server.host).arg(Config::mountTimeout())
                              : tried.message();
            } else if (!guest && !Reachability::tcpProbe(server.host, port, Config::probeTimeout())) {
                unknown = QStringLiteral("nothing answers at %1:%2").arg(server.host).arg(port);
            }
            if (guest && !MountCatalog::find(MountSpec(NetProtocol::smb, server.host, share))) {
                std::lock_guard lock(m_browseMountedMutex);
                m_browseMounted.insert({server.host, share});
            }
        }
        onMain([this, guest, unknown, key = server.host.toLower() + QLatin1Char('|') + share.toLower(), done] {
            if (guest) {
                m_guestShares.insert(key);
            }
            done(guest, unknown);
        });
    });
}

void ShareBrowser::openShareForBrowsing(const QString& host, const QString& share)
{
    m_openShare = share;
    m_pathStack.clear();
    loadFolders(host);
}

void ShareBrowser::descend(const QString& host, const QString& folder)
{
    m_pathStack.append(folder);
    loadFolders(host);
}

void ShareBrowser::goUp(const QString& host)
{
    if (!m_pathStack.isEmpty()) {
        m_pathStack.removeLast();
        loadFolders(host);
        return;
    }
    m_openShare.reset();
    m_folders.clear();
    Q_EMIT changed();
}

void ShareBrowser::closeBrowsing()
{
    m_openShare.reset();
    m_pathStack.clear();
    m_folders.clear();
    m_folderError.reset();
    m_folderNeedsLogin = false;
    Q_EMIT changed();
}

void ShareBrowser::loadFolders(const QString& host)
{
    if (!m_openShare) {
        return;
    }
    m_loadingFolders = true;
    m_folderError.reset();
    m_folderNeedsLogin = false;
    Q_EMIT changed();
    const QString share = *m_openShare;
    const QString subPath = m_pathStack.join(QLatin1Char('/'));
    const std::optional<BrowseHost> server = BrowseHost::parse(host);
    m_queue.post([this, server, share, subPath] {
        const QString hostName = server ? server->host : QString();
        std::optional<QString> mountPoint = Mounter::mountedPath(hostName, share);
        if (!mountPoint) {
            MountSpec spec =
                Config::resolved(MountSpec(NetProtocol::smb, hostName, share, server ? server->port : std::nullopt));
            MountResult result = Mounter::mount(spec, Config::mountTimeout());
            bool asGuest = false;
            if (result.isLoginRefused()) {
                // No saved password took: a share that lets guests in opens for a guest.
                spec.guest = true;
                const MountResult guest = Mounter::mount(spec, Config::mountTimeout());
                if (guest.kind() == MountResult::Kind::success || guest.isLoginRefused()) {
                    result = guest;
                    asGuest = guest.kind() == MountResult::Kind::success;
                }
            }
            if (asGuest) {
                onMain([this, key = hostName.toLower() + QLatin1Char('|') + share.toLower()] { m_guestShares.insert(key); });
            }
            switch (result.kind()) {
            case MountResult::Kind::failure:
                onMain([this, share, message = result.message(), login = result.isLoginRefused()] {
                    m_loadingFolders = false;
                    m_folderNeedsLogin = login;
                    m_folderError = login ? share + QStringLiteral(" asks for a user name and password, and none "
                                                                   "in your ") +
                                                Words::keyring +
                                                QStringLiteral(" is one it takes (on a server at another port than "
                                                               "SMB's own, each share asks once). Log In\u2026 "
                                                               "asks for them once and saves the password there.")
                                          : QStringLiteral("Could not open ") + share + QStringLiteral(": ") + message;
                });
                return;
            case MountResult::Kind::timedOut:
                onMain([this, share] {
                    m_loadingFolders = false;
                    m_folderError = QStringLiteral("Timed out opening ") + share + QStringLiteral(".");
                });
                return;
            case MountResult::Kind::success:
                mountPoint = result.path();
                if (!MountCatalog::find(MountSpec(NetProtocol::smb, hostName, share))) {
                    std::lock_guard lock(m_browseMountedMutex);
                    m_browseMounted.insert({hostName, share});
                }
                break;
            }
        }
        const QString folder = subPath.isEmpty() ? *mountPoint : *mountPoint + QLatin1Char('/') + subPath;
        // A share that stops answering must not hold the browser for as long as the kernel
        // waits: an unanswered listing reads as a level without folders.
        const QStringList names =
            runDetached<QStringList>(
                [folder] {
                    QStringList found;
                    const QDir dir(folder);
                    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
                        if (!name.startsWith(QLatin1Char('.')) && QFileInfo(folder + QLatin1Char('/') + name).isDir()) {
                            found.append(name);
                        }
                    }
                    return found;
                },
                secondsToDuration(Config::healthTimeout()))
                .value_or(QStringList());
        QStringList sorted = names;
        sortIgnoringCase(sorted);
        onMain([this, sorted] {
            m_loadingFolders = false;
            m_folders = sorted;
        });
    });
}

void ShareBrowser::cleanup()
{
    QSet<QPair<QString, QString>> taken;
    {
        std::lock_guard lock(m_browseMountedMutex);
        taken.swap(m_browseMounted);
    }
    if (taken.isEmpty()) {
        return;
    }
    m_queue.post([this, taken] {
        for (const auto& [host, share] : taken) {
            if (MountCatalog::find(MountSpec(NetProtocol::smb, host, share))) {
                continue; // added as a mount meanwhile: it stays
            }
            const std::optional<QString> path = Mounter::mountedPath(host, share);
            if (path && Mounter::unmountPolite(*path)) {
                log(QStringLiteral("closed browse mount ") + *path, LogKind::removal);
            }
        }
    });
}
