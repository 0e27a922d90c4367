#pragma once

// A listening socket on 127.0.0.1 whose accept queue is full: it never
// accepts, and one queued connection fills its backlog of 0, so further
// connection attempts get no answer and stay pending until their caller gives
// up. Lets tests reach connect time-outs on loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace driver {
namespace nexo {
namespace sync_test_support {

class HangingListener
{
public:
    HangingListener()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_listenFd, 0) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        {
            throw std::runtime_error("HangingListener: cannot listen");
        }
        m_port = ntohs(addr.sin_port);
        m_fillerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(m_fillerFd, F_SETFL, O_NONBLOCK);
        ::connect(m_fillerFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }

    ~HangingListener()
    {
        ::close(m_fillerFd);
        ::close(m_listenFd);
    }

    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;

    unsigned short port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listenFd = -1;
    int m_fillerFd = -1;
    unsigned short m_port = 0;
};

} // namespace sync_test_support
} // namespace nexo
} // namespace driver
} // namespace quorvel
