#pragma once

// A scripted raw TCP peer for tests of the transports and of the layers above
// them. It listens on (or connects to) 127.0.0.1 with an ephemeral port; the
// test tells it what bytes to send and when, to stop reading, to close or to
// reset, and reads back what it received, with the arrival time of each chunk.
// Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/driver/nexo/transport_v2/testing/LoopbackListener.hpp>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {
namespace test_support {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The 4-byte big-endian length header of a frame announcing `length` bytes.
inline Bytes frame_header(std::uint32_t length)
{
    return Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// A whole frame: header and body.
inline Bytes frame(const Bytes& body)
{
    // Sized once and filled in place: growing the 4-byte header vector by an
    // insert makes g++ 12 at -O2 report a false -Warray-bounds on the inlined memmove.
    const Bytes header = frame_header(static_cast<std::uint32_t>(body.size()));
    Bytes out(header.size() + body.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return out;
}

inline Bytes frame(const std::string& body)
{
    return frame(Bytes(body.begin(), body.end()));
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
    {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A port on 127.0.0.1 that was free a moment ago (for servers under test).
inline unsigned short free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        throw std::runtime_error("free_loopback_port: cannot bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

class ScriptedPeer
{
public:
    struct Chunk
    {
        Clock::time_point at;
        Bytes bytes;
    };

    // A peer listening on 127.0.0.1 with an ephemeral port; it accepts every
    // connection, and commands act on the latest one.
    static std::unique_ptr<ScriptedPeer> listen()
    {
        std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer());
        sockaddr_in addr{};
        peer->m_listenFd = listen_on_loopback(16, addr, "ScriptedPeer: cannot listen on 127.0.0.1");
        peer->m_port = ntohs(addr.sin_port);
        peer->m_acceptThread = std::thread([p = peer.get()]() { p->acceptLoop(); });
        return peer;
    }

    // A peer that connects to 127.0.0.1:port (to drive a server under test).
    // Returns null when the connection is refused.
    static std::unique_ptr<ScriptedPeer> connectTo(unsigned short port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
            return nullptr;
        }
        std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer());
        peer->m_port = port;
        peer->adopt(fd);
        return peer;
    }

    ~ScriptedPeer()
    {
        m_stopping = true;
        if (m_acceptThread.joinable())
        {
            m_acceptThread.join();
        }
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections = m_connections;
        }
        for (auto& connection : connections)
        {
            finish(*connection, false);
        }
        if (m_listenFd >= 0)
        {
            ::close(m_listenFd);
        }
    }

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    unsigned short port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Waits until `count` connections have been accepted (or made).
    bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&]() { return m_connections.size() >= count; });
    }

    std::size_t connectionCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.size();
    }

    // Writes all bytes to the latest connection (blocking); false when the
    // connection refused them (closed or reset by the other side).
    bool send(const Bytes& bytes) { return writeAll(*current(), bytes.data(), bytes.size()); }

    // Writes the bytes one at a time with a pause between them.
    bool sendDribbled(const Bytes& bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(2))
    {
        auto connection = current();
        for (std::uint8_t byte : bytes)
        {
            if (!writeAll(*connection, &byte, 1))
            {
                return false;
            }
            std::this_thread::sleep_for(gap);
        }
        return true;
    }

    static void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

    // Stops taking bytes off the latest connection (the sender's window fills).
    void stopReading() { current()->reading = false; }
    void resumeReading() { current()->reading = true; }

    // Closes the latest connection at once, taking nothing more off it: a FIN,
    // or a reset (RST) when bytes of the other side are still unread, as the
    // system does.
    void close() { finish(*current(), false); }
    // Closes the latest connection with a reset (RST).
    void reset() { finish(*current(), true); }

    // Everything received on the latest connection so far.
    Bytes received()
    {
        auto connection = current();
        std::lock_guard<std::mutex> lock(m_mutex);
        Bytes out;
        for (const Chunk& chunk : connection->chunks)
        {
            out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
        return out;
    }

    std::vector<Chunk> receivedChunks()
    {
        auto connection = current();
        std::lock_guard<std::mutex> lock(m_mutex);
        return connection->chunks;
    }

    // Waits until the latest connection has received at least `count` bytes.
    // A connection that the other side has made but the accept thread has not
    // taken yet counts: the wait first waits for it.
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&]() { return !m_connections.empty(); }))
        {
            return false;
        }
        auto connection = m_connections.back();
        return m_changed.wait_until(lock, deadline, [&]() { return connection->total >= count; });
    }

    // Waits until the other side closed the latest connection (end of stream or reset).
    bool waitForRemoteClose(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&]() { return !m_connections.empty(); }))
        {
            return false;
        }
        auto connection = m_connections.back();
        return m_changed.wait_until(lock, deadline, [&]() { return connection->remoteClosed; });
    }

private:
    struct Connection
    {
        Connection()
        {
            if (::pipe2(wake, O_CLOEXEC) != 0)
            {
                throw std::runtime_error("ScriptedPeer: cannot make a pipe");
            }
        }
        ~Connection()
        {
            ::close(wake[0]);
            ::close(wake[1]);
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        int fd = -1;
        // Written by finish(): wakes the reader at once, so a close or reset
        // follows the last step without a further read of the socket.
        int wake[2] = {-1, -1};
        std::atomic<bool> reading{true};
        std::atomic<bool> stop{false};
        bool finished = false;
        bool remoteClosed = false;
        std::size_t total = 0;
        std::vector<Chunk> chunks;
        std::thread reader;
    };

    ScriptedPeer() = default;

    std::shared_ptr<Connection> current()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connections.empty())
        {
            throw std::runtime_error("ScriptedPeer: no connection");
        }
        return m_connections.back();
    }

    void acceptLoop()
    {
        while (!m_stopping)
        {
            pollfd pfd{m_listenFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
            {
                continue;
            }
            const int fd = ::accept(m_listenFd, nullptr, nullptr);
            if (fd >= 0)
            {
                adopt(fd);
            }
        }
    }

    void adopt(int fd)
    {
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // The reader starts before the connection is published, so no other
        // thread ever sees the thread object change.
        connection->reader = std::thread([this, connection]() { readLoop(*connection); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(connection);
        }
        m_changed.notify_all();
    }

    void readLoop(Connection& connection)
    {
        std::uint8_t buffer[65536];
        while (!connection.stop)
        {
            if (!connection.reading)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd pfd[2] = {{connection.fd, POLLIN, 0}, {connection.wake[0], POLLIN, 0}};
            if (::poll(pfd, 2, 20) <= 0 || pfd[1].revents != 0)
            {
                continue;
            }
            const ssize_t n = ::recv(connection.fd, buffer, sizeof(buffer), 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0)
            {
                connection.remoteClosed = true;
                m_changed.notify_all();
                return;
            }
            connection.chunks.push_back(Chunk{Clock::now(), Bytes(buffer, buffer + n)});
            connection.total += static_cast<std::size_t>(n);
            m_changed.notify_all();
        }
    }

    void finish(Connection& connection, bool reset)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (connection.finished)
            {
                return;
            }
            connection.finished = true;
        }
        connection.stop = true;
        const char byte = 0;
        (void)!::write(connection.wake[1], &byte, 1);
        if (connection.reader.joinable())
        {
            connection.reader.join();
        }
        if (reset)
        {
            linger option{1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
        }
        ::close(connection.fd);
    }

    static bool writeAll(Connection& connection, const std::uint8_t* data, std::size_t size)
    {
        while (size > 0)
        {
            const ssize_t n = ::send(connection.fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_listenFd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

} // namespace test_support
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
