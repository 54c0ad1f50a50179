#include "ConnectionTest.h"

#include "core/Words.h"
#include "mount/KeychainCheck.h"
#include "mount/Reachability.h"

namespace ConnectionTest {

ConnectionTestResult run(const QString& host, quint16 port, NetProtocol proto)
{
    ConnectionTestResult result;
    const bool resolved = Reachability::resolves(host);
    result.lines.append(resolved ? QStringLiteral("\u2022 DNS: ") + host + QStringLiteral(" resolves \u2713")
                                 : QStringLiteral("\u2022 DNS: ") + host +
                                       QStringLiteral(" does NOT resolve \u2717 (check the name/IP and your network)"));
    bool reachable = false;
    if (resolved) {
        reachable = Reachability::tcpProbe(host, port, probeTimeout);
        const QString target = host + QLatin1Char(':') + QString::number(port);
        result.lines.append(reachable ? QStringLiteral("\u2022 TCP ") + target + QStringLiteral(" reachable \u2713")
                                      : QStringLiteral("\u2022 TCP ") + target +
                                            QStringLiteral(" refused/timed out \u2717 (service off or firewalled?)"));
    }
    const KeyringAnswer answer = KeychainCheck::lookup(host, proto);
    const bool credential = answer == KeyringAnswer::found;
    if (answer == KeyringAnswer::unavailable) {
        result.lines.append(QStringLiteral("\u2022 Keyring unavailable: cannot look up the ") + proto.displayName() +
                            QStringLiteral(" credential for ") + host + QStringLiteral(" \u2717"));
    } else if (answer == KeyringAnswer::locked) {
        result.lines.append(QStringLiteral("\u2022 The ") + proto.displayName() + QStringLiteral(" credential for ") +
                            host + QStringLiteral(" is in a locked keyring \u2717 (unlock it, e.g. by logging in to "
                                                  "the desktop)"));
    } else {
        result.lines.append(credential ? QStringLiteral("\u2022 ") + proto.displayName() +
                                             QStringLiteral(" credential for ") + host + QStringLiteral(" found \u2713")
                                       : QStringLiteral("\u2022 No ") + proto.displayName() +
                                             QStringLiteral(" credential for ") + host +
                                             QStringLiteral(" \u2717 (connect once in the ") + Words::fileManager + QLatin1Char(')'));
    }
    result.success = resolved && reachable && credential;
    return result;
}

} // namespace ConnectionTest
