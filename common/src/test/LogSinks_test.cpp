/*
 * Tests the log formatters and sinks. driver_log_formatter lays an entry out in fixed columns;
 * pretty_log_formatter puts a level letter and local time in front of that same layout;
 * pretty_log_console_writer sends the result to standard output or standard error by level.
 * console_log_init also sets the global minimum level. StreamCapture swaps a stream's buffer so
 * console output can be read back, and matches checks text with a small pattern language where
 * exact timestamps and times vary. The static time profiler tests check its inline dump and its
 * fixed capacity.
 */
#include <quorvel/driver/common/LogSinks.hpp>
#include <quorvel/driver/common/StaticTimeProfiler.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

using namespace quorvel::driver::common;
using quorvel::driver::common::testing::LogCapture;

namespace {

// Redirects one standard stream into a buffer for the lifetime of the object.
class StreamCapture {
public:
    // Members are initialized in declaration order, so m_buffer exists before m_old's initializer
    // installs its buffer in the stream; moving m_buffer below m_old would install a buffer that
    // is not yet constructed.
    explicit StreamCapture(std::ostream& stream) : m_stream(stream), m_old(stream.rdbuf(m_buffer.rdbuf())) {}
    // The original buffer is restored in the destructor body, before m_buffer is destroyed, so the
    // stream never keeps a dangling buffer.
    ~StreamCapture() { m_stream.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

private:
    std::ostream& m_stream;
    std::stringstream m_buffer;
    std::streambuf* m_old;
};

std::string driver_line(LogLevel level, std::int64_t time, std::string thread, const char* location,
                        std::string message) {
    std::stringstream out;
    // The formatter writes no trailing newline, so the expected lines below have none.
    driver_log_formatter(out, LogEntry(level, time, std::move(thread), location, std::move(message)));
    return out.str();
}

// Matches `text` against `pattern`: '#' is one or more digits, '9' one digit, '~' a
// sign ('+' or '-'); every other character stands for itself.
bool matches(const std::string& text, const std::string& pattern) {
    // Example: "#:first" against "12:first": '#' consumes "12", then each literal character must
    // match in turn, and the result is true only if the whole text was used.
    size_t t = 0;
    for (char p : pattern) {
        const auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
        if (p == '#') {
            if (!isDigit(t)) {
                return false;
            }
            while (isDigit(t)) {
                ++t;
            }
        } else if (p == '9') {
            if (!isDigit(t++)) {
                return false;
            }
        } else if (p == '~') {
            if (t >= text.size() || (text[t] != '+' && text[t] != '-')) {
                return false;
            }
            ++t;
        } else if (t >= text.size() || text[t++] != p) {
            return false;
        }
    }
    // Leftover text after the pattern ends counts as a mismatch.
    return t == text.size();
}

// Longer than the 24-character location column, so only its last 24 characters are printed.
const char* const LOCATION_40 = "/very/long/path/to/source/Component.cpp:1"; // 41 characters
const char* const LOCATION_24 = "abcdefghijklmnopqrstu:24";                  // 24 characters
// One character over the column width, so its first character is dropped.
const char* const LOCATION_25 = "Xabcdefghijklmnopqrstu:25";                 // 25 characters

TEST(DriverLogFormatter, ColumnLayout) {
    struct Case {
        std::int64_t time;
        std::string thread;
        const char* location;
        std::string expected;
    };
    // The cases show the layout: time zero-padded to 12 digits and printed in full when longer;
    // thread name cut to 15 characters, bracketed, then padded with spaces to 17 columns; location
    // bracketed and padded to 26 columns; a null location prints __unknown_loc__.
    const Case cases[] = {
        {1234, "main", LOCATION_40, "[000000001234][main]           [o/source/Component.cpp:1]msg"},
        {0, "abc", LOCATION_24, "[000000000000][abc]            [abcdefghijklmnopqrstu:24]msg"},
        {1234567890123, "nexo-transport1", LOCATION_25, "[1234567890123][nexo-transport1][abcdefghijklmnopqrstu:25]msg"},
        {999999999999, "a-thread-name-of-20-", nullptr, "[999999999999][a-thread-name-o][__unknown_loc__]         msg"},
        {7, "", LOCATION_24, "[000000000007][]               [abcdefghijklmnopqrstu:24]msg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, driver_line(LogLevel::Info, c.time, c.thread, c.location, "msg"))
            << "time " << c.time << ", thread " << c.thread;
    }
    // The message keeps its own text: no width or fill leaks into it, nothing is appended.
    EXPECT_EQ("[000000000001][t]              [__unknown_loc__]         a\n  b",
              driver_line(LogLevel::Error, 1, "t", nullptr, "a\n  b"));
}

TEST(PrettyLogFormatter, LevelLetterLocalTimeThenDriverLayout) {
    const std::string driverPart = driver_line(LogLevel::Warning, 5, "main", LOCATION_24, "hello");
    for (LogLevel level : {LogLevel::Verbose, LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        std::stringstream out;
        pretty_log_formatter(out, LogEntry(level, 5, "main", LOCATION_24, "hello"));
        const std::string text = out.str();
        // The level letter is found by indexing LOG_LEVEL_MAPPING with the level's integer value.
        const char letter = LOG_LEVEL_MAPPING[static_cast<int>(level)];
        EXPECT_EQ(std::string("[") + letter + "][", text.substr(0, 4));
        EXPECT_TRUE(matches(text.substr(4, 30), "9999-99-99T99:99:99.999~99:99]")) << text;
        EXPECT_EQ(driverPart, text.substr(text.size() - driverPart.size())) << text;
        // Example: the 4 characters "[L][", a 29-character local timestamp with a numeric offset,
        // one "]", then the unchanged driver layout.
        EXPECT_EQ(4 + 29 + 1 + driverPart.size(), text.size()) << text;
    }
}

TEST(PrettyLogConsoleWriter, InfoAndBelowToStandardOutputWarningsToStandardError) {
    for (LogLevel level : {LogLevel::Verbose, LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        std::string out;
        std::string err;
        {
            StreamCapture captureOut(std::cout);
            StreamCapture captureErr(std::cerr);
            pretty_log_console_writer(LogEntry(level, 1, "main", nullptr, "console line"));
            out = captureOut.text();
            err = captureErr.text();
        }
        // Levels below Warning go to standard output; Warning and Error go to standard error, and
        // the other stream stays empty.
        const std::string& written = level < LogLevel::Warning ? out : err;
        const std::string& other = level < LogLevel::Warning ? err : out;
        EXPECT_TRUE(other.empty());
        ASSERT_FALSE(written.empty());
        EXPECT_EQ('\n', written.back());
        // Exactly one newline, at the very end.
        EXPECT_EQ(1, std::count(written.begin(), written.end(), '\n'));
        EXPECT_NE(std::string::npos, written.find("[__unknown_loc__]         console line\n"));
    }
}

TEST(ConsoleLogInit, LevelIsTheGlobalMinimumNotAConsoleFilter) {
    LogCapture recorder;
    std::string out;
    std::string err;
    {
        StreamCapture captureOut(std::cout);
        StreamCapture captureErr(std::cerr);
        // console_log_init sets the global minimum level and returns the connection of the console
        // slot.
        boost::signals2::connection connection = console_log_init(LogLevel::Warning);
        EXPECT_EQ(LogLevel::Warning, get_log_level());
        QLOG(Info) << "console-info-statement";
        QLOG(Warning) << "console-warning-statement";
        EXPECT_TRUE(connection.connected());
        connection.disconnect();
        // The slot is disconnected and the level set back to Verbose before the streams are
        // restored, so the next tests are neither filtered nor echoed.
        set_log_level(LogLevel::Verbose);
        out = captureOut.text();
        err = captureErr.text();
    }
    // Not built at all: no sink received it.
    EXPECT_TRUE(recorder.find(LogLevel::Info, "console-info-statement").empty());
    EXPECT_EQ(1u, recorder.find(LogLevel::Warning, "console-warning-statement").size());
    EXPECT_EQ(std::string::npos, out.find("console-info-statement"));
    EXPECT_NE(std::string::npos, err.find("console-warning-statement\n"));
    // The console line starts with the level letter in brackets.
    EXPECT_EQ(0u, err.find("[W]["));
}

TEST(StaticTimeProfiler, DumpListsMarksInOrder) {
    static_time_profiler<5> profiler("write-profiler");
    // An empty profiler dumps its name, a zero count and a colon.
    EXPECT_EQ("write-profiler(0):", profiler.dump_inline());
    profiler.add("first");
    profiler.add("second");
    profiler.add("third");
    // Each mark shows as a number, a colon, its name and a semicolon, in the order the marks were
    // added.
    EXPECT_TRUE(matches(profiler.dump_inline(), "write-profiler(3):#:first;#:second;#:third;"))
        << profiler.dump_inline();
}

TEST(StaticTimeProfiler, MarksBeyondCapacityAreReportedAndDropped) {
    static_time_profiler<5> profiler("write-profiler");
    std::string err;
    {
        StreamCapture captureErr(std::cerr);
        for (const char* name : {"m1", "m2", "m3", "m4", "m5", "sixth"}) {
            profiler.add(name);
        }
        err = captureErr.text();
    }
    // The sixth mark is refused with one line on standard error, and the dump keeps the first
    // five.
    EXPECT_EQ("# quorvel-driver-core: Cannot add entry to static time profiler: Max entries count: [5], entry name: "
              "[sixth]\n",
              err);
    EXPECT_TRUE(matches(profiler.dump_inline(), "write-profiler(5):#:m1;#:m2;#:m3;#:m4;#:m5;"))
        << profiler.dump_inline();
}

} // namespace
