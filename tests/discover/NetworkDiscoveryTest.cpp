// What the network browser reports, turned into the servers Dovrel lists: announcements played
// as Avahi sends them, without a network.

#include "discover/NetworkDiscovery.h"
#include "support/PrivateSessionBus.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

ServiceInstance seen(const QString& name, const QString& type, int protocol = 0, int interfaceIndex = 2)
{
    return ServiceInstance{interfaceIndex, protocol, name, type, QStringLiteral("local")};
}

ResolvedService at(const QString& address, quint16 port, QList<QByteArray> txt = {},
                   const QString& host = QStringLiteral("nas.local"))
{
    return ResolvedService{host, address, address.contains(QLatin1Char(':')) ? 1 : 0, port, std::move(txt)};
}

QStringList names(const QList<DiscoveredServer>& servers)
{
    QStringList out;
    for (const DiscoveredServer& s : servers) {
        out.append(s.name + QLatin1Char('/') + ServiceKinds::id(s.kind) + QLatin1Char('@') + s.address);
    }
    return out;
}

} // namespace

TEST(DiscoveryText, TxtRecordsAreKeyValuePairsWithTheFirstOfAKeyKeptAndNoControlCharacters)
{
    struct Case
    {
        QList<QByteArray> txt;
        QMap<QString, QString> expected;
    };
    const QList<Case> cases{
        {{"path=/remote.php/dav", "u=me"},
         {{QStringLiteral("path"), QStringLiteral("/remote.php/dav")}, {QStringLiteral("u"), QStringLiteral("me")}}},
        {{"PATH=/first", "path=/second"}, {{QStringLiteral("path"), QStringLiteral("/first")}}},
        {{"flag", "=no-key", ""}, {{QStringLiteral("flag"), QString()}}},
        {{"a==b"}, {{QStringLiteral("a"), QStringLiteral("=b")}}},
        {{"path=/a\x1b[31m\nb\x7f"}, {{QStringLiteral("path"), QStringLiteral("/a[31m b")}}},
        {{"note=caf\xc3\xa9"}, {{QStringLiteral("note"), QStringLiteral("caf\u00e9")}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiscoveryText::parseTxt(c.txt), c.expected) << c.txt.join('|').toStdString();
    }
}

TEST(DiscoveryText, EachServiceTypeIsAKindWithItsProtocolAndStandardPort)
{
    struct Case
    {
        QString type;
        std::optional<ServiceKind> kind;
        std::optional<NetProtocol> protocol;
        quint16 standardPort;
    };
    const QList<Case> cases{
        {QStringLiteral("_smb._tcp"), ServiceKind::smb, NetProtocol::smb, 445},
        {QStringLiteral("_SMB._tcp"), ServiceKind::smb, NetProtocol::smb, 445},
        {QStringLiteral("_webdav._tcp"), ServiceKind::webdav, NetProtocol::webdavInsecure, 80},
        {QStringLiteral("_webdavs._tcp"), ServiceKind::webdavs, NetProtocol::webdav, 443},
        {QStringLiteral("_sftp-ssh._tcp"), ServiceKind::sftp, std::nullopt, 22},
        {QStringLiteral("_ssh._tcp"), std::nullopt, std::nullopt, 0},
        {QStringLiteral("_afpovertcp._tcp"), std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(ServiceKinds::fromServiceType(c.type), c.kind);
        if (!c.kind) {
            continue;
        }
        EXPECT_EQ(ServiceKinds::mountProtocol(*c.kind), c.protocol);
        const auto standard = DiscoveryText::checked(seen(QStringLiteral("S"), c.type), at(QStringLiteral("10.0.0.5"), c.standardPort));
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->nonDefaultPort(), std::nullopt);
        EXPECT_EQ(standard->browseHost(), QStringLiteral("10.0.0.5"));
        const auto other = DiscoveryText::checked(seen(QStringLiteral("S"), c.type), at(QStringLiteral("10.0.0.5"), 4445));
        ASSERT_TRUE(other);
        EXPECT_EQ(other->nonDefaultPort(), std::optional<quint16>(4445));
        EXPECT_EQ(other->browseHost(), QStringLiteral("10.0.0.5:4445"));
    }
}

TEST(DiscoveryText, AResolvedServiceIsCheckedWhereItComesIn)
{
    const ServiceInstance dav = seen(QStringLiteral("Cloud"), QStringLiteral("_webdavs._tcp"));
    // Only an IP address is an address, and port 0 is none.
    EXPECT_FALSE(DiscoveryText::checked(dav, at(QStringLiteral("nas.local"), 443)));
    EXPECT_FALSE(DiscoveryText::checked(dav, at(QStringLiteral("10.0.0.5; rm -rf /"), 443)));
    EXPECT_FALSE(DiscoveryText::checked(dav, at(QStringLiteral("10.0.0.5"), 0)));
    EXPECT_FALSE(DiscoveryText::checked(seen(QStringLiteral("X"), QStringLiteral("_http._tcp")), at(QStringLiteral("10.0.0.5"), 80)));

    const auto cloud = DiscoveryText::checked(dav, at(QStringLiteral("10.0.0.5"), 8443, {"path=//remote.php/dav/ ", "u=me"}));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->path, QStringLiteral("remote.php/dav"));
    EXPECT_EQ(cloud->user, QStringLiteral("me"));
    EXPECT_EQ(cloud->hostName, QStringLiteral("nas.local"));
    EXPECT_EQ(cloud->detail(), QStringLiteral("WebDAV (HTTPS) \u00b7 10.0.0.5:8443"));

    // A path means nothing to SMB; names from the network lose their control characters.
    const auto smb = DiscoveryText::checked(seen(QStringLiteral("Evil\x1b]0;owned\x07 NAS\n"), QStringLiteral("_smb._tcp")),
                                            at(QStringLiteral("10.0.0.6"), 445, {"path=/x"}, QStringLiteral("evil\r.local")));
    ASSERT_TRUE(smb);
    EXPECT_EQ(smb->path, QString());
    EXPECT_EQ(smb->name, QStringLiteral("Evil]0;owned NAS"));
    EXPECT_EQ(smb->hostName, QStringLiteral("evil .local"));
    EXPECT_EQ(smb->title(), QStringLiteral("Evil]0;owned NAS \u2014 evil .local"));

    // What would make a name read as another is not shown (overrides, isolates, marks, a
    // zero-width space, separators, a byte-order mark); the joiners real names need stay. The
    // service is still told apart by the name as announced.
    const QString spoof = QStringLiteral("\u202eSAN\u202c Home\u200b\u2066NAS\u2069\u200e\u2028\ufeff");
    const auto shown = DiscoveryText::checked(seen(spoof, QStringLiteral("_smb._tcp")), at(QStringLiteral("10.0.0.7"), 445));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, QStringLiteral("SAN HomeNAS"));
    const auto family = DiscoveryText::checked(seen(QStringLiteral("\U0001F468\u200d\U0001F469 \u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"),
                                                    QStringLiteral("_smb._tcp")),
                                               at(QStringLiteral("10.0.0.8"), 445));
    ASSERT_TRUE(family);
    EXPECT_EQ(family->name, QStringLiteral("\U0001F468\u200d\U0001F469 \u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"));
    const auto real = DiscoveryText::checked(seen(QStringLiteral("NAS"), QStringLiteral("_smb._tcp")), at(QStringLiteral("10.0.0.9"), 445));
    const auto lookalike = DiscoveryText::checked(seen(QStringLiteral("NAS\u200b"), QStringLiteral("_smb._tcp")),
                                                  at(QStringLiteral("10.0.0.10"), 445));
    ASSERT_TRUE(real && lookalike);
    EXPECT_EQ(lookalike->name, real->name);
    EXPECT_NE(lookalike->key, real->key) << "two services, never merged";

    // A link-local IPv6 address gets the interface it was seen on; in "HOST:PORT" it is bracketed.
    const auto v6 = DiscoveryText::checked(seen(QStringLiteral("Box"), QStringLiteral("_smb._tcp"), 1),
                                           at(QStringLiteral("fe80::1"), 4445), QStringLiteral("eth0"));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, QStringLiteral("fe80::1%eth0"));
    EXPECT_EQ(v6->browseHost(), QStringLiteral("[fe80::1%eth0]:4445"));
    const auto global = DiscoveryText::checked(seen(QStringLiteral("Box"), QStringLiteral("_smb._tcp"), 1),
                                               at(QStringLiteral("2001:db8::5"), 445), QStringLiteral("eth0"));
    ASSERT_TRUE(global);
    EXPECT_EQ(global->address, QStringLiteral("2001:db8::5"));
}

