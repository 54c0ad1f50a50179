// The SFTP service against the real sshd of the test world: every kind of login, the file
// operations, and names and connection fields built to break out of their quoting.

#include "integration/SftpServerTest.h"
#include "platform/Paths.h"
#include "sftp/ChildProcess.h"
#include "sftp/SFTPBrowserModel.h"
#include "sftp/SFTPService.h"
#include "sftp/SSHSecret.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

void PrintTo(const SFTPError& error, std::ostream* os)
{
    *os << error.description().toStdString();
}

using namespace sftptest;

namespace {

/// One port of an `ExtraSshd`: lines for its Match block, and options for its SFTP server.
struct ExtraPort
{
    QStringList settings;
    QString sftpOptions;
};

/// A second sshd on the world's host key, keys, user and home, for what the world's own server
/// does not do: each port gets its own Match block (a banner built to fool a login, an SFTP
/// server that refuses POSIX rename). Ended with everything it started.
class ExtraSshd
{
public:
    explicit ExtraSshd(const QList<ExtraPort>& ports)
    {
        const QString world = env("WORLD_DIR");
        QString config = QStringLiteral("ListenAddress 127.0.0.1\nHostKey %1/ssh/host_ed25519\nPidFile %2/sshd.pid\n"
                                        "UsePAM no\nPermitRootLogin no\nPasswordAuthentication yes\n"
                                        "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                        "AuthorizedKeysFile %1/ssh/authorized_keys\nStrictModes no\nAllowUsers %3\n"
                                        "Subsystem sftp internal-sftp\n")
                             .arg(world, m_dir.path(), env("WORLD_SSH_USER"));
        QString blocks;
        for (const ExtraPort& port : ports) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            m_ports << probe.serverPort();
            config += QStringLiteral("Port %1\n").arg(m_ports.last());
            blocks += QStringLiteral("Match User %1 LocalPort %2\n  ForceCommand internal-sftp -d %3 %4\n")
                          .arg(env("WORLD_SSH_USER"))
                          .arg(m_ports.last())
                          .arg(env("WORLD_SSH_HOME"), port.sftpOptions);
            for (const QString& line : port.settings) {
                blocks += QStringLiteral("  ") + line + QLatin1Char('\n');
            }
        }
        QFile file(m_dir.filePath(QStringLiteral("sshd_config")));
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write((config + blocks).toUtf8());
        file.close();
        m_sshd.setProgram(QStringLiteral("/usr/sbin/sshd"));
        m_sshd.setArguments({QStringLiteral("-D"), QStringLiteral("-f"), file.fileName(), QStringLiteral("-E"),
                             m_dir.filePath(QStringLiteral("sshd.log"))});
        // Its own session, so every connection's process can be ended with it.
        m_sshd.setChildProcessModifier([] { ::setsid(); });
        m_sshd.start();
        m_sshd.waitForStarted();
        for (int i = 0; i < 200 && !listening(); ++i) {
            QThread::msleep(25);
        }
    }
    ~ExtraSshd()
    {
        if (m_sshd.processId() > 0) {
            ::kill(-pid_t(m_sshd.processId()), SIGKILL);
        }
        m_sshd.waitForFinished();
    }
    ExtraSshd(const ExtraSshd&) = delete;
    ExtraSshd& operator=(const ExtraSshd&) = delete;

    quint16 port(int index) const { return m_ports.at(index); }
    QString dir() const { return m_dir.path(); }
    bool listening() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_ports.last());
        return socket.waitForConnected(200);
    }

private:
    QTemporaryDir m_dir;
    QList<quint16> m_ports;
    QProcess m_sshd;
};

class SftpEachLogin : public SftpOnRealServer, public ::testing::WithParamInterface<SSHAuthKind>
{
};

TEST_P(SftpEachLogin, ListsUploadsDownloadsRenamesAndDeletes)
{
    const SSHConnection c = connection(GetParam());
    const QString dir = remoteFolder(QStringLiteral("work-") + SSHAuth::id(GetParam()));
    writeFile(m_home + QLatin1Char('/') + dir + QStringLiteral("/remote.txt"), "from the server");

    EXPECT_EQ(SFTPService::test(c), std::nullopt);
    const SFTPListing listing = SFTPService::list(c, dir);
    ASSERT_EQ(listing.error, std::nullopt) << text(listing.error);
    ASSERT_EQ(listing.files.size(), 1) << listing.raw.toStdString();
    EXPECT_EQ(listing.files.first().name, QStringLiteral("remote.txt"));
    EXPECT_EQ(listing.files.first().size, 15);
    // The folder as the server names it: absolute, for the login folder too.
    EXPECT_EQ(listing.path, QDir(m_home + QLatin1Char('/') + dir).canonicalPath());
    EXPECT_EQ(SFTPService::list(c, QStringLiteral(".")).path, QDir(m_home).canonicalPath());

    // Several files at once, as the window starts them: side by side.
    QList<std::optional<SFTPError>> results(3);
    std::vector<std::thread> uploads;
    for (int i = 0; i < 3; ++i) {
        const QString local = m_local.filePath(QStringLiteral("up%1.txt").arg(i));
        writeFile(local, QByteArray("upload ") + QByteArray::number(i));
        uploads.emplace_back([&, i, local] { results[i] = SFTPService::upload(c, local, dir); });
    }
    for (std::thread& t : uploads) {
        t.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, std::nullopt) << text(result);
    }
    EXPECT_EQ(readFile(m_home + QLatin1Char('/') + dir + QStringLiteral("/up2.txt")), "upload 2");

    EXPECT_EQ(SFTPService::download(c, dir + QStringLiteral("/remote.txt"), m_local.path()), std::nullopt);
    EXPECT_EQ(readFile(m_local.filePath(QStringLiteral("remote.txt"))), "from the server");

    EXPECT_EQ(SFTPService::rename(c, dir + QStringLiteral("/up0.txt"), dir + QStringLiteral("/renamed.txt")), std::nullopt);
    EXPECT_EQ(SFTPService::makeDirectory(c, dir + QStringLiteral("/sub")), std::nullopt);
    writeFile(m_home + QLatin1Char('/') + dir + QStringLiteral("/sub/inside"), "x");
    const std::optional<SFTPError> notEmpty = SFTPService::remove(c, dir + QStringLiteral("/sub"), true);
    ASSERT_TRUE(notEmpty.has_value());
    EXPECT_EQ(notEmpty->kind, SFTPError::Kind::failed);
    EXPECT_EQ(SFTPService::remove(c, dir + QStringLiteral("/sub/inside"), false), std::nullopt);
    EXPECT_EQ(SFTPService::remove(c, dir + QStringLiteral("/sub"), true), std::nullopt);
    EXPECT_EQ(SFTPService::remove(c, dir + QStringLiteral("/up1.txt"), false), std::nullopt);

    EXPECT_EQ(tree(m_home + QLatin1Char('/') + dir),
              (QSet<QString>{QStringLiteral("remote.txt"), QStringLiteral("renamed.txt"), QStringLiteral("up2.txt")}));
    const SFTPListing missing = SFTPService::list(c, dir + QStringLiteral("/nothing-here"));
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_TRUE(missing.error->description().contains(QLatin1String("No such file")))
        << missing.error->description().toStdString();
    SSHSecret::remove(c.id);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SftpEachLogin,
                         ::testing::Values(SSHAuthKind::agent, SSHAuthKind::key, SSHAuthKind::password),
                         [](const ::testing::TestParamInfo<SSHAuthKind>& param) { return SSHAuth::id(param.param).toStdString(); });

