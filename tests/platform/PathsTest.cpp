#include "platform/DiskIdentity.h"
#include "platform/Paths.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without XDG_RUNTIME_DIR, in a temporary folder of the test's own.
class RuntimeFallback : public ::testing::Test
{
protected:
    RuntimeFallback() : m_savedTmp(qgetenv("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", m_tmp.path().toUtf8());
    }
    ~RuntimeFallback() override { qputenv("TMPDIR", m_savedTmp); }

    QString fallback() const { return m_tmp.path() + QStringLiteral("/dovrel-runtime-%1").arg(getuid()); }

    PrivateHome m_home; // restores XDG_RUNTIME_DIR afterwards
    QTemporaryDir m_tmp;
    QByteArray m_savedTmp;
};

} // namespace

TEST_F(RuntimeFallback, IsCreatedPrivate)
{
    ::umask(0); // the folder must be private whatever the umask
    EXPECT_EQ(Paths::runtimeDir(), fallback());
    ::umask(022);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(fallback()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(Paths::volumesRoot(), fallback() + QStringLiteral("/Dovrel/Volumes"));
    EXPECT_EQ(Paths::runtimeDirProblem(), QString());
}

TEST_F(RuntimeFallback, PlantedOrLooseFolderIsRefused)
{
    const QString planted = fallback();
    const QString elsewhere = m_tmp.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct
    {
        const char* what;
        std::function<bool()> plant;
        const char* problem;
        bool needsRoot = false;
    } cases[] = {
        {"loose mode", [&] { return QDir().mkdir(planted) && ::chmod(QFile::encodeName(planted), 0755) == 0; },
         "is not private (mode 0755, not 0700)"},
        {"symbolic link", [&] { return QFile::link(elsewhere, planted); }, "is not a folder"},
        {"plain file", [&] { return QFile(planted).open(QIODevice::WriteOnly); }, "is not a folder"},
        {"another user's", [&] {
             const passwd* nobody = ::getpwnam("nobody");
             return nobody && QDir().mkdir(planted) &&
                    ::chmod(QFile::encodeName(planted), 0700) == 0 &&
                    ::chown(QFile::encodeName(planted), nobody->pw_uid, nobody->pw_gid) == 0;
         },
         "belongs to another user", true},
    };
    for (const auto& c : cases) {
        QFile::remove(planted);
        QDir(planted).removeRecursively();
        if (c.needsRoot && getuid() != 0) {
            continue; // only root can give a folder away
        }
        if (!c.plant()) {
            ADD_FAILURE() << c.what << ": could not be planted here";
            continue;
        }
        EXPECT_EQ(Paths::runtimeDir(), QString()) << c.what;
        EXPECT_EQ(Paths::dovrelRuntimeDir(), QString()) << c.what;
        EXPECT_EQ(Paths::volumesRoot(), QString()) << c.what;
        EXPECT_EQ(Paths::instanceLockFile(), QString()) << c.what;
        EXPECT_TRUE(Paths::runtimeDirProblem().contains(QString::fromUtf8(c.problem)))
            << c.what << ": " << Paths::runtimeDirProblem().toStdString();
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing was created through the planted link";
}

TEST(DiskIdentity, TheLongestMountPointHoldingThePathAndItsUuid)
{
    const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "40 22 8:17 / /media/me/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
                             "41 22 0:50 / /media/me/USB rw - tmpfs tmpfs rw\n"
                             "42 22 0:51 / /media/me/USB\\040Stick rw - tmpfs tmpfs rw\n";
    const auto uuidOf = [](unsigned major, unsigned minor) {
        return major == 8 && minor == 1 ? QStringLiteral("root-uuid")
               : major == 8              ? QStringLiteral("usb-uuid")
                                         : QString();
    };
    struct Case
    {
        const char* path;
        DiskIdentity disk;
    };
    const Case cases[] = {
        {"/home/me/Photos", {QStringLiteral("/"), QStringLiteral("root-uuid")}},
        // The last of equal mount points covers the others; a name that only starts alike is
        // not below it.
        {"/media/me/USB Stick/Photos", {QStringLiteral("/media/me/USB Stick"), QString()}},
        {"/media/me/USB Stick", {QStringLiteral("/media/me/USB Stick"), QString()}},
        {"/media/me/USBX/Photos", {QStringLiteral("/"), QStringLiteral("root-uuid")}},
        {"/media/me/USB/a", {QStringLiteral("/media/me/USB"), QString()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiskIdentity::fromTable(QString::fromUtf8(c.path), table, uuidOf), std::optional(c.disk)) << c.path;
    }
    EXPECT_EQ(DiskIdentity::fromTable(QStringLiteral("/x"), "40 22 8:17 / /media/y rw - vfat /dev/sdb1 rw\n", uuidOf),
              std::nullopt);
}
