#include "mount/Mounter.h"
#include "platform/Paths.h"
#include "platform/fake/FakeMountService.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <limits>
#include <thread>

namespace {

MountInfo smb(const char* from, const char* path)
{
    return {QString::fromUtf8(from), QString::fromUtf8(path), QStringLiteral("smbfs")};
}

const QList<MountInfo> kTable{
    {QStringLiteral("/dev/vda1"), QStringLiteral("/"), QStringLiteral("ext4")},
    smb("//user@example.com:445/Media/", "/v/Media"),
    smb("//user@nas.local:445/Photos/", "/v/Photos"),
    smb("//NAS.local/My%20Files", "/v/My Files"),
    smb("//nas.local/Bad%ZZ", "/v/Bad"),
    smb("no-slashes", "/v/odd"),
    smb("//hostonly", "/v/hostonly"),
    smb("//user@[fe80::1]:445/Six", "/v/Six"),
    {QStringLiteral("//cloud.example/remote.php/dav/files/me"), QStringLiteral("/v/me"), QStringLiteral("webdav")},
    {QStringLiteral("//files.example/remote/files"), QStringLiteral("/v/files-2"), QStringLiteral("webdav")},
    {QStringLiteral("//u@files.example:8443/dav/Other%20One/"), QStringLiteral("/v/Other One"),
     QStringLiteral("webdav")},
    {QStringLiteral("//192.168.1.10/Backups"), QStringLiteral("/v/Backups"), QStringLiteral("afpfs")},
    {QStringLiteral("//mac.local/Backups"), QStringLiteral("/v/Backups-1"), QStringLiteral("afpfs")},
    {QStringLiteral("nfs.local:/export/Media"), QStringLiteral("/v/nfsmedia"), QStringLiteral("nfs")},
};

} // namespace

