#pragma once

// An address on 127.0.0.1 that never answers a connect: a listener whose accept
// queue (backlog 0) is already filled by one connection that is never accepted,
// so the kernel drops every further SYN and a client's connect stays pending
// until its caller gives up. Lets tests reach connect time-outs on loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <quorvel/driver/nexo/transport_v2/testing/LoopbackListener.hpp>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {
namespace test_support {

class BlackHole
{
public:
    BlackHole()
    {
        sockaddr_in addr{};
        m_listenFd = listen_on_loopback(0, addr, "BlackHole: cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        // The filler completes its handshake and occupies the only queue place.
        m_fillerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(m_fillerFd, F_SETFL, O_NONBLOCK);
        ::connect(m_fillerFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        pollfd pfd{m_fillerFd, POLLOUT, 0};
        if (::poll(&pfd, 1, 5000) != 1)
        {
            close();
            throw std::runtime_error("BlackHole: filler connection did not complete");
        }
    }

    ~BlackHole() { close(); }

    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    unsigned short port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void close()
    {
        if (m_fillerFd >= 0)
        {
            ::close(m_fillerFd);
            m_fillerFd = -1;
        }
        if (m_listenFd >= 0)
        {
            ::close(m_listenFd);
            m_listenFd = -1;
        }
    }

    int m_listenFd = -1;
    int m_fillerFd = -1;
    unsigned short m_port = 0;
};

} // namespace test_support
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
