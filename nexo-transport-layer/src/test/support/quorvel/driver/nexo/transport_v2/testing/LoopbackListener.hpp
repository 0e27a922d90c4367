#pragma once

// A TCP listener on 127.0.0.1 with a port of the kernel's choice, for the
// scripted peers of the tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {
namespace test_support {

// Returns the listening descriptor and sets `addr` to its address; throws
// `failure` (with nothing left open) when the socket cannot be set up.
inline int listen_on_loopback(int backlog, sockaddr_in& addr, const std::string& failure)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        throw std::runtime_error(failure);
    }
    return fd;
}

} // namespace test_support
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
