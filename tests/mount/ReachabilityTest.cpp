#include "config/ServerConnection.h"
#include "mount/ConnectionTest.h"
#include "mount/KeychainCheck.h"
#include "mount/Reachability.h"
#include "platform/Platform.h"
#include "platform/fake/FakeCredentialStore.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// A loopback listener. With `dropNewConnections`, its accept queue is filled and never
/// drained, so the kernel silently drops further connection attempts: a black hole.
class Listener
{
public:
    explicit Listener(bool dropNewConnections = false)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (dropNewConnections) {
            // Backlog 0 still admits one queued connection; fill it.
            for (int i = 0; i < 2; ++i) {
                const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
                m_fillers.push_back(client);
            }
            ::usleep(100000);
        }
    }
    ~Listener()
    {
        for (int fd : m_fillers) {
            ::close(fd);
        }
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

quint16 closedPort()
{
    Listener temporary;
    return temporary.port(); // closed again when it goes out of scope
}

} // namespace

TEST(Reachability, Resolves)
{
    EXPECT_TRUE(Reachability::resolves(QStringLiteral("localhost")));
    EXPECT_TRUE(Reachability::resolves(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(Reachability::resolves(QStringLiteral("no-such-host.invalid")));
    EXPECT_FALSE(Reachability::resolves(QStringLiteral("bad host name")));
}

TEST(Reachability, ProbeTimings)
{
    Listener listening;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(Reachability::tcpProbe(QStringLiteral("127.0.0.1"), listening.port(), 5));
    EXPECT_LT(timer.elapsed(), 1000) << "a ready connection does not wait for the time-out";

    const quint16 closed = closedPort();
    timer.restart();
    EXPECT_FALSE(Reachability::tcpProbe(QStringLiteral("127.0.0.1"), closed, 1));
    EXPECT_GE(timer.elapsed(), 900) << "a refused port waits like an unusable path";
    EXPECT_LT(timer.elapsed(), 2500);

    Listener blackHole(true);
    timer.restart();
    EXPECT_FALSE(Reachability::tcpProbe(QStringLiteral("127.0.0.1"), blackHole.port(), 1));
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 2500);

    timer.restart();
    EXPECT_FALSE(Reachability::tcpProbe(QStringLiteral("127.0.0.1"), 0, 5));
    EXPECT_LT(timer.elapsed(), 100) << "port 0 is no endpoint";
}

class WithFakeKeyring : public ::testing::Test
{
protected:
    WithFakeKeyring()
    {
        PlatformServices services = Platform::installed();
        services.credentials = m_keyring;
        m_scope.emplace(services);
    }

    std::shared_ptr<FakeCredentialStore> m_keyring = std::make_shared<FakeCredentialStore>();
    std::optional<ScopedPlatform> m_scope;
};

TEST_F(WithFakeKeyring, CredentialUnderAnyProtocolCounts)
{
    m_keyring->add(QStringLiteral("nas.local"), QStringLiteral("https"));
    EXPECT_TRUE(KeychainCheck::hasCredential(QStringLiteral("nas.local"), NetProtocol::smb));
    EXPECT_TRUE(KeychainCheck::hasSMBCredential(QStringLiteral("nas.local")));
    EXPECT_FALSE(KeychainCheck::hasSMBCredential(QStringLiteral("NAS.local"))) << "looked up as written";
    EXPECT_FALSE(KeychainCheck::hasCredential(QStringLiteral("other"), NetProtocol::webdav));
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("other"), NetProtocol::webdav), KeyringAnswer::absent);

    m_keyring->setUnavailable(true);
    EXPECT_EQ(KeychainCheck::lookup(QStringLiteral("nas.local"), NetProtocol::smb), KeyringAnswer::unavailable);
    EXPECT_FALSE(KeychainCheck::hasSMBCredential(QStringLiteral("nas.local")));
    const ConnectionTestResult noKeyring =
        ConnectionTest::run(QStringLiteral("127.0.0.1"), 1, NetProtocol::smb);
    EXPECT_FALSE(noKeyring.success);
    EXPECT_EQ(noKeyring.lines.last(),
              QStringLiteral("\u2022 Keyring unavailable: cannot look up the SMB credential for 127.0.0.1 \u2717"));
}

TEST_F(WithFakeKeyring, ConnectionTestLines)
{
    Listener listening;
    m_keyring->add(QStringLiteral("127.0.0.1"), QStringLiteral("smb"));
    const ConnectionTestResult ok =
        ConnectionTest::run(QStringLiteral("127.0.0.1"), listening.port(), NetProtocol::smb);
    const QString port = QString::number(listening.port());
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.lines,
              (QStringList{QStringLiteral("• DNS: 127.0.0.1 resolves ✓"),
                           QStringLiteral("• TCP 127.0.0.1:") + port + QStringLiteral(" reachable ✓"),
                           QStringLiteral("• SMB credential for 127.0.0.1 found ✓")}));

    const ConnectionTestResult unresolved =
        ConnectionTest::run(QStringLiteral("no-such-host.invalid"), 443, NetProtocol::webdav);
    EXPECT_FALSE(unresolved.success);
    EXPECT_EQ(
        unresolved.lines,
        (QStringList{
            QStringLiteral(
                "• DNS: no-such-host.invalid does NOT resolve ✗ (check the name/IP and your network)"),
            QStringLiteral(
                "• No WebDAV (HTTPS) credential for no-such-host.invalid ✗ (connect once in the file manager)")}));

    const quint16 closed = closedPort();
    const ConnectionTestResult refused =
        ConnectionTest::run(QStringLiteral("127.0.0.1"), closed, NetProtocol::smb);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.lines.value(1),
              QStringLiteral("• TCP 127.0.0.1:") + QString::number(closed) +
                  QStringLiteral(" refused/timed out ✗ (service off or firewalled?)"));
}
