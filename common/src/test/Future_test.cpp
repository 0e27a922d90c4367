/*
 * Tests the Future completion object and its helpers. A future is completed once by set(), with a
 * value, an exception or nothing; by the time set returns, its completion handlers have run.
 * isReady and getOrThrow take the lock object returned by lock(), so readiness and results are
 * read under the future's lock. FutureCompletion waits on one future with a deadline, and
 * FutureContainer tracks pending futures until they complete. The death tests pin down the abort
 * messages of the asserted invariants.
 */
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Future.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quorvel::driver::common;
using quorvel::driver::common::testing::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Future, HandlersRunNewestFirstAndLateHandlerRunsAtOnce) {
    auto future = std::make_shared<Future<void>>("connect");
    std::vector<int> calls;
    // A non-null result is the registration handle, returned only while the future is still
    // pending.
    EXPECT_NE(nullptr, future->addCompletionHandler([&](boost::exception_ptr&) { calls.push_back(1); }));
    EXPECT_NE(nullptr, future->addCompletionHandler([&](boost::exception_ptr&) { calls.push_back(2); }));
    EXPECT_TRUE(calls.empty());

    future->set();
    // Newest first: handler 2 was registered last, so it runs before handler 1.
    EXPECT_EQ((std::vector<int>{2, 1}), calls);

    // Registered on a complete future: runs inside the call, nothing to unregister.
    EXPECT_EQ(nullptr, future->addCompletionHandler([&](boost::exception_ptr&) { calls.push_back(3); }));
    EXPECT_EQ((std::vector<int>{2, 1, 3}), calls);

    // The lock object is passed to isReady and getOrThrow as proof that the future's lock is held.
    auto lock = future->lock();
    EXPECT_TRUE(future->isReady(lock));
    EXPECT_NO_THROW(future->getOrThrow(lock));
}

TEST(Future, ValueAndExceptionReachHandlersAndGetOrThrow) {
    auto value = std::make_shared<Future<Bytes>>("read");
    Bytes seen;
    // A value future gives its handlers both an optional value and an exception pointer; on
    // success the optional is set and the pointer is empty.
    value->addCompletionHandler([&](boost::optional<Bytes>& v, boost::exception_ptr& e) {
        ASSERT_TRUE(v);
        EXPECT_FALSE(e);
        seen = *v;
    });
    value->set(Bytes{1, 2, 3});
    EXPECT_EQ((Bytes{1, 2, 3}), seen);
    {
        // Scoped so this `lock` ends before the outer `lock` for the failed future is declared.
        auto lock = value->lock();
        EXPECT_EQ((Bytes{1, 2, 3}), value->getOrThrow(lock));
    }

    // The stored failure is rethrown as its own class, with its details.
    auto failed = std::make_shared<Future<Bytes>>("read");
    bool handlerSawException = false;
    failed->addCompletionHandler([&](boost::optional<Bytes>& v, boost::exception_ptr& e) {
        // On failure the roles swap: no value, and a non-empty exception pointer.
        handlerSawException = !v && e;
    });
    // The tag_timeout_ms error info attached with << travels inside the exception pointer and is
    // checked again after the rethrow.
    failed->set(QUORVEL_MAKE_EXCEPTION_PTR(ERTR02("Read has failed.") << tag_timeout_ms(42)));
    EXPECT_TRUE(handlerSawException);
    auto lock = failed->lock();
    try {
        failed->getOrThrow(lock);
        FAIL() << "no exception";
    } catch (const ERTR02& e) {
        EXPECT_STREQ("Read has failed.", e.what());
        ASSERT_NE(nullptr, boost::get_error_info<tag_timeout_ms>(e));
        EXPECT_EQ(42, *boost::get_error_info<tag_timeout_ms>(e));
    }

    // Future<void>: an empty exception pointer means success.
    auto voidFuture = std::make_shared<Future<void>>("write");
    // For Future<void> an empty exception pointer counts as success; the same call on a value
    // future leaves it with neither value nor exception, and the last death test shows getOrThrow
    // then aborts.
    voidFuture->set(boost::exception_ptr());
    auto voidLock = voidFuture->lock();
    EXPECT_NO_THROW(voidFuture->getOrThrow(voidLock));
}

TEST(Future, ThrowingHandlerIsLoggedAndDoesNotStopTheNext) {
    LogCapture log;
    auto future = std::make_shared<Future<void>>("write");
    int calls = 0;
    future->addCompletionHandler([&](boost::exception_ptr&) { ++calls; });
    future->addCompletionHandler([&](boost::exception_ptr&) {
        ++calls;
        throw std::runtime_error("handler-failure-one");
    });
    future->addCompletionHandler([&](boost::exception_ptr&) {
        ++calls;
        QUORVEL_THROW(Exception("handler-failure-two"));
    });
    // set() must swallow both throws and still run every handler, so all three counts are reached.
    EXPECT_NO_THROW(future->set());
    EXPECT_EQ(3, calls);

    // Only the two throwing handlers are logged, each once at Error with this prefix.
    const auto lines = log.find(LogLevel::Error, "Future completion handler exception caught: ");
    ASSERT_EQ(2u, lines.size());
    // Newest first: the Exception, then the runtime_error; full diagnostic text.
    EXPECT_NE(std::string::npos, lines[0].message.find("handler-failure-two"));
    // "Dynamic exception type: " belongs to Boost's diagnostic_information text, so the full
    // diagnostic is logged, not only what().
    EXPECT_NE(std::string::npos, lines[0].message.find("Dynamic exception type: "));
    EXPECT_NE(std::string::npos, lines[1].message.find("handler-failure-one"));
}

