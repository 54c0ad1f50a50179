#include "Reachability.h"

#include "platform/Atomic.h"
#include "platform/DetachedWork.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <thread>
#include <vector>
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

enum class Spoke { protocol, other, none };

// Sends `request` on a new connection and reads the first `replyBytes` bytes of the answer: the
// protocol when `isProtocol` says so of them.
Spoke exchange(const QByteArray& host, quint16 port, Clock::time_point deadline, const QByteArray& request,
               const std::function<bool(const QByteArray& reply)>& isProtocol, size_t replyBytes)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &addresses) != 0) {
        return Spoke::none;
    }
    Spoke answer = Spoke::none;
    for (const addrinfo* a = addresses; a && answer != Spoke::protocol && remainingMs(deadline) > 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const timeval limit{remainingMs(deadline) / 1000, (remainingMs(deadline) % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            QByteArray reply(qsizetype(replyBytes), '\0');
            qsizetype got = 0;
            // Whether what listens there said anything: a reply, or closing or resetting the
            // connection. A server that accepts and then says nothing until the time is up hangs.
            bool spoke = false;
            while (got < reply.size() && remainingMs(deadline) > 0) {
                const ssize_t n = ::recv(fd, reply.data() + got, size_t(reply.size() - got), 0);
                if (n <= 0) {
                    spoke = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                    break;
                }
                got += n;
                spoke = true;
            }
            if (got == reply.size() && isProtocol(reply)) {
                answer = Spoke::protocol;
            } else if (spoke) {
                answer = Spoke::other;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    return answer;
}

Reachability::SmbAnswer smbExchange(const QByteArray& host, quint16 port, Clock::time_point deadline)
{
    using Reachability::SmbAnswer;
    const auto isSmb = [](const QByteArray& reply) {
        return (reply[4] == '\xfe' || reply[4] == '\xff') && reply[5] == 'S' && reply[6] == 'M' && reply[7] == 'B';
    };
    switch (exchange(host, port, deadline, smbNegotiate(), isSmb, 8)) {
    case Spoke::protocol:
        return SmbAnswer::smb;
    case Spoke::other:
        return SmbAnswer::other;
    case Spoke::none:
        break;
    }
    return SmbAnswer::none;
}

Reachability::HttpAnswer httpExchange(const QByteArray& host, quint16 port, Clock::time_point deadline)
{
    using Reachability::HttpAnswer;
    // OPTIONS asks nothing of the server's files; the first bytes of any HTTP answer say "HTTP/".
    const QByteArray request = QByteArrayLiteral("OPTIONS * HTTP/1.1\r\nHost: ") + host +
                               QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
    const auto isHttp = [](const QByteArray& reply) { return reply.startsWith("HTTP/"); };
    switch (exchange(host, port, deadline, request, isHttp, 5)) {
    case Spoke::protocol:
        return HttpAnswer::http;
    case Spoke::other:
        return HttpAnswer::other;
    case Spoke::none:
        break;
    }
    return HttpAnswer::none;
}

// At two retransmission time-outs in a row (about 0.6 s on a fast path, a few seconds on a
// slow one) a session is stuck rather than unlucky: a single lost packet is recovered by the
// first retransmission. A new connection (HTTP opens them often) whose first SYN went
// unanswered for its whole second is stuck already: on a working path the answer takes
// milliseconds.
constexpr unsigned kStalledAfterRetransmissions = 2;
constexpr unsigned kStalledConnectAfterRetransmissions = 1;

Reachability::StalledSession peerOf(const inet_diag_msg& socket)
{
    Reachability::StalledSession session;
    session.port = ntohs(socket.id.idiag_dport);
    if (socket.idiag_family == AF_INET) {
        session.address = QHostAddress(ntohl(socket.id.idiag_dst[0]));
    } else {
        Q_IPV6ADDR address;
        std::memcpy(address.c, socket.id.idiag_dst, sizeof address.c);
        session.address = QHostAddress(address);
    }
    return session;
}

/// Asks the kernel's socket diagnostics about this user's TCP sockets of `family` in `states`:
/// every one, or only the one `exact` names (a lookup, not a walk). `visit` gets each with its
/// TCP information. False when the kernel could not be asked (or, for `exact`, has no such
/// socket any more).
bool askSockets(int family, unsigned states, const inet_diag_sockid* exact,
                const std::function<void(const inet_diag_msg&, const tcp_info&, std::optional<quint64>)>& visit)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return false;
    }
    const timeval limit{1, 0}; // the kernel answers at once; never wait for long
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = exact ? NLM_F_REQUEST : NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = __u8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    message.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    if (exact) {
        message.request.id = *exact;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    const uid_t me = ::getuid();
    // The netlink macros cast in C's way; the same walk, spelled out.
    const auto align = [](size_t length) {
        return (length + NLMSG_ALIGNTO - 1) & ~size_t(NLMSG_ALIGNTO - 1);
    };
    const auto attributeAlign = [](size_t length) {
        return (length + RTA_ALIGNTO - 1) & ~size_t(RTA_ALIGNTO - 1);
    };
    bool answered = !exact;
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        size_t offset = 0;
        while (!done && offset + sizeof(nlmsghdr) <= size_t(got)) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size_t(got)) {
                break;
            }
            const char* payload = buffer + offset + align(sizeof header);
            const size_t payloadLength = header.nlmsg_len - align(sizeof header);
            offset += align(header.nlmsg_len);
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (payloadLength < sizeof(inet_diag_msg)) {
                continue;
            }
            // A lookup answers with its one socket and no end mark.
            done = exact != nullptr;
            inet_diag_msg socket;
            std::memcpy(&socket, payload, sizeof socket);
            if (socket.idiag_uid != me) {
                continue;
            }
            size_t at = align(sizeof socket);
            while (at + sizeof(rtattr) <= payloadLength) {
                rtattr attribute;
                std::memcpy(&attribute, payload + at, sizeof attribute);
                if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > payloadLength) {
                    break;
                }
                const char* data = payload + at + attributeAlign(sizeof attribute);
                const size_t dataLength = attribute.rta_len - attributeAlign(sizeof attribute);
                at += attributeAlign(attribute.rta_len);
                if (attribute.rta_type != INET_DIAG_INFO) {
                    continue;
                }
                // Older kernels send a shorter structure; every field read here is in all of them.
                tcp_info info{};
                std::memcpy(&info, data, std::min(dataLength, sizeof info));
                // The kernel's own structure goes on past the C library's: after two rates and
                // the bytes acknowledged comes the count of bytes received (Linux 4.1 and later).
                constexpr size_t kBytesReceivedAt = sizeof(tcp_info) + 3 * sizeof(quint64);
                std::optional<quint64> bytesReceived;
                if (dataLength >= kBytesReceivedAt + sizeof(quint64)) {
                    quint64 received = 0;
                    std::memcpy(&received, data + kBytesReceivedAt, sizeof received);
                    bytesReceived = received;
                }
                answered = true;
                visit(socket, info, bytesReceived);
            }
        }
    }
    ::close(fd);
    return answered;
}

