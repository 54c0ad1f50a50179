#include "core/DovrelLog.h"
#include "core/LoginItem.h"
#include "core/ShortcutLinks.h"
#include "platform/Paths.h"
#include "support/FakeSettings.h"
#include "support/PrivateHome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QStringList loggedMessages()
{
    DovrelLog::shared().drain();
    QCoreApplication::processEvents();
    QStringList messages;
    for (const QString& line : DovrelLog::shared().recent()) {
        messages.append(line.mid(20)); // after "yyyy-MM-dd HH:mm:ss "
    }
    return messages;
}

} // namespace

TEST(ShortcutLinks, RebuildCreatesReplacesAndLeavesRealFilesAlone)
{
    PrivateHome home;
    FakeSettings settings;
    const QString nas = home.path() + QStringLiteral("/NAS");
    EXPECT_EQ(ShortcutLinks::directory(), nas);
    const QList<MountSpec> mounts{
        MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("Media")),
        MountSpec(NetProtocol::smb, QStringLiteral("nas"), QStringLiteral("homes/me/Docs")),
        MountSpec(NetProtocol::smb, QString(), QString()), // no leaf: no link, no line
        MountSpec(NetProtocol::afp, QStringLiteral("mac"), QStringLiteral("Photos")),
    };
    QDir().mkpath(nas + QStringLiteral("/Photos")); // the user's own folder
    QFile(nas + QStringLiteral("/Photos/keep.jpg")).open(QIODevice::WriteOnly);
    const int before = DovrelLog::shared().recent().size();

    QFile::link(home.path(), nas + QStringLiteral("/mine")); // the user's own link
    // The user's own link under a mount's name, to a folder of theirs: never replaced.
    QFile::link(home.path(), nas + QStringLiteral("/Mine"));
    ShortcutLinks::rebuild(mounts);
    ShortcutLinks::rebuild(mounts.mid(0, 1)); // a dangling link is recreated and logged again
    const int beforeMine = DovrelLog::shared().recent().size();
    ShortcutLinks::rebuild({MountSpec(NetProtocol::webdav, QStringLiteral("h"), QStringLiteral("files/Mine"))});
    EXPECT_EQ(QFileInfo(nas + QStringLiteral("/Mine")).symLinkTarget(), home.path()) << "the user's link stays";
    EXPECT_TRUE(loggedMessages().mid(beforeMine).contains(QStringLiteral("~/NAS/Mine is a link of yours (to ") +
                                                          home.path() + QStringLiteral("); left alone")));
    ShortcutLinks::rebuild(mounts.mid(0, 1));

    const QString root = Paths::volumesRoot();
    EXPECT_EQ(QFileInfo(nas + QStringLiteral("/Media")).symLinkTarget(), root + QStringLiteral("/Media"));
    EXPECT_TRUE(QFileInfo(nas + QStringLiteral("/Photos")).isDir());
    EXPECT_FALSE(QFileInfo(nas + QStringLiteral("/Photos")).isSymLink());
    EXPECT_TRUE(QFile::exists(nas + QStringLiteral("/Photos/keep.jpg")));
    EXPECT_FALSE(QFileInfo(nas + QStringLiteral("/Docs")).isSymLink())
        << "a link of ours that no mount names any more goes";
    EXPECT_EQ(QFileInfo(nas + QStringLiteral("/mine")).symLinkTarget(), home.path()) << "the user's own link stays";
    EXPECT_EQ(loggedMessages().mid(before),
              (QStringList{QStringLiteral("shortcut ~/NAS/Media -> ") + root + QStringLiteral("/Media"),
                           QStringLiteral("shortcut ~/NAS/Docs -> ") + root + QStringLiteral("/Docs"),
                           QStringLiteral("shortcut ~/NAS/Docs removed"),
                           QStringLiteral("shortcut ~/NAS/Media -> ") + root + QStringLiteral("/Media"),
                           QStringLiteral("shortcut ~/NAS/Media removed"),
                           QStringLiteral("~/NAS/Mine is a link of yours (to ") + home.path() +
                               QStringLiteral("); left alone"),
                           QStringLiteral("shortcut ~/NAS/Media -> ") + root + QStringLiteral("/Media")}));
}