TEST_F(SftpOnRealServer, NamesMeanExactlyTheNamedFile)
{
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("attack"));
    const QString remote = m_home + QStringLiteral("/attack");
    // Decoys a widened operand would catch: what "*", "?" and "[a]" would match as patterns.
    for (const char* decoy : {"starX", "a", "qX", "dashdecoy"}) {
        writeFile(remote + QLatin1Char('/') + QLatin1String(decoy), "decoy");
    }
    const QStringList names{QStringLiteral("quote\"d"), QStringLiteral("back\\slash"), QStringLiteral("trail\\"),
                            QStringLiteral("star*"),    QStringLiteral("[a]"),         QStringLiteral("q?"),
                            QStringLiteral("$(touch pwned)"), QStringLiteral("-dash"), QStringLiteral("with space"),
                            QStringLiteral("Grüße ñ"),  QStringLiteral("!touch pwned"), QStringLiteral("it's #1")};
    const QSet<QString> decoys{QStringLiteral("starX"), QStringLiteral("a"), QStringLiteral("qX"),
                               QStringLiteral("dashdecoy")};
    QDir().mkpath(m_local.filePath(QStringLiteral("up")));
    QDir().mkpath(m_local.filePath(QStringLiteral("down")));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray content = "content of " + name.toUtf8();
        const QString local = m_local.filePath(QStringLiteral("up/") + name);
        writeFile(local, content);

        EXPECT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
        EXPECT_EQ(readFile(remote + QLatin1Char('/') + name), content);

        EXPECT_EQ(SFTPService::download(c, dir + QLatin1Char('/') + name, m_local.filePath(QStringLiteral("down"))),
                  std::nullopt);
        EXPECT_EQ(readFile(m_local.filePath(QStringLiteral("down/") + name)), content);

        EXPECT_EQ(SFTPService::rename(c, dir + QLatin1Char('/') + name, dir + QLatin1Char('/') + name + QStringLiteral(".2")),
                  std::nullopt);
        EXPECT_EQ(SFTPService::makeDirectory(c, dir + QLatin1Char('/') + name + QStringLiteral(".d")), std::nullopt);
        const SFTPListing listing = SFTPService::list(c, dir + QLatin1Char('/') + name + QStringLiteral(".d"));
        EXPECT_EQ(listing.error, std::nullopt) << text(listing.error);
        EXPECT_EQ(SFTPService::remove(c, dir + QLatin1Char('/') + name + QStringLiteral(".d"), true), std::nullopt);
        EXPECT_EQ(SFTPService::remove(c, dir + QLatin1Char('/') + name + QStringLiteral(".2"), false), std::nullopt);

        // Only the decoys are left on the server; locally only what was asked for appeared.
        EXPECT_EQ(tree(remote), decoys);
        EXPECT_EQ(tree(m_local.filePath(QStringLiteral("down"))), QSet<QString>{name});
        QFile::remove(m_local.filePath(QStringLiteral("down/") + name));
    }
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/pwned")));
}

TEST_F(SftpOnRealServer, ListedNamesAreTheServersOwnAndActionsTouchOnlyThem)
{
    const QString dir = remoteFolder(QStringLiteral("exact"));
    const QString remote = m_home + QStringLiteral("/exact");
    // Names that differ only in their blanks, each with its own content; a tab; and names the
    // listing cannot give exactly (an escape byte, a backslash written out, a line break).
    const QList<QPair<QString, bool>> names{
        {QStringLiteral("a b"), true},          {QStringLiteral("a  b"), true},
        {QStringLiteral(" lead"), true},        {QStringLiteral("lead"), true},
        {QStringLiteral("trail "), true},       {QStringLiteral("tab\there"), true},
        {QStringLiteral("Grüße ñ"), true},      {QStringLiteral("esc\x1b[31mred"), false},
        {QStringLiteral("back\\033lit"), false}, {QStringLiteral("nl\nsecond"), false},
    };
    for (const auto& [name, exact] : names) {
        writeFile(remote + QLatin1Char('/') + name, "content of " + name.toUtf8());
    }
    for (SSHAuthKind kind : {SSHAuthKind::agent, SSHAuthKind::password}) {
        SCOPED_TRACE(SSHAuth::id(kind).toStdString());
        const SSHConnection c = connection(kind);
        const SFTPListing listing = SFTPService::list(c, dir);
        ASSERT_EQ(listing.error, std::nullopt) << text(listing.error);
        QMap<QString, bool> listed;
        for (const RemoteFile& file : listing.files) {
            listed.insert(file.name, file.exact);
        }
        EXPECT_EQ(listed.size(), names.size()) << listing.raw.toStdString();
        for (const auto& [name, exact] : names) {
            if (exact) {
                EXPECT_EQ(listed.value(name, false), true) << "listed as itself: [" << name.toStdString() << "]";
            }
        }
        EXPECT_EQ(std::count(listed.cbegin(), listed.cend(), false), 3) << "the three unknowable names are marked";
        SSHSecret::remove(c.id);
    }

    // The row of "a  b", as the browser would act on it: download, rename and delete reach
    // that file and no other.
    const SSHConnection c = connection(SSHAuthKind::agent);
    const SFTPListing listing = SFTPService::list(c, dir);
    const auto row = std::find_if(listing.files.cbegin(), listing.files.cend(),
                                  [](const RemoteFile& f) { return f.size == qint64(sizeof("content of a  b") - 1); });
    ASSERT_NE(row, listing.files.cend());
    ASSERT_EQ(row->name, QStringLiteral("a  b"));
    const QString into = m_local.filePath(QStringLiteral("down"));
    QDir().mkpath(into);
    EXPECT_EQ(SFTPService::download(c, dir + QLatin1Char('/') + row->name, into), std::nullopt);
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("a  b")});
    EXPECT_EQ(readFile(into + QStringLiteral("/a  b")), "content of a  b");
    EXPECT_EQ(SFTPService::rename(c, dir + QLatin1Char('/') + row->name, dir + QStringLiteral("/moved")), std::nullopt);
    EXPECT_EQ(readFile(remote + QStringLiteral("/moved")), "content of a  b");
    EXPECT_EQ(SFTPService::rename(c, dir + QStringLiteral("/moved"), dir + QLatin1Char('/') + row->name), std::nullopt);
    EXPECT_EQ(SFTPService::remove(c, dir + QLatin1Char('/') + row->name, false), std::nullopt);
    for (const auto& [name, exact] : names) {
        EXPECT_EQ(readFile(remote + QLatin1Char('/') + name), name == QLatin1String("a  b") ? QByteArray("<missing>")
                                                                                          : "content of " + name.toUtf8())
            << "[" << name.toStdString() << "]";
    }
    // A tab is listed as it is, so its file can be fetched by the listed name.
    EXPECT_EQ(SFTPService::download(c, dir + QStringLiteral("/tab\there"), into), std::nullopt);
    EXPECT_EQ(readFile(into + QStringLiteral("/tab\there")), "content of tab\there");
}