TEST(NetworkDiscovery, AServiceSeenSeveralTimesIsOneServerAtItsIPv4AddressUntilItsLastSightingGoes)
{
    NetworkDiscovery discovery;
    QSignalSpy changed(&discovery, &NetworkDiscovery::changed);
    discovery.browsingStarted();
    EXPECT_TRUE(discovery.searching());
    const ServiceInstance overIPv6 = seen(QStringLiteral("Home NAS"), QStringLiteral("_smb._tcp"), 1);
    const ServiceInstance overIPv4 = seen(QStringLiteral("Home NAS"), QStringLiteral("_smb._tcp"), 0);
    const ServiceInstance onWifi = seen(QStringLiteral("home nas"), QStringLiteral("_smb._tcp"), 0, 3);
    discovery.instanceAppeared(overIPv6);
    discovery.instanceAppeared(overIPv4);
    discovery.instanceAppeared(onWifi);
    EXPECT_TRUE(discovery.servers().isEmpty()) << "listed once resolved";

    discovery.instanceResolved(overIPv6, at(QStringLiteral("2001:db8::5"), 445));
    EXPECT_EQ(names(discovery.servers()), QStringList{QStringLiteral("Home NAS/smb@2001:db8::5")});
    discovery.instanceResolved(overIPv4, at(QStringLiteral("192.168.1.20"), 445));
    EXPECT_EQ(names(discovery.servers()), QStringList{QStringLiteral("Home NAS/smb@192.168.1.20")});
    discovery.instanceResolved(onWifi, at(QStringLiteral("192.168.1.21"), 445));
    EXPECT_EQ(discovery.servers().size(), 1);

    discovery.instanceGone(overIPv4);
    discovery.instanceGone(overIPv6);
    EXPECT_EQ(names(discovery.servers()), QStringList{QStringLiteral("home nas/smb@192.168.1.21")});
    const qsizetype before = changed.size();
    discovery.instanceGone(onWifi);
    EXPECT_TRUE(discovery.servers().isEmpty());
    EXPECT_TRUE(waitFor([&] { return changed.size() > before; }, 10000));

    // An answer that arrives after its service went does not bring it back.
    discovery.instanceResolved(onWifi, at(QStringLiteral("192.168.1.21"), 445));
    EXPECT_TRUE(discovery.servers().isEmpty());
    EXPECT_FALSE(discovery.isSeen(onWifi));
}