TEST(LoginItem, AnEntryTheDesktopWouldNotStartIsOff)
{
    // What gnome-session starts: not Hidden, and X-GNOME-Autostart-enabled absent or true, each
    // read as GLib reads a boolean, the last value of a key counting.
    PrivateHome home;
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Dovrel\nExec=dovrel --at-login\n";
    const struct
    {
        QByteArray lines;
        bool enabled;
    } cases[] = {
        {"", true},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"X-GNOME-Autostart-enabled=1\n", true},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled = 0 \n", false},
        {"X-GNOME-Autostart-enabled=False\n", false}, // not a boolean: GNOME does not start it
        {"X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", false},
        {"#X-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Action Quit]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Other]\nA=1\n[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=true\n", false},
        {"Hidden=1\n", false},
        {"Hidden=false\n", true},
        {"Hidden=yes\n", true}, // not a boolean: GLib reads it as not hidden
    };
    QDir().mkpath(QFileInfo(Paths::autostartFile()).path());
    for (const auto& c : cases) {
        QFile entry(Paths::autostartFile());
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(head + c.lines);
        entry.close();
        EXPECT_EQ(LoginItem::isEnabled(), c.enabled) << c.lines.toStdString();
    }
}

TEST(LoginItem, AutostartEntry)
{
    PrivateHome home;
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::set(true, QStringLiteral("/opt/My Apps/dovrel")), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    QFile entry(Paths::autostartFile());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/My Apps/dovrel\" --at-login\n"));
    entry.close();

    // A user who hid the entry in the desktop's settings has it off.
    QFile hidden(Paths::autostartFile());
    ASSERT_TRUE(hidden.open(QIODevice::Append));
    hidden.write("Hidden=true\n");
    hidden.close();
    EXPECT_FALSE(LoginItem::isEnabled());

    EXPECT_EQ(LoginItem::set(false), std::nullopt);
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::set(false), std::nullopt) << "already off is fine";

    // GNOME's own switch turns it off too.
    ASSERT_EQ(LoginItem::set(true), std::nullopt);
    QFile gnome(Paths::autostartFile());
    ASSERT_TRUE(gnome.open(QIODevice::ReadWrite));
    const QByteArray turnedOff = gnome.readAll().replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
    gnome.resize(0);
    gnome.write(turnedOff);
    gnome.close();
    EXPECT_FALSE(LoginItem::isEnabled());

    // A link where the entry goes is replaced by our own entry, never written through; a FIFO
    // there reads as off without waiting for a writer.
    const QString notes = home.path() + QStringLiteral("/notes.txt");
    QFile note(notes);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("my notes");
    note.close();
    QFile::remove(Paths::autostartFile());
    ASSERT_TRUE(QFile::link(notes, Paths::autostartFile()));
    EXPECT_FALSE(LoginItem::isEnabled()) << "a link is not our entry";
    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_FALSE(QFileInfo(Paths::autostartFile()).isSymLink());
    EXPECT_TRUE(LoginItem::isEnabled());
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll(), "my notes");
    note.close();
    QFile::remove(Paths::autostartFile());
    ASSERT_EQ(::mkfifo(QFile::encodeName(Paths::autostartFile()).constData(), 0600), 0);
    EXPECT_FALSE(LoginItem::isEnabled());
    QFile::remove(Paths::autostartFile());

    // The autostart folder cannot be made: the error comes back and the state stays off.
    QFile::remove(home.configHome() + QStringLiteral("/autostart"));
    QDir(home.configHome() + QStringLiteral("/autostart")).removeRecursively();
    QFile blocker(home.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto error = LoginItem::set(true);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("autostart"))) << error->toStdString();
    EXPECT_FALSE(LoginItem::isEnabled());
}
