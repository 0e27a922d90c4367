#pragma once

// Measures one call of an application callback. The maximum only chooses the
// level of the closing log line: a callback that takes longer is reported with
// a Warning, never interrupted.

#include <quorvel/driver/common/Timer.hpp>

namespace quorvel {
namespace driver {

class CallbackTimeProfiler {
public:
    // `name` is static text. Starts the timer and logs "<name>..." at Verbose.
    CallbackTimeProfiler(const char* name, int maxMilliseconds) noexcept;

    // Logs the elapsed whole milliseconds: Warning when above the maximum,
    // Verbose otherwise. Never throws.
    void done() const noexcept;

private:
    const char* m_name;
    int m_maxMilliseconds;
    common::Timer m_timer;
};

}  // namespace driver
}  // namespace quorvel