TEST_F(SftpOnRealServer, WhatABannerSaysFoolsNoLogin)
{
    // Banners that say what a login waits for: a refused login, sftp's prompt, a password
    // prompt; ssh prints them before it asks for the password.
    const QList<QByteArray> banners{
        "Notice: unauthorised use gives Permission denied (publickey,password).\n",
        "Type your commands at the\nsftp> \nprompt once logged in.\n",
        "sftp> ls\nEnter your password: \n",
    };
    QTemporaryDir bannerDir;
    QList<ExtraPort> ports;
    for (qsizetype i = 0; i < banners.size(); ++i) {
        const QString file = bannerDir.filePath(QStringLiteral("banner%1").arg(i));
        writeFile(file, banners.at(i));
        QFile::setPermissions(file, QFile::Permissions(0x4444));
        ports << ExtraPort{{QStringLiteral("Banner ") + file}, {}};
    }
    ::chmod(QFile::encodeName(bannerDir.path()).constData(), 0755);
    ExtraSshd server(ports);
    ASSERT_TRUE(server.listening());
    const QString dir = remoteFolder(QStringLiteral("banner"));
    writeFile(m_home + QStringLiteral("/banner/here.txt"), "here");
    for (qsizetype i = 0; i < banners.size(); ++i) {
        for (SSHAuthKind kind : SSHAuth::all()) {
            SCOPED_TRACE(banners.at(i).toStdString() + " " + SSHAuth::id(kind).toStdString());
            SSHConnection c = connection(kind);
            c.port = server.port(int(i));
            EXPECT_EQ(SFTPService::test(c), std::nullopt);
            const SFTPListing listing = SFTPService::list(c, dir);
            EXPECT_EQ(listing.error, std::nullopt) << text(listing.error);
            EXPECT_EQ(listing.files.size(), 1) << listing.raw.toStdString();
            // A failing command is that command's failure, whatever the banner said.
            const std::optional<SFTPError> missing = SFTPService::remove(c, dir + QStringLiteral("/missing"), false);
            ASSERT_TRUE(missing.has_value());
            EXPECT_TRUE(missing->description().contains(QLatin1String("No such file"))) << text(missing);
            SSHSecret::remove(c.id);
        }
        // A wrong password is still a refused login.
        SSHConnection wrong = connection(SSHAuthKind::password);
        wrong.port = server.port(int(i));
        ASSERT_TRUE(SSHSecret::set(wrong.id, QStringLiteral("not the password")));
        EXPECT_EQ(SFTPService::test(wrong), SFTPError::auth());
        SSHSecret::remove(wrong.id);
    }
}

TEST_F(SftpOnRealServer, ADownloadNeverReplacesALocalFile)
{
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("again"));
    writeFile(m_home + QStringLiteral("/again/report.txt"), "the server's version");
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    writeFile(into + QStringLiteral("/report.txt"), "my own version");
    const std::optional<SFTPError> refused = SFTPService::download(c, dir + QStringLiteral("/report.txt"), into);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->description().startsWith(QLatin1String("report.txt already exists in "))) << text(refused);
    EXPECT_EQ(readFile(into + QStringLiteral("/report.txt")), "my own version");
    EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("report.txt")});
}

TEST_F(SftpOnRealServer, AFolderIsNotDownloaded)
{
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("folders"));
    QDir().mkpath(m_home + QStringLiteral("/folders/sub dir"));
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const std::optional<SFTPError> refused = SFTPService::download(c, dir + QStringLiteral("/sub dir"), into);
    EXPECT_EQ(refused, SFTPError::failed(QStringLiteral("sub dir is a folder; downloading folders is not supported")));
    EXPECT_TRUE(tree(into).isEmpty());
}

