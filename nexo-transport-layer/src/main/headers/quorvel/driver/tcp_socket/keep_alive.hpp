#pragma once

// TCP keep-alive parameters on a connected socket (Linux form). Shared by the
// asynchronous TCP transport and the peer emulator's concurrent client.

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/tcp_socket/detail/keep_alive_log.hpp>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quorvel {
namespace driver {
namespace tcp_socket {

// Sets TCP_KEEPCNT, TCP_KEEPIDLE and TCP_KEEPINTVL (in this order) on the
// socket's native handle. Every call is made whatever the earlier ones gave;
// failures are only logged, nothing is raised.
template <typename Socket> void setKeepAlive(Socket& socket, const common::KeepAliveSettings& settings) noexcept
{
    detail::log_keep_alive_setting(settings);
    errno = 0;
    const auto handle = socket.native_handle();
    struct Step
    {
        int option;
        int value;
        const char* text;
    };
    const Step steps[] = {
        {TCP_KEEPCNT, settings.keepcnt, "setsockopt(TCP_KEEPCNT, "},
        {TCP_KEEPIDLE, settings.keepidle, "setsockopt(TCP_KEEPIDLE, "},
        {TCP_KEEPINTVL, settings.keepintvl, "setsockopt(TCP_KEEPINTVL, "},
    };
    for (const Step& step : steps)
    {
        const int value = step.value;
        if (::setsockopt(handle, IPPROTO_TCP, step.option, &value, sizeof(value)) != 0)
        {
            detail::log_keep_alive_failure(step.text, value, errno);
        }
    }
}

} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
