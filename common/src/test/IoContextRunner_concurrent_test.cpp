/*
 * Tests IoContextRunner, which owns an io context and a single named worker thread that runs the
 * handlers posted to io(). It covers start and stop rules, posting order, what happens when a
 * handler throws, how promptly stop() returns, and static_sync. static_sync posts a marker behind
 * all earlier work and waits for it up to a timeout. Several tests use std::promise to receive
 * results from the worker thread, with bounded waits so a hang fails instead of blocking the test.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::driver::common;
using quorvel::driver::common::testing::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs `work` on the runner and returns the name of the thread that ran it.
std::string run_on(IoContextRunner& runner) {
    // The posted handler fulfils the promise with the name of whatever thread runs it, so callers
    // can check which worker ran their work; the wait is bounded at 10 s.
    std::promise<std::string> name;
    auto result = name.get_future();
    boost::asio::post(runner.io(), [&name] { name.set_value(get_thread_name()); });
    EXPECT_EQ(std::future_status::ready, result.wait_for(10s));
    return result.get();
}

TEST(IoContextRunner, StartTwiceFailsAndKeepsTheWorker) {
    // The second argument true starts the worker inside the constructor.
    IoContextRunner runner("nexo-transport", true);
    EXPECT_TRUE(runner.working());
    try {
        // Starting an already running runner throws Exception naming the current thread; when a
        // new name is passed, the message names it as well.
        runner.start();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ("Cannot start IO context runner thread: Thread already initialized with thread name: "
                     "[nexo-transport].",
                     e.what());
    }
    try {
        runner.start("other");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ("Cannot start IO context runner thread with thread name: [other]. Thread already initialized "
                     "with thread name: [nexo-transport].",
                     e.what());
    }
    // A failed start leaves the original worker running under its original name.
    EXPECT_TRUE(runner.working());
    EXPECT_EQ("nexo-transport", run_on(runner));
}

TEST(IoContextRunner, StopThenStartRunsHandlersPostedWhileIdle) {
    // With false the runner is constructed idle, with no worker.
    IoContextRunner runner("first-worker", false);
    EXPECT_FALSE(runner.working());
    runner.stop(); // idle stop: the context is stopped, a later start must still work
    std::atomic<bool> ran{false};
    boost::asio::post(runner.io(), [&ran] { ran = true; });
    // Nothing runs the context while idle, so the marker cannot run and static_sync gives up after
    // 100 ms; the posted handler stays queued.
    EXPECT_FALSE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(100)));
    EXPECT_FALSE(ran);

    // start() without an argument reuses the name given to the constructor.
    runner.start();
    EXPECT_TRUE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(10000)));
    EXPECT_TRUE(ran);
    EXPECT_EQ("first-worker", run_on(runner));

    runner.stop();
    EXPECT_FALSE(runner.working());
    std::atomic<bool> ranLater{false};
    boost::asio::post(runner.io(), [&ranLater] { ranLater = true; });
    runner.start("second-worker");
    EXPECT_EQ("second-worker", run_on(runner));
    // ranLater was posted before run_on's handler, and handlers run in posting order, so it has
    // run by the time run_on returns.
    EXPECT_TRUE(ranLater);
}

TEST(IoContextRunner, HandlersRunInPostingOrderOnTheWorker) {
    IoContextRunner runner("order", true);
    std::vector<int> order;
    for (int i = 0; i < 1000; ++i) {
        // A single worker runs the handlers one at a time, so `order` needs no lock; static_sync
        // completes before the vector is read.
        boost::asio::post(runner.io(), [&order, i] { order.push_back(i); });
    }
    ASSERT_TRUE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(10000)));
    ASSERT_EQ(1000u, order.size());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(i, order[i]);
    }
}

TEST(IoContextRunner, ThrowingHandlerIsLoggedAndTheWorkerResumesAfterAPause) {
    LogCapture log;
    IoContextRunner runner("resilient", true);
    std::promise<Clock::time_point> thrownAt;
    std::promise<std::pair<Clock::time_point, std::string>> nextRan;
    boost::asio::post(runner.io(), [&thrownAt] {
        thrownAt.set_value(Clock::now());
        // The exception escapes the handler into the worker's run loop.
        throw std::runtime_error("handler-broke");
    });
    boost::asio::post(runner.io(), [&nextRan] { nextRan.set_value({Clock::now(), get_thread_name()}); });
    auto next = nextRan.get_future();
    ASSERT_EQ(std::future_status::ready, next.wait_for(10s));
    const auto [ranAt, threadName] = next.get();
    EXPECT_EQ("resilient", threadName);
    // The next handler runs at least 95 ms after the throw, so the worker pauses after logging
    // before it runs the context again.
    EXPECT_GE(ranAt - thrownAt.get_future().get(), 95ms);
    EXPECT_TRUE(runner.working());

    const auto lines = log.find(LogLevel::Error, "Worker thread exception: ");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].message.find("handler-broke"));
    // The error is logged from the worker thread itself.
    EXPECT_EQ("resilient", lines[0].threadName);
}

// stop() must end the worker promptly whatever it is doing: running, pausing after a
// throwing handler, or restarting the context. Repeated to shake out the interleavings.
TEST(IoContextRunner, StopIsPromptEvenRightAfterAThrowingHandler) {
    IoContextRunner runner("stopper", false);
    // The same runner is started and stopped 60 times so that stop lands at many different points.
    for (int round = 0; round < 60; ++round) {
        runner.start();
        std::promise<void> thrown;
        boost::asio::post(runner.io(), [&thrown] {
            thrown.set_value();
            throw std::runtime_error("fail before stop");
        });
        thrown.get_future().wait();
        // Rounds 1, 4, 7 up to 58 sleep 50 µs times the round (50 µs up to 2900 µs) before
        // stopping, so stop can hit the pause after the throw at different moments; the other
        // rounds stop at once.
        if (round % 3 == 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        }
        const auto start = Clock::now();
        runner.stop();
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_FALSE(runner.working());
    }
}

TEST(IoContextRunner, StopInterruptsAHandlerBlockedInAnInterruptibleWait) {
    IoContextRunner runner("sleeper", true);
    std::promise<void> entered;
    boost::asio::post(runner.io(), [&entered] {
        entered.set_value();
        // boost::this_thread::sleep_for is a Boost.Thread interruption point, so stop can cut this
        // 60 s sleep short.
        boost::this_thread::sleep_for(boost::chrono::seconds(60));
    });
    entered.get_future().wait();
    const auto start = Clock::now();
    runner.stop();
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(IoContextRunner, StaticSyncWaitsForEverythingPostedBefore) {
    IoContextRunner runner("sync", true);
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        boost::asio::post(runner.io(), [&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
        });
    }
    // static_sync waits for a marker posted behind the 50 handlers, so true means all of them have
    // finished.
    EXPECT_TRUE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(10000)));
    EXPECT_EQ(50, done.load());

    // A worker stuck in a handler: false after the timeout, and the marker runs later.
    std::promise<void> release;
    auto released = release.get_future().share();
    // The shared_future is captured by value, so the handler owns its own handle; it blocks the
    // only worker until release.
    boost::asio::post(runner.io(), [released] { released.wait(); });
    EXPECT_FALSE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(100)));
    release.set_value();
    // Once released, the stuck handler and the earlier marker finish, and a new marker completes
    // in time.
    EXPECT_TRUE(IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(10000)));
}

TEST(IoContextRunner, StopFromItsOwnWorkerFailsWithTheResourceError) {
    IoContextRunner runner("self-stop", true);
    std::promise<bool> outcome;
    boost::asio::post(runner.io(), [&runner, &outcome] {
        try {
            // Inside its own handler, stop would have the worker wait for its own end; the test
            // expects boost::thread_resource_error instead.
            runner.stop();
            outcome.set_value(false);
        } catch (const boost::thread_resource_error&) {
            outcome.set_value(true);
        }
    });
    auto result = outcome.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    EXPECT_TRUE(result.get());
    // Stopping from another thread still ends it cleanly.
    runner.stop();
    EXPECT_FALSE(runner.working());
}

TEST(IoContextRunner, DestructionDestroysHandlersThatNeverRan) {
    auto token = std::make_shared<int>(1);
    {
        IoContextRunner runner("never", false);
        boost::asio::post(runner.io(), [token] {});
        // The queued handler holds a copy of token, so the count is 2 while it waits.
        EXPECT_EQ(2, token.use_count());
    }
    // Destroying the runner destroyed the never-run handler and released its copy.
    EXPECT_EQ(1, token.use_count());
}

} // namespace
