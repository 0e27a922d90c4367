/*
 * Checks the Windows version texts: the commit signature equals QUORVEL_EXPECTED_COMMIT_SIGNATURE
 * and, when present, is a short hash with a timestamp, and the detailed text names Windows,
 * Release and x64.
 */
#include <quorvel/driver/common/Version.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quorvel::driver::common {
namespace {

TEST(WindowsVersion, DetailedVersionNamesWindowsAndTheCommit)
{
    const std::string commit = getCommitSignature();
    EXPECT_EQ(commit, QUORVEL_EXPECTED_COMMIT_SIGNATURE);
    if (!commit.empty())
    {
        // Seven lowercase hex digits, then a date and time with seconds and either Z or a ±hh:mm
        // offset.
        EXPECT_TRUE(std::regex_match(commit,
                                     std::regex("[0-9a-f]{7}-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                "(Z|[+-][0-9]{2}:[0-9]{2})")))
            << commit;
    }
    EXPECT_STREQ(getOsFamily(), "Windows");
    EXPECT_STREQ(getArchitecture(), "x64");
    EXPECT_EQ(getDetailedVersion(), "20.1-" + commit + "-Windows-Release-x64");
    // With an empty commit, both dashes around it stay.
    EXPECT_EQ(details::detailed_version("20.1", "", "Windows", "Release", "x64"), "20.1--Windows-Release-x64");
}

} // namespace
} // namespace quorvel::driver::common
