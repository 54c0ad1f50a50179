#include "Mounter.h"

#include "platform/DetachedWork.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

QString trimSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

QString percentDecoded(const QString& text)
{
    const QByteArray raw = QByteArray::fromPercentEncoding(text.toUtf8());
    QString decoded = QString::fromUtf8(raw);
    // Text that was not valid UTF-8 once decoded stays as it was.
    return decoded.toUtf8() == raw ? decoded : text;
}

/// The parts of a mounted resource "//user@host:port/path" that matching compares.
struct MountSource
{
    QString host;                ///< lower-cased, without IPv6 brackets
    std::optional<quint16> port; ///< when the resource names one
    QString path;                ///< percent-decoded, lower-cased, without outer slashes
};

QString withoutBrackets(const QString& host)
{
    return host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) ? host.mid(1, host.size() - 2)
                                                                                  : host;
}

std::optional<MountSource> parseSource(const QString& from)
{
    if (!from.startsWith(QLatin1String("//"))) {
        return std::nullopt;
    }
    const QString rest = from.mid(2);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        return std::nullopt;
    }
    const QString authority = rest.left(slash).toLower();
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    MountSource source;
    source.path = trimSlashes(percentDecoded(rest.mid(slash + 1)).toLower());
    // "[v6::address]:port" or "host:port"
    const qsizetype close = hostPort.startsWith(QLatin1Char('[')) ? hostPort.indexOf(QLatin1Char(']')) : -1;
    const qsizetype colon = hostPort.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
    source.host = withoutBrackets(colon < 0 ? hostPort : hostPort.left(colon));
    if (colon >= 0) {
        bool ok = false;
        const uint port = hostPort.mid(colon + 1).toUInt(&ok);
        if (ok && port >= 1 && port <= 65535) {
            source.port = quint16(port);
        }
    }
    return source;
}

/// Equal, or the configured short name followed by "." (a configured nas matches nas.local;
/// a configured nas.local does not match nas, and 192.168.1.1 does not match 192.168.1.10).
bool hostMatches(const QString& mounted, const QString& configured)
{
    const QString wanted = withoutBrackets(configured.toLower());
    return !wanted.isEmpty() && (mounted == wanted || mounted.startsWith(wanted + QLatin1Char('.')));
}

// The shared reading of this thread, while a `SharedTable` lives on it.
struct TableCache
{
    int scopes = 0;
    std::optional<std::optional<QList<MountInfo>>> reading;
};

TableCache& tableCache()
{
    thread_local TableCache cache;
    return cache;
}

std::optional<QList<MountInfo>> table()
{
    TableCache& cache = tableCache();
    if (cache.scopes == 0) {
        return Platform::mounts().mountTable();
    }
    if (!cache.reading) {
        cache.reading = Platform::mounts().mountTable();
    }
    return *cache.reading;
}

// After a mount or unmount the shared reading is out of date.
void tableChanged()
{
    tableCache().reading.reset();
}

UnmountOutcome unmountWithDeadline(const QString& path, UnmountMode mode, double timeout)
{
    const UnmountOutcome outcome =
        runDetached<UnmountOutcome>([path, mode] { return Platform::mounts().unmount(path, mode); },
                                    secondsToDuration(timeout))
            .value_or(UnmountOutcome::failed);
    tableChanged(); // also after a failure: an abandoned call may still change it
    return outcome;
}

// What a link says, as an absolute path; the link itself only, never what it leads to.
std::optional<QByteArray> readLink(const QByteArray& link)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) {
        return std::nullopt;
    }
    QByteArray target(buffer, qsizetype(length));
    if (!target.startsWith('/')) {
        target = link.left(link.lastIndexOf('/') + 1) + target;
    }
    return target;
}

bool isAtOrBelow(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

} // namespace

