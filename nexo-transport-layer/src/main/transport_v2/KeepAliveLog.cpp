/*
 * Writes Debug and Warning log lines for TCP keep-alive setup; both functions only format their
 * arguments into the log.
 */
#include <quorvel/driver/tcp_socket/detail/keep_alive_log.hpp>

#include "TransportSupport.hpp"

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace detail {

void log_keep_alive_setting(const common::KeepAliveSettings& settings) noexcept
{
    QLOG(Debug) << common::log_param_helper<const char*>("setKeepAlive") << "Setting keep_alive to: ["
                << "keepcnt: " << settings.keepcnt << ", keepidle: " << settings.keepidle
                << ", keepintvl: " << settings.keepintvl << "].";
}

// The output is call, then value, then ") has failed with: [error].", with no separator added
// between call and value.
void log_keep_alive_failure(const char* call, int value, int error) noexcept
{
    QLOG(Warning) << common::log_param_helper<const char*>("setKeepAlive") << call << value << ") has failed with: ["
                  << error << "].";
}

} // namespace detail
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