TEST_F(SftpOnRealServer, LineBreaksAndBadFieldsAreRefusedBeforeAnythingRuns)
{
    const QString marker = m_local.filePath(QStringLiteral("pwned"));
    const SSHConnection agent = connection(SSHAuthKind::agent);
    const QString breakOut = QStringLiteral("x\n!touch ") + marker;
    for (const std::optional<SFTPError>& refused :
         {SFTPService::list(agent, breakOut).error, SFTPService::remove(agent, breakOut, false),
          SFTPService::makeDirectory(agent, QStringLiteral("x\r!touch ") + marker),
          SFTPService::rename(agent, QStringLiteral("a"), breakOut),
          SFTPService::download(agent, breakOut, m_local.path())}) {
        ASSERT_TRUE(refused.has_value());
        EXPECT_TRUE(refused->description().contains(QLatin1String("line break"))) << text(refused);
    }
    // A line long enough to spill over sftp's line buffer into a second command.
    const QString spill = QString(2100, QLatin1Char('a')) + QStringLiteral("!touch ") + marker;
    EXPECT_TRUE(SFTPService::makeDirectory(agent, spill).has_value());

    const QString proxy = QStringLiteral("-oProxyCommand=touch ") + marker;
    struct Field { QString user; QString host; };
    const QList<Field> fields{
        {proxy, QStringLiteral("127.0.0.1")},
        {QStringLiteral("dovsftp"), proxy},
        {QStringLiteral("dovsftp -oProxyCommand=x"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("dovsftp"), QStringLiteral("127.0.0.1\t-oProxyCommand=x")},
        {QStringLiteral("dovsftp"), QStringLiteral("127.0.0.1:/etc/passwd")},
        {QStringLiteral("a@b"), QStringLiteral("127.0.0.1")},
    };
    for (const Field& field : fields) {
        for (SSHAuthKind kind : SSHAuth::all()) {
            SSHConnection c = connection(kind);
            c.username = field.user;
            c.host = field.host;
            const std::optional<SFTPError> refused = SFTPService::test(c);
            ASSERT_TRUE(refused.has_value()) << field.user.toStdString() << " @ " << field.host.toStdString();
            EXPECT_EQ(refused->kind, SFTPError::Kind::failed) << text(refused);
            SSHSecret::remove(c.id);
        }
    }
    // Tcl that a script with the user name pasted in would run (its [exit] would end expect
    // with success); as one argument it is only a user name that OpenSSH itself refuses.
    SSHConnection tcl = connection(SSHAuthKind::password);
    tcl.username = QStringLiteral("u}[exit][open|touch\\x20pwned]{");
    const std::optional<SFTPError> denied = SFTPService::test(tcl);
    ASSERT_TRUE(denied.has_value());
    EXPECT_TRUE(denied->description().contains(QLatin1String("invalid characters"))) << text(denied);
    SSHSecret::remove(tcl.id);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(tree(Paths::dovrelRuntimeDir() + QStringLiteral("/tmp")).isEmpty()) << "temporary files left behind";
}

TEST_F(SftpOnRealServer, ALongListingArrivesWhole)
{
    // ssh shares sftp's standard error and makes it non-blocking: with both outputs in one
    // pipe, the end of a long listing was lost whenever the pipe filled.
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("many"));
    for (int i = 0; i < 1000; ++i) {
        writeFile(m_home + QStringLiteral("/many/entry-%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x");
    }
    for (int round = 0; round < 5; ++round) {
        const SFTPListing listing = SFTPService::list(c, dir);
        ASSERT_EQ(listing.files.size(), 1000) << "round " << round << ": " << text(listing.error);
    }
}

TEST_F(SftpOnRealServer, ACutOffDownloadIsResumedAndNeverTakenForTheWholeFile)
{
    const QString dir = remoteFolder(QStringLiteral("big"));
    const QString source = m_home + QStringLiteral("/big/large.bin");
    randomFile(source, 256 * kMiB, 11);
    // With a password, sftp runs under expect, which must not read a client killed by the cut
    // as one that finished: the download goes on from what it has, and only the whole file takes
    // its name.
    for (const SSHAuthKind kind : {SSHAuthKind::agent, SSHAuthKind::password}) {
        SCOPED_TRACE(SSHAuth::id(kind).toStdString());
        const SSHConnection c = connection(kind);
        const QString into = m_local.filePath(QStringLiteral("in-%1").arg(int(kind)));
        QDir().mkpath(into);
        std::atomic<int> resumes{0};
        QSet<QString> waiting;
        SFTPProgress progress;
        progress.resuming = [&](int resume, int) {
            resumes = resume;
            waiting = tree(into);
        };
        std::optional<SFTPError> result;
        std::thread download([&] { result = SFTPService::download(c, dir + QStringLiteral("/large.bin"), into, progress); });
        // Once data is arriving, the server side of the connection goes away, or (under expect)
        // the client itself is killed.
        const bool arriving = dataArrivesIn(into);
        if (kind == SSHAuthKind::password) {
            for (const pid_t pid : ChildProcess::descendants(::getpid())) {
                if (readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sftp") {
                    ::kill(pid, SIGKILL);
                }
            }
        } else {
            cutSessions();
        }
        download.join();
        EXPECT_TRUE(arriving);
        EXPECT_EQ(resumes, 1) << "a cut-off download is no success";
        EXPECT_FALSE(waiting.contains(QStringLiteral("large.bin"))) << "the cut-off part never has the file's name";
        ASSERT_EQ(result, std::nullopt) << text(result);
        EXPECT_EQ(sha256(into + QStringLiteral("/large.bin")), sha256(source));
        EXPECT_EQ(tree(into), QSet<QString>{QStringLiteral("large.bin")}) << "no partial file is left";
        SSHSecret::remove(c.id);
    }
}

namespace {

/// The versions an upload kept of `name` in `folder` (hidden, named after it), by content;
/// removed after reading when `remove`.
QList<QByteArray> keptVersions(const QString& folder, const QString& name, bool remove = false)
{
    QList<QByteArray> kept;
    const QDir dir(folder);
    for (const QString& entry :
         dir.entryList({QLatin1Char('.') + name + QStringLiteral(".dovrel-replaced-*")}, QDir::Files | QDir::Hidden)) {
        kept.append(readFile(dir.filePath(entry)));
        if (remove) {
            QFile::remove(dir.filePath(entry));
        }
    }
    return kept;
}

} // namespace

TEST_F(SftpOnRealServer, AStoppedUploadLeavesTheServersFileAsItWas)
{
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("replace"));
    const QString remote = m_home + QStringLiteral("/replace");
    const QString local = m_local.filePath(QStringLiteral("doc.bin"));
    QFile big(local);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(1) << 30)); // sparse here; real data on the server
    big.close();

    // Cut off once data arrives: the old version stays, and the part sent keeps its hidden name
    // while the upload waits to resume; then the whole new version replaces it.
    writeFile(remote + QStringLiteral("/doc.bin"), "the old version");
    const QString partial = remote + QStringLiteral("/.doc.bin.dovrel-part-*");
    QByteArray waitingOld;
    QSet<QString> waiting;
    SFTPProgress progress;
    progress.resuming = [&](int, int) {
        waitingOld = readFile(remote + QStringLiteral("/doc.bin"));
        waiting = tree(remote);
    };
    std::optional<SFTPError> result;
    std::thread cut([&] { result = SFTPService::upload(c, local, dir, progress); });
    const bool arriving = hasData(partial);
    cutSessions();
    cut.join();
    EXPECT_TRUE(arriving);
    EXPECT_EQ(waitingOld, "the old version");
    EXPECT_EQ(waiting.size(), 2);
    EXPECT_TRUE(waiting.contains(QStringLiteral("doc.bin")));
    ASSERT_EQ(result, std::nullopt) << text(result);
    EXPECT_EQ(QFileInfo(remote + QStringLiteral("/doc.bin")).size(), qint64(1) << 30);
    // The version it replaced is kept beside it, hidden, never lost.
    EXPECT_EQ(keptVersions(remote, QStringLiteral("doc.bin")), QList<QByteArray>{"the old version"});
    EXPECT_EQ(tree(remote).size(), 2);

    // Stopped on purpose: the old version stays and nothing of the new one is kept.
    writeFile(remote + QStringLiteral("/doc.bin"), "the old version");
    keptVersions(remote, QStringLiteral("doc.bin"), true);
    SFTPCancel cancel;
    std::thread stopped([&] { result = SFTPService::upload(c, local, dir, {}, &cancel); });
    EXPECT_TRUE(hasData(partial));
    cancel.request();
    stopped.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, SFTPError::Kind::cancelled) << text(result);
    EXPECT_EQ(readFile(remote + QStringLiteral("/doc.bin")), "the old version");
    EXPECT_EQ(tree(remote), QSet<QString>{QStringLiteral("doc.bin")});

    // Complete: the new version takes the name, the old one is kept beside it, and no part is left.
    writeFile(local, "the new version");
    EXPECT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
    EXPECT_EQ(readFile(remote + QStringLiteral("/doc.bin")), "the new version");
    EXPECT_EQ(keptVersions(remote, QStringLiteral("doc.bin")), QList<QByteArray>{"the old version"});
    EXPECT_EQ(tree(remote).size(), 2);
}

