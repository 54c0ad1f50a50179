// Servers announced over mDNS by a real avahi-daemon on one host of a private network, found by
// Dovrel through the real avahi-daemon of the other host, asked over a system bus of the test's
// own (tests/harness/mdns). Needs root for the network and mount namespaces; skips without.

#include "discover/NetworkDiscovery.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr int kFoundWithinMs = 30000;

/// The two hosts of tests/harness/mdns, for one test; everything removed again at its end.
class MdnsNetwork
{
public:
    MdnsNetwork()
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("needs root for network and mount namespaces");
            return;
        }
        QDir(m_dir.path()).mkpath(QStringLiteral("services"));
    }
    ~MdnsNetwork()
    {
        if (m_started) {
            run({QStringLiteral("stop"), m_dir.path()});
        }
    }
    MdnsNetwork(const MdnsNetwork&) = delete;
    MdnsNetwork& operator=(const MdnsNetwork&) = delete;

    void publish(const QString& file, const QByteArray& xml) const
    {
        QFile out(m_dir.filePath(QStringLiteral("services/") + file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml);
    }
    void withdraw(const QString& file) const
    {
        QFile::remove(m_dir.filePath(QStringLiteral("services/") + file));
        run({QStringLiteral("reload"), m_dir.path()});
    }
    void stopClientDaemon() const { run({QStringLiteral("stop-client"), m_dir.path()}); }
    void startClientDaemon() const { run({QStringLiteral("start-client"), m_dir.path()}); }

    /// Starts both hosts; false with `skipReason` when this machine cannot.
    bool start()
    {
        if (!m_skipReason.isEmpty()) {
            return false;
        }
        QProcess harness;
        harness.start(QStringLiteral(DOVREL_MDNS_SCRIPT), {QStringLiteral("start"), m_dir.path()});
        m_started = true;
        if (!harness.waitForFinished(60000) || harness.exitCode() != 0) {
            m_skipReason = QStringLiteral("the mDNS network did not start: ") +
                           QString::fromUtf8(harness.readAllStandardError()).trimmed();
            return false;
        }
        for (const QString& line : QString::fromUtf8(harness.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (line.startsWith(QLatin1String("DBUS_SYSTEM_BUS_ADDRESS="))) {
                m_bus = line.mid(equals + 1);
            } else if (line.startsWith(QLatin1String("SERVER_ADDRESS="))) {
                m_serverAddress = line.mid(equals + 1);
            }
        }
        return !m_bus.isEmpty() && !m_serverAddress.isEmpty();
    }

    QString skipReason() const { return m_skipReason; }
    QString bus() const { return m_bus; }
    QString serverAddress() const { return m_serverAddress; }

private:
    static void run(const QStringList& arguments)
    {
        QProcess harness;
        harness.start(QStringLiteral(DOVREL_MDNS_SCRIPT), arguments);
        harness.waitForFinished(60000);
    }

    QTemporaryDir m_dir;
    bool m_started = false;
    QString m_skipReason;
    QString m_bus;
    QString m_serverAddress;
};

const QByteArray kNas = R"(<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Test NAS &amp; Backup</name>
  <service><type>_smb._tcp</type><port>4445</port></service>
  <service><type>_webdavs._tcp</type><port>8443</port>
    <txt-record>path=/dav/files/me</txt-record><txt-record>u=me</txt-record></service>
  <service><type>_http._tcp</type><port>80</port></service>
</service-group>
)";

const QByteArray kBox = R"(<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Build Box</name>
  <service><type>_sftp-ssh._tcp</type><port>2222</port></service>
  <service><type>_webdav._tcp</type><port>8080</port><txt-record>path=/files</txt-record></service>
</service-group>
)";

QStringList summary(const QList<DiscoveredServer>& servers)
{
    QStringList out;
    for (const DiscoveredServer& s : servers) {
        out.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                       .arg(s.name, ServiceKinds::id(s.kind), s.hostName, s.address, QString::number(s.port), s.path, s.user));
    }
    return out;
}

struct CtlRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

