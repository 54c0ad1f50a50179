#include "DownloadJob.h"

#include "sftp/SftpBatch.h"
#include "sftp/SftpText.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace SFTPService {

namespace {

/// What a partial download keeps below its first hole. sftp writes the blocks it asked for as
/// they come; one cut off may leave a later block written before an earlier one, and resuming
/// from the end would keep the gap. What lies below the hole is whole, up to the file system's
/// block that holds the hole's start: this much is fetched again.
constexpr qint64 kHoleMargin = 1024 * 1024;
/// How far below its end a partial download may still miss bytes that no hole shows: a server
/// may answer a read short (the protocol allows it), and sftp asks for the rest only after the
/// blocks it asked for meanwhile (64 of 32 KiB at most) were written, so a connection lost then
/// leaves the gap inside written blocks. Twice that window is fetched again.
constexpr qint64 kUnsureTail = 2 * 64 * 32 * 1024;

/// The bytes of the open file `fd` (of `size` bytes) worth resuming: those below its first
/// hole, less the margin, and never the last `kUnsureTail` bytes.
qint64 wholePrefix(int fd, qint64 size)
{
    const qint64 sure = std::max<qint64>(0, size - kUnsureTail);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    if (hole < 0 || hole >= size) {
        return sure;
    }
    return std::min(sure, std::max<qint64>(0, qint64(hole) - kHoleMargin));
}

/// Whether sftp listed the file's time of day (a recent file), not only its date and year.
bool listedToTheMinute(const SourceStamp& stamp)
{
    return stamp.time.contains(QLatin1Char(':'));
}

/// The process's umask, read without changing it (umask(2) would, for a moment, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mode_t(mask);
                }
            }
        }
    }
    return 022;
}

/// Gives the complete file its name unless something already has it (errno EEXIST then). A
/// file system without an exclusive rename gets a hard link, or last a check before the rename.
bool placeWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat existing
    {
    };
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

QString alreadyThere(const QString& name, const QString& folder)
{
    return QStringLiteral("%1 already exists in %2; it was left as it is and nothing was downloaded.")
        .arg(printable(name), folder);
}

DownloadJob::DownloadJob(const SSHConnection& connection, const QString& remote, const QString& folder,
                         const QString& name, const SFTPProgress& progress, qint64 knownSize,
                         const SFTPCancel* cancel)
    : TransferJob(connection, name,
                  TransferIdentity::of(TransferDirection::download, connection, remote,
                                       folder + QLatin1Char('/') + name),
                  progress, cancel),
      m_remote(remote), m_folder(folder), m_target(folder + QLatin1Char('/') + name), m_knownSize(knownSize)
{}

SFTPError DownloadJob::busy() const
{
    return busyError(m_name, m_folder);
}

SFTPError DownloadJob::busyError(const QString& name, const QString& folder)
{
    return SFTPError::failed(
        QStringLiteral("%1 is already being downloaded into %2.").arg(printable(name), folder));
}

SFTPError DownloadJob::failed(const TransferRetry::Try& outcome)
{
    if (outcome.error->kind == SFTPError::Kind::cancelled) {
        discardPartial();
        return SFTPError::cancelled(
            QStringLiteral("The download of %1 was stopped; nothing of it was kept.").arg(printable(m_name)));
    }
    const QString reason =
        outcome.error->kind == SFTPError::Kind::timeout
            ? QStringLiteral("the server sent nothing for %1 seconds").arg(kRunLimit.count())
            : outcome.error->description();
    const QString message =
        outcome.connectionLost ? lostMessage(QStringLiteral("download"), printable(m_name), reason)
        : outcome.error->kind == SFTPError::Kind::timeout
            ? QStringLiteral("The download of %1 stopped: %2.").arg(printable(m_name), reason)
            : reason;
    const qint64 kept = keptBytes();
    if (saysDiskFull(outcome.error->description())) {
        // What arrived is removed, so that the disk is usable again at once; a later
        // download starts over.
        discardPartial();
        return SFTPError::failed(
            QStringLiteral("The disk holding %1 is full: %2 was not downloaded, and what had "
                           "arrived was removed so that the disk is usable again (%3).")
                .arg(m_folder, printable(m_name), outcome.error->description()));
    }
    if (kept <= 0 || m_sourceRefused) {
        discardPartial();
        return SFTPError::failed(message);
    }
    return SFTPError::failed(message +
                             QStringLiteral(" The %1 received are kept, and the next download of %2 "
                                            "into this folder goes on from there.")
                                 .arg(QLocale().formattedDataSize(kept), printable(m_name)));
}