TEST_F(SftpOnRealServer, AServerWithoutPosixRenameGetsTheWholeFileBeforeTheOldGoes)
{
    ExtraSshd server({ExtraPort{{}, QStringLiteral("-P posix-rename")}});
    ASSERT_TRUE(server.listening());
    const QString dir = remoteFolder(QStringLiteral("legacy"));
    const QString remote = m_home + QStringLiteral("/legacy");
    for (SSHAuthKind kind : {SSHAuthKind::agent, SSHAuthKind::password}) {
        SCOPED_TRACE(SSHAuth::id(kind).toStdString());
        SSHConnection c = connection(kind);
        c.port = server.port(0);
        writeFile(remote + QStringLiteral("/doc.txt"), "the old version");
        const QString local = m_local.filePath(QStringLiteral("doc.txt"));
        writeFile(local, "the new version by " + SSHAuth::id(kind).toUtf8());
        EXPECT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
        EXPECT_EQ(readFile(remote + QStringLiteral("/doc.txt")), "the new version by " + SSHAuth::id(kind).toUtf8());
        const QString fresh = m_local.filePath(QStringLiteral("fresh.txt"));
        writeFile(fresh, "fresh");
        EXPECT_EQ(SFTPService::upload(c, fresh, dir), std::nullopt);
        EXPECT_EQ(keptVersions(remote, QStringLiteral("doc.txt"), true), QList<QByteArray>{"the old version"});
        EXPECT_EQ(tree(remote), (QSet<QString>{QStringLiteral("doc.txt"), QStringLiteral("fresh.txt")}));
        QFile::remove(remote + QStringLiteral("/fresh.txt"));
        SSHSecret::remove(c.id);
    }
}

class SftpSecretLogin : public SftpOnRealServer, public ::testing::WithParamInterface<SSHAuthKind>
{
};

TEST_P(SftpSecretLogin, TheSecretIsInNoEnvironmentCommandLineOrFile)
{
    const SSHConnection c = connection(GetParam());
    const QByteArray secret =
        env(GetParam() == SSHAuthKind::password ? "WORLD_SSH_PASSWORD" : "WORLD_SSH_KEY_PASSPHRASE").toUtf8();
    ASSERT_FALSE(secret.isEmpty());
    const QString large = bigRemoteFile(QStringLiteral("secret"));
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    // The world hands this process its fixtures' secrets in the environment; Dovrel would not
    // have them there.
    const QList<QByteArray> fixtures{"WORLD_SSH_PASSWORD", "WORLD_SSH_KEY_PASSPHRASE"};
    QList<QByteArray> saved;
    for (const QByteArray& name : fixtures) {
        saved << qgetenv(name.constData());
        qunsetenv(name.constData());
    }

    std::optional<SFTPError> result;
    SFTPCancel cancel;
    std::thread download([&] { result = SFTPService::download(c, large, into, {}, 0, &cancel); });
    // Data moving means sftp and ssh are past the login and running: what does each process
    // this one started hold?
    EXPECT_TRUE(dataArrivesIn(into));
    QStringList programs;
    for (pid_t pid : ChildProcess::descendants(::getpid())) {
        const QString proc = QStringLiteral("/proc/%1/").arg(pid);
        const QByteArray program = readFile(proc + QStringLiteral("comm")).trimmed();
        programs << QString::fromUtf8(program);
        EXPECT_FALSE(readFile(proc + QStringLiteral("environ")).contains(secret)) << "in the environment of " << program.toStdString();
        EXPECT_FALSE(readFile(proc + QStringLiteral("cmdline")).contains(secret)) << "on the command line of " << program.toStdString();
    }
    for (const QString& file : tree(Paths::dovrelRuntimeDir() + QStringLiteral("/tmp"))) {
        EXPECT_FALSE(readFile(Paths::dovrelRuntimeDir() + QStringLiteral("/tmp/") + file).contains(secret)) << file.toStdString();
    }
    cancel.request();
    download.join();
    for (qsizetype i = 0; i < fixtures.size(); ++i) {
        qputenv(fixtures.at(i).constData(), saved.at(i));
    }
    EXPECT_TRUE(programs.contains(QStringLiteral("expect")) && programs.contains(QStringLiteral("sftp")) &&
                programs.contains(QStringLiteral("ssh")))
        << programs.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(result.has_value());
    SSHSecret::remove(c.id);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SftpSecretLogin, ::testing::Values(SSHAuthKind::key, SSHAuthKind::password),
                         [](const ::testing::TestParamInfo<SSHAuthKind>& param) { return SSHAuth::id(param.param).toStdString(); });

TEST_F(SftpOnRealServer, FailuresSayWhatHappened)
{
    SSHConnection wrong = connection(SSHAuthKind::password);
    ASSERT_TRUE(SSHSecret::set(wrong.id, QStringLiteral("not the password")));
    EXPECT_EQ(SFTPService::test(wrong), SFTPError::auth());
    SSHSecret::remove(wrong.id);
    EXPECT_EQ(SFTPService::test(wrong), SFTPError::auth()) << "no saved password";

    SSHConnection refused = connection(SSHAuthKind::agent);
    refused.port = 1;
    const std::optional<SFTPError> noServer = SFTPService::test(refused);
    ASSERT_TRUE(noServer.has_value());
    EXPECT_TRUE(noServer->description().contains(QLatin1String("Connection refused"))) << text(noServer);

    // A port that takes the connection and never speaks (the kernel completes the handshake).
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    SSHConnection blackHole = connection(SSHAuthKind::agent);
    blackHole.port = silent.serverPort();
    const std::optional<SFTPError> nothing = SFTPService::test(blackHole);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->description().contains(QLatin1String("timed out"))) << text(nothing);

    SSHConnection unknown = connection(SSHAuthKind::agent);
    unknown.host = QStringLiteral("no-such-host.invalid");
    const std::optional<SFTPError> noHost = SFTPService::test(unknown);
    ASSERT_TRUE(noHost.has_value());
    EXPECT_TRUE(noHost->description().contains(QLatin1String("no-such-host.invalid"))) << text(noHost);

    // The server's key changed since we last saw it: OpenSSH refuses, and says so.
    const QString knownHosts = Paths::home() + QStringLiteral("/.ssh/known_hosts");
    const QByteArray saved = readFile(knownHosts);
    QFile out(knownHosts);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHaBo4v2Ub3ILTWlW8SDDDbRcxNOmQpszMVhWSYAzTzw\n")
                  .arg(env("WORLD_SSH_PORT"))
                  .toUtf8());
    out.close();
    for (SSHAuthKind kind : {SSHAuthKind::agent, SSHAuthKind::password}) {
        const SSHConnection c = connection(kind);
        const std::optional<SFTPError> changed = SFTPService::test(c);
        ASSERT_TRUE(changed.has_value());
        EXPECT_TRUE(changed->description().contains(QLatin1String("Host key verification failed"))) << text(changed);
        SSHSecret::remove(c.id);
    }
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(saved == "<missing>" ? QByteArray() : saved);
}

} // namespace