TEST(NetworkDiscovery, AChangeIsAnnouncedAtOnceAndABurstOfThemOnceMoreForAllTheRest)
{
    NetworkDiscovery discovery;
    QSignalSpy changed(&discovery, &NetworkDiscovery::changed);
    discovery.browsingStarted();
    EXPECT_EQ(changed.size(), 1) << "the first change after a quiet spell is announced at once";
    for (int i = 0; i < 500; ++i) {
        const ServiceInstance instance = seen(QStringLiteral("NAS %1").arg(i), QStringLiteral("_smb._tcp"));
        discovery.instanceAppeared(instance);
        discovery.instanceResolved(instance,
                                   at(QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1), 445));
    }
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(discovery.servers().size(), 500) << "what a burst changed is there to read at once";
    EXPECT_TRUE(waitFor([&] { return changed.size() == 2; }, 10000))
        << "then all of it is announced together";
}

TEST(NetworkDiscovery, AnswersAreStillArrivingUntilAvahiHasSaidItListedAllAndBeenQuietForASecond)
{
    NetworkDiscovery discovery;
    qint64 now = 50000;
    discovery.setClock([&now] { return now; });
    EXPECT_FALSE(discovery.answersStillArriving()) << "not browsing";
    discovery.browsingStarted();
    EXPECT_TRUE(discovery.answersStillArriving()) << "Avahi has not listed what it knew yet";
    const ServiceInstance nas = seen(QStringLiteral("NAS"), QStringLiteral("_smb._tcp"));
    discovery.instanceAppeared(nas);
    discovery.initialListingDone();
    now += NetworkDiscovery::kQuietMs - 1;
    EXPECT_TRUE(discovery.answersStillArriving()) << "an announcement a moment ago";
    discovery.instanceResolved(nas, at(QStringLiteral("10.0.0.2"), 445));
    now += NetworkDiscovery::kQuietMs - 1;
    EXPECT_TRUE(discovery.answersStillArriving()) << "a resolution a moment ago";
    now += 1;
    EXPECT_FALSE(discovery.answersStillArriving()) << "quiet for a second";
    discovery.instanceGone(nas);
    EXPECT_TRUE(discovery.answersStillArriving()) << "a withdrawal just now";
    discovery.becameUnavailable();
    EXPECT_FALSE(discovery.answersStillArriving());
}

