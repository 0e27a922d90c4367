/*
 * Tests log statements and their helpers: filtering by the global minimum level, source location
 * and thread name, the time stamp, stream manipulators, value formatting failures, parameter
 * helpers, and slots that throw. LogCapture installs a recording slot and, where it is given one,
 * a minimum level. The death tests check the abort paths of LogAbort, QLOG_ASSERT and
 * QUORVEL_ASSERT; each runs in a re-executed child process, so level changes made there do not
 * reach the parent. The last tests cover thread names and Timer.
 */
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/asio/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::driver::common {
namespace {

using testing::LogCapture;

// The levels a statement can have; ALL_LEVELS adds NoLog as a minimum that filters everything.
const LogLevel STATEMENT_LEVELS[] = {LogLevel::Verbose, LogLevel::Debug, LogLevel::Info, LogLevel::Warning,
                                     LogLevel::Error};
const LogLevel ALL_LEVELS[] = {LogLevel::Verbose, LogLevel::Debug, LogLevel::Info,
                               LogLevel::Warning, LogLevel::Error, LogLevel::NoLog};

// Counts how often it is formatted.
struct Counted
{
    static inline int formatted = 0;
};
std::ostream& operator<<(std::ostream& out, const Counted&)
{
    // Counts formatting calls, so a test can prove that filtered statements format no arguments.
    ++Counted::formatted;
    return out << "counted";
}

// Writes part of its text, then fails.
struct Failing
{
};
std::ostream& operator<<(std::ostream& out, const Failing&)
{
    out << "part";
    // Throws after writing "part"; the statement keeps that text and goes on with the next values.
    throw std::runtime_error("formatting failed");
}

TEST(LogStatement, EmitsOnlyAtOrAboveTheMinimumLevel)
{
    for (LogLevel minimum : ALL_LEVELS)
    {
        for (LogLevel level : STATEMENT_LEVELS)
        {
            SCOPED_TRACE(to_string(minimum, " / ", level));
            LogCapture capture(minimum);
            Counted::formatted = 0;
            LogOperation(level, "file.cpp:1") << "value " << Counted{};
            // A statement passes when its level's integer value is at least the minimum's; NoLog
            // as the minimum lets no statement level pass.
            const bool expected = static_cast<int>(level) >= static_cast<int>(minimum);
            ASSERT_EQ(capture.lines().size(), expected ? 1u : 0u);
            EXPECT_EQ(Counted::formatted, expected ? 1 : 0) << "filtered statements format nothing";
            if (expected)
            {
                const auto line = capture.lines()[0];
                EXPECT_EQ(line.level, level);
                EXPECT_EQ(line.message, "value counted");
                EXPECT_EQ(line.location, "file.cpp:1");
            }
        }
    }
}

TEST(LogStatement, MacroRecordsSourceLocationAndThreadName)
{
    LogCapture capture;
    QLOG(Warning) << "at " << 42;
    // The QLOG statement is on the line just above.
    const int line = __LINE__ - 1;
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].location, std::string(__FILE__) + ":" + std::to_string(line));
    EXPECT_EQ(lines[0].message, "at 42");
    EXPECT_EQ(lines[0].threadName, get_thread_name());
}

TEST(LogStatement, EntryCarriesTheConstructionTime)
{
    std::int64_t entryTime = -1;
    boost::signals2::scoped_connection connection =
        LogContext::instance().logSignal().connect([&](const LogEntry& entry) { entryTime = entry.time; });
    // entry.time is read on this same timer, in milliseconds.
    const Timer& clock = LogContext::instance().startTimer();
    const auto before = clock.milliseconds().count();
    std::int64_t constructed = 0;
    {
        LogOperation statement(LogLevel::Info, "file.cpp:2");
        constructed = clock.milliseconds().count();
        statement << "slow";
        // The statement is emitted only once the clock has clearly moved on.
        while (clock.milliseconds().count() < constructed + 50)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_GE(entryTime, before);
    // The entry's time is no later than a reading taken right after construction, so it was
    // stamped when the statement was built, not at emission at least 50 ms later.
    EXPECT_LE(entryTime, constructed);
}

TEST(LogStatement, ManipulatorsAndValueFailures)
{
    LogCapture capture;
    const char* nothing = nullptr;

    // LogSkip drops the whole statement, so the six statements give five lines.
    QLOG(Info) << "dropped " << LogSkip << Counted{};
    // LogLoc replaces the recorded location, and LogDummy adds no text.
    QLOG(Info) << LogDummy << "moved" << LogLoc("elsewhere.cpp:7");
    // A null C string ends the text: "b" is lost, but the statement is still emitted.
    QLOG(Info) << "a" << nothing << "b";
    // The exception is caught: "part" is kept and " c" is still appended.
    QLOG(Info) << "a " << Failing{} << " c";
    QLOG(Info) << std::hex << 255 << std::dec << " " << 255;
    // An error code prints as category:value followed by its message in parentheses.
    QLOG(Info) << boost::system::error_code(boost::asio::error::eof);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "moved");
    EXPECT_EQ(lines[0].location, "elsewhere.cpp:7");
    EXPECT_EQ(lines[1].message, "a");
    EXPECT_EQ(lines[2].message, "a part c");
    EXPECT_EQ(lines[3].message, "ff 255");
    EXPECT_EQ(lines[4].message, "asio.misc:2 (End of file)");
}

