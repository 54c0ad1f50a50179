#include "ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ChildProcess {

namespace {

constexpr int kPollMs = 100;
constexpr int kGraceMs = 200;

struct Fd
{
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }
};

std::vector<QByteArray> environmentWith(const QList<QPair<QByteArray, QByteArray>>& extra)
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const qsizetype equals = text.indexOf('=');
        const QByteArray name = equals < 0 ? text : text.left(equals);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&name](const auto& e) { return e.first == name; });
        if (!replaced) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + '=' + value);
    }
    return entries;
}

void drain(int fd, QByteArray& into, QByteArray* alsoInto = nullptr)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            if (alsoInto) {
                alsoInto->append(buffer, n);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

/// Ends the child and everything below it: a terminate request, a short grace, then a kill for
/// whatever is left. The processes are listed (and held by pidfd, so a number reused meanwhile
/// is never hit) before the request, since a child that ends hands its own children to init,
/// where they can no longer be found below it; a process that ignores the request (or is slow
/// to act on it) is killed all the same.
void endTree(pid_t pid, int& status)
{
    std::vector<int> below;
    for (pid_t child : descendants(pid)) {
        if (const int fd = int(::syscall(SYS_pidfd_open, child, 0U)); fd >= 0) {
            below.push_back(fd);
        }
    }
    const auto signalBelow = [&below](int signal) {
        for (int fd : below) {
            ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0U);
        }
    };
    // The child is not reaped before the end, so its number and its process group's stay ours.
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    signalBelow(SIGTERM);
    QThread::msleep(kGraceMs);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    signalBelow(SIGKILL);
    // A signal the caller handles (dovrelctl's Ctrl+C) may interrupt the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int fd : below) {
        ::close(fd);
    }
}

qint64 ioField(pid_t pid, const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/%1/io").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().toLongLong();
        }
    }
    return 0;
}

} // namespace

QList<pid_t> descendants(pid_t pid)
{
    QList<pid_t> found;
    QList<pid_t> queue{pid};
    while (!queue.isEmpty() && found.size() < 256) {
        const pid_t parent = queue.takeFirst();
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(parent));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task) + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& word : children.readAll().split(' ')) {
                bool ok = false;
                const pid_t child = pid_t(word.trimmed().toInt(&ok));
                if (ok && child > 0 && !found.contains(child)) {
                    found.append(child);
                    queue.append(child);
                }
            }
        }
    }
    return found;
}

qint64 treeIo(pid_t pid)
{
    qint64 total = ioField(pid, "rchar") + ioField(pid, "wchar");
    for (pid_t child : descendants(pid)) {
        total += ioField(child, "rchar") + ioField(child, "wchar");
    }
    return total;
}

qint64 mostRead(pid_t pid)
{
    qint64 most = ioField(pid, "rchar");
    for (pid_t child : descendants(pid)) {
        most = std::max(most, ioField(child, "rchar"));
    }
    return most;
}

Outcome run(const Spec& spec, const Watch& keepGoing, const Seen& seen)
{
    Outcome outcome;
    // Standard output and error get pipes of their own. One pipe for both would be one open
    // file that ssh (sftp's child, which inherits its standard error) switches to non-blocking:
    // sftp's own writes to standard output would then fail whenever the pipe is full, and a long
    // listing would lose its end.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (spec.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        outcome.launchError = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return outcome;
    }
    Fd outRead{outPipe[0]}, outWrite{outPipe[1]}, errRead{errPipe[0]}, errWrite{errPipe[1]}, inRead{inPipe[0]},
        inWrite{inPipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input) {
        posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    // A copy above 3 first: dup2 of a descriptor onto itself would keep its close-on-exec flag.
    Fd held{spec.heldFd >= 0 ? ::fcntl(spec.heldFd, F_DUPFD_CLOEXEC, 10) : -1};
    if (held.fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, held.fd, 3);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    const QByteArray program = QFile::encodeName(spec.program);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString& argument : spec.arguments) {
        argumentBytes.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& a : argumentBytes) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes = environmentWith(spec.environment);
    std::vector<char*> envp;
    for (QByteArray& e : environmentBytes) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The environment may hold a secret: it leaves our memory with the child.
    for (QByteArray& e : environmentBytes) {
        e.fill('\0');
    }
    if (spawned != 0) {
        outcome.launchError = QStringLiteral("could not start %1: %2")
                                  .arg(spec.program, QString::fromLocal8Bit(std::strerror(spawned)));
        return outcome;
    }
    outWrite.reset();
    errWrite.reset();
    inRead.reset();

    // Written from an offset, never copied or changed: the input may be a secret, which the
    // caller wipes from its one copy afterwards.
    const QByteArray input = spec.input.value_or(QByteArray());
    qsizetype inputDone = 0;
    if (inWrite.fd >= 0) {
        ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
        // A child that ends before reading its input must not take this process with it.
        static std::once_flag ignorePipe;
        std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    }
    ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);

    // Woken the moment the child ends, not at the next poll: every remote call would otherwise
    // wait up to one interval longer than the client ran.
    Fd exitFd{int(::syscall(SYS_pidfd_open, pid, 0U))};
    int status = 0;
    bool exited = false;
    auto lastWatch = std::chrono::steady_clock::now();
    // Standard output alone until standard error says something: usually nothing does, and a
    // long listing is then held once, not twice.
    bool merged = false;
    const auto drainBoth = [&] {
        drain(outRead.fd, outcome.standardOutput, merged ? &outcome.output : nullptr);
        QByteArray errors;
        drain(errRead.fd, errors);
        if (!errors.isEmpty()) {
            if (!merged) {
                outcome.output = outcome.standardOutput;
                merged = true;
            }
            outcome.output.append(errors);
        }
    };
    while (!exited) {
        if (inWrite.fd >= 0 && inputDone < input.size()) {
            const ssize_t written =
                ::write(inWrite.fd, input.constData() + inputDone, size_t(input.size() - inputDone));
            if (written > 0) {
                inputDone += written;
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                inputDone = input.size();
            }
        }
        if (inWrite.fd >= 0 && inputDone >= input.size()) {
            inWrite.reset();
        }
        pollfd fds[3] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}, {exitFd.fd, POLLIN, 0}};
        ::poll(fds, exitFd.fd >= 0 ? 3 : 2, kPollMs);
        const qsizetype before = outcome.standardOutput.size();
        drainBoth();
        if (seen && outcome.standardOutput.size() > before) {
            seen(outcome.standardOutput);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastWatch >= std::chrono::milliseconds(kPollMs)) {
            lastWatch = now;
            if (keepGoing && !keepGoing(pid)) {
                outcome.stopped = true;
                endTree(pid, status);
                exited = true;
            }
        }
    }
    drainBoth();
    if (!merged) {
        outcome.output = outcome.standardOutput; // one text, shared
    }
    outcome.code = (!outcome.stopped && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace ChildProcess