namespace {

struct Ctl
{
    int code = -1;
    QString out;
    QString err;
};

Ctl dovrelctl(const QStringList& arguments, const QByteArray& input = {}, const QString& workingDirectory = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(DOVRELCTL_BINARY), QStringList{QStringLiteral("sftp")} + arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST_F(SftpOnRealServer, ScriptedThroughDovrelctl)
{
    const QString dir = remoteFolder(QStringLiteral("ctl"));
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + env("WORLD_SSH_PORT");
    const QByteArray password = env("WORLD_SSH_PASSWORD").toUtf8();
    Ctl added = dovrelctl({QStringLiteral("add"), QStringLiteral("Box"), target, QStringLiteral("--password")},
                          password + '\n');
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    const QString id = added.out.trimmed();
    Ctl agentAdded = dovrelctl({QStringLiteral("add"), QStringLiteral("Agent box"), target});
    ASSERT_EQ(agentAdded.code, 0) << agentAdded.err.toStdString();
    Ctl twice = dovrelctl({QStringLiteral("add"), QStringLiteral("Box"), target});
    EXPECT_EQ(twice.code, 1) << "a second \"Box\" would make the name ambiguous";
    EXPECT_TRUE(twice.err.contains(QLatin1String("already called \"Box\""))) << twice.err.toStdString();
    // A key named relative to the shell's folder still works from anywhere else.
    const QFileInfo key(env("WORLD_SSH_KEY"));
    Ctl keyAdded = dovrelctl({QStringLiteral("add"), QStringLiteral("Key box"), target, QStringLiteral("--key"), key.fileName()},
                             env("WORLD_SSH_KEY_PASSPHRASE").toUtf8() + '\n', key.path());
    ASSERT_EQ(keyAdded.code, 0) << keyAdded.err.toStdString();

    const QString local = m_local.filePath(QStringLiteral("note.txt"));
    writeFile(local, "scripted");
    for (const QString& connection : {QStringLiteral("Box"), QStringLiteral("Agent box"), QStringLiteral("Key box")}) {
        const Ctl tested = dovrelctl({connection, QStringLiteral("test")});
        EXPECT_EQ(tested.code, 0) << connection.toStdString() << ": " << tested.err.toStdString();
    }
    Ctl put = dovrelctl({id, QStringLiteral("put"), local, dir, QStringLiteral("--progress")});
    EXPECT_EQ(put.code, 0) << put.err.toStdString();
    EXPECT_TRUE(put.err.endsWith(QLatin1String("\rnote.txt: 8 bytes of 8 bytes\x1b[K\n"))) << put.err.toStdString();
    EXPECT_EQ(dovrelctl({QStringLiteral("Box"), QStringLiteral("mv"), dir + QStringLiteral("/note.txt"),
                         dir + QStringLiteral("/moved.txt")}).code, 0);
    Ctl listed = dovrelctl({QStringLiteral("Box"), QStringLiteral("ls"), dir, QStringLiteral("--json")});
    EXPECT_TRUE(listed.out.contains(QLatin1String("\"name\":\"moved.txt\""))) << listed.out.toStdString();
    QDir().mkpath(m_local.filePath(QStringLiteral("back")));
    Ctl got = dovrelctl({QStringLiteral("Box"), QStringLiteral("get"), dir + QStringLiteral("/moved.txt"),
                         m_local.filePath(QStringLiteral("back"))});
    EXPECT_EQ(got.code, 0) << got.err.toStdString();
    EXPECT_TRUE(got.err.isEmpty()) << "no progress into a pipe unless asked: " << got.err.toStdString();
    EXPECT_EQ(readFile(m_local.filePath(QStringLiteral("back/moved.txt"))), "scripted");
    EXPECT_EQ(dovrelctl({QStringLiteral("Box"), QStringLiteral("rm"), dir + QStringLiteral("/moved.txt")}).code, 0);
    Ctl missing = dovrelctl({QStringLiteral("Box"), QStringLiteral("rmdir"), dir + QStringLiteral("/nope")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(missing.err.isEmpty());

    // The password is in the keyring only: not in the settings file nor in the synced copy.
    for (const QString& file : {Paths::settingsFile(), Paths::dataHome() + QStringLiteral("/Dovrel/cloud/cloud-store.json")}) {
        const QByteArray saved = readFile(file);
        EXPECT_TRUE(saved.contains("Box")) << file.toStdString();
        EXPECT_FALSE(saved.contains(password)) << file.toStdString();
    }
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Box")}).code, 0);
    EXPECT_FALSE(SSHSecret::has(id)) << "removing a connection deletes its password";
    EXPECT_EQ(dovrelctl({QStringLiteral("Box"), QStringLiteral("test")}).code, 1);
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Agent box")}).code, 0);
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Key box")}).code, 0);
}

TEST_F(SftpOnRealServer, ALineBreakInANameForgesNoEntry)
{
    // Names whose second line reads as an entry of a listing (a file's, a folder's, a hidden
    // file's), beside names with blanks, quotes, backslashes and glob characters, in a folder
    // whose own name holds glob characters too.
    const QString dir = remoteFolder(QStringLiteral("forged [*]?"));
    const QString remote = m_home + QStringLiteral("/forged [*]?");
    const auto line = [](const char* name) {
        return QStringLiteral("\n-rw-r--r--    1 u g 99 Jan  1 12:00 ") + QLatin1String(name);
    };
    const QString file = QStringLiteral("x") + line("victim");
    const QString folder = QStringLiteral("d") + line("inside");
    const QString hidden = QStringLiteral(".h") + line("dotted");
    const QStringList plain{QStringLiteral("keep"),     QStringLiteral(" blank "), QStringLiteral("-lead"),
                            QStringLiteral("q?"),       QStringLiteral("q1"),      QStringLiteral("a*b"),
                            QStringLiteral("[br]"),     QStringLiteral("quo\"te"), QStringLiteral("back\\slash"),
                            QStringLiteral("col:on")};
    for (const QString& name : plain + QStringList{file, hidden}) {
        writeFile(remote + QLatin1Char('/') + name, "content of " + name.toUtf8());
    }
    ASSERT_TRUE(QDir(remote).mkdir(folder));
    const QSet<QString> before = tree(remote);
    const QSet<QString> forgedOnes{QStringLiteral("victim"), QStringLiteral("inside"), QStringLiteral("dotted"),
                                   QStringLiteral("x"), QStringLiteral("d"), QStringLiteral(".h")};

    // The window's model, through the password's client as well: every name once, as it is;
    // those with a line break marked; nothing a forged line names.
    for (SSHAuthKind kind : {SSHAuthKind::agent, SSHAuthKind::password}) {
        SCOPED_TRACE(SSHAuth::id(kind).toStdString());
        SSHConnection c = connection(kind);
        c.remotePath = dir;
        SFTPBrowserModel model(c);
        QSignalSpy finished(&model, &SFTPBrowserModel::finished);
        model.refresh();
        ASSERT_TRUE(finished.wait(60000));
        ASSERT_EQ(model.error(), std::nullopt);
        QMap<QString, bool> listed;
        for (const RemoteFile& f : model.files()) {
            listed.insert(f.name, f.exact);
        }
        QMap<QString, bool> expected{{file, false}, {folder, false}, {hidden, false}};
        for (const QString& name : plain) {
            expected.insert(name, true);
        }
        EXPECT_EQ(listed, expected) << model.rawResponse().toStdString();
        // The marked entry is refused, with the reason; nothing is asked of the server.
        for (const RemoteFile& f : model.files()) {
            if (!f.exact) {
                model.remove(f);
                EXPECT_EQ(model.error(), kInexactNameMessage);
            }
        }
        EXPECT_EQ(model.running(), 0);
        SSHSecret::remove(c.id);
    }

    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + env("WORLD_SSH_PORT");
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Forged box"), target}).code, 0);
    const Ctl listed = dovrelctl({QStringLiteral("Forged box"), QStringLiteral("ls"), dir, QStringLiteral("--json")});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    EXPECT_EQ(entries.size(), plain.size() + 3);
    for (const QJsonValue& entry : entries) {
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        EXPECT_FALSE(forgedOnes.contains(name)) << "a forged entry: " << name.toStdString();
        EXPECT_EQ(entry.toObject().value(QStringLiteral("exact")).toBool(), plain.contains(name)) << name.toStdString();
    }
    // What a forged line names is nothing there; the real name cannot be sent; a glob character
    // in a real name widens nothing.
    const QString into = m_local.filePath(QStringLiteral("forged"));
    QDir().mkpath(into);
    for (const QString& phantom : {QStringLiteral("victim"), QStringLiteral("x")}) {
        EXPECT_EQ(dovrelctl({QStringLiteral("Forged box"), QStringLiteral("rm"), dir + QLatin1Char('/') + phantom}).code, 1);
        EXPECT_EQ(dovrelctl({QStringLiteral("Forged box"), QStringLiteral("get"), dir + QLatin1Char('/') + phantom, into})
                      .code,
                  1);
    }
    for (const QString& real : {file, folder}) {
        const Ctl refused = dovrelctl({QStringLiteral("Forged box"), QStringLiteral("rm"), dir + QLatin1Char('/') + real});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(refused.err.contains(QLatin1String("contains a line break; nothing was sent"))) << refused.err.toStdString();
    }
    EXPECT_EQ(tree(remote), before);
    EXPECT_TRUE(tree(into).isEmpty());
    EXPECT_EQ(dovrelctl({QStringLiteral("Forged box"), QStringLiteral("rm"), dir + QStringLiteral("/q?")}).code, 0);
    QSet<QString> left = before;
    left.remove(QStringLiteral("q?"));
    EXPECT_EQ(tree(remote), left);
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Forged box")}).code, 0);
}

TEST_F(SftpOnRealServer, DovrelctlStoppedBySignalLeavesNothingBehind)
{
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + env("WORLD_SSH_PORT");
    Ctl added = dovrelctl({QStringLiteral("add"), QStringLiteral("Stop box"), target, QStringLiteral("--password")},
                          env("WORLD_SSH_PASSWORD").toUtf8() + '\n');
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    const QString large = bigRemoteFile(QStringLiteral("ctlstop"));
    const QString dir = QStringLiteral("ctlstop");
    const QString remote = m_home + QStringLiteral("/ctlstop");
    writeFile(remote + QStringLiteral("/doc.bin"), "the old version");
    const QString local = m_local.filePath(QStringLiteral("doc.bin"));
    {
        QFile big(local);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 30));
    }
    const QString into = m_local.filePath(QStringLiteral("in"));
    QDir().mkpath(into);
    const QString runtimeFiles = Paths::dovrelRuntimeDir() + QStringLiteral("/tmp");

    struct Case
    {
        int signal;
        QString verb;
    };
    for (const Case& c : {Case{SIGINT, QStringLiteral("get")}, Case{SIGTERM, QStringLiteral("put")},
                          Case{SIGHUP, QStringLiteral("get")}, Case{SIGINT, QStringLiteral("put")}}) {
        SCOPED_TRACE(c.verb.toStdString() + " stopped by signal " + std::to_string(c.signal));
        QProcess ctl;
        const bool get = c.verb == QLatin1String("get");
        ctl.start(QStringLiteral(DOVRELCTL_BINARY),
                  {QStringLiteral("sftp"), QStringLiteral("Stop box"), c.verb, get ? large : local, get ? into : dir});
        ctl.closeWriteChannel();
        // Stopped while the data moves.
        ASSERT_TRUE(get ? dataArrivesIn(into) : hasData(remote + QStringLiteral("/.doc.bin.dovrel-part-*")));
        const QList<pid_t> clients = ChildProcess::descendants(pid_t(ctl.processId()));
        EXPECT_GE(clients.size(), 3) << "expect, sftp and ssh";
        ::kill(pid_t(ctl.processId()), c.signal);
        ASSERT_TRUE(ctl.waitForFinished(60000));
        EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ctl.exitCode(), 128 + c.signal) << ctl.readAllStandardError().toStdString();
        for (pid_t client : clients) {
            EXPECT_TRUE(gone(client)) << "client " << client << " still runs";
        }
        EXPECT_TRUE(tree(into).isEmpty()) << "no partial download";
        EXPECT_TRUE(tree(runtimeFiles).isEmpty()) << "no command files";
        EXPECT_EQ(tree(remote), (QSet<QString>{QStringLiteral("doc.bin"), QStringLiteral("large.bin")}))
            << "no part of an upload on the server";
        EXPECT_EQ(readFile(remote + QStringLiteral("/doc.bin")), "the old version");
    }
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Stop box")}).code, 0);
}

} // namespace

