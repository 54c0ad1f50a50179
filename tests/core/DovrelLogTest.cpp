#include "core/DovrelLog.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

namespace {

const QRegularExpression kLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"),
                               QRegularExpression::DotMatchesEverythingOption);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Lets the file work and the main-thread updates requested so far finish.
void settle(const DovrelLog& log)
{
    log.drain();
    QCoreApplication::processEvents();
}

QString message(const QString& line)
{
    const auto match = kLine.match(line);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed: %1>").arg(line);
}

QStringList messages(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        result.append(message(line));
    }
    return result;
}

class DovrelLogTest : public ::testing::Test
{
protected:
    QString logPath() const { return m_dir.filePath(QStringLiteral("state/Dovrel/Dovrel.log")); }
    QString oldPath() const { return m_dir.filePath(QStringLiteral("state/Dovrel/Dovrel.old.log")); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DovrelLogTest, FirstLineCreatesFolderAndFileAndReachesRecent)
{
    DovrelLog log(logPath());
    settle(log);
    EXPECT_TRUE(log.recent().isEmpty());
    EXPECT_EQ(log.oldFilePath(), oldPath());

    log.log(QStringLiteral("mounted Media at /run/user/1000/Dovrel/Volumes/Media"));
    log.log(QString());
    // A name from outside with a line break in it must not forge a line of its own.
    log.log(QStringLiteral("mounted a\n2026-12-13 17:00:00 FAKE\r\u2028x\ty"));
    settle(log);

    const QStringList fileLines = QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'));
    ASSERT_EQ(fileLines.size(), 4) << "one line per message, plus the final one";
    EXPECT_EQ(fileLines.last(), QString());
    ASSERT_EQ(log.recent().size(), 3);
    EXPECT_EQ(log.recent()[0], fileLines[0]) << "same text and time stamp in both";
    EXPECT_EQ(messages(log.recent()),
              (QStringList{QStringLiteral("mounted Media at /run/user/1000/Dovrel/Volumes/Media"), QString(),
                           QStringLiteral("mounted a\\n2026-12-13 17:00:00 FAKE\\r\\u2028x\\u0009y")}));
    EXPECT_TRUE(log.recent()[1].endsWith(QLatin1Char(' ')))
        << "an empty message is the time stamp and a space";
}

TEST_F(DovrelLogTest, StartsWithTheLast200NonEmptyLinesOfTheFile)
{
    QByteArray content;
    for (int i = 1; i <= 300; ++i) {
        content += "2026-01-01 00:00:00 line " + QByteArray::number(i) + "\n";
        if (i % 50 == 0) {
            content += "\n\n";
        }
    }
    writeFile(logPath(), content);
    DovrelLog log(logPath());
    log.log(QStringLiteral("after start"));
    settle(log);

    const QStringList recent = log.recent();
    ASSERT_EQ(recent.size(), 201);
    EXPECT_EQ(recent.first(), QStringLiteral("2026-01-01 00:00:00 line 101"));
    EXPECT_EQ(recent[199], QStringLiteral("2026-01-01 00:00:00 line 300"));
    EXPECT_EQ(message(recent.last()), QStringLiteral("after start")) << "the tail comes before new lines";
}

TEST_F(DovrelLogTest, AHugeLogFromElsewhereIsReadFromItsEnd)
{
    // Far more than the first window, and ending in a run of blank lines.
    QByteArray content;
    for (int i = 1; i <= 100000; ++i) {
        content += "2026-01-01 00:00:00 line " + QByteArray::number(i) + "\n";
    }
    content += QByteArray(300000, '\n');
    writeFile(logPath(), content);
    DovrelLog log(logPath());
    settle(log);
    const QStringList recent = log.recent();
    ASSERT_EQ(recent.size(), 200);
    EXPECT_EQ(recent.first(), QStringLiteral("2026-01-01 00:00:00 line 99801"));
    EXPECT_EQ(recent.last(), QStringLiteral("2026-01-01 00:00:00 line 100000"));
}

TEST_F(DovrelLogTest, FileThatIsNotUtf8GivesAnEmptyTail)
{
    writeFile(logPath(), "2026-01-01 00:00:00 caf\xe9\n");
    DovrelLog log(logPath());
    settle(log);
    EXPECT_TRUE(log.recent().isEmpty());
}

TEST_F(DovrelLogTest, RecentKeepsThe400NewestInCallOrderFromAnyThread)
{
    DovrelLog log(logPath());
    std::thread worker([&log] {
        for (int i = 1; i <= 401; ++i) {
            log.log(QString::number(i), i % 2 ? LogKind::problem : LogKind::success);
        }
    });
    worker.join();
    settle(log);

    ASSERT_EQ(log.recent().size(), 400);
    EXPECT_EQ(message(log.recent().first()), QStringLiteral("2"));
    EXPECT_EQ(message(log.recent().last()), QStringLiteral("401"));
    ASSERT_EQ(log.recentKinds().size(), 400) << "a kind for every line, trimmed with them";
    EXPECT_EQ(log.recentKinds().first(), LogKind::success);
    EXPECT_EQ(log.recentKinds().last(), LogKind::problem);
    const QStringList fileLines =
        QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(fileLines.size(), 401);
    for (int i = 0; i < 401; ++i) {
        ASSERT_EQ(message(fileLines[i]), QString::number(i + 1));
    }
}

TEST_F(DovrelLogTest, RotatesOnlyOnceTheFileIsLargerThanTheLimit)
{
    const QByteArray exact(DovrelLog::maxBytes, 'x');
    writeFile(logPath(), exact);
    writeFile(oldPath(), "an older generation\n");
    DovrelLog log(logPath());

    log.log(QStringLiteral("fits"));
    settle(log);
    EXPECT_EQ(readAll(oldPath()), QByteArray("an older generation\n")) << "exactly the limit is not rotated";
    const QByteArray grown = readAll(logPath());
    EXPECT_TRUE(grown.startsWith(exact));
    EXPECT_GT(grown.size(), DovrelLog::maxBytes);

    log.log(QStringLiteral("starts a new file"));
    settle(log);
    EXPECT_EQ(readAll(oldPath()), grown) << "the older generation is replaced";
    const QStringList fresh =
        QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(message(fresh[0]), QStringLiteral("starts a new file"));
}

TEST_F(DovrelLogTest, ClearRemovesBothFilesAndEmptiesRecent)
{
    writeFile(oldPath(), "old\n");
    DovrelLog log(logPath());
    log.log(QStringLiteral("before"));
    log.clear();
    settle(log);
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_FALSE(QFile::exists(oldPath()));
    EXPECT_TRUE(log.recent().isEmpty());

    log.log(QStringLiteral("after"));
    settle(log);
    EXPECT_EQ(messages(log.recent()), QStringList{QStringLiteral("after")});
    EXPECT_EQ(message(QString::fromUtf8(readAll(logPath())).trimmed()), QStringLiteral("after"));
}

TEST_F(DovrelLogTest, UnwritableFolderLosesTheFileLineOnly)
{
    // The log folder's parent is a regular file, so no folder can be made there, even by root.
    writeFile(m_dir.filePath(QStringLiteral("blocked")), "not a folder");
    DovrelLog log(m_dir.filePath(QStringLiteral("blocked/Dovrel/Dovrel.log")));
    log.log(QStringLiteral("still shown"));
    log.clear();
    log.log(QStringLiteral("and again"));
    settle(log);
    EXPECT_EQ(messages(log.recent()), QStringList{QStringLiteral("and again")});
}

TEST_F(DovrelLogTest, RecentChangesAreAnnouncedOnTheMainThread)
{
    DovrelLog log(logPath());
    settle(log);
    QThread* announcedOn = nullptr;
    int announcements = 0;
    QObject::connect(&log, &DovrelLog::recentChanged, &log, [&] {
        announcedOn = QThread::currentThread();
        ++announcements;
    });
    std::thread([&log] { log.log(QStringLiteral("from a worker")); }).join();
    settle(log);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(announcedOn, QCoreApplication::instance()->thread());
}
