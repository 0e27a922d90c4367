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

namespace detail {
#ifdef _WIN32

// Winsock's option numbers at level IPPROTO_TCP (TCP_KEEPIDLE is the one that
// Windows also calls TCP_KEEPALIVE); older SDK headers lack some of them.
constexpr int WINDOWS_TCP_KEEPCNT = 16;
constexpr int WINDOWS_TCP_KEEPIDLE = 3;
constexpr int WINDOWS_TCP_KEEPINTVL = 17;

constexpr int KEEP_ALIVE_CNT = WINDOWS_TCP_KEEPCNT;
constexpr int KEEP_ALIVE_IDLE = WINDOWS_TCP_KEEPIDLE;
constexpr int KEEP_ALIVE_INTVL = WINDOWS_TCP_KEEPINTVL;

// Sets one option at level IPPROTO_TCP; on failure gives WSAGetLastError().
template <typename Handle> bool set_tcp_option(Handle handle, int option, int value, int& error) noexcept
{
    if (::setsockopt(handle, IPPROTO_TCP, option, reinterpret_cast<const char*>(&value), sizeof(value))
        == SOCKET_ERROR)
    {
        error = ::WSAGetLastError();
        return false;
    }
    return true;
}

#else

constexpr int KEEP_ALIVE_CNT = TCP_KEEPCNT;
constexpr int KEEP_ALIVE_IDLE = TCP_KEEPIDLE;
constexpr int KEEP_ALIVE_INTVL = TCP_KEEPINTVL;

// Sets one option at level IPPROTO_TCP; on failure gives errno.
template <typename Handle> bool set_tcp_option(Handle handle, int option, int value, int& error) noexcept
{
    errno = 0;
    if (::setsockopt(handle, IPPROTO_TCP, option, &value, sizeof(value)) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

#endif
} // namespace detail

// Sets TCP_KEEPCNT, TCP_KEEPIDLE and TCP_KEEPINTVL (in this order) on the
// socket's native handle. Every call is made whatever the earlier ones gave;
// failures are only logged (with errno, or WSAGetLastError() on Windows),
// nothing is raised.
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
        {detail::KEEP_ALIVE_CNT, settings.keepcnt, "setsockopt(TCP_KEEPCNT, "},
        {detail::KEEP_ALIVE_IDLE, settings.keepidle, "setsockopt(TCP_KEEPIDLE, "},
        {detail::KEEP_ALIVE_INTVL, settings.keepintvl, "setsockopt(TCP_KEEPINTVL, "},
    };
    for (const Step& step : steps)
    {
        int error = 0;
        if (!detail::set_tcp_option(handle, step.option, step.value, error))
        {
            detail::log_keep_alive_failure(step.text, step.value, error);
        }
    }
}

} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