namespace Mounter {

SharedTable::SharedTable()
{
    ++tableCache().scopes;
}

SharedTable::~SharedTable()
{
    TableCache& cache = tableCache();
    if (--cache.scopes == 0) {
        cache.reading.reset();
    }
}

const QStringList& networkTypes()
{
    static const QStringList types{QStringLiteral("smbfs"), QStringLiteral("afpfs"), QStringLiteral("webdav"),
                                   QStringLiteral("nfs")};
    return types;
}

QList<MountInfo> networkOnly(const QList<MountInfo>& all)
{
    QList<MountInfo> network;
    for (const MountInfo& info : all) {
        if (networkTypes().contains(info.fsType)) {
            network.append(info);
        }
    }
    return network;
}

QList<MountInfo> networkMounts()
{
    return networkOnly(table().value_or(QList<MountInfo>()));
}

bool tableReadable()
{
    return table().has_value();
}

QList<MountInfo> smbMounts()
{
    QList<MountInfo> smb;
    for (const MountInfo& info : networkMounts()) {
        if (info.fsType == QLatin1String("smbfs")) {
            smb.append(info);
        }
    }
    return smb;
}

std::optional<QString> matchSmb(const QList<MountInfo>& all, const QString& host, const QString& share)
{
    const QString wantedShare = trimSlashes(share.toLower());
    for (const MountInfo& info : all) {
        if (info.fsType != QLatin1String("smbfs")) {
            continue;
        }
        // A user name and a port in the mounted resource are ignored for SMB.
        const std::optional<MountSource> source = parseSource(info.from);
        if (source && hostMatches(source->host, host) && source->path == wantedShare) {
            return info.path;
        }
    }
    return std::nullopt;
}

std::optional<QString> matchSpec(const QList<MountInfo>& all, const MountSpec& spec)
{
    if (spec.proto == NetProtocol::smb) {
        return matchSmb(all, spec.effectiveHost(), spec.path);
    }
    // The whole resource must be this mount's: the host by the SMB rule, the port when the
    // mount names one, and the whole path, so another server or another folder with the same
    // last component is never taken for it.
    const QString wantedPath = trimSlashes(spec.path.toLower());
    for (const MountInfo& info : all) {
        if (info.fsType != spec.proto.fsType()) {
            continue;
        }
        const std::optional<MountSource> source = parseSource(info.from);
        if (!source || !hostMatches(source->host, spec.effectiveHost()) || source->path != wantedPath) {
            continue;
        }
        if (spec.port && source->port.value_or(spec.proto.defaultPort()) != *spec.port) {
            continue;
        }
        return info.path;
    }
    return std::nullopt;
}

std::optional<QString> mountedPath(const QString& host, const QString& share)
{
    return matchSmb(smbMounts(), host, share);
}

std::optional<QString> mountedPath(const MountSpec& spec)
{
    return matchSpec(networkMounts(), spec);
}

MountResult mount(const MountSpec& spec, double timeout)
{
    const std::optional<QUrl> url = spec.url();
    if (!url) {
        return MountResult::failure(-1, QStringLiteral("could not build URL for ") + spec.displayName());
    }
    if (Paths::volumesRoot().isEmpty()) {
        return MountResult::failure(-1, Paths::runtimeDirProblem());
    }
    const QString leaf = spec.volumeLeaf();
    const QString fallbackPath = Paths::volumesRoot() + QLatin1Char('/') + leaf;
    const auto limit = secondsToDuration(timeout);
    const std::optional<MountAttempt> attempt = runDetached<MountAttempt>(
        [target = *url, leaf, login = MountLogin::guestAccess(spec.guest), limit] {
            return Platform::mounts().mount(target, leaf, login, limit);
        },
        limit);
    tableChanged();
    if (!attempt) {
        return MountResult::timedOut();
    }
    if (!attempt->mounted) {
        return attempt->loginAsked && !attempt->transient ? MountResult::loginRefused(attempt->code, attempt->message)
                                                          : MountResult::failure(attempt->code, attempt->message,
                                                                                 attempt->transient);
    }
    return MountResult::success(attempt->mountPoints.isEmpty() ? fallbackPath : attempt->mountPoints.first());
}

LoginResult login(const MountSpec& spec, const QString& user, QByteArray& password, double timeout)
{
    // Shared with the worker, which may outlive a deadline: whoever finishes last wipes it.
    struct Secret
    {
        MountLogin login;
        ~Secret() { wipe(login.password); }
        static void wipe(QByteArray& bytes)
        {
            if (!bytes.isEmpty()) {
                explicit_bzero(bytes.data(), size_t(bytes.size()));
                bytes.clear();
            }
        }
    };
    auto secret = std::make_shared<Secret>();
    secret->login.kind = MountLogin::Kind::given;
    const qsizetype slash = user.indexOf(QLatin1Char('\\'));
    secret->login.domain = slash > 0 ? user.left(slash) : QString();
    secret->login.user = slash > 0 ? user.mid(slash + 1) : user;
    secret->login.password = QByteArray(password.constData(), password.size()); // a deep copy
    Secret::wipe(password);

    LoginResult outcome;
    const std::optional<QUrl> url = spec.url();
    if (!url) {
        outcome.result = MountResult::failure(-1, QStringLiteral("could not build URL for ") + spec.displayName());
        return outcome;
    }
    if (Paths::volumesRoot().isEmpty()) {
        outcome.result = MountResult::failure(-1, Paths::runtimeDirProblem());
        return outcome;
    }
    const auto limit = secondsToDuration(timeout);
    const std::optional<MountAttempt> attempt = runDetached<MountAttempt>(
        [target = *url, leaf = spec.volumeLeaf(), secret, limit] {
            MountAttempt done = Platform::mounts().mount(target, leaf, secret->login, limit);
            Secret::wipe(secret->login.password);
            return done;
        },
        limit);
    tableChanged();
    if (!attempt) {
        return outcome;
    }
    outcome.asked = attempt->loginAsked;
    outcome.alreadyMounted = attempt->alreadyMounted;
    outcome.result = attempt->mounted ? MountResult::success(attempt->mountPoints.value(0))
                                      : MountResult::failure(attempt->code, attempt->message, attempt->transient);
    return outcome;
}

std::optional<QString> adopt(const MountSpec& spec, const QString& path, double timeout)
{
    const QString root = Paths::volumesRoot();
    if (root.isEmpty()) {
        return std::nullopt;
    }
    if (path.startsWith(root + QLatin1Char('/'))) {
        return path; // ours: nothing to ask anybody
    }
    const std::optional<QUrl> url = spec.url();
    if (!url) {
        return std::nullopt;
    }
    const std::optional<std::optional<QString>> adopted = runDetached<std::optional<QString>>(
        [target = *url, leaf = spec.volumeLeaf(), path] { return Platform::mounts().adopt(target, leaf, path); },
        secondsToDuration(timeout));
    const std::optional<QString> now = adopted.value_or(std::nullopt);
    if (now != path) {
        tableChanged(); // registered now, or an abandoned call that may still register it
    }
    return now;
}

MountResult mount(const QString& host, const QString& share, double timeout)
{
    MountSpec spec;
    spec.proto = NetProtocol::smb;
    spec.host = host;
    spec.path = share;
    return mount(spec, timeout);
}

bool isResponsive(const QString& path, double timeout)
{
    return runDetached<bool>([path] { return Platform::mounts().listFolder(path); },
                             secondsToDuration(timeout))
        .value_or(false);
}

bool inUse(const QString& path)
{
    // Where the volume really is: the volume's own link is read (the kernel names open files by
    // the path it leads to), and nothing further: what it leads to is inside the mount, where
    // even reading a link asks the server, and a hung server would hold the question.
    QByteArray folder = QFile::encodeName(QDir::cleanPath(path));
    if (const std::optional<QByteArray> target = readLink(folder)) {
        folder = QFile::encodeName(QDir::cleanPath(QFile::decodeName(*target)));
    }
    if (folder.isEmpty() || folder == "/") {
        return false;
    }
    // Every other process of this user: its open files and folders (reading the links /proc
    // keeps for them does not touch the mount either). A working folder alone is no work under
    // way: a terminal left in the share must not keep a stuck mount from being replaced.
    // Dovrel's own are left out: a health question abandoned at its deadline still holds the
    // folder it lists.
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    DIR* processes = ::opendir("/proc");
    if (!processes) {
        return false;
    }
    bool used = false;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) {
            continue;
        }
        const QByteArray base = QByteArray("/proc/") + entry->d_name;
        struct stat owner
        {
        };
        if (::stat(base.constData(), &owner) != 0 || owner.st_uid != me) {
            continue;
        }
        DIR* fds = ::opendir((base + "/fd").constData());
        if (!fds) {
            continue;
        }
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            if (const std::optional<QByteArray> file = readLink(base + "/fd/" + fd->d_name);
                file && isAtOrBelow(*file, folder)) {
                used = true;
                break;
            }
        }
        ::closedir(fds);
        if (used) {
            break;
        }
    }
    ::closedir(processes);
    return used;
}

