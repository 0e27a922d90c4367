/*
 * Tests the string helpers. to_string streams its arguments back to back, and from_string parses
 * bool and integer text from a view with exact failure messages. strmalloc and
 * strupdate_if_not_empty manage malloc'd C strings, while small helpers check emptiness, read
 * words from streams, join ranges and test membership. check_conversions drives the parsing cases
 * from a table, and every failing case must leave the output unchanged. Failures are Exception
 * objects whose what() is the message; the throw is logged at error level first and goes through
 * one shared throw function.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <vector>

namespace quorvel::driver::common {
namespace {

using testing::LogCapture;

TEST(ToString, StreamsArgumentsWithoutSeparators)
{
    EXPECT_EQ(to_string("Value: [", 5, "]"), "Value: [5]");
    EXPECT_EQ(to_string(std::string("abc")), "abc");
    EXPECT_EQ(to_string(-3), "-3");
    // Without std::boolalpha a bool streams as a digit; in the next case the manipulator applies
    // to the arguments after it.
    EXPECT_EQ(to_string(true), "1");
    EXPECT_EQ(to_string(std::boolalpha, true, " ", false), "true false");
    // Only the view's first two characters are streamed, and the unsigned long maximum prints in
    // full.
    EXPECT_EQ(to_string(boost::string_view("xyz", 2), 18446744073709551615UL), "xy18446744073709551615");
    EXPECT_EQ(to_string(), "");
}

TEST(ToString, NullCStringEndsTheText)
{
    const char* nothing = nullptr;
    // The text ends at the null pointer: nothing after it, here "b", is appended.
    EXPECT_EQ(to_string("a", nothing, "b"), "a");
}

// Expected result of one conversion: a value, or the exact failure message.
template <typename T>
struct ConversionCase
{
    const char* text;
    T value;
    // nullptr when the conversion must succeed; otherwise the exact what() text of the expected
    // failure.
    const char* error;
};

template <typename T>
void check_conversions(const std::vector<ConversionCase<T>>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Seeds the output with 77, so a failed conversion that still wrote to it is caught by the
        // last check.
        T out = T(77);
        if (c.error == nullptr)
        {
            from_string(c.text, out);
            EXPECT_EQ(out, c.value);
            continue;
        }
        try
        {
            from_string(c.text, out);
            ADD_FAILURE() << "no failure";
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(out, T(77)) << "output changed by a failed conversion";
    }
}

TEST(FromString, Boolean)
{
    // Case does not matter, and y, yes, n and no are accepted. Any surrounding space or extra
    // letter fails, and the message shows the text as given between brackets.
    check_conversions<bool>({
        {"true", true, nullptr},
        {"TRUE", true, nullptr},
        {"yEs", true, nullptr},
        {"Y", true, nullptr},
        {"1", true, nullptr},
        {"false", false, nullptr},
        {"No", false, nullptr},
        {"n", false, nullptr},
        {"0", false, nullptr},
        {"ok", false, "Cannot cast lexically given string as bool: [ok]."},
        {"", false, "Cannot cast lexically given string as bool: []."},
        {" true", false, "Cannot cast lexically given string as bool: [ true]."},
        {"true ", false, "Cannot cast lexically given string as bool: [true ]."},
        {"yess", false, "Cannot cast lexically given string as bool: [yess]."},
    });
}

TEST(FromString, Int)
{
    // A leading space and a plus sign are accepted, while a trailing space, a hex prefix or a lone
    // sign fails. The int range is checked after conversion, so 2147483648 parses but is rejected
    // with the int bounds. The last case overflows the conversion itself, and its errno failure is
    // reported before the trailing x is examined.
    check_conversions<int>({
        {"42", 42, nullptr},
        {" 42", 42, nullptr},
        {"+42", 42, nullptr},
        {"-2147483648", -2147483647 - 1, nullptr},
        {"2147483647", 2147483647, nullptr},
        {"", 0, "Cannot convert empty string to number."},
        {"42 ", 0, "Failed to convert given string [42 ]: std::strto_t has finished not at string end."},
        {"0x10", 0, "Failed to convert given string [0x10]: std::strto_t has finished not at string end."},
        {"abc", 0, "Failed to convert given string [abc]: std::strto_t has set str_end to the string begin."},
        {"-", 0, "Failed to convert given string [-]: std::strto_t has set str_end to the string begin."},
        {"2147483648", 0,
         "Failed to convert given string [2147483648]: std::strto_t result: [2147483648] is out of supported value "
         "range: [-2147483648..2147483647]."},
        {"-2147483649", 0,
         "Failed to convert given string [-2147483649]: std::strto_t result: [-2147483649] is out of supported value "
         "range: [-2147483648..2147483647]."},
        // errno is checked before the left-over characters.
        {"99999999999999999999x", 0, "Failed to convert given string [99999999999999999999x]: errno is: [34]."},
    });
}

TEST(FromString, LongAndUnsignedLong)
{
    // 9223372036854775808 is one past the long maximum and fails through errno, not through the
    // range check.
    check_conversions<long>({
        {"9223372036854775807", 9223372036854775807L, nullptr},
        {"-9223372036854775808", -9223372036854775807L - 1, nullptr},
        {"9223372036854775808", 0, "Failed to convert given string [9223372036854775808]: errno is: [34]."},
    });
    // -1 is rejected by the range check instead of wrapping to the maximum. 18446744073709551615
    // is reported through errno even though it fits the type.
    check_conversions<unsigned long>({
        {"4294967296", 4294967296UL, nullptr},
        {"9223372036854775807", 9223372036854775807UL, nullptr},
        {"-1", 0,
         "Failed to convert given string [-1]: std::strto_t result: [-1] is out of supported value range: "
         "[0..18446744073709551615]."},
        {"18446744073709551615", 0, "Failed to convert given string [18446744073709551615]: errno is: [34]."},
    });
}

TEST(FromString, NeverReadsBeyondTheView)
{
    // Digits follow the view in memory; only the view's characters count.
    const char buffer[] = {'1', '2', '3', '4'};
    int out = 0;
    from_string(boost::string_view(buffer, 2), out);
    EXPECT_EQ(out, 12);

    bool flag = false;
    // Only "yes" of "yesterday" lies inside the view, so it parses as true.
    from_string(boost::string_view("yesterday", 3), flag);
    EXPECT_TRUE(flag);

    // An embedded NUL is part of the text, not its end.
    try
    {
        // The view spans four bytes including the NUL, so parsing stops at the NUL and the
        // left-over check fails.
        from_string(boost::string_view("12\0" "3", 4), out);
        ADD_FAILURE() << "no failure";
    }
    catch (const Exception& e)
    {
        // what() returns a C string that would end at the embedded NUL, so the message is taken
        // from the error info as a std::string.
        EXPECT_EQ(*boost::get_error_info<tag_message_error_info>(e), "Failed to convert given string [" + std::string("12\0" "3", 4)
                                              + "]: std::strto_t has finished not at string end.");
    }
}

TEST(FromString, LogsTheThrowLineBeforeThrowing)
{
    LogCapture capture;
    int out = 0;
    EXPECT_THROW(from_string("x", out), Exception);
    const auto errors = capture.lines(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The logged location is the throw site in String.cpp with its line number. The message
    // repeats that location, followed by a dump of the error info.
    EXPECT_THAT(errors[0].location, ::testing::MatchesRegex(".*String\\.cpp:[0-9]+"));
    EXPECT_EQ(errors[0].message,
              errors[0].location + ": Throwing: \n[quorvel::driver::common::tag_message_error_info*] = "
                                   "Failed to convert given string [x]: std::strto_t has set str_end to the string "
                                   "begin.\n\n");
}

TEST(FromString, ThrowSiteIsTheSharedThrowFunction)
{
    try
    {
        bool b = false;
        from_string("maybe", b);
        FAIL();
    }
    catch (const Exception& e)
    {
        // The recorded throw function is the shared helper, not the from_string overload that was
        // called.
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "throw_string_implementation_exception");
    }
}

TEST(Strmalloc, CopiesReplacesAndReleases)
{
    char* copy = strmalloc("abc");
    EXPECT_STREQ(copy, "abc");

    strmalloc(copy, "defg");
    EXPECT_STREQ(copy, "defg");

    // The source may alias the target, and the text survives being replaced by itself.
    strmalloc(copy, copy); // the old text may be the new one
    EXPECT_STREQ(copy, "defg");

    // A null source in the replacing form leaves the pointer null instead of throwing.
    strmalloc(copy, nullptr);
    EXPECT_EQ(copy, nullptr);

    try
    {
        // The one-argument form rejects null with an exception, unlike the replacing form above.
        strmalloc(nullptr);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Failed to allocate string: Given original string is nullptr.");
    }
}

TEST(Strmalloc, UpdateIfNotEmpty)
{
    char* target = strmalloc("old");
    const char* const before = target;

    // Empty or null sources leave the target and its allocation as they are.
    strupdate_if_not_empty(target, "");
    strupdate_if_not_empty(target, nullptr);
    EXPECT_EQ(target, before);

    strupdate_if_not_empty(target, "old");
    EXPECT_EQ(target, before) << "an equal text must keep the allocation";

    strupdate_if_not_empty(target, "new");
    EXPECT_STREQ(target, "new");

    char* unset = nullptr;
    // A null target is simply given a new copy.
    strupdate_if_not_empty(unset, "x");
    EXPECT_STREQ(unset, "x");

    // Both strings come from strmalloc and are released with std::free here.
    std::free(target);
    std::free(unset);
}

TEST(StringHelpers, Empty)
{
    EXPECT_TRUE(empty(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(empty(""));
    EXPECT_FALSE(empty(" "));
    // An absent optional and an optional holding an empty string both count as empty; a single
    // space does not.
    EXPECT_TRUE(empty(boost::optional<std::string>()));
    EXPECT_TRUE(empty(boost::optional<std::string>("")));
    EXPECT_FALSE(empty(boost::optional<std::string>("a")));
}

TEST(StringHelpers, ReadsWords)
{
    std::istringstream in("  alpha beta");
    // get_string skips leading whitespace and stops right after the word, leaving the following
    // space in the stream.
    EXPECT_EQ(get_string(in), "alpha");
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, " beta");

    std::istringstream last("word");
    EXPECT_EQ(get_string(last), "word"); // end of input right after a word is fine

    std::istringstream blank(" \n\t ");
    try
    {
        // Input holding only whitespace has no word, and that is a failure rather than an empty
        // result.
        get_string(blank);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Failed to read string from istream.");
    }

    std::istringstream many("a b\n c");
    std::vector<std::string> words{"first"};
    // get_strings appends every remaining word, across lines, to the existing vector; a second
    // call on the exhausted stream adds nothing.
    get_strings(many, words);
    EXPECT_EQ(words, (std::vector<std::string>{"first", "a", "b", "c"}));
    get_strings(many, words);
    EXPECT_EQ(words.size(), 4u);
}

TEST(StringHelpers, JoinAndContains)
{
    const std::vector<std::string> abc{"a", "b", "c"};
    EXPECT_EQ(join(abc.begin(), abc.end(), ", "), "a, b, c");
    EXPECT_EQ(join(abc.begin(), abc.end(), ';'), "a;b;c");
    EXPECT_EQ(join(abc.begin(), abc.begin() + 1, ", "), "a");
    // An empty range joins to an empty string, and the separator may be a string or a char.
    EXPECT_EQ(join(abc.end(), abc.end(), ", "), "");

    // contains accepts a braced list as well as a container, and an empty container holds nothing.
    EXPECT_TRUE(contains({"x", "y"}, std::string("y")));
    EXPECT_FALSE(contains({"x", "y"}, std::string("z")));
    EXPECT_TRUE(contains(abc, std::string("b")));
    EXPECT_FALSE(contains(std::vector<std::string>(), std::string("b")));
}

} // namespace
} // namespace quorvel::driver::common
