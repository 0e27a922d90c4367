/*
 * Checks that DriverBusyGuard admits exactly one of several threads racing to lock it. Each round
 * starts eight threads behind a spin barrier, and each calls lock. A winner holds its
 * DriverBusyScope until the main thread releases it, and the others must get
 * ERTR_DRIVER_IS_BUSY_ERROR. Twenty rounds vary the interleaving.
 */
#include <quorvel/driver/DriverBusyGuard.hpp>

#include <quorvel/driver/common/Errors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::driver {
namespace {

TEST(DriverBusyGuardConcurrent, ExactlyOneOfRacingOperationsWins) {
    constexpr int THREADS = 8;
    for (int round = 0; round < 20; ++round) {
        DriverBusyGuard guard;
        std::atomic<int> ready{0};
        std::atomic<int> winners{0};
        std::atomic<int> refused{0};
        std::atomic<bool> release{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&] {
                ++ready;
                // The busy-wait barrier makes all threads call lock at nearly the same moment.
                while (ready.load() < THREADS) {
                }
                try {
                    DriverBusyScope scope = guard.lock("balanceInquiry");
                    ++winners;
                    // Holding the scope keeps the guard busy until every other thread has tried
                    // and been refused.
                    while (!release.load()) {
                        std::this_thread::yield();
                    }
                } catch (const common::ERTR_DRIVER_IS_BUSY_ERROR&) {
                    ++refused;
                }
            });
        }
        // Waits until all threads have reported or seven have been refused. Releasing earlier
        // could let a late thread lock after the winner's scope ends and count as a second winner.
        while (winners.load() + refused.load() < THREADS && refused.load() < THREADS - 1) {
            std::this_thread::yield();
        }
        release = true;
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(refused.load(), THREADS - 1);
        // Every scope has been destroyed by the joins, so the guard must be free again.
        EXPECT_FALSE(guard.isBusy());
    }
}

}  // namespace
}  // namespace quorvel::driver
