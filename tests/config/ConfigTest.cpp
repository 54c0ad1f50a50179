#include "config/Config.h"
#include "config/MountCatalog.h"
#include "config/SettingsChanges.h"
#include "config/SettingsKey.h"
#include "platform/Paths.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonArray>
#include <QSignalSpy>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>

namespace {

QByteArray json(const char* text)
{
    return QByteArray(text);
}

} // namespace

TEST(Config, EmptyStoreReadsRegisteredDefaults)
{
    FakeSettings settings;
    EXPECT_EQ(Config::checkInterval(), 25);
    EXPECT_EQ(Config::probeTimeout(), 3);
    EXPECT_EQ(Config::healthTimeout(), 6);
    EXPECT_EQ(Config::mountTimeout(), 40);
    EXPECT_EQ(Config::staleWindow(), 300);
    EXPECT_EQ(Config::failLimit(), 3);
    EXPECT_EQ(Config::failBackoff(), 600);
    EXPECT_TRUE(Config::autoMount());
    EXPECT_TRUE(Config::servers().isEmpty());
    EXPECT_TRUE(Config::mounts().isEmpty());
    EXPECT_EQ(Config::host(), QString());
    EXPECT_TRUE(settings.store->value(SettingsKey::notifyAttention).toBool()) << "notifications are on by default";
    EXPECT_TRUE(Config::syncPauseOnMetered()) << "automatic sync waits on metered connections by default";
    EXPECT_EQ(SettingsKey::defaults().size(), 11);
    EXPECT_TRUE(settings.store->stored().isEmpty()) << "registered defaults are never written";
}

struct BoundCase
{
    const char* key;
    QVariant stored;
    double expected;
};

class ConfigBounds : public ::testing::TestWithParam<BoundCase>
{
};

TEST_P(ConfigBounds, ReaderAppliesBounds)
{
    const BoundCase& c = GetParam();
    FakeSettings settings({{QString::fromLatin1(c.key), c.stored}});
    const QMap<QString, std::function<double()>> getters{
        {SettingsKey::checkInterval, Config::checkInterval},
        {SettingsKey::probeTimeout, Config::probeTimeout},
        {SettingsKey::healthTimeout, Config::healthTimeout},
        {SettingsKey::mountTimeout, Config::mountTimeout},
        {SettingsKey::staleWindow, Config::staleWindow},
        {SettingsKey::failBackoff, Config::failBackoff},
        {SettingsKey::failLimit,
         [] {
             return double(Config::failLimit());
         }},
    };
    EXPECT_EQ(getters.value(QString::fromLatin1(c.key))(), c.expected);
    EXPECT_EQ(settings.store->stored().value(QString::fromLatin1(c.key)).toString(), c.stored.toString())
        << "never corrected in the store";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigBounds,
    ::testing::Values(BoundCase{"checkInterval", 3, 10}, BoundCase{"checkInterval", 45.5, 45.5},
                      BoundCase{"checkInterval", QStringLiteral("60"), 60}, // INI files hold text
                      BoundCase{"checkInterval", QStringLiteral("soon"), 10},
                      BoundCase{"checkInterval", std::numeric_limits<double>::quiet_NaN(), 10},
                      BoundCase{"checkInterval", std::numeric_limits<double>::infinity(), 10},
                      BoundCase{"probeTimeout", 0.2, 1}, BoundCase{"healthTimeout", -4, 2},
                      BoundCase{"mountTimeout", 9.99, 10}, BoundCase{"staleWindow", 59, 60},
                      BoundCase{"staleWindow", 900, 900}, BoundCase{"failBackoff", 0, 30},
                      BoundCase{"failLimit", 0, 1}, BoundCase{"failLimit", -5, 1},
                      BoundCase{"failLimit", 1, 1}, BoundCase{"failLimit", 5, 5},
                      BoundCase{"failLimit", QStringLiteral("x"), 1},
                      BoundCase{"failLimit", 1e12, std::numeric_limits<int>::max()},
                      // Upper bound, a day: these once wrapped or stalled the heartbeat
                      // and made every health check time out at once.
                      BoundCase{"checkInterval", 4294967.296, 86400},
                      BoundCase{"checkInterval", 2147483.648, 86400},
                      BoundCase{"checkInterval", 86400, 86400}, BoundCase{"probeTimeout", 1e12, 86400},
                      BoundCase{"healthTimeout", 1e20, 86400},
                      BoundCase{"mountTimeout", QStringLiteral("1e300"), 86400},
                      BoundCase{"staleWindow", 1e9, 86400}, BoundCase{"failBackoff", 86400.5, 86400}),
    [](const ::testing::TestParamInfo<BoundCase>& param) {
        return std::string(param.param.key) + "_" + std::to_string(param.index);
    });

