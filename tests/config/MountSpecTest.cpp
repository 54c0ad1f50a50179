#include "config/Config.h"
#include "config/MountSpec.h"
#include "config/ServerConnection.h"
#include "support/FakeSettings.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace {

QVariantMap defaultServer(const QString& host)
{
    return {{SettingsKey::servers, ServerConnection::encodeList({ServerConnection::create(
                                       QStringLiteral("Default"), host, NetProtocol::smb)})}};
}

std::string urlText(const MountSpec& spec)
{
    const auto url = spec.url();
    return url ? url->toEncoded().toStdString() : std::string("<none>");
}

} // namespace

TEST(NetProtocol, TableAndRawValues)
{
    struct Row
    {
        NetProtocol proto;
        const char *raw, *scheme;
        quint16 port;
        const char *fsType, *keychain, *display, *label;
    };
    const Row rows[] = {
        {NetProtocol::smb, "smb", "smb", 445, "smbfs", "smb", "SMB", "Share (or sub-path)"},
        {NetProtocol::afp, "afp", "afp", 548, "afpfs", "afp", "AFP", "Share (or sub-path)"},
        {NetProtocol::webdav, "webdav", "https", 443, "webdav", "https", "WebDAV (HTTPS)", "Path on server"},
        {NetProtocol::webdavInsecure, "webdavInsecure", "http", 80, "webdav", "http", "WebDAV (HTTP)",
         "Path on server"},
    };
    ASSERT_EQ(NetProtocol::allCases().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(NetProtocol::allCases()[i], r.proto);
        EXPECT_EQ(r.proto.rawValue(), QLatin1String(r.raw));
        EXPECT_EQ(r.proto.id(), QLatin1String(r.raw));
        EXPECT_EQ(r.proto.scheme(), QLatin1String(r.scheme));
        EXPECT_EQ(r.proto.defaultPort(), r.port);
        EXPECT_EQ(r.proto.fsType(), QLatin1String(r.fsType));
        EXPECT_EQ(r.proto.keychainProtocol(), QLatin1String(r.keychain));
        EXPECT_EQ(r.proto.displayName(), QLatin1String(r.display));
        EXPECT_EQ(r.proto.pathLabel(), QLatin1String(r.label));
        EXPECT_EQ(NetProtocol::fromRawValue(QString::fromLatin1(r.raw)), r.proto);
    }
    EXPECT_EQ(NetProtocol(NetProtocol::webdav).pathPlaceholder(),
              QStringLiteral("e.g. remote.php/dav/files/me"));
    EXPECT_EQ(NetProtocol(NetProtocol::afp).pathPlaceholder(), QStringLiteral("e.g. Media"));
    EXPECT_FALSE(NetProtocol::fromRawValue(u"SMB"));
    EXPECT_FALSE(NetProtocol::fromRawValue(u"nfs"));
    EXPECT_FALSE(NetProtocol::fromRawValue(u""));
}

TEST(ServerConnection, NewServerAndEffectivePort)
{
    const auto server =
        ServerConnection::create(QStringLiteral("Home"), QStringLiteral("nas"), NetProtocol::afp);
    EXPECT_EQ(server.id, server.id.toUpper());
    EXPECT_EQ(QUuid::fromString(server.id).isNull(), false);
    EXPECT_NE(server.id, ServerConnection::create(QString(), QString(), NetProtocol::smb).id);
    EXPECT_FALSE(server.port.has_value());
    EXPECT_EQ(server.effectivePort(), 548);
    EXPECT_EQ(ServerConnection::create({}, {}, NetProtocol::webdavInsecure).effectivePort(), 80);
    ServerConnection explicitPort = server;
    explicitPort.port = 10548;
    EXPECT_EQ(explicitPort.effectivePort(), 10548);
}

