#pragma once

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>

namespace quorvel::driver::common {

/// Stopwatch on the steady clock. Plain value without a lock.
class Timer
{
public:
    using clock = boost::chrono::steady_clock;

    Timer() : m_start(clock::now()) {}

    void reset() { m_start = clock::now(); }

    boost::chrono::microseconds microseconds() const { return elapsed<boost::chrono::microseconds>(clock::now()); }
    boost::chrono::milliseconds milliseconds() const { return elapsed<boost::chrono::milliseconds>(clock::now()); }
    boost::chrono::seconds seconds() const { return elapsed<boost::chrono::seconds>(clock::now()); }

    /// Elapsed time of the current lap; the same clock reading starts the next lap.
    boost::chrono::microseconds next_microseconds() { return next<boost::chrono::microseconds>(); }
    boost::chrono::milliseconds next_milliseconds() { return next<boost::chrono::milliseconds>(); }
    boost::chrono::seconds next_seconds() { return next<boost::chrono::seconds>(); }

private:
    template <typename D>
    D elapsed(clock::time_point now) const
    {
        return boost::chrono::duration_cast<D>(now - m_start);
    }

    template <typename D>
    D next()
    {
        const auto now = clock::now();
        const D result = elapsed<D>(now);
        m_start = now;
        return result;
    }

    clock::time_point m_start;
};

} // namespace quorvel::driver::common