TEST(Config, AutoMountIsTheStoredFlag)
{
    FakeSettings off({{SettingsKey::autoMount, QStringLiteral("false")}});
    EXPECT_FALSE(Config::autoMount());
}

TEST(Config, LegacyHostBecomesDefaultServerAndIsPersistedOnce)
{
    FakeSettings settings({{SettingsKey::host, QStringLiteral("  nas.local \n")}, {SettingsKey::port, 445}});
    const QList<ServerConnection> servers = Config::servers();
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers[0], (ServerConnection{QStringLiteral("default"), QStringLiteral("nas.local"),
                                            QStringLiteral("nas.local"), NetProtocol::smb, std::nullopt}));
    EXPECT_FALSE(settings.store->contains(SettingsKey::servers)) << "reading never writes";
    EXPECT_EQ(Config::host(), QStringLiteral("nas.local"));

    Config::ensureServersPersisted();
    const QByteArray blob = settings.store->stored().value(SettingsKey::servers).toByteArray();
    EXPECT_EQ(ServerConnection::decodeList(blob), servers);
    EXPECT_EQ(settings.store->stored().value(SettingsKey::host), QStringLiteral("  nas.local \n"));
    EXPECT_EQ(settings.store->stored().value(SettingsKey::port), 445);

    // A later change of the legacy keys no longer matters, and a second call writes nothing.
    settings.store->setValue(SettingsKey::host, QStringLiteral("other"));
    Config::ensureServersPersisted();
    EXPECT_EQ(settings.store->stored().value(SettingsKey::servers).toByteArray(), blob);
    EXPECT_EQ(Config::host(), QStringLiteral("nas.local"));
}

TEST(Config, LegacyPortTable)
{
    const struct
    {
        QVariant port;
        std::optional<quint16> expected;
    } cases[] = {{445, std::nullopt},
                 {0, std::nullopt},
                 {70000, std::nullopt},
                 {-1, std::nullopt},
                 {8445, quint16(8445)},
                 {QStringLiteral("139"), quint16(139)},
                 {QStringLiteral("junk"), std::nullopt},
                 {QVariant(), std::nullopt}};
    for (const auto& c : cases) {
        QVariantMap stored{{SettingsKey::host, QStringLiteral("nas")}};
        if (c.port.isValid()) {
            stored.insert(SettingsKey::port, c.port);
        }
        FakeSettings settings(stored);
        ASSERT_EQ(Config::servers().size(), 1);
        EXPECT_EQ(Config::servers()[0].port, c.expected) << c.port.toString().toStdString();
    }
}

TEST(Config, EnsureServersPersistedWithoutLegacyHostWritesEmptyList)
{
    FakeSettings settings;
    Config::ensureServersPersisted();
    EXPECT_EQ(settings.store->stored().value(SettingsKey::servers).toByteArray(), json("[]"));
}

TEST(Config, UndecodableBlobsFallBackAndAreNeverRemoved)
{
    const QByteArray badServers = json(R"([{"id":"a","name":"n","host":"h","proto":"nfs"}])");
    const QByteArray badMounts = json(R"([{"proto":"smb","host":"h","path":"p","port":70000}])");
    FakeSettings settings({{SettingsKey::servers, badServers},
                           {SettingsKey::mounts, badMounts},
                           {SettingsKey::host, QStringLiteral("legacy")},
                           {SettingsKey::shares, QStringList{QStringLiteral("Media")}}});
    EXPECT_EQ(Config::host(), QStringLiteral("legacy"));
    ASSERT_EQ(Config::mounts().size(), 1);
    EXPECT_EQ(Config::mounts()[0].path, QStringLiteral("Media"));

    Config::ensureServersPersisted(); // a blob is there, even if unreadable: nothing to do
    EXPECT_EQ(settings.store->stored().value(SettingsKey::servers).toByteArray(), badServers);
    EXPECT_EQ(settings.store->stored().value(SettingsKey::mounts).toByteArray(), badMounts);
}

