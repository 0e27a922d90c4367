/*
 * Checks the conversions between Chunk and strings and the Base64 encoder and decoder. Both decode
 * targets are tested: decoding must overwrite what they held, stop at padding or at a foreign
 * character, and refuse input whose last group is short.
 */
#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/common/Exception.hpp>

#include "ValuesTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;

TEST(Chunk, ConversionsCopyEveryByte)
{
    // The length is given explicitly, so the embedded NUL does not end the string.
    const std::string bytes("a\0b\xff", 4);
    const Chunk chunk = to_chunk(bytes);
    ASSERT_EQ(4u, chunk.size());
    EXPECT_EQ(0xff, chunk[3]);
    EXPECT_EQ(bytes, chunk_to_string(chunk));
    EXPECT_EQ(bytes, chunk_as_string_view(chunk));
    // The view points at the chunk's own bytes rather than a copy.
    EXPECT_EQ(static_cast<const void*>(chunk.data()), static_cast<const void*>(chunk_as_string_view(chunk).data()));
    EXPECT_TRUE(chunk_as_string_view(Chunk()).empty());
    EXPECT_TRUE(to_chunk("").empty());
}

TEST(Base64, EncodesRfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},   {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : vectors)
    {
        SCOPED_TRACE(plain);
        EXPECT_EQ(encoded, base64::encode(plain));
        // The chunk is pre-filled, so encode must replace its content, not append to it.
        Chunk chunk{1, 2, 3, 4, 5, 6, 7, 8, 9};
        base64::encode(chunk, plain.data(), plain.size());
        EXPECT_EQ(encoded, chunk_to_string(chunk));

        std::string decoded = "old";
        base64::decode(decoded, encoded);
        EXPECT_EQ(plain, decoded);
    }
}

// Decoding stops at padding or at any character outside the alphabet; a short last
// group decodes into more bytes than the text's size allows and fails, without a
// write past the reserved space (run under ASan).
TEST(Base64, DecodesStopsAndRefusesOversizedResults)
{
    struct Case
    {
        std::string text;
        std::string decoded;  // when message is empty
        std::string message;
    };
    // "Zh==" still gives "f", as bits left over after the last whole byte are ignored. The
    // expected messages fit a reserve of three bytes per whole group of four characters: "Zm9vYmE"
    // has 7 characters, one whole group, so 3 bytes are reserved, while 5 would be decoded.
    const std::vector<Case> cases = {
        {"Zm9vYmFy", "foobar", ""},
        {"Zm8=", "fo", ""},
        {"Zg==", "f", ""},
        {"Zh==", "f", ""},
        {"Zm9v\nYmFy", "foo", ""},
        {"Zm9v!!!!", "foo", ""},
        {"Zm9v-_-_", "foo", ""},
        {std::string("Zm9v\0Ym Fy", 10), "foo", ""},
        {"Zm9v\xc3\xa9\xc3\xa9", "foo", ""},
        {"", "", ""},
        {"Z", "", ""},
        {"Zm9vYmE=", "fooba", ""},
        {"Zm8", "", "Expected decoded size: [0] must be <= decode operation size: [2]."},
        {"Zm9vYmE", "", "Expected decoded size: [3] must be <= decode operation size: [5]."},
        {"Zg", "", "Expected decoded size: [0] must be <= decode operation size: [1]."},
        {"Zm9vZg", "", "Expected decoded size: [3] must be <= decode operation size: [4]."},
        {"Zm9vYmFyZm8", "", "Expected decoded size: [6] must be <= decode operation size: [8]."},
        {"Zm8=Zm9vYmFy", "fo", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Chunk chunk{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        std::string text = "unchanged";
        if (c.message.empty())
        {
            base64::decode(chunk, c.text);
            EXPECT_EQ(c.decoded, chunk_to_string(chunk));
            base64::decode(text, c.text);
            EXPECT_EQ(c.decoded, text);
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<Exception>([&] { base64::decode(chunk, c.text); }));
            EXPECT_EQ(c.message, failure_of<Exception>([&] { base64::decode(text, c.text); }));
            // On failure the string target keeps its earlier value.
            EXPECT_EQ("unchanged", text);
        }
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::string bytes;
    // Each prefix from 1 to 256 bytes is round-tripped, covering every remainder of the length
    // modulo three and every byte value.
    for (int i = 0; i < 256; ++i)
    {
        bytes.push_back(static_cast<char>(i));
        std::string decoded;
        base64::decode(decoded, base64::encode(bytes));
        ASSERT_EQ(bytes, decoded);
    }
}

} // namespace
} // namespace quorvel::driver::common