TransferRetry::Try DownloadJob::attempt(int resume)
{
    if (!QFileInfo(m_folder).isDir()) {
        return TransferRetry::Try::failed(
            SFTPError::failed(QStringLiteral("The local folder %1 is gone; %2 was not downloaded.")
                                  .arg(m_folder, printable(m_name))));
    }
    // Something to resume (a partial file of ours with data, from a source we know): the
    // server's file is looked at first, in a run of its own. Otherwise the look comes in the
    // same run as the transfer, for the record. A look taken before the job stands in for
    // either.
    std::optional<SourceStamp> stamp;
    const std::optional<Look> given = std::exchange(m_look, std::nullopt);
    const bool resuming = ourPartialSize() > 0 && m_record->source.known();
    if (given && given->outcome.error) {
        m_sourceRefused = given->refused;
        return tryFrom(given->outcome, resume);
    }
    if (given || resuming) {
        const SFTPOutcome looked = given ? SFTPOutcome{} : runCommands(statCommands(m_remote));
        if (looked.error) {
            // The server's file gone or closed to us: what was kept of it has no use.
            m_sourceRefused = looked.reach == SFTPOutcome::Reach::answered;
            return tryFrom(looked, resume);
        }
        const RemoteStat remote = given ? given->stat : parseRemoteStat(looked.standardOutput, m_remote);
        if (remote.kind == RemoteStat::Kind::folder) {
            return TransferRetry::Try::failed(
                SFTPError::failed(QStringLiteral("%1 is a folder; downloading folders is not supported")
                                      .arg(printable(m_name))));
        }
        // A look that found no file with a known size and time leaves the record's look to the
        // transfer's own run.
        if (resuming || (remote.kind == RemoteStat::Kind::file && remote.stamp.known())) {
            stamp = remote.stamp;
        }
    }
    const std::optional<SFTPError> prepared = preparePartial(stamp);
    if (prepared) {
        return TransferRetry::Try::failed(*prepared);
    }
    const QString partial = partialPath();
    // sftp opens its local file by name, following a link: one planted under the partial
    // name after it was checked would have the server's bytes written into whatever it
    // points at. It is given this process's descriptor of the very file instead.
    struct stat checked
    {
    };
    const int partialFd = openOurPartial(checked);
    if (partialFd < 0) {
        return TransferRetry::Try::failed(SFTPError::failed(
            QStringLiteral("The partial file of %1 in %2 was moved or replaced before it downloaded; "
                           "whatever is there now was left as it is.")
                .arg(printable(m_name), m_folder)));
    }
    const QString opened = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(partialFd);
    TransferWatch watch;
    watch.total = m_knownSize > 0 ? m_knownSize : std::max<qint64>(stamp ? stamp->size : 0, 0);
    watch.bytesDone = [partialFd](pid_t) {
        struct stat info
        {
        };
        return ::fstat(partialFd, &info) == 0 ? qint64(info.st_size) : qint64(0);
    };
    watch.progress = m_progress;
    watch.lockFd = m_targetLockFd >= 0 ? m_targetLockFd : m_lockFd;
    // A folder removed or moved meanwhile: the transfer stops rather than fetch the rest for
    // nothing.
    watch.wanted = [partial] {
        struct stat info
        {
        };
        return ::lstat(QFile::encodeName(partial).constData(), &info) == 0;
    };
    // The look in the same run is recorded the moment it is printed: a download ended by a
    // kill of this very process is then resumed by the next one all the same.
    bool stamped = stamp.has_value();
    const auto record = [this, &stamped](const QString& printed) {
        const QList<RemoteStat> looks = parseRemoteStats(printed, m_remote);
        const RemoteStat remote = looks.isEmpty() ? RemoteStat{} : looks.first();
        if (!stamped && remote.kind == RemoteStat::Kind::file && remote.stamp.known() &&
            printed.contains(QStringLiteral("\nsftp> reget "))) {
            stamped = true;
            m_record->source = remote.stamp;
            m_record->save();
        }
    };
    if (!stamp) {
        watch.printed = record;
    }
    const SFTPOutcome fetched = runCommands(downloadCommands(m_remote, opened, !stamp), &watch);
    ::close(partialFd);
    if (!stamp) {
        record(fetched.standardOutput);
    }
    if (fetched.error) {
        if (fetched.error->kind == SFTPError::Kind::cancelled) {
            return tryFrom(fetched, resume);
        }
        if (!QFileInfo(m_folder).isDir()) {
            return TransferRetry::Try::failed(
                SFTPError::failed(QStringLiteral("The local folder %1 is gone; %2 was not downloaded.")
                                      .arg(m_folder, printable(m_name))));
        }
        if (const std::optional<SFTPError> notAFile = notAFileError(m_name, fetched.output)) {
            return TransferRetry::Try::failed(*notAFile);
        }
        m_sourceRefused = fetched.reach == SFTPOutcome::Reach::answered &&
                          lastEcho(fetched.standardOutput) == statCommands(m_remote).chopped(1);
        return tryFrom(fetched, resume);
    }
    // The look after the transfer is the last of the run (the first, when there are two,
    // was the record's).
    const QList<RemoteStat> looks = parseRemoteStats(fetched.standardOutput, m_remote);
    const RemoteStat after = looks.size() == (stamp ? 1 : 2) ? looks.last() : RemoteStat{};
    if (const std::optional<TransferRetry::Try> unlike = unlikeItsSource(after, resume)) {
        return *unlike;
    }
    return place();
}

