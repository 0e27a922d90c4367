/*
 * Checks thread names on Windows. A thread with no name, or with an empty one, reads back its
 * decimal thread identifier. Names of any length are kept whole, belong only to the thread that
 * set them and are not passed on to new threads.
 */
#include <quorvel/driver/common/ThreadName.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

namespace quorvel::driver::common {
namespace {

std::string decimalThreadId()
{
    return std::to_string(static_cast<unsigned long>(::GetCurrentThreadId()));
}

// Runs `body` on a new thread, so that each case starts without a name.
template <typename Body> void onNewThread(Body body)
{
    // Joined before returning, so any expectation inside is reported within the calling test.
    std::thread thread(body);
    thread.join();
}

TEST(WindowsThreadName, UnnamedAndEmptyNamedThreadsReadBackTheirDecimalIdentifier)
{
    onNewThread([] { EXPECT_EQ(get_thread_name(), decimalThreadId()); });
    onNewThread([] {
        set_thread_name("first");
        // Setting an empty name removes the earlier one.
        set_thread_name("");
        EXPECT_EQ(get_thread_name(), decimalThreadId());
    });
}

TEST(WindowsThreadName, LongNamesAreKeptWhole)
{
    onNewThread([] {
        set_thread_name("twenty-characters-ab");
        EXPECT_EQ(get_thread_name(), "twenty-characters-ab");
        const std::string own = get_thread_name();
        // Setting the name that was just read back leaves it unchanged.
        set_thread_name(own);
        EXPECT_EQ(get_thread_name(), "twenty-characters-ab");
    });
}

TEST(WindowsThreadName, NamesStayWithTheirThreadAndAreNotInherited)
{
    set_thread_name("parent-thread-name");
    std::string childName;
    std::thread child([&childName] { childName = get_thread_name(); });
    child.join();
    // All digits: the child has no name of its own and does not inherit "parent-thread-name".
    EXPECT_EQ(childName.find_first_not_of("0123456789"), std::string::npos) << childName;

    // Two threads set their names at the same time; each reads back its own.
    std::string first;
    std::string second;
    std::thread a([&first] {
        set_thread_name("worker-a");
        // Repeated reads while the other thread sets its own name.
        for (int i = 0; i < 1000; ++i)
        {
            first = get_thread_name();
        }
    });
    std::thread b([&second] {
        set_thread_name("worker-b");
        for (int i = 0; i < 1000; ++i)
        {
            second = get_thread_name();
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(first, "worker-a");
    EXPECT_EQ(second, "worker-b");
    // The main test thread still reads back the name it set before starting the children.
    EXPECT_EQ(get_thread_name(), "parent-thread-name");
}

} // namespace
} // namespace quorvel::driver::common