TEST(Future, GetOrThrowOnPendingFutureRaisesNotReady) {
    auto future = std::make_shared<Future<void>>("connect");
    {
        auto lock = future->lock();
        try {
            // A pending future throws Exception here instead of blocking.
            future->getOrThrow(lock);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ("Future not ready.", e.what());
        }
        EXPECT_FALSE(future->isReady(lock));
    }
    // Unchanged: it can still be completed.
    future->set();

    auto value = std::make_shared<Future<Bytes>>("read");
    auto lock = value->lock();
    // A value future behaves the same way while pending.
    EXPECT_THROW(value->getOrThrow(lock), Exception);
}

TEST(Future, DestroyingPendingFutureWarnsAndCallsNoHandler) {
    LogCapture log;
    bool called = false;
    {
        auto future = std::make_shared<Future<Bytes>>("read");
        // The handler is registered but never invoked, because the future is destroyed while still
        // pending.
        future->addCompletionHandler([&](boost::optional<Bytes>&, boost::exception_ptr&) { called = true; });
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(1u, log.find(LogLevel::Warning, "Destroying the future which is not ready...").size());

    // A completed future goes quietly.
    {
        auto future = std::make_shared<Future<void>>("write");
        future->set();
    }
    // The count is still one: destroying the completed future added no warning.
    EXPECT_EQ(1u, log.find(LogLevel::Warning, "Destroying the future which is not ready...").size());
}

TEST(FutureCompletion, TimedOutWaiterIsNeverCalledAfterItIsGone) {
    auto future = std::make_shared<Future<void>>("write");
    {
        FutureCompletion<void> completion(future);
        auto lock = future->lock();
        // A deadline already in the past makes waitUntil return false at once, and the future
        // stays pending.
        EXPECT_FALSE(completion.waitUntil(lock, boost::chrono::steady_clock::now() - boost::chrono::milliseconds(1)));
        EXPECT_FALSE(future->isReady(lock));
    }
    // The waiter unregistered itself: completing now calls nothing that has gone.
    future->set();

    // Waiting on a future that is already complete returns true at once.
    FutureCompletion<void> completion(future);
    auto lock = future->lock();
    // The future is already complete, so this returns true even though the deadline is now.
    EXPECT_TRUE(completion.waitUntil(lock, boost::chrono::steady_clock::now()));
}

TEST(FutureContainer, TracksOnlyPendingFuturesUntilTheyComplete) {
    FutureContainer container;
    auto done = std::make_shared<Future<void>>("done");
    done->set();
    // A future that is already complete is never tracked.
    container.add(done);
    EXPECT_EQ(0u, container.size());

    auto first = std::make_shared<Future<void>>("first");
    auto second = std::make_shared<Future<Bytes>>("second");
    container.add(first);
    container.add(second);
    container.add(first); // already tracked here: not twice
    EXPECT_EQ(2u, container.size());

    first->set();
    // A tracked future leaves the container by itself when it completes; while one is still
    // pending, waitUntil with a deadline of now returns false.
    EXPECT_EQ(1u, container.size());
    EXPECT_FALSE(container.waitUntil(boost::chrono::steady_clock::now()));

    second->set(QUORVEL_MAKE_EXCEPTION_PTR(ERTR02("broken")));
    // Completing with an exception also counts as done; once the container is empty, waitUntil
    // returns true at once.
    EXPECT_EQ(0u, container.size());
    EXPECT_TRUE(container.waitUntil(boost::chrono::steady_clock::now()));
}

TEST(FutureContainer, DropAllLetsGoWithoutWaiting) {
    auto first = std::make_shared<Future<void>>("first");
    auto second = std::make_shared<Future<Bytes>>("second");
    {
        FutureContainer container;
        container.add(first);
        container.add(second);
        // dropAll forgets every tracked future, so the container's destructor has nothing to wait
        // for.
        container.dropAll();
        EXPECT_EQ(0u, container.size());
        // Destroyed right after dropAll: does not wait.
    }
    // Completing them later touches no container (ASan would see it).
    first->set();
    second->set(Bytes{7});
    auto lock = second->lock();
    // Dropped futures still work normally on their own.
    EXPECT_EQ(Bytes{7}, second->getOrThrow(lock));
}

using FutureDeathTest = ::testing::Test;

TEST_F(FutureDeathTest, BrokenInvariantsAbortWithTheirExplanation) {
    // The threadsafe style re-executes the test binary for each death statement, which suits a
    // process that may already run other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Completing twice trips the !m_ready assertion in set. The expected texts are regular
    // expressions, hence the escaped brackets and dots.
    EXPECT_DEATH(
        {
            auto future = std::make_shared<Future<void>>("twice");
            future->set();
            future->set();
        },
        ": set: Assertion failed: \\[!m_ready\\]: Only no finished future may be set\\.");
    EXPECT_DEATH(
        {
            auto future = std::make_shared<Future<void>>("empty");
            future->addCompletionHandler(Future<void>::completion_handler());
        },
        ": addCompletionHandler: Assertion failed: \\[!!completionHandler\\]: "
        "Completion handler must be a valid not-nullptr handler\\.");
    EXPECT_DEATH(
        {
            auto future = std::make_shared<Future<Bytes>>("neither");
            future->set(boost::exception_ptr());
            auto lock = future->lock();
            future->getOrThrow(lock);
        },
        ": getOrThrow: Assertion failed: \\[false\\]: "
        "Invalid future state: Future is ready but there is no exception and no value\\.");
}

} // namespace