CtlRun dovrelctl(const QString& bus, const QStringList& arguments)
{
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
    ctl.setProcessEnvironment(env);
    ctl.start(QStringLiteral(DOVRELCTL_BINARY), arguments);
    ctl.waitForFinished(60000);
    return {ctl.exitCode(), QString::fromUtf8(ctl.readAllStandardOutput()), QString::fromUtf8(ctl.readAllStandardError())};
}

} // namespace

TEST(DiscoveryOnARealNetwork, AnnouncedServersAreListedAtTheirAddressGoWhenWithdrawnAndFollowAvahiGoingAndComing)
{
    MdnsNetwork network;
    network.publish(QStringLiteral("nas.service"), kNas);
    network.publish(QStringLiteral("box.service"), kBox);
    if (!network.start()) {
        GTEST_SKIP() << network.skipReason().toStdString();
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", network.bus().toUtf8());
    const QString at = network.serverAddress();

    NetworkDiscovery discovery;
    discovery.start();
    // The announced host, dovrel-nas.local, resolves nowhere but in Avahi: the address is what
    // each entry carries. The _http._tcp service is none of ours.
    const QStringList everything{
        QStringLiteral("Build Box|webdav|dovrel-nas.local|%1|8080|files|").arg(at),
        QStringLiteral("Build Box|sftp|dovrel-nas.local|%1|2222||").arg(at),
        QStringLiteral("Test NAS & Backup|smb|dovrel-nas.local|%1|4445||").arg(at),
        QStringLiteral("Test NAS & Backup|webdavs|dovrel-nas.local|%1|8443|dav/files/me|me").arg(at),
    };
    EXPECT_TRUE(waitFor([&] { return summary(discovery.servers()) == everything; }, kFoundWithinMs))
        << summary(discovery.servers()).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitFor([&] { return !discovery.searching(); }, kFoundWithinMs));
    EXPECT_EQ(discovery.state(), NetworkDiscovery::State::browsing);

    // dovrelctl sees the same, as JSON and as a table.
    const CtlRun json = dovrelctl(network.bus(), {QStringLiteral("discover"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    QStringList fromCtl;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.out.toUtf8()).array()) {
        const QJsonObject o = value.toObject();
        fromCtl.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                           .arg(o[QStringLiteral("name")].toString(), o[QStringLiteral("kind")].toString(),
                                o[QStringLiteral("host")].toString(), o[QStringLiteral("address")].toString(),
                                QString::number(o[QStringLiteral("port")].toInt()), o[QStringLiteral("path")].toString(),
                                o[QStringLiteral("user")].toString()));
    }
    EXPECT_EQ(fromCtl, everything) << json.out.toStdString();
    const CtlRun table = dovrelctl(network.bus(), {QStringLiteral("discover"), QStringLiteral("--wait"), QStringLiteral("2")});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.startsWith(QStringLiteral("NAME"))) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("Test NAS & Backup  SMB"))) << table.out.toStdString();

    // A service withdrawn (its file gone, the daemon reloaded) leaves the list; the rest stay.
    network.withdraw(QStringLiteral("box.service"));
    EXPECT_TRUE(waitFor([&] { return summary(discovery.servers()) == everything.mid(2); }, kFoundWithinMs))
        << summary(discovery.servers()).join(QLatin1Char('\n')).toStdString();

    // Avahi leaves the bus: nothing is listed, and the list says why.
    network.stopClientDaemon();
    EXPECT_TRUE(waitFor([&] { return discovery.state() == NetworkDiscovery::State::unavailable; }, kFoundWithinMs));
    EXPECT_TRUE(discovery.servers().isEmpty());
    EXPECT_EQ(discovery.emptyText({ServiceKind::smb}), QStringLiteral("Network discovery is unavailable (Avahi is not running)"));
    const CtlRun without = dovrelctl(network.bus(), {QStringLiteral("discover")});
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.err, QStringLiteral("dovrelctl: Network discovery is unavailable (Avahi is not running)\n"));
    EXPECT_TRUE(without.out.isEmpty());

    // Avahi is back (an upgrade restarted it): the list fills in again by itself.
    network.startClientDaemon();
    EXPECT_TRUE(waitFor([&] { return summary(discovery.servers()) == everything.mid(2); }, kFoundWithinMs))
        << summary(discovery.servers()).join(QLatin1Char('\n')).toStdString();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
