#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

/// A TCP relay on loopback in front of a server's port, for what a network does to a
/// connection: it counts the bytes it carries each way, and can cut every connection, take new
/// ones only to close them at once (a server gone), or stop carrying anything while the
/// connections stay open (a server that no longer answers). Runs on a thread of its own.
class TcpRelay
{
public:
    explicit TcpRelay(quint16 serverPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    /// Where clients connect; 0 when the relay could not listen.
    quint16 port() const { return m_port; }
    /// Bytes carried from the clients to the server, and back.
    qint64 toServer() const { return m_toServer.load(); }
    qint64 toClient() const { return m_toClient.load(); }

    /// Closes every open connection, once.
    void cutAll();
    void setRefusing(bool refusing);
    void setStalled(bool stalled);
    /// Carries nothing back to the clients once this many bytes went to the server (the
    /// server's answers are held, as when they are lost on the way); -1 carries them again.
    void holdRepliesAfter(qint64 toServer);
    /// Stalls (as `setStalled(true)`) once this many bytes in all went back to the clients:
    /// a transfer then waits mid-way for as long as a test needs.
    void stallAfterToClient(qint64 toClient);
    bool stalled() const { return m_stalled.load(); }

private:
    void run();
    void wake();

    quint16 m_serverPort;
    quint16 m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<qint64> m_toServer{0};
    std::atomic<qint64> m_toClient{0};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<qint64> m_holdRepliesAfter{-1};
    std::atomic<qint64> m_stallAfterToClient{-1};
    std::atomic<int> m_cuts{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