TEST(NetworkDiscovery, ServersAreListedByNameThenKindAndFilteredByKind)
{
    NetworkDiscovery discovery;
    discovery.browsingStarted();
    const QList<std::pair<ServiceInstance, ResolvedService>> found{
        {seen(QStringLiteral("zeta"), QStringLiteral("_smb._tcp")), at(QStringLiteral("10.0.0.9"), 445)},
        {seen(QStringLiteral("Alpha"), QStringLiteral("_sftp-ssh._tcp")), at(QStringLiteral("10.0.0.1"), 22)},
        {seen(QStringLiteral("Alpha"), QStringLiteral("_webdav._tcp")), at(QStringLiteral("10.0.0.1"), 80)},
        {seen(QStringLiteral("Alpha"), QStringLiteral("_smb._tcp")), at(QStringLiteral("10.0.0.1"), 445)},
        {seen(QStringLiteral("Broken"), QStringLiteral("_smb._tcp")), at(QStringLiteral("not an address"), 445)},
    };
    for (const auto& [instance, resolved] : found) {
        discovery.instanceAppeared(instance);
        discovery.instanceResolved(instance, resolved);
    }
    EXPECT_EQ(names(discovery.servers()),
              (QStringList{QStringLiteral("Alpha/smb@10.0.0.1"), QStringLiteral("Alpha/webdav@10.0.0.1"),
                           QStringLiteral("Alpha/sftp@10.0.0.1"), QStringLiteral("zeta/smb@10.0.0.9")}));
    EXPECT_EQ(names(discovery.servers({ServiceKind::sftp})), QStringList{QStringLiteral("Alpha/sftp@10.0.0.1")});
    const QString key = discovery.servers({ServiceKind::webdav}).value(0).key;
    ASSERT_TRUE(discovery.find(key));
    EXPECT_EQ(discovery.find(key)->port, 80);
    EXPECT_FALSE(discovery.find(QStringLiteral("smb|nobody|local")));
}

TEST(NetworkDiscovery, AnEmptyListSaysWhetherItIsStillLookingFoundNothingOrHasNoAvahi)
{
    NetworkDiscovery discovery;
    const QList<ServiceKind> mounts{ServiceKind::smb, ServiceKind::webdavs, ServiceKind::webdav};
    struct Step
    {
        std::function<void()> event;
        NetworkDiscovery::State state;
        QString sftpText;
        QString mountText;
    };
    const QString looking = QStringLiteral("Looking for servers on this network\u2026");
    const ServiceInstance nas = seen(QStringLiteral("NAS"), QStringLiteral("_smb._tcp"));
    const QList<Step> steps{
        {[] {}, NetworkDiscovery::State::stopped, QString(), QString()},
        {[&] { discovery.browsingStarted(); }, NetworkDiscovery::State::browsing, looking, looking},
        {[&] { discovery.initialListingDone(); }, NetworkDiscovery::State::browsing,
         QStringLiteral("No SFTP server announces itself on this network."),
         QStringLiteral("No SMB or WebDAV server announces itself on this network.")},
        {[&] {
             discovery.instanceAppeared(nas);
             discovery.instanceResolved(nas, at(QStringLiteral("10.0.0.2"), 445));
         },
         NetworkDiscovery::State::browsing, QStringLiteral("No SFTP server announces itself on this network."),
         QStringLiteral("No SMB or WebDAV server announces itself on this network.")},
        // Avahi left the bus: everything it found is forgotten.
        {[&] { discovery.becameUnavailable(); }, NetworkDiscovery::State::unavailable,
         QStringLiteral("Network discovery is unavailable (Avahi is not running)"),
         QStringLiteral("Network discovery is unavailable (Avahi is not running)")},
        // And it came back: a fresh search.
        {[&] { discovery.browsingStarted(); }, NetworkDiscovery::State::browsing, looking, looking},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].event();
        EXPECT_EQ(discovery.state(), steps[i].state);
        EXPECT_EQ(discovery.emptyText({ServiceKind::sftp}), steps[i].sftpText);
        EXPECT_EQ(discovery.emptyText(mounts), steps[i].mountText);
    }
    EXPECT_TRUE(discovery.servers().isEmpty());
}