TEST(MountSpec, IdentityAndEffectiveHost)
{
    FakeSettings settings(defaultServer(QStringLiteral("nas.local")));
    const MountSpec unresolved(NetProtocol::smb, QString(), QStringLiteral("/Media/"));
    EXPECT_EQ(unresolved.path, QStringLiteral("Media")) << "the constructor normalises";
    EXPECT_EQ(unresolved.effectiveHost(), QString()) << "a plain value: it reads no settings";
    const MountSpec onDefault = Config::resolved(unresolved);
    EXPECT_EQ(onDefault, unresolved) << "what was filled in is not part of the record";
    EXPECT_EQ(onDefault.effectiveHost(), QStringLiteral("nas.local"));
    EXPECT_EQ(onDefault.id(), QStringLiteral("smb|nas.local|media"));

    const MountSpec sameMount(NetProtocol::smb, QStringLiteral("NAS.Local"), QStringLiteral("MEDIA"),
                              quint16(139));
    EXPECT_EQ(sameMount.id(), onDefault.id()) << "case and port are not part of the identity";
    EXPECT_NE(Config::resolved(MountSpec(NetProtocol::afp, QString(), QStringLiteral("Media"))).id(), onDefault.id());
    EXPECT_NE(sameMount, onDefault) << "equality compares every field";

    // The identity follows the default server: a mount read (or resolved) after it changed is on
    // the new one; a value already in hand stays what it was.
    Config::setMounts({unresolved});
    Config::setServers(
        {ServerConnection::create(QStringLiteral("New"), QStringLiteral("files.lan"), NetProtocol::smb)});
    EXPECT_EQ(Config::mounts().first().id(), QStringLiteral("smb|files.lan|media"));
    EXPECT_EQ(Config::resolved(onDefault).id(), QStringLiteral("smb|files.lan|media"));
    EXPECT_EQ(onDefault.id(), QStringLiteral("smb|nas.local|media"));
}

TEST(MountSpec, DerivedNames)
{
    FakeSettings settings(defaultServer(QStringLiteral("nas.local")));
    const struct
    {
        MountSpec spec;
        const char* leaf;
        const char* display;
    } cases[] = {
        {Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("homes/me/Docs"))), "Docs", "homes/me/Docs"},
        {Config::resolved(MountSpec(NetProtocol::smb, QString(), QString())), "nas.local", "nas.local"},
        {MountSpec(NetProtocol::webdav, QStringLiteral("dav.lan"), QString()), "dav.lan", "dav.lan"},
        {MountSpec(NetProtocol::afp, QStringLiteral("mac"), QStringLiteral("Time Machine")), "Time Machine",
         "Time Machine"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.volumeLeaf(), QString::fromUtf8(c.leaf));
        EXPECT_EQ(c.spec.displayName(), QString::fromUtf8(c.display));
    }
}

TEST(MountSpec, UrlForms)
{
    FakeSettings settings(defaultServer(QStringLiteral("nas.local")));
    const struct
    {
        MountSpec spec;
        const char* url;
    } cases[] = {
        {Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("Media"))), "smb://nas.local/Media"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"), quint16(445)),
         "smb://nas/Media"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"), quint16(8445)),
         "smb://nas:8445/Media"},
        {MountSpec(NetProtocol::afp, QStringLiteral("mac"), QStringLiteral("Data"), quint16(548)),
         "afp://mac/Data"},
        {MountSpec(NetProtocol::webdav, QStringLiteral("cloud.example"),
                   QStringLiteral("remote.php/dav/files/me"), quint16(8443)),
         "https://cloud.example:8443/remote.php/dav/files/me"},
        {MountSpec(NetProtocol::webdavInsecure, QStringLiteral("10.0.0.2"), QStringLiteral("dav")),
         "http://10.0.0.2/dav"},
        {MountSpec(NetProtocol::webdavInsecure, QStringLiteral("10.0.0.2"), QStringLiteral("dav"),
                   quint16(443)),
         "http://10.0.0.2:443/dav"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("My Files/100% done")),
         "smb://nas/My%20Files/100%25%20done"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Fotos/Sommer #1?\"x\"")),
         "smb://nas/Fotos/Sommer%20%231%3F%22x%22"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Bücher")),
         "smb://nas/B%C3%BCcher"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("a//b")), "smb://nas/a/b"},
        {MountSpec(NetProtocol::smb, QStringLiteral("nas"), QString()), "smb://nas/"},
        {MountSpec(NetProtocol::smb, QStringLiteral("[fe80::1]"), QStringLiteral("x")), "smb://[fe80::1]/x"},
        {MountSpec(NetProtocol::smb, QStringLiteral("::1"), QStringLiteral("x"), quint16(4445)), "smb://[::1]:4445/x"},
        {MountSpec(NetProtocol::smb, QStringLiteral("bad host"), QStringLiteral("Media")), "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlText(c.spec), c.url) << c.spec.id().toStdString();
    }
}

