#pragma once

#include <QString>

/// Whether a server can be reached. Both calls block their caller.
namespace Reachability {

/// Whether name resolution finds at least one address for `host`.
bool resolves(const QString& host);

/// Whether a TCP connection to `host`:`port` becomes ready within `timeout` seconds. Returns
/// as soon as it is ready. A refused connection is retried like a waiting one, so it counts as
/// unreachable only when the time-out runs out; port 0 is false at once.
bool tcpProbe(const QString& host, quint16 port, double timeout);

/// Whether an SMB server answers at `host`:`port` within `timeout` seconds: an SMB2 NEGOTIATE
/// is sent and the reply's protocol mark read (SMB2 or SMB1 alike). False for anything else
/// listening there, or nothing.
bool smbAnswers(const QString& host, quint16 port, double timeout);

} // namespace Reachability
