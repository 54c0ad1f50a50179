#include "TcpRelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBufferBytes = 256 * 1024;
constexpr int kPollMs = 100;

/// One direction of a connection: what was read from `from` and not yet written to `to`.
struct Flow
{
    int from = -1;
    int to = -1;
    QByteArray pending;
    qsizetype written = 0;
};

struct Pair
{
    int client = -1;
    int server = -1;
    Flow up;   ///< client to server
    Flow down; ///< server to client
    bool closed = false;

    void close()
    {
        for (int fd : {client, server}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        client = server = -1;
        closed = true;
    }
};

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/// Moves what it can of one flow; false when a side has gone.
bool move(Flow& flow, std::atomic<qint64>& counter)
{
    if (flow.pending.isEmpty()) {
        flow.pending.resize(kBufferBytes);
        const ssize_t n = ::read(flow.from, flow.pending.data(), kBufferBytes);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        flow.pending.resize(n > 0 ? n : 0);
        flow.written = 0;
    }
    while (flow.written < flow.pending.size()) {
        const ssize_t n = ::write(flow.to, flow.pending.constData() + flow.written, size_t(flow.pending.size() - flow.written));
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        flow.written += n;
        counter.fetch_add(n);
    }
    flow.pending.clear();
    return true;
}

} // namespace

TcpRelay::TcpRelay(quint16 serverPort)
    : m_serverPort(serverPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(0);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 16) != 0) {
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    nonBlocking(m_listen);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    m_stopping = true;
    wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TcpRelay::cutAll()
{
    m_cuts.fetch_add(1);
    wake();
}

void TcpRelay::setRefusing(bool refusing)
{
    m_refusing = refusing;
    wake();
}

void TcpRelay::setStalled(bool stalled)
{
    m_stalled = stalled;
    wake();
}

void TcpRelay::holdRepliesAfter(qint64 toServer)
{
    m_holdRepliesAfter = toServer;
    wake();
}

void TcpRelay::stallAfterToClient(qint64 toClient)
{
    m_stallAfterToClient = toClient;
    wake();
}

void TcpRelay::wake()
{
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
}

void TcpRelay::run()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    int cutsSeen = 0;
    while (!m_stopping) {
        if (const int cuts = m_cuts.load(); cuts != cutsSeen) {
            cutsSeen = cuts;
            for (auto& pair : pairs) {
                pair->close();
            }
        }
        std::erase_if(pairs, [](const std::unique_ptr<Pair>& pair) { return pair->closed; });
        if (const qint64 at = m_stallAfterToClient; at >= 0 && m_toClient >= at) {
            m_stallAfterToClient = -1;
            m_stalled = true;
        }
        const bool stalled = m_stalled;
        const qint64 holdAfter = m_holdRepliesAfter;
        const bool holding = holdAfter >= 0 && m_toServer >= holdAfter;
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (auto& pair : pairs) {
            for (Flow* flow : {&pair->up, &pair->down}) {
                if (!stalled && !(holding && flow == &pair->down)) {
                    fds.push_back({flow->pending.isEmpty() ? flow->from : flow->to,
                                   short(flow->pending.isEmpty() ? POLLIN : POLLOUT), 0});
                }
            }
        }
        ::poll(fds.data(), nfds_t(fds.size()), kPollMs);
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
        for (int client; (client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            if (m_refusing) {
                ::close(client);
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(m_serverPort);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            nonBlocking(server);
            auto pair = std::make_unique<Pair>();
            pair->client = client;
            pair->server = server;
            pair->up = {client, server, {}, 0};
            pair->down = {server, client, {}, 0};
            pairs.push_back(std::move(pair));
        }
        if (stalled) {
            continue;
        }
        for (auto& pair : pairs) {
            const bool held = holdAfter >= 0 && m_toServer >= holdAfter;
            if (!move(pair->up, m_toServer) || (!held && !move(pair->down, m_toClient))) {
                pair->close();
            }
        }
    }
    for (auto& pair : pairs) {
        pair->close();
    }
}