TEST_F(SftpOnRealServer, NothingBesideTheNamedFileIsReplaced)
{
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("shared"));
    const QString remote = m_home + QStringLiteral("/shared");
    // Another user of a shared folder plants a link where an upload's part would go.
    remoteFolder(QStringLiteral("private"));
    writeFile(m_home + QStringLiteral("/private/keep.txt"), "PRECIOUS");
    ASSERT_TRUE(QFile::link(QStringLiteral("../private/keep.txt"), remote + QStringLiteral("/.report.txt.dovrel-part")));
    const QString local = m_local.filePath(QStringLiteral("report.txt"));
    writeFile(local, "NEW REPORT");
    EXPECT_EQ(SFTPService::upload(c, local, dir), std::nullopt);
    EXPECT_EQ(readFile(m_home + QStringLiteral("/private/keep.txt")), "PRECIOUS");
    EXPECT_EQ(readFile(remote + QStringLiteral("/report.txt")), "NEW REPORT");
    EXPECT_FALSE(QFileInfo(remote + QStringLiteral("/report.txt")).isSymLink());

    // A rename onto a name already there (one the window had not listed yet) is refused.
    writeFile(remote + QStringLiteral("/a.txt"), "A");
    writeFile(remote + QStringLiteral("/b.txt"), "B");
    EXPECT_TRUE(SFTPService::rename(c, dir + QStringLiteral("/a.txt"), dir + QStringLiteral("/b.txt")).has_value());
    EXPECT_EQ(readFile(remote + QStringLiteral("/a.txt")), "A");
    EXPECT_EQ(readFile(remote + QStringLiteral("/b.txt")), "B");
    EXPECT_EQ(SFTPService::rename(c, dir + QStringLiteral("/a.txt"), dir + QStringLiteral("/c.txt")), std::nullopt);
    EXPECT_EQ(readFile(remote + QStringLiteral("/c.txt")), "A");

    // A download keeps the server's times, not modes that let others write or run it as someone.
    ::chmod(QFile::encodeName(remote + QStringLiteral("/c.txt")).constData(), 04777);
    const QString into = m_local.filePath(QStringLiteral("modes"));
    QDir().mkpath(into);
    const mode_t before = ::umask(022);
    EXPECT_EQ(SFTPService::download(c, dir + QStringLiteral("/c.txt"), into), std::nullopt);
    ::umask(before);
    struct stat arrived
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(into + QStringLiteral("/c.txt")).constData(), &arrived), 0);
    EXPECT_EQ(arrived.st_mode & 07777, 0755u);
}