TEST(MountSpec, AMountOnTheDefaultServerUsesItsPort)
{
    // A legacy configuration on a non-standard port: the server and its shares both use it.
    FakeSettings legacy(QVariantMap{{SettingsKey::host, QStringLiteral("nas.local")},
                                    {SettingsKey::port, 8445},
                                    {SettingsKey::shares, QStringList{QStringLiteral("Media")}}});
    const MountSpec media = Config::mounts().first();
    EXPECT_EQ(media.effectivePort(), 8445);
    EXPECT_EQ(media.url()->toString(), QStringLiteral("smb://nas.local:8445/Media"));
    EXPECT_EQ(media.id(), QStringLiteral("smb|nas.local|media")) << "the port is not part of the identity";

    const struct
    {
        MountSpec spec;
        quint16 port;
    } cases[] = {
        {Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("Docs"))), 8445},               // blank host and port
        {Config::resolved(MountSpec(NetProtocol::smb, QString(), QStringLiteral("Docs"), quint16(445))), 445},  // its own port wins
        {MountSpec(NetProtocol::smb, QStringLiteral("other"), QStringLiteral("Docs")), 445},  // another host
        {Config::resolved(MountSpec(NetProtocol::webdav, QString(), QStringLiteral("dav"))), 443},              // another protocol
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.effectivePort(), c.port) << c.spec.id().toStdString();
    }
}

TEST(MountSpec, NoUrlWithoutAnyHost)
{
    FakeSettings settings;
    const MountSpec spec(NetProtocol::smb, QString(), QStringLiteral("Media"));
    EXPECT_FALSE(spec.url().has_value());
    EXPECT_EQ(spec.id(), QStringLiteral("smb||media"));
    EXPECT_EQ(spec.volumeLeaf(), QStringLiteral("Media"));
}

TEST(MountSpec, DecodingKeepsTheStoredPath)
{
    FakeSettings settings;
    const auto mounts =
        MountSpec::decodeList(R"([{"host":"NAS","port":139,"extra":[1,2],"path":"/Media/","proto":"smb"}])");
    ASSERT_TRUE(mounts.has_value());
    ASSERT_EQ(mounts->size(), 1);
    const MountSpec& spec = mounts->first();
    EXPECT_EQ(spec.path, QStringLiteral("/Media/"));
    EXPECT_EQ(spec.id(), QStringLiteral("smb|nas|/media/"));
    EXPECT_EQ(spec.volumeLeaf(), QStringLiteral("Media"));
    EXPECT_EQ(urlText(spec), "smb://nas:139/Media");
    EXPECT_EQ(spec.port, quint16(139));
}

