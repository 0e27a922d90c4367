/*
 * The wrapper that the linker routes malloc calls to. Each call decrements a shared countdown. The
 * call that finds it at zero returns null and records the failure, and that step also leaves the
 * countdown at -1, disarming it.
 */
#include "FailingMalloc.hpp"

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);

namespace {

// Allocations left before the failing one; -1 when no failure is armed.
std::atomic<int> g_countdown{-1};
std::atomic<bool> g_failed{false};

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    int left = g_countdown.load();
    while (left >= 0) {
        // On a lost race, compare_exchange_weak reloads `left`, so concurrent callers claim
        // distinct counts and only one of them sees zero.
        if (g_countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                g_failed = true;
                return nullptr;
            }
            break;
        }
    }
    return __real_malloc(size);
}

namespace quorvel::driver::testing {

FailingMalloc::FailingMalloc(int succeeding) {
    g_failed = false;
    // Clearing the flag first keeps an earlier guard's failure from showing here.
    g_countdown = succeeding;
}

FailingMalloc::~FailingMalloc() {
    // Disarms a countdown that never reached zero.
    g_countdown = -1;
}

bool FailingMalloc::failed() const {
    return g_failed;
}

}  // namespace quorvel::driver::testing
