/*
 * Tests the busy guard that lets only one named driver operation run at a time. lock hands back a
 * scope object that holds the guard until it is unlocked, destroyed or moved from. A second lock
 * throws the busy error naming both operations, while tryLock returns an unlocked scope that
 * reports the holder. After each step the tests check the guard's current task name, the state
 * every scope reads and clears.
 */
#include <quorvel/driver/DriverBusyGuard.hpp>

#include <quorvel/driver/common/Errors.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvel::driver {
namespace {

TEST(DriverBusyGuard, ASecondLockFailsNamingBothOperations) {
    DriverBusyGuard guard;
    DriverBusyScope running = guard.lock("processTransaction");
    try {
        // The guard is held, so this call must throw; FAIL is reached only if it returns normally.
        guard.lock("balanceInquiry");
        FAIL() << "no exception";
    } catch (const common::ERTR_DRIVER_IS_BUSY_ERROR& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot start given operation: [balanceInquiry], another operation is currently processed: "
                     "[processTransaction].");
    }
    // The refused attempt leaves the holder's name in place.
    EXPECT_EQ(guard.getCurrentTaskName(), "processTransaction");
}

TEST(DriverBusyGuard, TryLockNamesTheHolderAndLeavesItAlone) {
    DriverBusyGuard guard;
    DriverBusyScope running = guard.lock("getCardData");
    {
        // The block ends the attempt's lifetime, so destroying a scope that never held the guard
        // must leave the holder untouched.
        DriverBusyScope attempt = guard.tryLock("close");
        EXPECT_FALSE(attempt.isLocked());
        EXPECT_EQ(attempt.currentTaskName(), "getCardData");
    }
    EXPECT_EQ(guard.getCurrentTaskName(), "getCardData");
    running.unlock();
    DriverBusyScope close = guard.tryLock("close");
    EXPECT_TRUE(close.isLocked());
    EXPECT_EQ(close.currentTaskName(), "close");
}

TEST(DriverBusyGuard, ReleasedOnReturnOnExceptionAndOnce) {
    DriverBusyGuard guard;
    auto operation = [&guard](bool fail) {
        DriverBusyScope scope = guard.lock("open");
        if (fail) {
            throw std::runtime_error("work failed");
        }
    };
    operation(false);
    EXPECT_FALSE(guard.isBusy());
    // The scope is destroyed during stack unwinding, so the guard is free again after the throw,
    // with an empty task name.
    EXPECT_THROW(operation(true), std::runtime_error);
    EXPECT_FALSE(guard.isBusy());
    EXPECT_TRUE(guard.getCurrentTaskName().empty());

    DriverBusyScope scope = guard.lock("close");
    scope.unlock();
    DriverBusyScope other = guard.lock("open");
    scope.unlock();  // does nothing: it no longer holds the guard
    EXPECT_EQ(guard.getCurrentTaskName(), "open");

    // Moving transfers the hold, and the moved-from scope reports itself as unlocked, so only
    // unlocking through `moved` frees the guard.
    DriverBusyScope moved = std::move(other);
    EXPECT_FALSE(other.isLocked());
    EXPECT_TRUE(moved.isLocked());
    moved.unlock();
    EXPECT_FALSE(guard.isBusy());
}

TEST(DriverBusyGuardDeathTest, UnlockingAForeignScopeAborts) {
    DriverBusyGuard guard;
    DriverBusyScope held = guard.lock("open");
    // This scope is built directly with a name other than the holder's, and unlocking it fails an
    // assertion that ends the process. The expected message is a regular expression, hence the
    // escaped brackets.
    EXPECT_DEATH(
        {
            DriverBusyScope forged(&guard, true, "close");
            forged.unlock();
        },
        "_unlock: Assertion failed: \\[scope.m_taskName == m_current\\]: Scope name: \\[close\\] must be the same as "
        "current task name: \\[open\\].");
}

}  // namespace
}  // namespace quorvel::driver