TEST(Config, LegacySharesBecomeSmbMountsOnTheDefaultServer)
{
    FakeSettings settings(
        {{SettingsKey::shares, QStringList{QStringLiteral("/Media/"), QString(),
                                           QStringLiteral("  homes/me/Docs  "), QStringLiteral("///")}}});
    const QList<MountSpec> mounts = Config::mounts();
    ASSERT_EQ(mounts.size(), 2);
    EXPECT_EQ(mounts[0], MountSpec(NetProtocol::smb, QString(), QStringLiteral("Media")));
    EXPECT_EQ(mounts[1], MountSpec(NetProtocol::smb, QString(), QStringLiteral("homes/me/Docs")));
    EXPECT_FALSE(settings.store->contains(SettingsKey::mounts));

    // A single legacy entry stored as plain text reads as a list of one.
    settings.store->setValue(SettingsKey::shares, QStringLiteral("Photos"));
    ASSERT_EQ(Config::mounts().size(), 1);
    EXPECT_EQ(Config::mounts()[0].path, QStringLiteral("Photos"));
}

TEST(Config, MountsRoundTripAndEmptyListWins)
{
    FakeSettings settings({{SettingsKey::shares, QStringList{QStringLiteral("Legacy")}}});
    const QList<MountSpec> mounts{MountSpec(NetProtocol::webdav, QStringLiteral("dav.example"),
                                            QStringLiteral("remote.php/dav/files/me"), quint16(8443)),
                                  MountSpec(NetProtocol::afp, QString(), QStringLiteral("Time Machine"))};
    Config::setMounts(mounts);
    EXPECT_EQ(Config::mounts(), mounts);
    Config::setMounts({});
    EXPECT_TRUE(Config::mounts().isEmpty()) << "an empty saved list is not the legacy fallback";
}

TEST(Config, NormalizeShare)
{
    const std::pair<const char*, const char*> cases[] = {
        {"///", ""}, {"  /a/b/  ", "a/b"}, {"homes/me/Docs", "homes/me/Docs"}, {"\t/Media\n", "Media"},
        {"", ""},    {" / x / ", " x "}, // trimming comes first; blanks inside the slashes stay
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Config::normalizeShare(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
}

TEST(MountCatalog, AMountIsFoundByItsProtocolHostAndPathWhateverTheirCaseAndPort)
{
    const auto servers = ServerConnection::encodeList(
        {ServerConnection{QStringLiteral("default"), QStringLiteral("NAS"), QStringLiteral(" nas.local "),
                          NetProtocol::smb, std::nullopt}});
    const struct
    {
        MountSpec configured;
        bool expected;
    } cases[] = {
        {MountSpec(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("Media")), true},
        {MountSpec(NetProtocol::smb, QString(), QStringLiteral("Media")), true},
        {MountSpec(NetProtocol::smb, QStringLiteral("NAS.LOCAL"), QStringLiteral("media"), quint16(8445)),
         true},
        {MountSpec(NetProtocol::afp, QStringLiteral("nas.local"), QStringLiteral("Media")), false},
        {MountSpec(NetProtocol::webdav, QStringLiteral("nas.local"), QStringLiteral("Media")), false},
        {MountSpec(NetProtocol::smb, QStringLiteral("other.local"), QStringLiteral("Media")), false},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("Media/Sub")), false},
    };
    for (const auto& c : cases) {
        FakeSettings settings(
            {{SettingsKey::servers, servers}, {SettingsKey::mounts, MountSpec::encodeList({c.configured})}});
        EXPECT_EQ(MountCatalog::find(MountSpec(NetProtocol::smb, QStringLiteral("NAS.local"), QStringLiteral("/media/")))
                      .has_value(),
                  c.expected)
            << c.configured.id().toStdString();
        EXPECT_EQ(MountCatalog::find(MountSpec(NetProtocol::smb, QString(), QStringLiteral(" Media "))).has_value(),
                  c.expected)
            << "empty host means the default server";
    }
}