TEST(LogStatement, ParamHelpers)
{
    const std::string empty;
    const std::string text = "abc";
    const char* cstring = "c";
    // This pointer value is printed in hex with a 0x prefix.
    const void* pointer = reinterpret_cast<const void*>(0x1234);
    struct Case
    {
        std::string printed;
        const char* expected;
    } cases[] = {
        {to_string(log_param_helper(5)), "[5]"},
        {to_string(log_param_helper(-7L)), "[-7]"},
        {to_string(log_param_helper(empty)), "[]"},
        {to_string(log_param_helper(text)), "[abc]"},
        {to_string(log_param_helper("literal")), "[literal]"},
        {to_string(log_param_helper(cstring)), "[c]"},
        {to_string(log_param_helper(boost::string_view("view"))), "[view]"},
        {to_string(log_param_helper(LogLevel::Warning)), "[Warning]"},
        {to_string(log_param_helper_2("id", 7)), "[id:7]"},
        {to_string(log_param_helper_2("name", text)), "[name:abc]"},
        {to_string(log_param_helper_2("ptr", pointer)), "[ptr:0x1234]"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.printed, c.expected);
    }
    const char* nothing = nullptr;
    // A null C string inside a helper stops the output right after "[", and the "y" after it is
    // lost as well.
    EXPECT_EQ(to_string("x", log_param_helper(nothing), "y"), "x[");
}

TEST(LogStatement, ThrowingSlotStopsLaterSlotsAndIsReportedOnStandardError)
{
    int secondCalls = 0;
    // Slots run in connection order, so this throwing slot runs first.
    boost::signals2::scoped_connection first = LogContext::instance().logSignal().connect(
        [](const LogEntry&) { throw std::runtime_error("sink broken"); });
    boost::signals2::scoped_connection second =
        LogContext::instance().logSignal().connect([&](const LogEntry&) { ++secondCalls; });

    ::testing::internal::CaptureStderr();
    QLOG(Info) << "x";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::StartsWith("Log emission has failed with exception: "));
    EXPECT_THAT(err, ::testing::HasSubstr("sink broken"));
    // The throw is reported on standard error, and the slot after it never runs.
    EXPECT_EQ(secondCalls, 0);
}

using LogDeathTest = ::testing::Test;

TEST_F(LogDeathTest, AbortWritesBannerAndContentWithoutAnySlot)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // LogAbort on an Error statement prints the banner and the content to standard error and
    // aborts, even with no slot connected.
    EXPECT_DEATH(QLOG(Error) << LogAbort << "fatal text",
                 "####### Aborting due to fatal error\\.\\.\\.\n####### cerr: Fatal error log content: fatal text\n"
                 "Abort!");
}

TEST_F(LogDeathTest, AbortRunsAfterTheSlotsEvenWhenOneThrows)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The throwing slot is reported first; the abort still follows.
    EXPECT_DEATH(
        {
            boost::signals2::scoped_connection first = LogContext::instance().logSignal().connect(
                [](const LogEntry&) { throw std::runtime_error("sink broken"); });
            QLOG(Error) << LogAbort << "fatal";
        },
        "Log emission has failed with exception: .*sink broken.*Aborting due to fatal error.*Abort!");
}

TEST_F(LogDeathTest, FilteredOrSkippedAbortDoesNotEndTheProcess)
{
    {
        LogCapture capture(LogLevel::NoLog);
        // With NoLog as the minimum the statement is filtered, so its LogAbort never acts; a
        // skipped statement likewise never aborts.
        QLOG(Error) << LogAbort << "ignored";
    }
    QLOG(Error) << LogAbort << LogSkip << "skipped";
    SUCCEED();
}

