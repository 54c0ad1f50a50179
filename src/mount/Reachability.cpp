#include "Reachability.h"

#include "platform/Atomic.h"
#include "platform/DetachedWork.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused or failed attempt waits before trying again, like a connection that
// waits for its path to become usable.
constexpr auto kRetryPause = std::chrono::milliseconds(250);

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// One non-blocking connect to one address; true once the connection is established.
bool connectOnce(const addrinfo& address, Clock::time_point deadline)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return false;
    }
    bool ready = false;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        ready = true;
    } else if (errno == EINPROGRESS) {
        pollfd watch{fd, POLLOUT, 0};
        int polled = 0;
        do {
            polled = ::poll(&watch, 1, remainingMs(deadline));
        } while (polled < 0 && errno == EINTR);
        if (polled > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            ready = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return ready;
}

bool probe(const QByteArray& host, quint16 port, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const QByteArray service = QByteArray::number(port);
    while (remainingMs(deadline) > 0) {
        addrinfo* addresses = nullptr;
        if (::getaddrinfo(host.constData(), service.constData(), &hints, &addresses) == 0) {
            for (const addrinfo* a = addresses; a && remainingMs(deadline) > 0; a = a->ai_next) {
                if (connectOnce(*a, deadline)) {
                    ::freeaddrinfo(addresses);
                    return true;
                }
            }
            ::freeaddrinfo(addresses);
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
    return false;
}

// A minimal SMB2 NEGOTIATE (dialects 2.0.2 and 2.1) behind its direct-TCP length header.
QByteArray smbNegotiate()
{
    QByteArray smb2(64, '\0');
    smb2[0] = '\xfe';
    smb2[1] = 'S';
    smb2[2] = 'M';
    smb2[3] = 'B';
    smb2[4] = 64;  // header size
    smb2[14] = 1;  // one credit asked for
    QByteArray body(36, '\0');
    body[0] = 36;  // structure size
    body[2] = 2;   // two dialects
    body[4] = 1;   // signing enabled
    body.append("\x02\x02\x10\x02", 4);
    smb2 += body;
    QByteArray packet(4, '\0');
    packet[3] = char(smb2.size());
    return packet + smb2;
}

bool smbExchange(const QByteArray& host, quint16 port, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &addresses) != 0) {
        return false;
    }
    bool answered = false;
    for (const addrinfo* a = addresses; a && !answered && remainingMs(deadline) > 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const timeval limit{remainingMs(deadline) / 1000, (remainingMs(deadline) % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const QByteArray request = smbNegotiate();
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            char reply[8] = {};
            qsizetype got = 0;
            while (got < qsizetype(sizeof reply) && remainingMs(deadline) > 0) {
                const ssize_t n = ::recv(fd, reply + got, sizeof reply - size_t(got), 0);
                if (n <= 0) {
                    break;
                }
                got += n;
            }
            answered = got == qsizetype(sizeof reply) && (reply[4] == '\xfe' || reply[4] == '\xff') &&
                       reply[5] == 'S' && reply[6] == 'M' && reply[7] == 'B';
        }
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    return answered;
}

} // namespace

namespace Reachability {

bool smbAnswers(const QString& host, quint16 port, double timeout)
{
    if (port == 0) {
        return false;
    }
    const auto limit = secondsToDuration(timeout);
    const auto deadline = Clock::now() + limit;
    return runDetached<bool>([name = host.toUtf8(), port, deadline] { return smbExchange(name, port, deadline); }, limit)
        .value_or(false);
}


bool resolves(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int status = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &addresses);
    if (addresses) {
        ::freeaddrinfo(addresses);
    }
    return status == 0;
}

bool tcpProbe(const QString& host, quint16 port, double timeout)
{
    if (port == 0) {
        return false;
    }
    const auto limit = secondsToDuration(timeout);
    const auto deadline = Clock::now() + limit;
    // Name resolution can take longer than the probe may; the worker is left behind then.
    return runDetached<bool>([name = host.toUtf8(), port, deadline] { return probe(name, port, deadline); }, limit)
        .value_or(false);
}

} // namespace Reachability