std::optional<TransferRetry::Try> DownloadJob::unlikeItsSource(const RemoteStat& after, int resume)
{
    const SourceStamp listed = m_record->source;
    const qint64 expected = listed.size >= 0 ? listed.size : m_knownSize;
    const qint64 arrived = ourPartialSize();
    const bool changed = after.kind == RemoteStat::Kind::file && after.stamp.known() && listed.known() &&
                         after.stamp != listed;
    if (!changed && (expected <= 0 || arrived == expected)) {
        return std::nullopt;
    }
    if (changed && !m_startedOver) {
        m_startedOver = true;
        struct stat info
        {
        };
        if (const int fd = openOurPartial(info); fd >= 0) {
            const bool emptied = ::ftruncate(fd, 0) == 0;
            ::close(fd);
            if (emptied) {
                m_record->source = SourceStamp{};
                m_record->save();
                return attempt(resume);
            }
        }
    }
    discardPartial();
    return TransferRetry::Try::failed(SFTPError::failed(
        QStringLiteral(
            "The server's file %1 changed or ended early (%2 of %3 arrived); nothing was replaced.")
            .arg(printable(m_name), QLocale().formattedDataSize(std::max<qint64>(arrived, 0)),
                 QLocale().formattedDataSize(expected))));
}

int DownloadJob::openOurPartial(struct stat& info) const
{
    if (!m_record) {
        return -1;
    }
    const int fd =
        ::open(QFile::encodeName(partialPath()).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        quint64(info.st_dev) != m_record->device || quint64(info.st_ino) != m_record->inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 DownloadJob::ourPartialSize() const
{
    struct stat info
    {
    };
    const int fd = openOurPartial(info);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    return info.st_size;
}

std::optional<SFTPError> DownloadJob::preparePartial(const std::optional<SourceStamp>& stamp)
{
    struct stat info
    {
    };
    if (const int fd = openOurPartial(info); fd >= 0) {
        // sftp lists a file older than about six months with its year instead of its time:
        // a file replaced on the same day would pass for the same one. Only a time to the
        // minute is trusted to resume.
        const bool same = stamp && stamp->known() && listedToTheMinute(*stamp) &&
                          *stamp == m_record->source && info.st_size <= stamp->size;
        const qint64 keep = same ? wholePrefix(fd, info.st_size) : 0;
        const bool cut = keep == info.st_size || ::ftruncate(fd, keep) == 0;
        ::close(fd);
        if (!cut) {
            return SFTPError::failed(QStringLiteral("Could not prepare the partial file %1: %2")
                                         .arg(partialPath(), QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_record->source = stamp.value_or(SourceStamp{});
        m_record->save();
        return std::nullopt;
    }
    // No partial file of ours: a new one, under a name nothing else has. A name that is taken
    // (by a file of the user's, or one that is no longer ours) is never touched.
    for (int candidate = 0; candidate < TransferIdentity::kCandidates; ++candidate) {
        const QString name = m_identity.partialName(m_name, candidate);
        const int fd = ::open(QFile::encodeName(m_folder + QLatin1Char('/') + name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return SFTPError::failed(QStringLiteral("Could not create a partial file in %1: %2")
                                         .arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
        }
        struct stat made
        {
        };
        ::fstat(fd, &made);
        ::close(fd);
        m_record =
            TransferRecord{m_identity,           name, stamp.value_or(SourceStamp{}), quint64(made.st_dev),
                           quint64(made.st_ino), false};
        m_record->save();
        return std::nullopt;
    }
    return SFTPError::failed(
        QStringLiteral("Every name for a partial file of %1 in %2 is taken; nothing was downloaded.")
            .arg(printable(m_name), m_folder));
}

TransferRetry::Try DownloadJob::place()
{
    const QByteArray partial = QFile::encodeName(partialPath());
    struct stat arrived
    {
    };
    const int fd = openOurPartial(arrived);
    if (fd < 0) {
        return TransferRetry::Try::failed(SFTPError::failed(
            !QFileInfo(m_folder).isDir()
                ? QStringLiteral("The local folder %1 is gone; %2 was not downloaded.")
                      .arg(m_folder, printable(m_name))
                : QStringLiteral("The partial file of %1 in %2 was moved or replaced while it downloaded; "
                                 "whatever is there now was left as it is.")
                      .arg(printable(m_name), m_folder)));
    }
    // get -p keeps the server's times and also its modes: a file the server has writable by
    // all (or set-user-id) must not arrive so. Modes as a new file of the user's would have them.
    ::fchmod(fd, (arrived.st_mode & 0777) & ~currentUmask() & ~mode_t(S_IWGRP | S_IWOTH));
    ::close(fd);
    if (!placeWithoutReplacing(partial, QFile::encodeName(m_target))) {
        const int error = errno;
        discardPartial();
        if (error == EEXIST) {
            return TransferRetry::Try::failed(SFTPError::failed(alreadyThere(m_name, m_folder)));
        }
        if (!QFileInfo(m_folder).isDir()) {
            return TransferRetry::Try::failed(
                SFTPError::failed(QStringLiteral("The local folder %1 is gone; %2 was not downloaded.")
                                      .arg(m_folder, printable(m_name))));
        }
        return TransferRetry::Try::failed(
            SFTPError::failed(QStringLiteral("Could not put %1 in place: %2")
                                  .arg(m_target, QString::fromLocal8Bit(std::strerror(error)))));
    }
    forgetRecord();
    return TransferRetry::Try::done();
}

void DownloadJob::discardPartial()
{
    struct stat info
    {
    };
    if (const int fd = openOurPartial(info); fd >= 0) {
        ::unlink(QFile::encodeName(partialPath()).constData());
        ::close(fd);
    }
    forgetRecord();
}

} // namespace SFTPService
