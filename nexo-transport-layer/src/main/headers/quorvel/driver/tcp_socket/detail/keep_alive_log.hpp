#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace detail {

// Log lines of setKeepAlive, kept out of line so the header stays light.
void log_keep_alive_setting(const common::KeepAliveSettings& settings) noexcept;
void log_keep_alive_failure(const char* call, int value, int error) noexcept;

} // namespace detail
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
