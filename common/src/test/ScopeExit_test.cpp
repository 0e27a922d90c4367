/*
 * Checks the ScopeExit guard. Its action runs exactly once, either at scope end or at the first
 * tryCall, and it also runs during exception unwinding. A move hands the action over so that only
 * the target runs it. A throwing action is caught and logged as one error located in the guard's
 * header instead of escaping, including while another exception is already in flight.
 */
#include <quorvel/driver/common/ScopeExit.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace quorvel::driver::common;
using quorvel::driver::common::testing::LogCapture;

namespace {

TEST(ScopeExit, RunsOnceAtTheEndOfTheScopeOrAtTryCall) {
    int calls = 0;
    {
        ScopeExit guard([&calls] { ++calls; });
        EXPECT_EQ(0, calls);
    }
    EXPECT_EQ(1, calls);

    {
        ScopeExit guard([&calls] { ++calls; });
        guard.tryCall();
        guard.tryCall();
        EXPECT_EQ(2, calls);
    }
    EXPECT_EQ(2, calls);

    {
        ScopeExit first([&calls] { ++calls; });
        ScopeExit second(std::move(first));
    }
    // The moved-from guard does not run the action, so two guards give a single call.
    EXPECT_EQ(3, calls);

    // Runs on the exception path too.
    try {
        ScopeExit guard([&calls] { ++calls; });
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(4, calls);

    // A default-constructed guard has no action, and tryCall on it does nothing.
    ScopeExit empty;
    empty.tryCall();
}

TEST(ScopeExit, FailingActionIsLoggedNeverThrown) {
    LogCapture log;
    int calls = 0;
    {
        ScopeExit guard([&calls] {
            ++calls;
            throw std::runtime_error("cleanup-failed");
        });
        EXPECT_NO_THROW(guard.tryCall());
        // The second tryCall neither reruns the action nor rethrows, since the first call already
        // consumed it.
        EXPECT_NO_THROW(guard.tryCall());
    }
    EXPECT_EQ(1, calls);

    std::vector<LogCapture::Line> errors;
    for (const auto& line : log.lines()) {
        if (line.level == LogLevel::Error) {
            errors.push_back(line);
        }
    }
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].message.find("cleanup-failed"));
    // Logged at the scope guard's own header.
    EXPECT_NE(std::string::npos, errors[0].location.find("ScopeExit.hpp:"));

    // An action failing while another exception unwinds does not replace it.
    try {
        ScopeExit guard([] { throw std::logic_error("second failure"); });
        throw std::runtime_error("first failure");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("first failure", e.what());
    }
}

} // namespace
