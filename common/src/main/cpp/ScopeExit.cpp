/*
 * Logs the exception currently being handled at Error level with the given location; any failure
 * while logging is swallowed, so the function stays noexcept.
 */
#include <quorvel/driver/common/ScopeExit.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/exception/diagnostic_information.hpp>

namespace quorvel::driver::common::details {

void log_scope_exit_failure(const char* location) noexcept {
    try {
        QLOG(Error) << LogLoc(location) << boost::current_exception_diagnostic_information(true);
    } catch (...) {
    }
}

} // namespace quorvel::driver::common::details