TEST(MounterMatching, SmbRules)
{
    const struct
    {
        const char* host;
        const char* share;
        const char* expected; // nullptr: not found
    } cases[] = {
        {"nas", "/media", nullptr},            // nas is not a prefix label of example.com
        {"example", "Media", "/v/Media"},      // a configured short name matches its longer form
        {"example.com", "/media", "/v/Media"}, // user and port ignored, slashes and case too
        {"user@example.com", "Media", nullptr},
        {"example.com", "Media/Photos", nullptr},
        {"nas", "My Files", "/v/My Files"}, // nas matches nas.local; share percent-decoded
        {"nas.local", "my files", "/v/My Files"},
        {"nas.lan", "My Files", nullptr},
        {"nas.local", "Bad%ZZ", "/v/Bad"}, // undecodable text is compared as it is
        {"nas", "Backups", nullptr},       // AFP is never an SMB match
        {"nas", "/photos", "/v/Photos"},
        {"nas.local", "Photos", "/v/Photos"},
        {"nas.lan", "Photos", nullptr},
        {"nas.local", "Photos/Sub", nullptr},
        {"fe80::1", "Six", "/v/Six"}, // an IPv6 address is not cut at its first colon
        {"[FE80::1]", "six", "/v/Six"},
        {"fe80", "Six", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = Mounter::matchSmb(kTable, QString::fromUtf8(c.host), QString::fromUtf8(c.share));
        EXPECT_EQ(found, c.expected ? std::optional(QString::fromUtf8(c.expected)) : std::nullopt)
            << c.host << " " << c.share;
    }
    EXPECT_EQ(Mounter::matchSmb({}, QStringLiteral("nas"), QStringLiteral("Media")), std::nullopt);
}

TEST(MounterMatching, OtherProtocolsByHostPortAndWholePath)
{
    FakeSettings settings;
    const auto dav = [](const char* host, const char* path, std::optional<quint16> port = std::nullopt) {
        return MountSpec(NetProtocol::webdav, QString::fromUtf8(host), QString::fromUtf8(path), port);
    };
    const auto afp = [](const char* host, const char* path) {
        return MountSpec(NetProtocol::afp, QString::fromUtf8(host), QString::fromUtf8(path));
    };
    const struct
    {
        MountSpec spec;
        const char* expected;
    } cases[] = {
        {dav("files.example", "remote/files"), "/v/files-2"},
        {MountSpec(NetProtocol::webdavInsecure, QStringLiteral("FILES.example"), QStringLiteral("/Remote/Files/")),
         "/v/files-2"},
        {dav("files", "remote/files"), "/v/files-2"},        // short name, as for SMB
        {dav("files.example", "files"), nullptr},            // the last component alone is not enough
        {dav("files.ex", "remote/files"), nullptr},          // no host substrings
        {dav("other.example", "remote/files"), nullptr},
        {dav("cloud", "other/me"), nullptr},                 // same last component, other folder
        {dav("cloud", "remote.php/dav/files/me"), "/v/me"},
        {dav("files.example", "dav/Other One"), "/v/Other One"}, // user and port in the resource
        {dav("files.example", "dav/other one", 8443), "/v/Other One"},
        {dav("files.example", "dav/Other One", 9443), nullptr},  // the port, when the mount names one
        {dav("files.example", "remote/files", 443), "/v/files-2"}, // no port in it: the default
        {dav("files.example", "remote/files", 8443), nullptr},
        {afp("192.168.1.1", "Backups"), nullptr},
        {afp("192.168.1.10", "Backups"), "/v/Backups"},
        {afp("mac", "Backups"), "/v/Backups-1"},
        {afp("mac.local", "Media"), nullptr},
        {MountSpec(NetProtocol::smb, QStringLiteral("nfs.local"), QStringLiteral("nfsmedia")), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mounter::matchSpec(kTable, c.spec),
                  c.expected ? std::optional(QString::fromUtf8(c.expected)) : std::nullopt)
            << c.spec.id().toStdString() << " port " << c.spec.port.value_or(0);
    }
    const QList<MountInfo> network = Mounter::networkOnly(kTable);
    EXPECT_EQ(network.size(), kTable.size() - 1) << "nfs is listed, ext4 is not";
    EXPECT_EQ(network.last().fsType, QStringLiteral("nfs"));
}

TEST(Mounter, VolumeLeaf)
{
    EXPECT_EQ(Mounter::volumeLeaf(QStringLiteral("/a/b/c/")), QStringLiteral("c"));
    EXPECT_EQ(Mounter::volumeLeaf(QStringLiteral("///")), QString());
    EXPECT_EQ(Mounter::volumeLeaf(QStringLiteral("Media")), QStringLiteral("Media"));
}

class MounterWithFakes : public ::testing::Test
{
protected:
    MounterWithFakes()
    {
        PlatformServices services = Platform::installed();
        services.mounts = m_service;
        m_scope.emplace(services);
        m_settings.emplace();
    }

    PrivateHome m_home;
    std::shared_ptr<FakeMountService> m_service = std::make_shared<FakeMountService>();
    std::optional<ScopedPlatform> m_scope;
    std::optional<FakeSettings> m_settings;
};

TEST(Mounter, AVolumeIsInUseWhileAnotherProcessHasAFileOrFolderOpenInIt)
{
    // The volume as Dovrel reaches it: a link to the folder where its files really are.
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("gvfs/share=media"));
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/sub")));
    QFile file(real + QStringLiteral("/sub/copy.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString volume = dir.filePath(QStringLiteral("Media"));
    ASSERT_TRUE(QFile::link(real, volume));
    const QString sibling = dir.filePath(QStringLiteral("gvfs/share=media2"));
    ASSERT_TRUE(QDir().mkpath(sibling));
    EXPECT_FALSE(Mounter::inUse(volume)) << "nothing open in it, and this process's own files never count";

    const struct
    {
        const char* what;
        QString folder;
        QStringList arguments;
        bool used;
    } cases[] = {
        {"a file open below it", dir.path(), {QStringLiteral("-c"), QStringLiteral("exec 3>>'%1'; echo ready; exec sleep 30").arg(real + QStringLiteral("/sub/copy.bin"))}, true},
        {"a folder of it open (a listing)", dir.path(), {QStringLiteral("-c"), QStringLiteral("exec 3<'%1'; echo ready; exec sleep 30").arg(real + QStringLiteral("/sub"))}, true},
        {"a shell whose working folder is in it, nothing open", real + QStringLiteral("/sub"), {QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 30")}, false},
        {"a folder whose name only starts like it", sibling, {QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 30")}, false},
    };
    for (const auto& c : cases) {
        QProcess holder;
        holder.setWorkingDirectory(c.folder);
        holder.start(QStringLiteral("/bin/sh"), c.arguments);
        ASSERT_TRUE(holder.waitForReadyRead(10000)) << c.what; // it holds what it opened now
        EXPECT_EQ(Mounter::inUse(volume), c.used) << c.what;
        holder.kill();
        holder.waitForFinished();
        EXPECT_FALSE(Mounter::inUse(volume)) << c.what << ", once it ended";
    }
}

TEST_F(MounterWithFakes, MountOutcomes)
{
    const MountSpec noHost(NetProtocol::smb, QString(), QStringLiteral("Media"));
    EXPECT_EQ(Mounter::mount(noHost, 5),
              MountResult::failure(-1, QStringLiteral("could not build URL for Media")));
    EXPECT_TRUE(m_service->mountedUrls().isEmpty());

    const MountSpec media(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("homes/Media"));
    m_service->setMountAttempt({true, 0, {}, {}});
    EXPECT_EQ(Mounter::mount(media, 5), MountResult::success(Paths::volumesRoot() + QStringLiteral("/Media")))
        << "no mount point reported: the fallback path";
    m_service->setMountAttempt({true, 0, {}, {QStringLiteral("/x/Media-1"), QStringLiteral("/x/other")}});
    EXPECT_EQ(Mounter::mount(media, 5), MountResult::success(QStringLiteral("/x/Media-1")));
    m_service->setMountAttempt({false, 14, QStringLiteral("Permission denied"), {}});
    EXPECT_EQ(Mounter::mount(QStringLiteral("nas"), QStringLiteral("/Media/"), 5),
              MountResult::failure(14, QStringLiteral("Permission denied")));
    EXPECT_EQ(m_service->mountedUrls().last(), QUrl(QStringLiteral("smb://nas/Media")));
}

TEST_F(MounterWithFakes, HangingCallsReturnAtTheirDeadline)
{
    m_service->setHang(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(
        Mounter::mount(MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media")), 0.3),
        MountResult::timedOut());
    EXPECT_FALSE(Mounter::unmountPolite(QStringLiteral("/v/Media"), 0.3));
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 550);
    EXPECT_LT(elapsed, 3000);
    m_service->release(); // the abandoned workers finish now and their answers are dropped
}

TEST_F(MounterWithFakes, StaleUnmountForcesUnlessTheMountIsReallyGone)
{
    using O = UnmountOutcome;
    using M = UnmountMode;
    const struct
    {
        O polite;
        O forced;
        bool eject;           // unmountPolite's answer
        bool stale;           // unmountStale's answer
        QList<M> staleModes;  // what unmountStale asked for
    } cases[] = {
        {O::unmounted, O::unmounted, true, true, {M::polite}},
        {O::failed, O::unmounted, false, true, {M::polite, M::forced}},
        {O::failed, O::failed, false, false, {M::polite, M::forced}},
        // Only a link went: the eject is done, but a stale mount is still there and is forced.
        {O::linkRemoved, O::unmounted, true, true, {M::polite, M::forced}},
        {O::linkRemoved, O::linkRemoved, true, false, {M::polite, M::forced}},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<FakeMountService>();
        PlatformServices services = Platform::installed();
        services.mounts = service;
        ScopedPlatform scope(services);
        service->setUnmountResults(c.polite, c.forced);
        EXPECT_EQ(Mounter::unmountPolite(QStringLiteral("/v/A"), 2), c.eject);
        EXPECT_EQ(Mounter::unmountStale(QStringLiteral("/v/A"), 2), c.stale);
        QList<M> modes;
        for (const auto& call : service->unmountCalls()) {
            modes.append(call.second);
        }
        EXPECT_EQ(modes.takeFirst(), M::eject) << "a user's eject never forces";
        EXPECT_EQ(modes, c.staleModes);
    }
}

TEST_F(MounterWithFakes, IsResponsiveListsTheFolder)
{
    EXPECT_TRUE(Mounter::isResponsive(m_home.path(), 2));
    EXPECT_FALSE(Mounter::isResponsive(m_home.path() + QStringLiteral("/missing"), 2));
    // Huge time-outs wait (at most a day) instead of overflowing into a deadline already past.
    for (const double huge : {1e12, 1e20, std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(Mounter::isResponsive(m_home.path(), huge)) << huge;
    }
}

TEST_F(MounterWithFakes, RemoveEmptyLeftover)
{
    const QString root = Paths::volumesRoot();
    QDir().mkpath(root + QStringLiteral("/Empty"));
    QDir().mkpath(root + QStringLiteral("/Full"));
    QFile(root + QStringLiteral("/Full/file")).open(QIODevice::WriteOnly);
    QDir().mkpath(root + QStringLiteral("/Mounted"));
    QDir().mkpath(root + QStringLiteral("/KernelMount"));
    QFile(root + QStringLiteral("/Plain")).open(QIODevice::WriteOnly);
    QDir().mkpath(m_home.path() + QStringLiteral("/elsewhere"));
    QFile::link(m_home.path() + QStringLiteral("/elsewhere"), root + QStringLiteral("/Link"));
    m_service->setTable(QList<MountInfo>{
        {QStringLiteral("//nas/Mounted"), root + QStringLiteral("/Mounted"), QStringLiteral("smbfs")},
        {QStringLiteral("tmpfs"), root + QStringLiteral("/KernelMount"), QStringLiteral("tmpfs")}});

    for (const char* leaf : {"Empty", "Full", "Mounted", "KernelMount", "Plain", "Link", "Missing"}) {
        Mounter::removeEmptyLeftover(QString::fromUtf8(leaf));
    }
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/Empty")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Full/file")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Mounted")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/KernelMount")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Plain")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Link")).isSymLink());
    EXPECT_TRUE(QFile::exists(m_home.path() + QStringLiteral("/elsewhere")));

    // An unreadable table does not stop the removal of an empty folder.
    QDir().mkpath(root + QStringLiteral("/Again"));
    m_service->setTable(std::nullopt);
    Mounter::removeEmptyLeftover(QStringLiteral("Again"));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/Again")));
}

TEST_F(MounterWithFakes, SharedTableIsReadOncePerScopeAndAfreshAfterAChange)
{
    const MountSpec media(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media"));
    Mounter::networkMounts();
    Mounter::mountedPath(media);
    EXPECT_EQ(m_service->tableReads(), 2) << "without a scope every call reads";
    {
        const Mounter::SharedTable cycle;
        for (int i = 0; i < 5; ++i) {
            Mounter::mountedPath(media);
            Mounter::smbMounts();
        }
        EXPECT_EQ(m_service->tableReads(), 3);
        {
            const Mounter::SharedTable nested;
            Mounter::networkMounts();
        }
        Mounter::networkMounts();
        EXPECT_EQ(m_service->tableReads(), 3) << "a nested scope shares the reading";

        // Another thread has its own view.
        std::thread([] { Mounter::networkMounts(); }).join();
        EXPECT_EQ(m_service->tableReads(), 4);

        Mounter::mount(media, 5);
        Mounter::mountedPath(media);
        Mounter::mountedPath(media);
        EXPECT_EQ(m_service->tableReads(), 5) << "a mount makes the next reading fresh";
        Mounter::unmountPolite(QStringLiteral("/v/Media"), 5);
        Mounter::mountedPath(media);
        EXPECT_EQ(m_service->tableReads(), 6) << "so does an unmount";
    }
    Mounter::networkMounts();
    EXPECT_EQ(m_service->tableReads(), 7);
}