bool unmountPolite(const QString& path, double timeout)
{
    // A volume that only lost its link is gone for whoever ejected it.
    return unmountWithDeadline(path, UnmountMode::eject, timeout) != UnmountOutcome::failed;
}

bool unmountStale(const QString& path, double timeout)
{
    // Only a mount that is really gone counts: a stale volume that shares its mount with
    // another would otherwise be mounted straight back onto the same hung backend.
    return unmountWithDeadline(path, UnmountMode::polite, timeout) == UnmountOutcome::unmounted ||
           unmountWithDeadline(path, UnmountMode::forced, timeout) == UnmountOutcome::unmounted;
}

bool unmountForced(const QString& path, double timeout)
{
    return unmountWithDeadline(path, UnmountMode::forced, timeout) == UnmountOutcome::unmounted;
}

void removeEmptyLeftover(const QString& leaf)
{
    if (Paths::volumesRoot().isEmpty() || leaf.isEmpty() || leaf.contains(QLatin1Char('/')) ||
        leaf == QLatin1String("..")) {
        return;
    }
    const QString path = Paths::volumesRoot() + QLatin1Char('/') + leaf;
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat: a volume link is never a leftover, whatever it points at.
    if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    const std::optional<QList<MountInfo>> all = table();
    const QList<MountInfo> network = networkOnly(all.value_or(QList<MountInfo>()));
    for (const MountInfo& smb : network) {
        if (smb.fsType == QLatin1String("smbfs") && smb.path == path) {
            return;
        }
    }
    if (all && !all->isEmpty()) {
        for (const MountInfo& any : *all) {
            if (any.path == path) {
                return;
            }
        }
    }
    ::rmdir(native.constData()); // only an empty folder goes
}

QString volumeLeaf(const QString& sharePath)
{
    const QString trimmed = trimSlashes(sharePath);
    const QStringList pieces = trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? trimmed : pieces.last();
}

} // namespace Mounter
