/*
 * Checks an admin timeout given in seconds. It accepts 0 up to MAX_SECONDS inclusive. For a value
 * outside that range it logs an error naming the broken bound and returns false.
 */
#include <quorvel/driver/AdminTimeout.hpp>

#include <quorvel/driver/common/Log.hpp>

namespace quorvel {
namespace driver {
namespace admin_timeout {

using common::log_param_helper;

bool accepted(std::int32_t seconds) {
    if (seconds < 0) {
        QLOG(Error) << "Value of: " << log_param_helper("timeout") << " must be >= than: " << log_param_helper("0")
                    << ".";
        return false;
    }
    if (seconds > MAX_SECONDS) {
        QLOG(Error) << "Value of: " << log_param_helper("timeout")
                    << " must be <= than: " << log_param_helper(MAX_SECONDS) << ".";
        return false;
    }
    return true;
}

}  // namespace admin_timeout
}  // namespace driver
}  // namespace quorvel
