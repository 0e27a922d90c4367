/*
 * Checks that `nextServiceId`, called from eight threads at once, hands out each identifier
 * exactly once and skips none, even as the sequence wraps from `MAX_SERVICE_ID` back to 1. Each
 * thread records its identifiers in its own vector, so the session is the only shared state. The
 * vectors are then merged, sorted and compared with the full expected set.
 */
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvel::driver::nexo {
namespace {

// Concurrent callers get distinct identifiers, none skipped, across the wrap.
TEST(NexoSessionConcurrent, DistinctIdentifiersAcrossTheWrap) {
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 5000;
    // START lies 9999 below the largest identifier, so START..MAX gives exactly 10000 identifiers
    // before the wrap, and the other 30000 of the 40000 calls take 1..30000.
    constexpr std::uint64_t START = NexoSession::MAX_SERVICE_ID - 9999;
    NexoSession session(START);

    std::vector<std::vector<std::uint64_t>> issued(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Each thread writes only `issued[t]`, so the vectors need no lock.
        threads.emplace_back([&session, &issued, t] {
            issued[t].reserve(PER_THREAD);
            for (int i = 0; i < PER_THREAD; ++i) {
                issued[t].push_back(session.nextServiceId());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::vector<std::uint64_t> all;
    for (const auto& ids : issued) {
        all.insert(all.end(), ids.begin(), ids.end());
    }
    // After sorting, the wrapped identifiers 1..30000 come first, which is why `expected` is built
    // from the low range first.
    std::sort(all.begin(), all.end());
    // 10000 identifiers up to the largest, then 1 to 30000.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t id = 1; id <= THREADS * PER_THREAD - 10000; ++id) {
        expected.push_back(id);
    }
    for (std::uint64_t id = START; id <= NexoSession::MAX_SERVICE_ID; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(all, expected);
    // The next call gives 30001, so no identifier was taken without being recorded.
    EXPECT_EQ(session.nextServiceId(), static_cast<std::uint64_t>(THREADS * PER_THREAD - 10000 + 1));
}

} // namespace
} // namespace quorvel::driver::nexo