void collectStalled(int family, QList<Reachability::StalledSession>& stalled)
{
    askSockets(family, (1U << TCP_ESTABLISHED) | (1U << TCP_SYN_SENT) | (1U << TCP_CLOSE_WAIT), nullptr,
               [&](const inet_diag_msg& socket, const tcp_info& info, std::optional<quint64>) {
                   const unsigned needed = socket.idiag_state == TCP_SYN_SENT ? kStalledConnectAfterRetransmissions
                                                                               : kStalledAfterRetransmissions;
                   if (info.tcpi_unacked != 0 && info.tcpi_retransmits >= needed) {
                       stalled.append(peerOf(socket));
                   }
               });
}

// A request is outstanding on a session when it sent data more recently than it received any:
// every request of SMB and HTTP is answered. Both times count back from now, in milliseconds. A
// new connection counts its start as its last receipt, so one whose request went out in that
// same millisecond (an HTTP client's, typically) shows both equal: it waits when nothing at all
// has come back on it.
bool waitsForAnswer(const tcp_info& info, std::optional<quint64> bytesReceived, std::chrono::milliseconds after)
{
    if (info.tcpi_last_data_sent < quint64(after.count())) {
        return false;
    }
    return info.tcpi_last_data_sent < info.tcpi_last_data_recv ||
           (info.tcpi_last_data_sent == info.tcpi_last_data_recv && bytesReceived == quint64(0));
}

} // namespace

