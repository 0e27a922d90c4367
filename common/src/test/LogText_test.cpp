/*
 * Tests escape_for_log, which keeps well-formed text and turns every other byte into a \xHH
 * escape, and shows that every log statement's text passes through it. It also tests
 * mask_card_number. Each table case is checked on its own, and its name is printed on failure.
 */
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/LogText.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using testing::LogCapture;

struct EscapeCase
{
    const char* name;
    std::string in;
    std::string out;
};

TEST(EscapeForLog, WellFormedTextStaysAndEveryOtherByteIsEscaped)
{
    using namespace std::string_literals;
    // The rules across the cases: printable ASCII, tab, line feed and carriage return stay; other
    // bytes below space, and DEL, become \xHH in uppercase hex; well-formed multi-byte sequences
    // stay whole; each byte of an ill-formed or cut sequence is escaped alone, while a valid
    // sequence right after it is kept. A backslash passes through unchanged.
    const std::vector<EscapeCase> cases = {
        {"empty", "", ""},
        {"printable ASCII", "Card <x a=\"1\"/> & 100% [ok]", "Card <x a=\"1\"/> & 100% [ok]"},
        {"tab, line feed and carriage return", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        {"a backslash is text", "C:\\x41\\", "C:\\x41\\"},
        {"two-byte sequences", "\xC2\x80 caf\xC3\xA9 \xDF\xBF", "\xC2\x80 caf\xC3\xA9 \xDF\xBF"},
        {"three-byte sequences", "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD",
         "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD"},
        {"four-byte sequences", "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"control bytes", "\x01\x07\x08\x0B\x0C\x1B[31m\x1F", "\\x01\\x07\\x08\\x0B\\x0C\\x1B[31m\\x1F"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"stray continuation bytes", "\x80 \xBF", "\\x80 \\xBF"},
        {"overlong two-byte forms", "\xC0\xAF\xC1\xBF", "\\xC0\\xAF\\xC1\\xBF"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},
        {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF", "\\xED\\xA0\\x80 \\xED\\xBF\\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"bytes never in UTF-8", "\xF5\x80\x80\x80 \xFE\xFF", "\\xF5\\x80\\x80\\x80 \\xFE\\xFF"},
        {"sequence cut at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
        {"lead byte at the end", "ok\xC3", "ok\\xC3"},
        {"sequence cut by ASCII", "\xF0\x9F\x98x", "\\xF0\\x9F\\x98x"},
        {"sequence cut by a new sequence", "\xE2\x82\xC3\xA9", "\\xE2\\x82\xC3\xA9"},
        {"mixed", "Card\x01 read: caf\xC3\xA9\xFF\n", "Card\\x01 read: caf\xC3\xA9\\xFF\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(escape_for_log(c.in), c.out) << c.name;
    }
}

TEST(EscapeForLog, EveryLogLineIsEmittedEscaped)
{
    LogCapture log;
    // The explicit length of 9 keeps the embedded NUL, where a constructor taking only a char
    // pointer would stop at it.
    QLOG(Info) << "Received: [" << std::string("a\x01\x1B[2J\xFF\0z", 9) << "] caf\xC3\xA9\t.";
    ASSERT_EQ(log.messages(LogLevel::Info).size(), 1u);
    // Only the control bytes are escaped; the "[2J" after the first one stays printable text, and
    // the tab and the two-byte sequence stay as they are.
    EXPECT_EQ(log.messages(LogLevel::Info)[0], "Received: [a\\x01\\x1B[2J\\xFF\\x00z] caf\xC3\xA9\t.");
}

TEST(MaskCardNumber, KeepsOnlyTheLastFourCharacters)
{
    // Every character but the last four becomes '*', spaces and existing stars included; four or
    // fewer characters stay unchanged, so "10119" becomes "*0119".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"0119", "0119"},
        {"10119", "*0119"},
        {"4761739001010119", "************0119"},
        {"476173******0119", "************0119"},
        {"4761 7390 0101 0119", "***************0119"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(mask_card_number(c.first), c.second) << c.first;
    }
}

} // namespace
} // namespace quorvel::driver::common