TEST_F(LogDeathTest, FailedLoggedAssertionLogsThenAborts)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const int value = 5;
    // A true condition logs nothing and does not abort.
    QLOG_ASSERT(value == 5, "never shown");
    EXPECT_DEATH(
        {
            boost::signals2::scoped_connection slot = LogContext::instance().logSignal().connect(
                [](const LogEntry& entry) { std::cerr << "SLOT:" << entry.message << std::endl; });
            QLOG_ASSERT(value == 6, "value is ", log_param_helper(value));
        },
        "SLOT:\\[TestBody\\]\\[ASSERTION_FAILED\\]\\[value == 6\\]: value is \\[5\\].*Abort!");
}

TEST_F(LogDeathTest, FailedLoggedAssertionAbortsEvenWithoutLogging)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            set_log_level(LogLevel::NoLog);
            QLOG_ASSERT(1 == 2, "impossible");
        },
        "Log_test\\.cpp:[0-9]+: TestBody: Assertion failed: \\[1 == 2\\]: impossible");
}

TEST_F(LogDeathTest, StandardErrorAssertion)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    QUORVEL_ASSERT(true, "fine");
    // QUORVEL_ASSERT writes straight to standard error in the same form, joining its arguments.
    EXPECT_DEATH(QUORVEL_ASSERT(false, "broken ", 3), "Log_test\\.cpp:[0-9]+: TestBody: Assertion failed: \\[false\\]: broken 3");
}

// Emits from a static object's destructor, at process exit.
struct LogsAtExit
{
    ~LogsAtExit()
    {
        // The slot is connected during process exit, from this destructor.
        LogContext::instance().logSignal().connect(
            [](const LogEntry& entry) { std::cerr << "late:" << entry.message << std::endl; });
        QLOG(Info) << "bye";
    }
};

TEST_F(LogDeathTest, StatementsStillWorkWhileTheProcessExits)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Static objects are destroyed in reverse order of construction, so this object, built first,
    // is destroyed after statics built later, and the statement in its destructor still has to
    // reach the slot.
    EXPECT_EXIT(
        {
            static LogsAtExit logsAtExit; // created before the log context is first used
            (void)logsAtExit;
            QLOG(Info) << "first use";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "late:bye");
}

TEST(ThreadName, CutTo15CharactersAndHexIdentifierWhenUnnamed)
{
    struct Case
    {
        std::string set;
        std::string expected;
    } cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"nexo-ping", "nexo-ping"},
    };
    for (const auto& c : cases)
    {
        std::string name;
        std::thread([&] {
            set_thread_name(c.set);
            name = get_thread_name();
        }).join();
        EXPECT_EQ(name, c.expected);
    }

    std::string name;
    std::string id;
    std::thread([&] {
        set_thread_name("");
        name = get_thread_name();
        std::ostringstream out;
        // The expected id is printed the same way, in lowercase hex.
        out << std::hex << std::this_thread::get_id();
        id = out.str();
    }).join();
    EXPECT_EQ(name, id);
    EXPECT_THAT(name, ::testing::MatchesRegex("[0-9a-f]+"));
}

TEST(ThreadName, LogEntriesCarryTheEmittingThreadsName)
{
    LogCapture capture;
    std::thread([] {
        set_thread_name("worker-thread-name-long");
        QLOG(Info) << "from worker";
    }).join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The entry carries the name already cut to 15 characters.
    EXPECT_EQ(lines[0].threadName, "worker-thread-n");
}

TEST(Timer, LapsAndElapsedTime)
{
    Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto elapsed = timer.milliseconds();
    EXPECT_GE(elapsed.count(), 30);
    // Reading the timer does not restart it.
    EXPECT_GE(timer.milliseconds(), elapsed) << "reading does not restart the timer";
    EXPECT_GE(timer.microseconds().count(), 30000);

    // A restarted timer reads no more than one started just before the restart.
    Timer beforeLap;
    const auto lap = timer.next_milliseconds();
    EXPECT_GE(lap.count(), 30);
    const auto sinceLap = timer.microseconds();
    // beforeLap was started just before the lap, so if next_milliseconds restarts the timer, the
    // timer reads no more than beforeLap afterwards.
    EXPECT_LE(sinceLap.count(), beforeLap.microseconds().count()) << "a lap restarts the timer";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The next lap is measured from the previous lap, not from the start.
    EXPECT_GE(timer.next_milliseconds().count(), 30);

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Timer beforeReset;
    timer.reset();
    const auto sinceReset = timer.microseconds();
    // The same comparison shows that reset also restarts the timer.
    EXPECT_LE(sinceReset.count(), beforeReset.microseconds().count()) << "reset restarts the timer";
}

} // namespace
} // namespace quorvel::driver::common
