#include "config/Config.h"
#include "config/SettingsKey.h"
#include "platform/Platform.h"
#include "platform/linux/IniSettingsStore.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(IniSettingsStore, DefaultsStayInMemoryAndListsSurviveTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dovrel/Dovrel.conf"));
    auto store = std::make_shared<IniSettingsStore>(path);
    store->registerDefaults(SettingsKey::defaults());
    ScopedPlatform scope(PlatformServices::settingsOnly(store));

    EXPECT_EQ(Config::checkInterval(), 25);
    EXPECT_FALSE(QFile::exists(path)) << "reading defaults writes nothing";

    const QList<MountSpec> mounts{
        MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media, \"Music\"; 100% = [x]")),
        MountSpec(NetProtocol::webdav, QStringLiteral("dav"), QStringLiteral("ü/ß"), quint16(8443))};
    Config::setMounts(mounts);
    Config::ensureServersPersisted();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(readAll(path).contains("checkInterval"));

    // A second store on the same file, as another process would have, reads the same lists.
    auto other = std::make_shared<IniSettingsStore>(path);
    ScopedPlatform otherScope(PlatformServices::settingsOnly(other));
    EXPECT_EQ(Config::mounts(), mounts);
    EXPECT_TRUE(other->contains(SettingsKey::servers));
    EXPECT_EQ(Config::checkInterval(), 10) << "no registered defaults in this store: 0 reads as the bound";
}

TEST(IniSettingsStore, ChangesMadeByAnotherWriterAreSeenAtTheNextRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dovrel.conf"));
    IniSettingsStore store(path);
    store.registerDefaults(SettingsKey::defaults());
    EXPECT_EQ(store.value(SettingsKey::checkInterval).toDouble(), 25);

    writeFile(path, "[General]\ncheckInterval=45\nautoMount=false\nshares=Media, Music\n");
    EXPECT_EQ(store.value(SettingsKey::checkInterval).toDouble(), 45);
    EXPECT_FALSE(store.value(SettingsKey::autoMount).toBool());
    EXPECT_EQ(store.value(SettingsKey::shares).toStringList(),
              (QStringList{QStringLiteral("Media"), QStringLiteral("Music")}));
}

TEST(IniSettingsStore, GarbageFileNeverCrashesAndIsNotDeleted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dovrel.conf"));
    static const char kGarbage[] =
        "\x00\xff[General\nservers.v1=@ByteArray([{\"id\":)\nmounts.v2=\"unterminated\n=\n";
    const QByteArray garbage(kGarbage, sizeof kGarbage - 1);
    writeFile(path, garbage);
    auto store = std::make_shared<IniSettingsStore>(path);
    store->registerDefaults(SettingsKey::defaults());
    ScopedPlatform scope(PlatformServices::settingsOnly(store));

    EXPECT_NO_FATAL_FAILURE(Config::servers());
    EXPECT_NO_FATAL_FAILURE(Config::mounts());
    EXPECT_EQ(Config::failLimit(), 3);
    Config::ensureServersPersisted();
    EXPECT_TRUE(QFile::exists(path));
}

TEST(IniSettingsStore, ABrokenFileIsKeptAsideOnceBeforeTheFirstWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dovrel.conf"));
    const QByteArray handEdited = "[General]\nautoMount=true\ncheckInterval 45\nfailLimit=5\n";
    writeFile(path, handEdited);
    IniSettingsStore store(path);
    QStringList kept;
    store.brokenFileKept = [&kept](const QString& copy) { kept << copy; };
    EXPECT_EQ(store.value(QStringLiteral("failLimit")).toInt(), 5);
    EXPECT_TRUE(kept.isEmpty()) << "reading keeps nothing";

    store.setValue(QStringLiteral("checkInterval"), 30);
    store.remove(QStringLiteral("failLimit"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QFileInfo(kept.first()).fileName().startsWith(QLatin1String("Dovrel.conf.broken-")));
    EXPECT_EQ(readAll(kept.first()), handEdited) << "the copy holds the original lines";
    EXPECT_FALSE(readAll(path).contains("checkInterval 45")) << "QSettings dropped the line it could not read";

    // A file that parses cleanly is never copied.
    const QString clean = dir.filePath(QStringLiteral("clean.conf"));
    writeFile(clean, "[General]\nautoMount=true\n");
    IniSettingsStore cleanStore(clean);
    cleanStore.brokenFileKept = [&kept](const QString& copy) { kept << copy; };
    cleanStore.setValue(QStringLiteral("failLimit"), 4);
    EXPECT_EQ(kept.size(), 1);
}
