#pragma once

// TCP keep-alive parameters on a connected socket (Linux and Windows). Shared by the
// asynchronous TCP transport and the peer emulator's concurrent client.

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/tcp_socket/detail/keep_alive_log.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace quorvel {
namespace driver {
namespace tcp_socket {

// Sets TCP_KEEPCNT, TCP_KEEPIDLE and TCP_KEEPINTVL (in this order) on the
// socket's native handle. Every call is made whatever the earlier ones gave;
// failures are only logged, nothing is raised.
#ifdef _WIN32

// Winsock's option numbers at level IPPROTO_TCP (TCP_KEEPIDLE is the one that
// Windows also calls TCP_KEEPALIVE); older SDK headers lack some of them.
constexpr int WINDOWS_TCP_KEEPCNT = 16;
constexpr int WINDOWS_TCP_KEEPIDLE = 3;
constexpr int WINDOWS_TCP_KEEPINTVL = 17;

// Same steps and log lines as the Linux form; a failure carries
// WSAGetLastError() in place of errno.
template <typename Socket> void setKeepAlive(Socket& socket, const common::KeepAliveSettings& settings) noexcept
{
    detail::log_keep_alive_setting(settings);
    const auto handle = socket.native_handle();
    struct Step
    {
        int option;
        int value;
        const char* text;
    };
    const Step steps[] = {
        {WINDOWS_TCP_KEEPCNT, settings.keepcnt, "setsockopt(TCP_KEEPCNT, "},
        {WINDOWS_TCP_KEEPIDLE, settings.keepidle, "setsockopt(TCP_KEEPIDLE, "},
        {WINDOWS_TCP_KEEPINTVL, settings.keepintvl, "setsockopt(TCP_KEEPINTVL, "},
    };
    for (const Step& step : steps)
    {
        const int value = step.value;
        if (::setsockopt(handle, IPPROTO_TCP, step.option, reinterpret_cast<const char*>(&value), sizeof(value))
            == SOCKET_ERROR)
        {
            detail::log_keep_alive_failure(step.text, value, ::WSAGetLastError());
        }
    }
}

#else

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

#endif

} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