TEST(MountSpec, JsonRoundTripWritesPortOnlyWhenPresent)
{
    const QList<MountSpec> mounts{
        MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media")),
        MountSpec(NetProtocol::webdav, QStringLiteral("h"), QStringLiteral("p"), quint16(0))};
    const QByteArray blob = MountSpec::encodeList(mounts);
    EXPECT_FALSE(blob.contains('\n')) << "compact";
    EXPECT_EQ(blob.count("\"port\""), 1);
    EXPECT_FALSE(blob.contains("guest")) << "written only for a guest mount";
    EXPECT_EQ(MountSpec::decodeList(blob), mounts);

    // A guest mount is the same mount: only how it logs in differs.
    MountSpec guest(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Photos"));
    guest.guest = true;
    EXPECT_EQ(guest.id(), MountSpec(NetProtocol::smb, QStringLiteral("NAS"), QStringLiteral("photos")).id());
    EXPECT_EQ(MountSpec::decodeList(MountSpec::encodeList({guest})), QList<MountSpec>{guest});
    // Anything but true is no guest: such a mount waits for a saved password and never prompts.
    for (const char* odd : {R"("yes")", "1", "null", "false"}) {
        const auto decoded = MountSpec::decodeList(
            QByteArray(R"([{"proto":"smb","host":"h","path":"p","guest":)") + odd + "}]");
        ASSERT_TRUE(decoded.has_value()) << odd;
        EXPECT_FALSE(decoded->first().guest) << odd;
    }

    const QList<ServerConnection> servers{ServerConnection{
        QStringLiteral("A"), QStringLiteral("Nämé"), QStringLiteral("h"), NetProtocol::afp, quint16(65535)}};
    EXPECT_EQ(ServerConnection::decodeList(ServerConnection::encodeList(servers)), servers);
}

TEST(MountSpec, DecodingFailuresFailTheWholeList)
{
    const char* const badMountLists[] = {
        "",
        "{}",
        "[1]",
        "[null]",
        R"([{"proto":"smb","host":"h","path":"ok"},{"proto":"nfs","host":"h","path":"p"}])",
        R"([{"proto":"smb","host":"h"}])",
        R"([{"proto":"smb","host":1,"path":"p"}])",
        R"([{"proto":"smb","host":"h","path":"p","port":-1}])",
        R"([{"proto":"smb","host":"h","path":"p","port":65536}])",
        R"([{"proto":"smb","host":"h","path":"p","port":44.5}])",
        R"([{"proto":"smb","host":"h","path":"p","port":"445"}])",
        R"([{"proto":"smb","host":"h","path":"p"})",
        "\xff\xfe[]",
    };
    for (const char* blob : badMountLists) {
        EXPECT_FALSE(MountSpec::decodeList(QByteArray(blob)).has_value()) << blob;
    }
    EXPECT_TRUE(MountSpec::decodeList(R"([{"proto":"smb","host":"h","path":"p","port":null}])").has_value());
    EXPECT_TRUE(MountSpec::decodeList("[]").has_value());

    EXPECT_FALSE(ServerConnection::decodeList(R"([{"id":"a","name":"n","host":"h"}])").has_value());
    EXPECT_FALSE(
        ServerConnection::decodeList(R"([{"id":"a","name":"n","host":"h","proto":"Smb"}])").has_value());
    EXPECT_TRUE(ServerConnection::decodeList(R"([{"proto":"afp","host":"h","name":"n","id":"a","x":0}])")
                    .has_value());
}

TEST(MountSpec, FromUrl)
{
    const struct
    {
        const char* url;
        std::optional<MountSpec> expected; // none: an error
    } cases[] = {
        {"smb://nas.local/Media",
         MountSpec(NetProtocol::smb, QStringLiteral("nas.local"), QStringLiteral("Media"))},
        {"smb://nas:4445/My%20Files/Sub/",
         MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("My Files/Sub"), quint16(4445))},
        {"https://cloud.example/remote.php/dav/files/me",
         MountSpec(NetProtocol::webdav, QStringLiteral("cloud.example"),
                   QStringLiteral("remote.php/dav/files/me"))},
        {"http://10.0.0.2:8080/dav", MountSpec(NetProtocol::webdavInsecure, QStringLiteral("10.0.0.2"),
                                               QStringLiteral("dav"), quint16(8080))},
        {"AFP://mac/Backups", MountSpec(NetProtocol::afp, QStringLiteral("mac"), QStringLiteral("Backups"))},
        {"nfs://nas/export", std::nullopt},
        {"smb:///Media", std::nullopt},
        {"not a url at all", std::nullopt},
        // A line break would forge lines of the log and names of links; ".." leaves the share.
        {"http://h/files/a%0A2026-12-13%2017:00:00%20FAKE", std::nullopt},
        {"smb://nas/Media%09Tab", std::nullopt},
        {"http://h/files/..", std::nullopt},
        {"smb://nas/Media/../../etc", std::nullopt},
        {"smb://me:secret@nas/Media", std::nullopt},
        {"smb://nas/..Media..", MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("..Media.."))},
    };
    for (const auto& c : cases) {
        const auto parsed = MountSpec::fromUrl(QString::fromUtf8(c.url));
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<MountSpec>(parsed)) << c.url;
            EXPECT_EQ(std::get<MountSpec>(parsed), *c.expected) << c.url;
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.url;
            EXPECT_FALSE(std::get<QString>(parsed).isEmpty());
        }
    }
}