TEST(NetworkDiscovery, WithoutASystemBusOrWithoutAvahiOnItDiscoveryIsUnavailable)
{
    // A bus that is not there, and a bus where nobody answers for Avahi.
    QTemporaryDir nowhere;
    PrivateSessionBus busWithoutAvahi;
    ASSERT_TRUE(busWithoutAvahi.isRunning());
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    for (const QString& address : {QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus")),
                                   busWithoutAvahi.address()}) {
        SCOPED_TRACE(address.toStdString());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        NetworkDiscovery discovery;
        discovery.start();
        EXPECT_EQ(discovery.state(), NetworkDiscovery::State::starting) << "start returns at once";
        EXPECT_TRUE(discovery.searching());
        EXPECT_TRUE(waitFor([&] { return discovery.state() == NetworkDiscovery::State::unavailable; }, 15000));
        EXPECT_EQ(discovery.emptyText({ServiceKind::smb}), QStringLiteral("Network discovery is unavailable (Avahi is not running)"));
        EXPECT_TRUE(discovery.servers().isEmpty());
    }
    if (saved.isEmpty()) {
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    }
}

namespace {

/// An Avahi older than 0.8 on a private bus: no ServiceBrowserPrepare, and a browser made with
/// ServiceBrowserNew reports what it finds before the call that made it has answered, as a
/// real daemon may.
class OldAvahi : public QDBusVirtualObject
{
public:
    explicit OldAvahi(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.Avahi.Server") && member == QLatin1String("GetAPIVersion")) {
            m_bus.send(message.createReply(QVariantList{QVariant::fromValue(515u)}));
        } else if (message.interface() == QLatin1String("org.freedesktop.Avahi.Server") &&
                   member == QLatin1String("ServiceBrowserNew")) {
            const QString type = message.arguments().value(2).toString();
            const QString path = QStringLiteral("/Client1/ServiceBrowser%1").arg(++m_browsers);
            const auto signal = [&](const QString& name, const QVariantList& args) {
                QDBusMessage s = QDBusMessage::createTargetedSignal(message.service(), path,
                                                                   QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"), name);
                s.setArguments(args);
                m_bus.send(s);
            };
            if (type == QLatin1String("_smb._tcp")) {
                m_client = message.service();
                m_smbBrowser = path;
                signal(QStringLiteral("ItemNew"), {2, 0, QStringLiteral("Old NAS"), type, QStringLiteral("local"), 0u});
            }
            if (!withholdAllForNow) {
                signal(QStringLiteral("AllForNow"), {});
            }
            m_bus.send(message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(path))}));
        } else if (message.interface() == QLatin1String("org.freedesktop.Avahi.Server") &&
                   member == QLatin1String("ResolveService") && failResolves) {
            ++failedResolves;
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"), QStringLiteral("Timeout reached")));
        } else if (message.interface() == QLatin1String("org.freedesktop.Avahi.Server") &&
                   member == QLatin1String("ResolveService")) {
            const QVariantList in = message.arguments();
            QDBusArgument txt;
            txt.beginArray(QMetaType::fromType<QByteArray>());
            txt << QByteArray("path=/ignored");
            txt.endArray();
            const bool sent = m_bus.send(message.createReply(QVariantList{in[0], in[1], in[2], in[3], in[4],
                                                        QStringLiteral("old-nas.local"), 0, QStringLiteral("10.1.2.3"),
                                                        QVariant::fromValue(quint16(445)), QVariant::fromValue(txt), 0u}));
            EXPECT_TRUE(sent);
        } else {
            m_bus.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
        }
        return true;
    }

    /// The NAS announces itself again (as after a restart of its daemon).
    void announceAgain()
    {
        QDBusMessage s = QDBusMessage::createTargetedSignal(m_client, m_smbBrowser,
                                                           QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"),
                                                           QStringLiteral("ItemNew"));
        s.setArguments({2, 0, QStringLiteral("Old NAS"), QStringLiteral("_smb._tcp"), QStringLiteral("local"), 0u});
        m_bus.send(s);
    }

    std::atomic<bool> failResolves{false};
    std::atomic<int> failedResolves{0};
    /// Never says it has reported what it knew, as a daemon still gathering answers.
    std::atomic<bool> withholdAllForNow{false};

