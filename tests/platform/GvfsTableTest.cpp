#include "platform/linux/GvfsTable.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(GvfsTable, SchemesAndTypes)
{
    EXPECT_EQ(GvfsTable::gioScheme(QStringLiteral("https")), QStringLiteral("davs"));
    EXPECT_EQ(GvfsTable::gioScheme(QStringLiteral("http")), QStringLiteral("dav"));
    EXPECT_EQ(GvfsTable::gioScheme(QStringLiteral("smb")), QStringLiteral("smb"));
    EXPECT_EQ(GvfsTable::fsTypeForScheme(QStringLiteral("https")), QStringLiteral("webdav"));
    EXPECT_EQ(GvfsTable::fsTypeForScheme(QStringLiteral("afp")), QStringLiteral("afpfs"));
    EXPECT_EQ(GvfsTable::fsTypeForGvfsType(QStringLiteral("smb-share")), QStringLiteral("smbfs"));
    EXPECT_EQ(GvfsTable::fsTypeForGvfsType(QStringLiteral("sftp")), QString());
}

TEST(GvfsTable, KernelMountsFromMountInfo)
{
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:50 / /mnt/My\\040Share rw,relatime shared:2 - cifs //nas/My\\040Share rw,vers=3.0\n"
        "41 22 0:51 / /mnt/nfs rw - nfs4 nas:/export rw\n"
        "42 22 0:52 / /mnt/dav rw - fuse.davfs2 https://dav.example/x rw\n"
        "43 22 0:53 / /run/user/0/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "garbage line\n";
    const QList<MountInfo> mounts = GvfsTable::parseMountInfo(text);
    ASSERT_EQ(mounts.size(), 4);
    EXPECT_EQ(mounts[0],
              (MountInfo{QStringLiteral("/dev/sda1"), QStringLiteral("/"), QStringLiteral("ext4")}));
    EXPECT_EQ(mounts[1], (MountInfo{QStringLiteral("//nas/My Share"), QStringLiteral("/mnt/My Share"),
                                    QStringLiteral("smbfs")}));
    EXPECT_EQ(mounts[2].fsType, QStringLiteral("nfs"));
    EXPECT_EQ(mounts[3].fsType, QStringLiteral("webdav"));
}

TEST(GvfsTable, BuildPrefersOwnVolumesAndSkipsGoneMounts)
{
    const GvfsMount media{QStringLiteral(":1.7"),
                          QStringLiteral("/org/gtk/vfs/mount/1"),
                          QStringLiteral("/run/gvfs/smb-share:port=4445,server=nas,share=media"),
                          QStringLiteral("smb-share"),
                          {{QStringLiteral("server"), QStringLiteral("nas")},
                           {QStringLiteral("share"), QStringLiteral("media")},
                           {QStringLiteral("port"), QStringLiteral("4445")}},
                          QStringLiteral("/")};
    const GvfsMount dav{QStringLiteral(":1.9"),
                        QStringLiteral("/org/gtk/vfs/mount/2"),
                        QStringLiteral("/run/gvfs/dav:host=dav.example,ssl=true"),
                        QStringLiteral("dav"),
                        {{QStringLiteral("host"), QStringLiteral("dav.example")},
                         {QStringLiteral("user"), QStringLiteral("me")}},
                        QStringLiteral("/remote.php/My Files")};
    const QList<Volume> volumes{
        {QStringLiteral("smb://nas:4445/Media/Sub"), QStringLiteral("/v/Sub"),
         media.fuseMountpoint + QStringLiteral("/Sub")},
        {QStringLiteral("smb://nas/Gone"), QStringLiteral("/v/Gone"),
         QStringLiteral("/run/gvfs/smb-share:server=nas,share=gone")},
    };
    const QList<MountInfo> kernel{{QStringLiteral("/dev/sda1"), QStringLiteral("/"), QStringLiteral("ext4")}};

    const QList<MountInfo> table = GvfsTable::build(volumes, {media, dav}, kernel);
    ASSERT_EQ(table.size(), 3);
    EXPECT_EQ(table[0], (MountInfo{QStringLiteral("//nas:4445/Media/Sub"), QStringLiteral("/v/Sub"),
                                   QStringLiteral("smbfs")}));
    EXPECT_EQ(table[1], (MountInfo{QStringLiteral("//me@dav.example/remote.php/My%20Files"),
                                   dav.fuseMountpoint, QStringLiteral("webdav")}));
    EXPECT_EQ(table[2], kernel[0]);
    EXPECT_EQ(GvfsTable::mountContaining({media, dav}, media.fuseMountpoint + QStringLiteral("x")), nullptr)
        << "a sibling folder whose name only starts alike is not inside";
}

TEST(GvfsTable, RegistryRoundTripAndSafeNames)
{
    const QList<Volume> volumes{
        {QStringLiteral("smb://h/S"), QStringLiteral("/v/S"), QStringLiteral("/g/s")}};
    EXPECT_EQ(GvfsTable::decodeVolumes(GvfsTable::encodeVolumes(volumes)), volumes);
    EXPECT_TRUE(GvfsTable::decodeVolumes("not json").isEmpty());
    EXPECT_TRUE(GvfsTable::decodeVolumes(R"({"volumes":[{"url":"x"}]})").isEmpty());
    EXPECT_EQ(GvfsTable::safeLeaf(QStringLiteral("..")), QStringLiteral("volume"));
    EXPECT_EQ(GvfsTable::safeLeaf(QStringLiteral(".")), QStringLiteral("volume"));
    EXPECT_EQ(GvfsTable::safeLeaf(QString()), QStringLiteral("volume"));
    EXPECT_EQ(GvfsTable::safeLeaf(QStringLiteral("a/b")), QStringLiteral("a_b"));
    EXPECT_EQ(GvfsTable::safeLeaf(QStringLiteral("Odd Name")), QStringLiteral("Odd Name"));
}