namespace {

/// dovrelctl run with arguments given as bytes, as a shell passes them: what it printed on
/// standard error, and its exit code.
std::pair<int, QByteArray> dovrelctlWithBytes(const QList<QByteArray>& arguments, const QString& errorFile)
{
    QList<QByteArray> all{QByteArray(DOVRELCTL_BINARY), QByteArray("sftp")};
    all += arguments;
    std::vector<char*> argv;
    for (QByteArray& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(errorFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {-1, QByteArray()};
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QFile error(errorFile);
    error.open(QIODevice::ReadOnly);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, error.readAll()};
}

} // namespace

TEST_F(SftpOnRealServer, ANameThatIsNotUtf8IsRefusedNeverTakenForAnother)
{
    const QString dir = remoteFolder(QStringLiteral("bytes"));
    const QByteArray remote = QFile::encodeName(m_home + QStringLiteral("/bytes/"));
    // Latin-1 "café", and the name a lossy decoding of it would give (U+FFFD in UTF-8).
    for (const QByteArray& name : {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd")}) {
        QFile file;
        const int fd = ::open((remote + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write("content of " + name);
    }
    const QString target = env("WORLD_SSH_USER") + QStringLiteral("@127.0.0.1:") + env("WORLD_SSH_PORT");
    ASSERT_EQ(dovrelctl({QStringLiteral("add"), QStringLiteral("Bytes box"), target}).code, 0);
    const QString errors = m_local.filePath(QStringLiteral("stderr"));
    const QByteArray latin1 = QFile::encodeName(dir) + "/caf\xe9";
    QDir().mkpath(m_local.filePath(QStringLiteral("in")));
    const QByteArray into = QFile::encodeName(m_local.filePath(QStringLiteral("in")));
    const QList<QList<QByteArray>> commands{{"Bytes box", "rm", latin1},
                                            {"Bytes box", "get", latin1, into},
                                            {"Bytes box", "mv", latin1, QFile::encodeName(dir) + "/moved"},
                                            {"Bytes box", "put", into + "/caf\xe9", QFile::encodeName(dir)}};
    for (const QList<QByteArray>& command : commands) {
        SCOPED_TRACE(command.at(1).toStdString());
        const auto [code, said] = dovrelctlWithBytes(command, errors);
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(said.contains("caf\\xe9: this name is not valid UTF-8; rename it on the server or use a file manager"))
            << said.toStdString();
    }
    for (const QByteArray& name : {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd")}) {
        struct stat info
        {
        };
        EXPECT_EQ(::stat((remote + name).constData(), &info), 0) << name.toStdString();
    }
    EXPECT_EQ(readFile(QFile::decodeName(remote + "caf\xef\xbf\xbd")), QByteArray("content of caf\xef\xbf\xbd"));
    EXPECT_TRUE(QDir(QFile::decodeName(into)).isEmpty());

    // Here, a name given as valid text that leads through one that is not (a link to such a
    // folder): a download does not land in the folder a lossy decoding names, nor does an
    // upload send that folder's file.
    const QByteArray here = QFile::encodeName(m_local.filePath(QStringLiteral("enc")));
    for (const QByteArray& name : {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd")}) {
        ASSERT_EQ(::mkdir(here.constData(), 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(::mkdir((here + '/' + name).constData(), 0755), 0);
        QFile file;
        const int fd = ::open((here + '/' + name + "/doc.txt").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write("local " + name);
    }
    ASSERT_EQ(::symlink("caf\xe9", (here + "/link").constData()), 0);
    {
        QFile plain(m_home + QStringLiteral("/bytes/plain.txt"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("plain");
    }
    for (const QList<QByteArray>& command :
         QList<QList<QByteArray>>{{"Bytes box", "get", QFile::encodeName(dir) + "/plain.txt", here + "/link"},
                                  {"Bytes box", "put", here + "/link/doc.txt", QFile::encodeName(dir)}}) {
        SCOPED_TRACE(command.at(1).toStdString());
        const auto [code, said] = dovrelctlWithBytes(command, errors);
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(said.contains("whose name is not valid UTF-8")) << said.toStdString();
    }
    for (const QByteArray& name : {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd")}) {
        EXPECT_EQ(::access((here + '/' + name + "/plain.txt").constData(), F_OK), -1) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/bytes/doc.txt"))) << "nothing sent";
    EXPECT_EQ(dovrelctl({QStringLiteral("remove"), QStringLiteral("Bytes box")}).code, 0);
}

TEST_F(SftpOnRealServer, AFullDiskIsSaidInPlainWordsAndLeftUsable)
{
    const QString full = m_local.filePath(QStringLiteral("full"));
    QDir().mkpath(full);
    if (geteuid() != 0 || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                       QStringLiteral("-o"), QStringLiteral("size=1m"),
                                                                       QStringLiteral("tmpfs"), full}) != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path}); }
    } unmount{full};
    const SSHConnection c = connection(SSHAuthKind::agent);
    const QString dir = remoteFolder(QStringLiteral("big"));
    randomFile(m_home + QStringLiteral("/big/data.bin"), 4 * kMiB, 21);
    const std::optional<SFTPError> error = SFTPService::download(c, dir + QStringLiteral("/data.bin"), full);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("The disk holding ") + full +
                                                QStringLiteral(" is full: data.bin was not downloaded")))
        << text(error);
    EXPECT_TRUE(error->description().contains(QLatin1String("No space left on device"))) << "the client's own words";
    EXPECT_TRUE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "nothing left filling the disk";
}