private:
    QDBusConnection m_bus;
    int m_browsers = 0;
    QString m_client;
    QString m_smbBrowser;
};

/// The stand-in daemon on a private bus that is this process's system bus for the test.
class OnOldAvahi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        ASSERT_TRUE(m_avahi.registerVirtualObject(QStringLiteral("/"), &m_daemon, QDBusConnection::SubPath));
        ASSERT_TRUE(m_avahi.registerService(QStringLiteral("org.freedesktop.Avahi")));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
    }

    void TearDown() override
    {
        m_avahi.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        if (m_saved.isEmpty()) {
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved);
        }
    }

    const QByteArray m_saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    PrivateSessionBus m_bus;
    QDBusConnection m_avahi = m_bus.connection();
    OldAvahi m_daemon{m_avahi};
};

} // namespace

TEST_F(OnOldAvahi, AnOlderAvahiWithoutPreparedBrowsersIsBrowsedAndNothingItSaysEarlyIsLost)
{
    NetworkDiscovery discovery;
    discovery.start();
    EXPECT_TRUE(waitFor([&] { return !discovery.servers().isEmpty() && !discovery.searching(); }, 15000));
    EXPECT_EQ(names(discovery.servers()), QStringList{QStringLiteral("Old NAS/smb@10.1.2.3")}) << int(discovery.state()) << discovery.searching();
    EXPECT_EQ(discovery.servers().value(0).hostName, QStringLiteral("old-nas.local"));
    EXPECT_EQ(discovery.state(), NetworkDiscovery::State::browsing);
}

TEST_F(OnOldAvahi, AServiceAnnouncedAgainAfterItsResolvesFailedIsResolvedAgain)
{
    m_daemon.failResolves = true;
    NetworkDiscovery discovery;
    discovery.start();
    // Every try to resolve it fails: seen, not shown.
    ASSERT_TRUE(waitFor([&] { return m_daemon.failedResolves >= 3; }, 30000));
    EXPECT_TRUE(discovery.servers().isEmpty());
    m_daemon.failResolves = false;
    m_daemon.announceAgain();
    EXPECT_TRUE(waitFor([&] { return !discovery.servers().isEmpty(); }, 15000));
    EXPECT_EQ(names(discovery.servers()), QStringList{QStringLiteral("Old NAS/smb@10.1.2.3")});
}

TEST_F(OnOldAvahi, DovrelctlDiscoverSaysWhenItStoppedListeningWhileAnswersWereStillArriving)
{
    m_daemon.withholdAllForNow = true;
    QProcess ctl;
    ctl.start(QStringLiteral(DOVRELCTL_BINARY),
              {QStringLiteral("discover"), QStringLiteral("--wait"), QStringLiteral("0")});
    ASSERT_TRUE(ctl.waitForStarted(10000));
    // The stand-in answers from this process's event loop.
    ASSERT_TRUE(waitFor([&] { return ctl.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(ctl.exitCode(), 0);
    const QString err = QString::fromUtf8(ctl.readAllStandardError());
    const QRegularExpression note(
        QStringLiteral("^dovrelctl: stopped listening after [0-9.]+ s while answers were still "
                       "arriving; run again with --wait [0-9]+ for a fuller list$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(note.match(err).hasMatch()) << err.toStdString();
}