TEST(MountCatalog, AHandEditedPathIsTheSameMountAndNeverAddedTwice)
{
    PrivateHome home;
    FakeSettings settings(
        {{SettingsKey::mounts, QByteArray(R"([{"proto":"smb","host":"nas.local","path":" /Media/ "}])")}});
    const MountSpec typed(NetProtocol::smb, QStringLiteral("NAS.local"), QStringLiteral("media"));
    ASSERT_TRUE(MountCatalog::find(typed).has_value());
    const MountCatalog::AddResult added = MountCatalog::add(typed);
    EXPECT_EQ(added.error, std::nullopt);
    EXPECT_EQ(added.outcome, MountCatalog::Added::alreadyThere);
    ASSERT_TRUE(added.stored.has_value());
    EXPECT_EQ(added.stored->path, QStringLiteral(" /Media/ ")) << "the one saved already is named";
    EXPECT_EQ(MountCatalog::add(MountSpec(NetProtocol::smb, QStringLiteral("nas.local."), QStringLiteral("Media"))).outcome,
              MountCatalog::Added::alreadyThere)
        << "a fully qualified name with its final dot is the same server";
    EXPECT_EQ(Config::mounts().size(), 1);
    EXPECT_EQ(Config::mounts().first().path, QStringLiteral(" /Media/ ")) << "the stored record is left as it is";

    // What cannot be a mount is refused with its reason, before anything is read or written.
    EXPECT_EQ(MountCatalog::add(MountSpec(NetProtocol::smb, QStringLiteral("bad host"), QStringLiteral("x"))).error,
              QStringLiteral("\"bad host\" is not a server name or address; nothing was added"));
    const struct
    {
        MountSpec spec;
        const char* why;
    } refused[] = {
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("a/../b")),
         "the path may not go up a level (\"..\")"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Docs/.")), "the path may not hold a \".\" level"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QString()), "an SMB mount needs a share name after the server"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Me\uFFFDdia")),
         "the path holds a character that is not valid UTF-8"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas\nevil"), QStringLiteral("x")), "the server name holds a control character"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(MountCatalog::add(r.spec).error, QString::fromUtf8(r.why) + QStringLiteral("; nothing was added"))
            << r.spec.path.toStdString();
    }
    EXPECT_EQ(Config::mounts().size(), 1);
}

