/*
 * Tests `Version2D`: `try_parse` finds the first pair of digits around a dot anywhere in a text
 * and gives nothing when there is none. `parse` throws the caller's class when no version is
 * found, and the stream form prints major, a dot and minor.
 */
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvel::driver::nexo {
namespace {

struct ParseCase {
    std::string text;
    bool found;
    int major;
    int minor;
};

TEST(Version2D, TryParse) {
    // "x9.y1.5" gives 1.5 because the dot after 9 has no digit after it. "1.2.3" stops at the
    // first pair. "007.010" shows that leading zeros read as decimal 7 and 10. A lone number, or a
    // dot missing digits on either side, finds nothing.
    const ParseCase cases[] = {
        {"3.0", true, 3, 0},
        {"release 12.7-beta", true, 12, 7},
        {"1.2.3", true, 1, 2},
        {"x9.y1.5", true, 1, 5},
        {"007.010", true, 7, 10},
        {"v2147483647.0", true, 2147483647, 0},
        {"10", false, 0, 0},
        {".5", false, 0, 0},
        {"1.", false, 0, 0},
        {"", false, 0, 0},
        {"a.b", false, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const boost::optional<Version2D> version = Version2D::try_parse(c.text);
        ASSERT_EQ(static_cast<bool>(version), c.found);
        if (c.found) {
            // The parentheses stop a function-like macro named major or minor, which some system
            // headers define, from expanding here.
            EXPECT_EQ((version->major)(), c.major);
            EXPECT_EQ((version->minor)(), c.minor);
        }
    }
}

TEST(Version2D, ParseFailures) {
    try {
        // When no version is found, parse throws the class given as its argument, quoting the text
        // in brackets.
        Version2D::parse<common::ERTR_MESSAGE_PARSING_ERROR>("abc");
        ADD_FAILURE() << "no failure";
    } catch (const common::ERTR_MESSAGE_PARSING_ERROR& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to parse version: [abc]");
    }
    // Text before the version is skipped, as with `try_parse`.
    EXPECT_EQ(Version2D::parse<common::ERTR_MESSAGE_PARSING_ERROR>("nexo 3.1"), Version2D(3, 1));
    // A number beyond 32 bits is the conversion's failure, not "no version".
    try {
        Version2D::try_parse("99999999999.1");
        ADD_FAILURE() << "no failure";
    } catch (const common::ERTR_MESSAGE_PARSING_ERROR&) {
        ADD_FAILURE() << "wrong class";
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to convert given string [99999999999]: std::strto_t result: [99999999999] is out of "
                  "supported value range: [-2147483648..2147483647].");
    }
}

// Major and minor print with no padding, joined by a dot.
TEST(Version2D, TextForm) {
    std::ostringstream out;
    out << Version2D(1, 0) << " " << Version2D(12, 7);
    EXPECT_EQ(out.str(), "1.0 12.7");
}

} // namespace
} // namespace quorvel::driver::nexo
