#pragma once

#include <gio/gio.h>

namespace GlibSessionBus {

/// GLib's shared session-bus connection (a new reference, or null without a bus), set not to
/// end the process when the bus goes away: GLib would raise SIGTERM behind Qt's back.
inline GDBusConnection* get()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

} // namespace GlibSessionBus