TEST(MountCatalog, AHandEditedRecordIsHeldToTheSameRulesAndTwoThatBecameOneMountShowOnce)
{
    PrivateHome home;
    const auto servers = ServerConnection::encodeList(
        {ServerConnection{QStringLiteral("default"), QStringLiteral("NAS"), QStringLiteral("nas.local"), NetProtocol::smb,
                          std::nullopt}});
    // A line break would forge lines of the status and a link in ~/NAS; ".." another folder.
    FakeSettings settings({{SettingsKey::servers, servers},
                           {SettingsKey::mounts, QByteArray(R"([{"proto":"smb","host":"","path":"Docs"},
                                                                {"proto":"smb","host":"nas.local","path":"docs"},
                                                                {"proto":"smb","host":"nas.local","path":"Docs/.."},
                                                                {"proto":"smb","host":"nas.local","path":"a\nb"}])")}});
    const QList<MountSpec> mounts = Config::mounts();
    ASSERT_EQ(mounts.size(), 1) << "the twins are one mount; the two bad records are left out";
    EXPECT_EQ(mounts.first().id(), QStringLiteral("smb|nas.local|docs"));
    const Config::ChangeError error = Config::changeMounts([](QList<MountSpec>&) {});
    ASSERT_TRUE(error.has_value()) << "a list with a record this version will not take is never rewritten";
    EXPECT_TRUE(error->contains(QStringLiteral("entry 3"))) << error->toStdString();
}

TEST(Config, AListThisVersionCannotReadIsNeverReplaced)
{
    PrivateHome home;
    const QByteArray mounts = json(R"([{"proto":"smb","host":"a","path":"One"},{"proto":"smb","host":"a","path":"Two"},)"
                                   R"({"proto":"nfs","host":"a","path":"Newer"}])");
    const QByteArray jobs = json(R"([{"id":"A","name":"n","specID":"s","subpath":"","localPath":"/l","direction":"upload",)"
                                 R"("mirrorDeletes":true,"enabled":false},{"id":"B","direction":"sideways"}])");
    FakeSettings settings({{SettingsKey::mounts, mounts}, {SyncKey::jobs, jobs}});
    QStringList reported;
    Config::setProblemReporter([&](const QString& problem) { reported.append(problem); });

    // Reading keeps what it can, and says once what it cannot.
    EXPECT_EQ(Config::mounts().size(), 2);
    EXPECT_EQ(Config::mounts().size(), 2);
    EXPECT_EQ(Config::syncJobs().size(), 1);
    EXPECT_EQ(reported, QStringList({QStringLiteral("the saved mounts: entry 3: unknown protocol \"nfs\" cannot be read by "
                                                    "this version and is left as it is"),
                                     QStringLiteral("the saved sync jobs: entry 2: unknown direction \"sideways\" cannot be "
                                                    "read by this version and is left as it is")}));

    // A change would drop the entry it cannot read: refused, a copy kept beside the settings file.
    EXPECT_EQ(Config::changeMounts([](QList<MountSpec>& list) { list.append(MountSpec(NetProtocol::smb, "b", "Three")); }),
              QStringLiteral("the saved mounts cannot be read (entry 3: unknown protocol \"nfs\"); nothing was changed "
                             "\u2014 see the log"));
    EXPECT_EQ(Config::changeSyncJobs([](QList<SyncJob>& list) { list.clear(); }),
              QStringLiteral("the saved sync jobs cannot be read (entry 2: unknown direction \"sideways\"); nothing was "
                             "changed \u2014 see the log"));
    EXPECT_EQ(settings.store->stored().value(SettingsKey::mounts).toByteArray(), mounts);
    EXPECT_EQ(settings.store->stored().value(SyncKey::jobs).toByteArray(), jobs);
    const QStringList copies = QDir(QFileInfo(Paths::settingsFile()).path()).entryList({QStringLiteral("*.unreadable-*")});
    EXPECT_EQ(copies.size(), 2) << copies.join(QLatin1Char(' ')).toStdString();
    Config::setProblemReporter(nullptr);
}

TEST(Config, AChangeThatCannotBeWrittenSaysSo)
{
    PrivateHome home;
    FakeSettings settings;
    EXPECT_EQ(Config::changeServers([](QList<ServerConnection>& list) {
                  list.append(ServerConnection::create(QStringLiteral("n"), QStringLiteral("h"), NetProtocol::smb));
              }),
              std::nullopt);
    settings.store->failWrites = true; // a full disk
    const Config::ChangeError error = Config::changeServers([](QList<ServerConnection>& list) { list.clear(); });
    EXPECT_EQ(error, QStringLiteral("the settings file ") + Paths::settingsFile() +
                         QStringLiteral(" could not be written; nothing was changed"));
    EXPECT_EQ(Config::servers().size(), 1);
}

TEST(Config, EverySetterSaysWhatItSavedAndNothingWhenItWasNotSaved)
{
    PrivateHome home;
    FakeSettings settings;
    QSignalSpy changed(&SettingsChanges::instance(), &SettingsChanges::changed);
    const struct
    {
        std::function<bool()> save;
        QString key;
        QVariant stored;
    } cases[] = {
        {[] { return Config::setAutoMount(false); }, SettingsKey::autoMount, false},
        {[] { return Config::setCheckInterval(45); }, SettingsKey::checkInterval, 45.0},
        {[] { return Config::setNotifyAttention(false); }, SettingsKey::notifyAttention, false},
        {[] { return Config::setAutoSync(true); }, SyncKey::autoSync, true},
        {[] { return Config::setSyncInterval(900); }, SyncKey::interval, 900.0},
        {[] { return Config::setSyncPauseOnMetered(false); }, SyncKey::pauseOnMetered, false},
    };
    for (const auto& c : cases) {
        changed.clear();
        EXPECT_TRUE(c.save()) << c.key.toStdString();
        EXPECT_EQ(settings.store->stored().value(c.key), c.stored) << c.key.toStdString();
        ASSERT_EQ(changed.size(), 1) << c.key.toStdString();
        EXPECT_EQ(changed.first().first().toString(), c.key);
    }
    changed.clear();
    ASSERT_EQ(MountCatalog::add(MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"))).error,
              std::nullopt);
    EXPECT_EQ(changed.size(), 1) << "a changed list says so too";

    settings.store->failWrites = true; // a full disk
    changed.clear();
    EXPECT_FALSE(Config::setAutoMount(true));
    EXPECT_TRUE(changed.isEmpty()) << "nothing was saved, so nothing changed";
}
