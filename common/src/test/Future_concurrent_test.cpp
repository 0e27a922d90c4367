#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Future.hpp>

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvel::driver::common;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = boost::chrono::steady_clock;
using boost::chrono::milliseconds;

TEST(FutureConcurrent, BlockingWaitSeesCompletionFromAnotherThread) {
    auto future = std::make_shared<Future<void>>("connect");
    std::thread completer([future] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        future->set(QUORVEL_MAKE_EXCEPTION_PTR(ERTR01("connect failed")));
    });
    {
        FutureCompletion<void> completion(future);
        auto lock = future->lock();
        // Generous deadline: the completion arrives long before it.
        ASSERT_TRUE(completion.waitUntil(lock, Clock::now() + milliseconds(10000)));
        EXPECT_THROW(future->getOrThrow(lock), ERTR01);
    }
    completer.join();
}

TEST(FutureConcurrent, WaitEndsAtTheDeadlineAndLateCompletionFindsNoWaiter) {
    auto future = std::make_shared<Future<Bytes>>("read");
    const auto start = Clock::now();
    {
        FutureCompletion<Bytes> completion(future);
        auto lock = future->lock();
        EXPECT_FALSE(completion.waitUntil(lock, start + milliseconds(100)));
        EXPECT_GE(Clock::now() - start, milliseconds(100));
        EXPECT_FALSE(future->isReady(lock));
    }
    // The waiter has gone; completing from another thread must not reach it.
    std::thread([future] { future->set(Bytes{1}); }).join();
    auto lock = future->lock();
    EXPECT_TRUE(future->isReady(lock));
}

// Many waiters register and unregister (with deadlines that pass at random) while
// another thread completes the futures: a waiter that has gone is never called, and
// every waiter that waits long enough sees the completion.
TEST(FutureConcurrent, CompletionsRaceWithWaitersComingAndGoing) {
    constexpr int FUTURES = 100;
    constexpr int WAITERS = 6;
    for (int round = 0; round < FUTURES; ++round) {
        auto future = std::make_shared<Future<void>>("race");
        std::atomic<int> sawReady{0};
        std::vector<std::thread> waiters;
        for (int w = 0; w < WAITERS; ++w) {
            waiters.emplace_back([future, w, &sawReady] {
                // Half of them give up at once, the others wait generously.
                FutureCompletion<void> completion(future);
                auto lock = future->lock();
                const auto deadline = Clock::now() + (w % 2 == 0 ? milliseconds(0) : milliseconds(10000));
                if (completion.waitUntil(lock, deadline)) {
                    future->getOrThrow(lock);
                    ++sawReady;
                }
            });
        }
        // Plain handlers added and removed concurrently; a removed one must never run.
        std::thread churn([future] {
            for (int i = 0; i < 20; ++i) {
                auto alive = std::make_shared<std::atomic<bool>>(true);
                auto* handle = future->addCompletionHandler([alive](boost::exception_ptr&) {
                    EXPECT_TRUE(alive->load()) << "removed handler was called";
                });
                auto lock = future->lock();
                future->removeCompletionHandler(lock, handle);
                alive->store(false);
            }
        });
        future->set();
        churn.join();
        for (auto& waiter : waiters) {
            waiter.join();
        }
        EXPECT_GE(sawReady.load(), WAITERS / 2);
    }
}

TEST(FutureConcurrent, ContainerWaiterIsWokenByCompletions) {
    FutureContainer container;
    std::vector<std::shared_ptr<Future<void>>> futures;
    for (int i = 0; i < 8; ++i) {
        futures.push_back(std::make_shared<Future<void>>("write"));
        container.add(futures.back());
    }
    EXPECT_EQ(8u, container.size());
    std::thread completer([&futures] {
        for (auto& future : futures) {
            future->set();
        }
    });
    EXPECT_TRUE(container.waitUntil(Clock::now() + milliseconds(10000)));
    EXPECT_EQ(0u, container.size());
    completer.join();
}

// dropAll racing completions: it never blocks, and afterwards no future refers to the
// container, which is destroyed while some futures are still pending (ASan/TSan see
// any later touch of it).
TEST(FutureConcurrent, DropAllRacingCompletions) {
    for (int round = 0; round < 100; ++round) {
        std::vector<std::shared_ptr<Future<Bytes>>> futures;
        for (int i = 0; i < 32; ++i) {
            futures.push_back(std::make_shared<Future<Bytes>>("read"));
        }
        {
            FutureContainer container;
            for (auto& future : futures) {
                container.add(future);
            }
            std::thread completer([&futures] {
                for (size_t i = 0; i < futures.size(); i += 2) {
                    futures[i]->set(Bytes{static_cast<uint8_t>(i)});
                }
            });
            std::thread adder([&container] {
                // Futures added while dropAll runs stay tracked until they complete.
                for (int i = 0; i < 8; ++i) {
                    auto late = std::make_shared<Future<void>>("late");
                    container.add(late);
                    late->set();
                }
            });
            container.dropAll();
            container.dropAll();
            completer.join();
            adder.join();
            EXPECT_EQ(0u, container.size());
        }
        for (size_t i = 1; i < futures.size(); i += 2) {
            futures[i]->set(Bytes{1});
        }
    }
}

} // namespace
