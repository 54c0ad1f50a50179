#include "MountBackend.h"

#include "config/Config.h"
#include "core/ShortcutLinks.h"
#include "mount/KeychainCheck.h"
#include "mount/Mounter.h"
#include "platform/Paths.h"

LiveMountBackend::LiveMountBackend()
    : m_watch(std::make_unique<Reachability::UnansweredWatch>()), m_fuse(std::make_unique<Reachability::FuseWaiting>(
          Paths::runtimeDir().isEmpty() ? QString() : Paths::runtimeDir() + QStringLiteral("/gvfs")))
{}

LiveMountBackend::~LiveMountBackend() = default;

std::optional<QString> LiveMountBackend::mountedPath(const MountSpec& spec)
{
    return Mounter::mountedPath(spec);
}

bool LiveMountBackend::tableReadable()
{
    return Mounter::tableReadable();
}

bool LiveMountBackend::isResponsive(const QString& path, double timeout)
{
    return Mounter::isResponsive(path, timeout);
}

MountResult LiveMountBackend::mount(const MountSpec& spec, double timeout)
{
    return Mounter::mount(spec, timeout);
}

std::optional<QString> LiveMountBackend::adopt(const MountSpec& spec, const QString& path)
{
    return Mounter::adopt(spec, path, Config::probeTimeout());
}

bool LiveMountBackend::unmountPolite(const QString& path)
{
    return Mounter::unmountPolite(path);
}

bool LiveMountBackend::unmountStale(const QString& path)
{
    return Mounter::unmountStale(path);
}

bool LiveMountBackend::unmountForced(const QString& path)
{
    return Mounter::unmountForced(path);
}

bool LiveMountBackend::inUse(const QString& path)
{
    return Mounter::inUse(path);
}

void LiveMountBackend::removeEmptyLeftover(const QString& leaf)
{
    Mounter::removeEmptyLeftover(leaf);
}

void LiveMountBackend::rebuildShortcuts(const QList<MountSpec>& mounts)
{
    ShortcutLinks::rebuild(mounts);
}

KeyringAnswer LiveMountBackend::credential(const QString& host, NetProtocol proto)
{
    return KeychainCheck::lookup(host, proto);
}

bool LiveMountBackend::tcpProbe(const QString& host, quint16 port, double timeout)
{
    return Reachability::tcpProbe(host, port, timeout);
}

std::optional<bool> LiveMountBackend::speaksProtocol(const QString& host, quint16 port, NetProtocol proto,
                                                     double timeout)
{
    if (proto == NetProtocol::afp) {
        return true; // not asked: any answer counts
    }
    if (proto != NetProtocol::smb) {
        switch (Reachability::httpAnswer(host, port, timeout)) {
        case Reachability::HttpAnswer::http:
            return true;
        case Reachability::HttpAnswer::other:
            // Plain HTTP to a TLS port gets a TLS answer, or none at all but a close.
            return proto == NetProtocol::webdav;
        case Reachability::HttpAnswer::none:
            return std::nullopt;
        }
        return std::nullopt;
    }
    switch (Reachability::smbAnswer(host, port, timeout)) {
    case Reachability::SmbAnswer::smb:
        return true;
    case Reachability::SmbAnswer::other:
        return false;
    case Reachability::SmbAnswer::none:
        break;
    }
    return std::nullopt;
}

QList<Reachability::StalledSession> LiveMountBackend::stalledSessions()
{
    return Reachability::stalledSessions();
}

QList<Reachability::StalledSession>
LiveMountBackend::unansweredSessions(const QSet<quint16>& ports, std::chrono::milliseconds after, bool rewalk)
{
    if (rewalk) {
        m_watch->refresh();
    }
    return m_watch->look(ports, after);
}

std::optional<quint64> LiveMountBackend::retransmissions()
{
    return Reachability::retransmittedSegments();
}

std::optional<bool> LiveMountBackend::callsWaiting()
{
    return m_fuse->any();
}

QList<QHostAddress> LiveMountBackend::addressesOf(const QString& host)
{
    return Reachability::addressesOf(host, 1.0);
}
