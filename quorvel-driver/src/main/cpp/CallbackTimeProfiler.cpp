/*
 * Times one callback: the constructor logs its name at Verbose level, and done() logs the elapsed
 * milliseconds, raising the level to Warning when they exceed the tolerated maximum.
 */
#include <quorvel/driver/CallbackTimeProfiler.hpp>

#include <quorvel/driver/common/Log.hpp>

namespace quorvel {
namespace driver {

using common::log_param_helper;

CallbackTimeProfiler::CallbackTimeProfiler(const char* name, int maxMilliseconds) noexcept
    : m_name(name), m_maxMilliseconds(maxMilliseconds) {
    QLOG(Verbose) << m_name << "...";
}

void CallbackTimeProfiler::done() const noexcept {
    const long long elapsed = static_cast<long long>(m_timer.milliseconds().count());
    // Strictly greater: with a maximum of 500, an elapsed 500 ms logs at Verbose and 501 ms at
    // Warning.
    if (elapsed > m_maxMilliseconds) {
        QLOG(Warning) << m_name << "...done: " << log_param_helper(elapsed)
                      << " milliseconds. Processing took too long. Max tolerated time: "
                      << log_param_helper(m_maxMilliseconds) << " milliseconds.";
    } else {
        QLOG(Verbose) << m_name << "...done: " << log_param_helper(elapsed) << " milliseconds.";
    }
}

}  // namespace driver
}  // namespace quorvel
