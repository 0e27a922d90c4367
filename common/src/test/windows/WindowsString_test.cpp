/*
 * Checks strmalloc on Windows: it copies a text into memory released with std::free, throws an
 * Exception after one Error line for a null text or a failed allocation, and in its two-argument
 * form replaces or clears a field.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvel::driver::common {
namespace {

std::string messageOf(const Exception& e)
{
    return e.what();
}

TEST(WindowsStrmalloc, CopiesTextsWithTheirTerminator)
{
    // Lengths 0, 1 and 20; each copy must be a separate buffer holding the same text.
    for (const char* text : {"", "a", "twenty-characters-ab"})
    {
        char* copy = strmalloc(text);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        std::free(copy);
    }
}

TEST(WindowsStrmalloc, NullTextThrowsAfterItsErrorLine)
{
    testing::LogCapture log;
    try
    {
        // Wrapped in std::free so the copy is released if strmalloc returns after all.
        std::free(strmalloc(nullptr));
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(messageOf(e), "Failed to allocate string: Given original string is nullptr.");
    }
    EXPECT_EQ(log.count("Failed to allocate string: Given original string is nullptr."), 1U);
}

TEST(WindowsStrmalloc, FailedAllocationThrowsInsteadOfWritingThroughNull)
{
    testing::LogCapture log;
    try
    {
        // A null buffer gives the allocation failure; 4 characters plus the terminator make the
        // [5] bytes in the message.
        std::free(details::strmalloc_into(nullptr, "text", 4));
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(messageOf(e), "Failed to allocate string: malloc has failed for [5] bytes.");
    }
    EXPECT_EQ(log.count("Failed to allocate string: malloc has failed for [5] bytes."), 1U);
}

TEST(WindowsStrmalloc, TwoArgumentFormReplacesAndClears)
{
    char* field = strmalloc("old");
    strmalloc(field, "new");
    EXPECT_STREQ(field, "new");
    // Passing the field as its own source keeps its text.
    strmalloc(field, field);
    EXPECT_STREQ(field, "new");
    // A null source clears the field to nullptr instead of throwing, unlike the one-argument form.
    strmalloc(field, nullptr);
    EXPECT_EQ(field, nullptr);
}

} // namespace
} // namespace quorvel::driver::common
