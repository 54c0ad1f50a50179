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

} // namespace

namespace Reachability {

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
