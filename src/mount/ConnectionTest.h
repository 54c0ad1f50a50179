#pragma once

#include "config/ServerConnection.h"

#include <QStringList>

/// The connection test of a saved server: does its name resolve, does its port answer, and is
/// a credential saved for it. Blocks for up to a few seconds; run it off the main thread.
struct ConnectionTestResult
{
    bool success = false;
    QStringList lines; ///< two or three lines, in the order the checks ran

    friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};

namespace ConnectionTest {

constexpr double probeTimeout = 4.0;

ConnectionTestResult run(const QString& host, quint16 port, NetProtocol proto);
inline ConnectionTestResult run(const ServerConnection& server)
{
    return run(server.host, server.effectivePort(), server.proto);
}

} // namespace ConnectionTest
