#pragma once

// For window tests: an engine that mounts nothing and asks nothing, one that leaves the
// shortcuts alone, and a way to let queued results and deferred deletions happen.

#include "mount/MountEngine.h"

#include <QCoreApplication>
#include <QDateTime>

/// A world in which every share stays unmounted, with no keyring entry and no server.
class IdleMountBackend : public MountBackend
{
public:
    static std::shared_ptr<MountBackend> make() { return std::make_shared<IdleMountBackend>(); }

    std::optional<QString> mountedPath(const MountSpec&) override { return std::nullopt; }
    bool isResponsive(const QString&, double) override { return true; }
    MountResult mount(const MountSpec&, double) override { return MountResult::timedOut(); }
    bool unmountPolite(const QString&) override { return true; }
    bool unmountStale(const QString&) override { return true; }
    KeyringAnswer credential(const QString&, NetProtocol) override { return KeyringAnswer::absent; }
    bool tcpProbe(const QString&, quint16, double) override { return false; }
};

/// The real world, except that the user's ~/NAS shortcuts are left alone.
class LiveBackendWithoutShortcuts : public LiveMountBackend
{
public:
    static std::shared_ptr<MountBackend> make() { return std::make_shared<LiveBackendWithoutShortcuts>(); }

    void rebuildShortcuts(const QList<MountSpec>&) override {}
};

/// Applies queued results and removes the widgets a redraw replaced.
inline void flush()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