namespace Reachability {

QList<QHostAddress> addressesOf(const QString& host, double timeout)
{
    const QString bare = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) ? host.mid(1, host.size() - 2) : host;
    const QHostAddress literal(bare);
    if (!literal.isNull()) {
        return {literal};
    }
    const auto resolve = [name = bare.toUtf8()] {
        QList<QHostAddress> found;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* addresses = nullptr;
        if (::getaddrinfo(name.constData(), nullptr, &hints, &addresses) == 0) {
            for (const addrinfo* a = addresses; a; a = a->ai_next) {
                found.append(QHostAddress(a->ai_addr));
            }
            ::freeaddrinfo(addresses);
        }
        return found;
    };
    return runDetached<QList<QHostAddress>>(resolve, secondsToDuration(timeout)).value_or(QList<QHostAddress>());
}

bool FuseWaiting::list()
{
    m_counters.clear();
    m_listed = Clock::now();
    // An empty folder where the control file system is not mounted says nothing.
    struct statfs where
    {
    };
    constexpr decltype(where.f_type) kFuseControlMagic = 0x65735543;
    if (::statfs(kRoot, &where) != 0 || where.f_type != kFuseControlMagic) {
        return false;
    }
    // GVfs's bridge is one connection, numbered by its device's minor number ("0:42" in the
    // mount table): only its counter is read, where it is found.
    if (!m_mountPoint.isEmpty()) {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (table.open(QIODevice::ReadOnly)) {
            const QByteArray wanted = ' ' + QFile::encodeName(m_mountPoint) + ' ';
            for (const QByteArray& line : table.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() > 4 && line.contains(wanted) && fields.at(4) == QFile::encodeName(m_mountPoint) &&
                    line.contains(" - fuse.gvfsd-fuse ")) {
                    const QByteArray minor = fields.at(2).mid(fields.at(2).indexOf(':') + 1);
                    m_counters.push_back(std::string(kRoot) + '/' + minor.toStdString() + "/waiting");
                    return true;
                }
            }
        }
    }
    DIR* folder = ::opendir(kRoot);
    if (!folder) {
        return false;
    }
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') {
            m_counters.push_back(std::string(kRoot) + '/' + entry->d_name + "/waiting");
        }
    }
    ::closedir(folder);
    return true;
}

std::optional<bool> FuseWaiting::any()
{
    if (!m_listed || Clock::now() - *m_listed >= kRelist) {
        if (!list()) {
            return std::nullopt;
        }
    }
    // The counters cannot be read again from their start (no seek): each is opened anew.
    for (const std::string& counter : m_counters) {
        const int fd = ::open(counter.c_str(), O_RDONLY | O_CLOEXEC);
        char text[24];
        const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
        if (fd >= 0) {
            ::close(fd);
        }
        if (got <= 0) {
            m_listed.reset(); // that connection ended: the next look lists them again
            return true;
        }
        text[got] = '\0';
        if (std::strtol(text, nullptr, 10) != 0) {
            return true;
        }
    }
    return false;
}

