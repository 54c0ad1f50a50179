#include "GvfsMountService.h"

#include "platform/DetachedWork.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/linux/GlibSessionBus.h"
#include "platform/linux/QuietMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTrackerCallTimeoutMs = 3000;
constexpr int kUnmountCallTimeoutMs = 60000; // the caller's own deadline is usually much shorter
constexpr int kBackendExitWaitMs = 2000;
constexpr qint64 kSettleLimitMs = 3000;
constexpr int kSettlePollMs = 20;
const QStringList kPerMountBackends{QStringLiteral("gvfsd-smb"), QStringLiteral("gvfsd-dav"),
                                    QStringLiteral("gvfsd-afp")};

/// The registry for one read-modify-write: `dovrel` and `dovrelctl browse` both register
/// volumes, and two writes at the same moment would lose one entry.
class RegistryLock
{
public:
    RegistryLock() : m_lock(QStringLiteral("volumes")) {}

private:
    FileLock m_lock;
};

QString registryFile()
{
    const QString dir = Paths::dovrelRuntimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/volumes.json");
}

// A volume's link must be a name directly inside the volumes root: the registry only ever
// names such links, and anything else found in it is not ours to follow or delete.
bool isVolumeLinkName(const QString& link)
{
    const QString root = Paths::volumesRoot();
    const QFileInfo info(link);
    const QString name = info.fileName();
    return !root.isEmpty() && info.isAbsolute() && QDir::cleanPath(info.path()) == QDir::cleanPath(root) &&
           !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

QList<Volume> loadRegistry()
{
    QFile file(registryFile());
    if (registryFile().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<Volume> volumes = GvfsTable::decodeVolumes(file.readAll());
    volumes.removeIf([](const Volume& volume) { return !isVolumeLinkName(volume.link); });
    return volumes;
}

bool saveRegistry(const QList<Volume>& volumes)
{
    if (registryFile().isEmpty()) {
        return false;
    }
    QDir().mkpath(Paths::dovrelRuntimeDir());
    QSaveFile file(registryFile());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(GvfsTable::encodeVolumes(volumes));
    return file.commit();
}

bool existsWithoutFollowing(const QString& path)
{
    struct stat info
    {
    };
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeLink(const QString& link)
{
    if (isVolumeLinkName(link) && QFileInfo(link).isSymLink()) {
        QFile::remove(link);
    }
}

struct GErrorDeleter
{
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

GDBusConnection* sessionBus()
{
    return GlibSessionBus::get();
}

QString bytestring(GVariant* value)
{
    return QString::fromUtf8(g_variant_get_bytestring(value));
}

GvfsMount parseTrackerMount(GVariant* tuple)
{
    GvfsMount mount;
    const auto child = [tuple](gsize index) {
        return g_variant_get_child_value(tuple, index);
    };
    GVariant* id = child(0);
    GVariant* path = child(1);
    GVariant* fuse = child(9);
    GVariant* spec = child(10);
    mount.dbusId = QString::fromUtf8(g_variant_get_string(id, nullptr));
    mount.objectPath = QString::fromUtf8(g_variant_get_string(path, nullptr));
    mount.fuseMountpoint = bytestring(fuse);
    GVariant* prefix = g_variant_get_child_value(spec, 0);
    mount.prefix = bytestring(prefix);
    GVariant* items = g_variant_get_child_value(spec, 1);
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const QString name = QString::fromUtf8(key);
        const QString text =
            g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING) ? bytestring(value) : QString();
        if (name == QLatin1String("type")) {
            mount.type = text;
        } else {
            mount.spec.insert(name, text);
        }
        g_variant_unref(value);
    }
    for (GVariant* v : {id, path, fuse, spec, prefix, items}) {
        g_variant_unref(v);
    }
    return mount;
}

bool waitUntilGone(const QString& dbusId, const QString& objectPath, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        const auto mounts = GvfsMountService::trackerMounts();
        const bool present = mounts && std::any_of(mounts->cbegin(), mounts->cend(), [&](const GvfsMount& m) {
                                 return m.dbusId == dbusId && m.objectPath == objectPath;
                             });
        if (!present) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool politeUnmount(const GvfsMount& mount)
{
    GDBusConnection* bus = sessionBus();
    if (!bus) {
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, mount.dbusId.toUtf8().constData(), mount.objectPath.toUtf8().constData(), "org.gtk.vfs.Mount",
        "Unmount", g_variant_new("(sou)", "", "/org/gtk/gvfs/none", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kUnmountCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
    }
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

bool forcedUnmount(const GvfsMount& mount, const QList<GvfsMount>& all)
{
    const qint64 pid = GvfsMountService::backendProcess(mount, all);
    if (pid <= 0 || !GvfsMountService::endBackend(mount.dbusId, pid)) {
        return false;
    }
    return waitUntilGone(mount.dbusId, mount.objectPath, kBackendExitWaitMs);
}

qint64 connectionProcess(const QString& busName)
{
    GDBusConnection* bus = sessionBus();
    if (!bus) {
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", busName.toUtf8().constData()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kTrackerCallTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) {
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

// A per-mount GVfs backend of this user.
bool isOwnBackend(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || !kPerMountBackends.contains(QString::fromUtf8(comm.readAll()).trimmed())) {
        return false;
    }
    struct stat info
    {
    };
    return stat(QStringLiteral("/proc/%1").arg(pid).toUtf8().constData(), &info) == 0 && info.st_uid == getuid();
}

// Asks the folder's server about the folder, rather than any cache on the way: a name never
// used before is looked up in it. The kernel keeps FUSE listings and lookups for a while, so a
// plain listing can succeed from that cache while the server hangs; a name looked up for the
// first time cannot come from any cache: the question reaches the server, and "no such file" is
// its answer. Nothing more is asked: a listing of a folder of a hundred thousand files takes
// GVfs seconds (it reads the whole folder before it gives the first name), which a health check
// of a healthy share with such a folder at its top would miss every time.
bool listAtServer(const QString& path)
{
    const QByteArray probe = QFile::encodeName(path + QStringLiteral("/.dovrel-probe-") +
                                               QUuid::createUuid().toString(QUuid::Id128));
    struct stat info
    {
    };
    return ::lstat(probe.constData(), &info) == 0 || errno == ENOENT;
}

QString loginRefusal(MountLogin::Kind kind, bool anonymousOffered)
{
    switch (kind) {
    case MountLogin::Kind::saved:
        break;
    case MountLogin::Kind::guest:
        return anonymousOffered ? QStringLiteral("the server does not let guests in; it wants a user name and password")
                                : QStringLiteral("the server offers no guest access; it wants a user name and password");
    case MountLogin::Kind::given:
        return QStringLiteral("the server refused the user name or password");
    }
    return QStringLiteral("the server wants a user name and password, and none saved in the keyring was accepted");
}

// Errors of the way to the server, as GIO names them: they say nothing about the login or the
// share, and the same attempt may well succeed once the network is back.
bool isWayToServerError(const GError* error)
{
    if (error->domain != G_IO_ERROR) {
        return false;
    }
    switch (error->code) {
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_BROKEN_PIPE: // also G_IO_ERROR_CONNECTION_CLOSED
        return true;
    default:
        return false;
    }
}

} // namespace

bool GvfsMountService::waitUntilAnswering(const QString& path, const QDeadlineTimer& deadline)
{
    // Right after a share was unmounted and mounted again, the kernel keeps the FUSE folder's
    // old entry for about a second and answers with errors; "mounted" should mean usable. A
    // listing can hang on a server that stopped, so each one is waited for only until the
    // settle time is up.
    const QDeadlineTimer settle(std::min<qint64>(kSettleLimitMs, std::max<qint64>(deadline.remainingTime(), 0)));
    for (;;) {
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(settle.remainingTime(), 0));
        if (runDetached<bool>([path] { return listAtServer(path); }, remaining).value_or(false)) {
            return true;
        }
        if (settle.hasExpired()) {
            return false;
        }
        QThread::msleep(kSettlePollMs);
    }
}

GvfsMountService::Registration GvfsMountService::registerVolume(const QString& url, const QString& leaf,
                                                                 const QString& target)
{
    if (Paths::volumesRoot().isEmpty()) {
        return {{}, Paths::runtimeDirProblem()};
    }
    const RegistryLock lock;
    // Without GVfs's own list nobody can tell which volumes are still mounted: change nothing.
    const std::optional<QList<GvfsMount>> gvfs = trackerMounts();
    if (!gvfs) {
        return {{}, QStringLiteral("GVfs did not answer in time; try again")};
    }
    QList<Volume> volumes;
    for (const Volume& volume : loadRegistry()) {
        if (!GvfsTable::mountContaining(*gvfs, volume.target)) {
            removeLink(volume.link); // its mount has gone: free the name
            continue;
        }
        volumes.append(volume);
    }
    QString link;
    for (const Volume& volume : volumes) {
        if (volume.target == target && QFileInfo(volume.link).isSymLink()) {
            link = volume.link;
        }
    }
    if (link.isEmpty()) {
        QDir().mkpath(Paths::volumesRoot());
        const QString base = Paths::volumesRoot() + QLatin1Char('/') + GvfsTable::safeLeaf(leaf);
        link = base;
        for (int suffix = 1; existsWithoutFollowing(link); ++suffix) {
            link = base + QLatin1Char('-') + QString::number(suffix);
        }
        if (!QFile::link(target, link)) {
            return {{}, QStringLiteral("could not create the volume link under ") + Paths::volumesRoot()};
        }
        volumes.append({url, link, target});
    }
    if (!saveRegistry(volumes)) {
        return {{}, QStringLiteral("could not write the volume list in ") + Paths::dovrelRuntimeDir()};
    }
    return {link, {}};
}

// Through the system calls: Debian 12's C library declares the wrappers without C linkage.
bool GvfsMountService::endBackend(const QString& dbusId, qint64 pid)
{
    if (pid <= 0) {
        return false;
    }
    // Pin the process first: from here on the descriptor names this process and no other,
    // even if it ends and its number is given to a new one.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
    if (pidfd < 0) {
        return false;
    }
    // Only now is it worth checking: the bus name must still belong to the pinned process, and
    // that process must be a per-mount backend of ours.
    const bool confirmed = connectionProcess(dbusId) == pid && isOwnBackend(pid);
    const bool signalled = confirmed && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U) == 0;
    ::close(pidfd);
    return signalled;
}

std::optional<QList<GvfsMount>> GvfsMountService::trackerMounts()
{
    GDBusConnection* bus = sessionBus();
    if (!bus) {
        return std::nullopt;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gtk.vfs.Daemon", "/org/gtk/vfs/mounttracker", "org.gtk.vfs.MountTracker", "ListMounts2",
        g_variant_new("(b)", FALSE), G_VARIANT_TYPE("(a(sossssssbay(aya{sv})ay))"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTrackerCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        const bool notRunning = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_error_free(error);
        if (notRunning) {
            return QList<GvfsMount>(); // GVfs not started: nothing is mounted through it
        }
        return std::nullopt;
    }
    QList<GvfsMount> mounts;
    GVariant* array = g_variant_get_child_value(reply, 0);
    const gsize count = g_variant_n_children(array);
    for (gsize i = 0; i < count; ++i) {
        GVariant* tuple = g_variant_get_child_value(array, i);
        mounts.append(parseTrackerMount(tuple));
        g_variant_unref(tuple);
    }
    g_variant_unref(array);
    g_variant_unref(reply);
    return mounts;
}

qint64 GvfsMountService::backendProcess(const GvfsMount& mount, const QList<GvfsMount>& all)
{
    const auto sharing = std::count_if(all.cbegin(), all.cend(),
                                       [&](const GvfsMount& other) { return other.dbusId == mount.dbusId; });
    if (mount.dbusId.isEmpty() || sharing > 1) {
        return 0; // one backend serving several mounts is not ours to end
    }
    const qint64 pid = connectionProcess(mount.dbusId);
    return pid > 0 && isOwnBackend(pid) ? pid : 0;
}

MountAttempt GvfsMountService::mount(const QUrl& url, const QString& volumeLeaf, const MountLogin& login,
                                     std::chrono::milliseconds timeout)
{
    QUrl gioUrl = url;
    gioUrl.setScheme(GvfsTable::gioScheme(url.scheme()));
    const QByteArray uri = gioUrl.toEncoded();

    // GIO's answer arrives on a private main context of this worker thread.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GFile* file = g_file_new_for_uri(uri.constData());
    const QDeadlineTimer started(timeout);
    MountAttempt attempt;
    const QByteArray user = login.user.toUtf8();
    const QByteArray domain = login.domain.toUtf8();
    QuietMount::LoginOffer offer;
    switch (login.kind) {
    case MountLogin::Kind::saved:
        break;
    case MountLogin::Kind::guest:
        offer.kind = QuietMount::Login::guest;
        break;
    case MountLogin::Kind::given:
        offer = {QuietMount::Login::given, user.constData(), domain.constData(), login.password.constData()};
        break;
    }
    QuietMount::LoginSeen seen;
    ErrorPtr error(
        QuietMount::mountEnclosingVolume(file, context, guint(std::max<qint64>(timeout.count(), 1)), offer, &seen));
    attempt.loginAsked = seen.asked;
    attempt.anonymousOffered = seen.anonymousOffered;
    attempt.alreadyMounted = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED);
    if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
        attempt.mounted = false;
        attempt.code = error->code;
        attempt.message = QString::fromUtf8(error->message);
        attempt.transient = isWayToServerError(error.get());
        // GVfs words a login question that was declined as a cancelled password dialog, though
        // no dialog ever appeared: what happened is said instead.
        if (seen.asked && !attempt.transient && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            attempt.message = loginRefusal(login.kind, seen.anonymousOffered);
        }
    } else if (char* local = g_file_get_path(file)) {
        const QString target = QString::fromUtf8(local);
        g_free(local);
        const Registration registration = registerVolume(QString::fromUtf8(url.toEncoded()), volumeLeaf, target);
        if (registration.link.isEmpty()) {
            attempt.code = G_IO_ERROR_FAILED;
            attempt.message = registration.problem;
        } else if (!waitUntilAnswering(registration.link, started)) {
            // GVfs holds the mount, but its folder never answered: not usable, so not mounted.
            // The volume stays known, so the next check finds it and treats it as stale.
            attempt.code = G_IO_ERROR_TIMED_OUT;
            attempt.transient = true;
            attempt.message = QStringLiteral("mounted, but the share did not answer within %1 s")
                                  .arg(double(kSettleLimitMs) / 1000.0);
        } else {
            attempt.mounted = true;
            attempt.mountPoints = {registration.link};
        }
    } else {
        attempt.mounted = false;
        attempt.code = G_IO_ERROR_NOT_SUPPORTED;
        attempt.message =
            QStringLiteral("mounted, but GVfs offers no local folder for it (is gvfs-fuse installed?)");
    }

    g_object_unref(file);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return attempt;
}

std::optional<QString> GvfsMountService::adopt(const QUrl& url, const QString& volumeLeaf, const QString& path)
{
    if (isVolumeLinkName(path)) {
        return path; // one of ours already
    }
    // Only a GVfs mount can be registered; a mount the kernel holds (mount.cifs) stays as it is.
    const std::optional<QList<GvfsMount>> gvfs = trackerMounts();
    if (!gvfs) {
        return std::nullopt;
    }
    const GvfsMount* mount = GvfsTable::mountContaining(*gvfs, path);
    if (!mount) {
        return path;
    }
    // The same server on another port is another server: not taken in for this mount.
    const QString scheme = url.scheme().toLower();
    const int wanted = url.port(scheme == QLatin1String("smb")     ? 445
                                : scheme == QLatin1String("afp")   ? 548
                                : scheme == QLatin1String("https") ? 443
                                                                   : 80);
    const QString mountedPort = mount->spec.value(QStringLiteral("port"));
    const int standard = mount->type == QLatin1String("smb-share")                  ? 445
                         : mount->type == QLatin1String("afp-volume")               ? 548
                         : mount->spec.value(QStringLiteral("ssl")) == QLatin1String("true") ? 443
                                                                                     : 80;
    if ((mountedPort.isEmpty() ? standard : mountedPort.toInt()) != wanted) {
        return std::nullopt;
    }
    const Registration registration = registerVolume(QString::fromUtf8(url.toEncoded()), volumeLeaf, path);
    if (registration.link.isEmpty()) {
        return std::nullopt;
    }
    return registration.link;
}

std::optional<QList<MountInfo>> GvfsMountService::mountTable()
{
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountinfo.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<MountInfo> kernel = GvfsTable::parseMountInfo(mountinfo.readAll());
    const std::optional<QList<GvfsMount>> gvfs = trackerMounts();
    if (!gvfs) {
        return std::nullopt; // unknown, which is not the same as "nothing mounted"
    }
    QList<Volume> volumes;
    {
        const RegistryLock lock;
        volumes = loadRegistry();
    }
    return GvfsTable::build(volumes, *gvfs, kernel);
}

bool GvfsMountService::listFolder(const QString& path)
{
    return listAtServer(path);
}

UnmountOutcome GvfsMountService::unmount(const QString& path, UnmountMode mode)
{
    // Without GVfs's own list, an unmount cannot be done or confirmed: touch nothing.
    const std::optional<QList<GvfsMount>> gvfs = trackerMounts();
    if (!gvfs) {
        return UnmountOutcome::failed;
    }
    QList<Volume> volumes;
    {
        const RegistryLock lock;
        volumes = loadRegistry();
    }
    const auto ownVolume =
        std::find_if(volumes.cbegin(), volumes.cend(), [&](const Volume& v) { return v.link == path; });
    const QString target = ownVolume != volumes.cend() ? ownVolume->target : path;
    const GvfsMount* mount = GvfsTable::mountContaining(*gvfs, target);

    const auto forget = [&](const std::function<bool(const Volume&)>& which) {
        const RegistryLock lock;
        QList<Volume> kept;
        for (const Volume& volume : loadRegistry()) {
            if (which(volume)) {
                removeLink(volume.link);
            } else {
                kept.append(volume);
            }
        }
        saveRegistry(kept);
    };

    if (ownVolume != volumes.cend()) {
        if (!mount) {
            // Its GVfs mount is gone already: only the dangling link is left to remove.
            forget([&](const Volume& v) { return v.link == path; });
            return UnmountOutcome::unmounted;
        }
        const bool shared = std::count_if(volumes.cbegin(), volumes.cend(), [&](const Volume& v) {
                                return GvfsTable::isInside(v.target, mount->fuseMountpoint);
                            }) > 1;
        if (shared && mode == UnmountMode::eject) {
            // Another volume still uses the GVfs mount: the user's eject takes only this one.
            forget([&](const Volume& v) { return v.link == path; });
            return UnmountOutcome::linkRemoved;
        }
    }
    if (mount) {
        // A stale volume's mount is stale for every volume inside it (they share one backend),
        // so it goes as a whole, and all of them with it.
        const GvfsMount chosen = *mount;
        const bool done = mode == UnmountMode::forced ? forcedUnmount(chosen, *gvfs) : politeUnmount(chosen);
        if (done) {
            forget([&](const Volume& v) { return GvfsTable::isInside(v.target, chosen.fuseMountpoint); });
        }
        return done ? UnmountOutcome::unmounted : UnmountOutcome::failed;
    }
    // A kernel mount (cifs, nfs…): only possible with the right to unmount it.
    const int flags = mode == UnmountMode::forced ? MNT_FORCE : 0;
    return ::umount2(QFile::encodeName(path).constData(), flags) == 0 ? UnmountOutcome::unmounted
                                                                      : UnmountOutcome::failed;
}
