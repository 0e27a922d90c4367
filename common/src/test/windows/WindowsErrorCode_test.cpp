/*
 * Checks how system codes and codes of other categories become one-line texts on Windows. format
 * gives message() and str() as "category:value (message)". details::format_message falls back to
 * the system default language when the requested one has no text, and to its own failure text when
 * no text exists at all.
 */
#include <quorvel/driver/common/ErrorCode.hpp>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <windows.h>

#include <string>

namespace quorvel::driver::common {
namespace {

using boost::system::error_code;

// Each system text must be non-empty, fit on one line and not be the failure text.
void expectOneLineText(const std::string& text)
{
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("format_message has failed"), std::string::npos) << text;
}

TEST(WindowsErrorCodeText, SystemCodesTakeTheSystemTextWithoutItsLineBreak)
{
    // Winsock's "connection refused"; wine's wording may differ from Windows'.
    const error_code refused(WSAECONNREFUSED, boost::system::system_category());
    const std::string text = format(refused).message();
    expectOneLineText(text);
    EXPECT_EQ(format(refused).str(), "system:10061 (" + text + ")");

    // A default code, value 0, also has a system text.
    expectOneLineText(format(error_code()).message());
}

TEST(WindowsErrorCodeText, OtherCategoriesKeepTheirOwnText)
{
    const error_code eof = boost::asio::error::eof;
    EXPECT_EQ(format(eof).message(), eof.message());
    EXPECT_EQ(format(eof).str(), "asio.misc:2 (End of file)");
}

TEST(WindowsErrorCodeText, LanguageWithoutTextsFallsBackToTheSystemDefault)
{
    // 0x7fff is no language of any installation: the first call finds no text.
    const error_code refused(WSAECONNREFUSED, boost::system::system_category());
    // Without the language argument the system default is used, so both calls must give the same
    // text.
    EXPECT_EQ(details::format_message(refused, 0x7fff), details::format_message(refused));
}

TEST(WindowsErrorCodeText, CodeWithoutTextGivesTheFailureText)
{
    const error_code unknown(0x2fffffff, boost::system::system_category());
    const std::string text = details::format_message(unknown);
    // rfind at position 0 is a prefix test.
    EXPECT_EQ(text.rfind("Error: format_message has failed with: [", 0), 0U) << text;
    EXPECT_EQ(text.back(), ']');
    // The failure text becomes the message, so format does not throw for an unknown code.
    EXPECT_EQ(format(unknown).message(), text);
}

} // namespace
} // namespace quorvel::driver::common