std::optional<quint64> retransmittedSegments()
{
    // Two "Tcp:" lines: the field names, then their values.
    const int fd = ::open("/proc/net/snmp", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[8192];
    qsizetype length = 0;
    for (ssize_t got = 0; length < qsizetype(sizeof buffer);) {
        got = ::read(fd, buffer + length, sizeof buffer - size_t(length));
        if (got <= 0) {
            break;
        }
        length += got;
    }
    ::close(fd);
    const QList<QByteArray> lines = QByteArray::fromRawData(buffer, length).split('\n');
    QList<QByteArray> names;
    for (const QByteArray& line : lines) {
        if (!line.startsWith("Tcp: ")) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(5).split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype at = names.indexOf("RetransSegs");
        bool ok = false;
        const quint64 value = at >= 0 && at < fields.size() ? fields[at].toULongLong(&ok) : 0;
        return ok ? std::optional<quint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

QList<StalledSession> stalledSessions()
{
    QList<StalledSession> stalled;
    collectStalled(AF_INET, stalled);
    collectStalled(AF_INET6, stalled);
    return stalled;
}

SmbAnswer smbAnswer(const QString& host, quint16 port, double timeout)
{
    if (port == 0) {
        return SmbAnswer::none;
    }
    const auto limit = secondsToDuration(timeout);
    const auto deadline = Clock::now() + limit;
    return runDetached<SmbAnswer>([name = host.toUtf8(), port, deadline] { return smbExchange(name, port, deadline); },
                                  limit)
        .value_or(SmbAnswer::none);
}

HttpAnswer httpAnswer(const QString& host, quint16 port, double timeout)
{
    if (port == 0) {
        return HttpAnswer::none;
    }
    const auto limit = secondsToDuration(timeout);
    const auto deadline = Clock::now() + limit;
    return runDetached<HttpAnswer>([name = host.toUtf8(), port, deadline] { return httpExchange(name, port, deadline); },
                                   limit)
        .value_or(HttpAnswer::none);
}

struct UnansweredWatch::Session
{
    int family = AF_INET;
    inet_diag_sockid id{};
};

UnansweredWatch::UnansweredWatch() = default;
UnansweredWatch::~UnansweredWatch() = default;

namespace {

// How many TCP sockets the network namespace has in use: it changes when a connection is opened
// or closed. The line's other counts change all the time and say nothing about that: time-wait
// and memory, and the allocated sockets, which a socket made and closed unconnected moves (on a
// quiet machine with one share mounted it moved every few seconds, and each move cost a walk of
// every connection). Reading it costs about as little as reading a file can.
QByteArray tcpSocketCounts()
{
    const int fd = ::open("/proc/net/sockstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) {
        return {};
    }
    const QByteArray text(buffer, qsizetype(got));
    const qsizetype at = text.indexOf("TCP:");
    if (at < 0) {
        return {};
    }
    // "TCP: inuse 3 orphan 0 tw 36 alloc 5 mem 118"
    const QList<QByteArray> fields = text.mid(at, text.indexOf('\n', at) - at).split(' ');
    QByteArray counts;
    for (qsizetype i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == "inuse") {
            counts += fields[i + 1] + ' ';
        }
    }
    return counts;
}

} // namespace

QList<StalledSession> UnansweredWatch::look(const QSet<quint16>& ports, std::chrono::milliseconds after)
{
    QList<StalledSession> waiting;
    const auto now = Clock::now();
    // A connection opened since the last walk (HTTP clients open new ones often) is found by
    // walking again; the counts say when that is needed.
    const QByteArray counts = tcpSocketCounts();
    const bool opened = counts.isEmpty() || counts != std::exchange(m_counts, counts);
    if (ports != m_ports || !m_walked || opened || now - *m_walked >= kRewalk) {
        // Now and then every connection is walked, to find the sessions to those ports.
        m_ports = ports;
        m_walked = now;
        m_sessions.clear();
        for (const int family : {AF_INET, AF_INET6}) {
            askSockets(family, 1U << TCP_ESTABLISHED, nullptr,
                       [&](const inet_diag_msg& socket, const tcp_info& info, std::optional<quint64> received) {
                if (!ports.contains(ntohs(socket.id.idiag_dport))) {
                    return;
                }
                m_sessions.push_back(Session{socket.idiag_family, socket.id});
                if (waitsForAnswer(info, received, after)) {
                    waiting.append(peerOf(socket));
                }
            });
        }
        return waiting;
    }
    // In between, only those sessions are asked about, one lookup each.
    std::vector<Session> kept;
    for (const Session& session : m_sessions) {
        const bool there = askSockets(session.family, ~0U, &session.id,
                                      [&](const inet_diag_msg& socket, const tcp_info& info, std::optional<quint64> received) {
            if (waitsForAnswer(info, received, after)) {
                waiting.append(peerOf(socket));
            }
        });
        if (there) {
            kept.push_back(session);
        }
    }
    m_sessions = std::move(kept);
    return waiting;
}

bool smbAnswers(const QString& host, quint16 port, double timeout)
{
    return smbAnswer(host, port, timeout) == SmbAnswer::smb;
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
