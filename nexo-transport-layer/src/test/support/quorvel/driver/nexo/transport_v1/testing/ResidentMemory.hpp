#pragma once

// The process's resident memory while a call runs: lets the transport tests
// see that a receive does not take memory for a body that a peer only
// announces.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>

namespace quorvel {
namespace driver {
namespace nexo {
namespace sync_test_support {

// The resident set of this process in bytes.
inline std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// How far the resident set rose above its level at the start while `call` ran
// on another thread, sampled every millisecond until the call returned.
inline std::size_t resident_growth_while(const std::function<void()>& call)
{
    const std::size_t baseline = resident_bytes();
    std::size_t peak = baseline;
    std::future<void> running = std::async(std::launch::async, call);
    while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        peak = std::max(peak, resident_bytes());
    }
    running.get();
    return peak - baseline;
}

} // namespace sync_test_support
} // namespace nexo
} // namespace driver
} // namespace quorvel
