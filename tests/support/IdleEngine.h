#pragma once

// For window tests: an engine that mounts nothing and asks nothing, and a way to let queued
// results and deferred deletions happen.

#include "mount/MountEngine.h"

#include <QCoreApplication>
#include <QDateTime>

/// Primitives under which every share stays unmounted, with no keyring entry and no server.
inline MountPrimitives idlePrimitives()
{
    MountPrimitives p;
    p.mountedPath = [](const MountSpec&) { return std::optional<QString>(); };
    p.isResponsive = [](const QString&, double) { return true; };
    p.unmountStale = p.unmountPolite = [](const QString&) { return true; };
    p.removeEmptyLeftover = [](const QString&) {};
    p.mount = [](const MountSpec&, double) { return MountResult::timedOut(); };
    p.tcpProbe = [](const QString&, quint16, double) { return false; };
    p.credential = [](const QString&, NetProtocol) { return KeyringAnswer::absent; };
    p.rebuildShortcuts = [](const QList<MountSpec>&) {};
    p.now = [] { return QDateTime::currentDateTime(); };
    return p;
}

/// Applies queued results and removes the widgets a redraw replaced.
inline void flush()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
