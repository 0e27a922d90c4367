/*
 * Stress test for logging from several threads while another thread keeps changing the global
 * minimum level and connecting and dropping slots. LogCapture collects every delivered entry. Each
 * message starts with its writer's thread name, so a torn or mixed-up entry shows up as a prefix
 * mismatch.
 */
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::common {
namespace {

// Statements from many threads while the minimum level changes and slots come
// and go: every delivered entry is whole and carries its own thread's name.
TEST(LogConcurrency, EmitWhileLevelAndSlotsChange)
{
    testing::LogCapture capture(LogLevel::Verbose);
    constexpr int THREADS = 4;
    constexpr int STATEMENTS = 500;
    std::atomic<bool> stop{false};

    // Each turn sets the level to Error, connects a slot that the scoped_connection drops at the
    // end of the turn, then sets the level back to Verbose.
    std::thread changer([&] {
        set_thread_name("level-changer");
        std::atomic<int> extra{0};
        while (!stop.load())
        {
            set_log_level(LogLevel::Error);
            boost::signals2::scoped_connection slot =
                LogContext::instance().logSignal().connect([&](const LogEntry&) { ++extra; });
            set_log_level(LogLevel::Verbose);
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
    {
        writers.emplace_back([t] {
            const std::string name = "writer-" + std::to_string(t);
            set_thread_name(name);
            for (int i = 0; i < STATEMENTS; ++i)
            {
                // The writer's own name starts every message; it is compared with the entry's
                // threadName below.
                QLOG(Info) << name << " " << log_param_helper(i);
            }
            QLOG(Error) << name << " done";
        });
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    // The changer is stopped only after all writers have joined, so the churn lasts for their
    // whole run.
    stop = true;
    changer.join();

    int done = 0;
    for (const auto& line : capture.lines())
    {
        // Info lines may be filtered while the level is Error, so only the prefix is checked for
        // them.
        ASSERT_EQ(line.message.compare(0, line.threadName.size(), line.threadName), 0)
            << line.threadName << " / " << line.message;
        done += line.message.find(" done") != std::string::npos ? 1 : 0;
    }
    // Error statements pass every level the changer sets.
    EXPECT_EQ(done, THREADS);
}

} // namespace
} // namespace quorvel::driver::common
