/*
 * Exercises TransportLayerCommon's framing helpers as pure functions. These are a four-byte
 * big-endian length header, encoded and decoded; splitting "host:port" text; checking that a port
 * text lies in 1..65535 or is left to the resolver as a service name; and printing an operation
 * id. Most expected failures are compared by their full what() text through failure_of, so these
 * tests fix the wording of each message.
 */
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace quorvel::driver;
using nexo::TransportLayerCommon;

namespace {

// Returns what() of an E thrown by call. When nothing is thrown it returns "<no failure>", so the
// comparison fails with a readable value. An exception of another class propagates, and gtest
// reports it as unexpected.
template <typename E, typename F> std::string failure_of(F&& call)
{
    try
    {
        call();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "<no failure>";
}

} // namespace

TEST(FramingTest, EncodesLengthBigEndian)
{
    struct Case
    {
        unsigned long size;
        nexo::MessageSizeHeader expected;
    };
    // Worked numbers: 300 is 0x012C, giving 00 00 01 2C, and 100000 is 0x0186A0, giving 00 01 86
    // A0. 4294967295 is the largest value four bytes can hold.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},      {256, {0x00, 0x00, 0x01, 0x00}},          {300, {0x00, 0x00, 0x01, 0x2C}},
        {100000, {0x00, 0x01, 0x86, 0xA0}}, {4294967295UL, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Both encode overloads and both decode overloads (array and vector) must agree on every
        // case.
        EXPECT_EQ(TransportLayerCommon::encode_message_size(c.size), c.expected);
        nexo::MessageSizeHeader header{};
        TransportLayerCommon::encode_message_size(c.size, header);
        EXPECT_EQ(header, c.expected);
        EXPECT_EQ(TransportLayerCommon::decode_message_size(c.expected), c.size);
        EXPECT_EQ(TransportLayerCommon::decode_message_size(std::vector<uint8_t>(c.expected.begin(), c.expected.end())),
                  c.size);
    }
}

TEST(FramingTest, RefusesSizesThatDoNotFitFourBytes)
{
    // 4294967296 is 2^32, one past the four-byte limit named in the message.
    EXPECT_EQ(failure_of<common::Exception>([] { TransportLayerCommon::encode_message_size(4294967296UL); }),
              "Cannot encode message size: [4294967296]: it exceeds the size limit: [4294967295].");
    std::vector<uint8_t> out{0xAA};
    // The appending overload throws the same class. What it leaves in out is not checked.
    EXPECT_THROW(TransportLayerCommon::encode_message_size(4294967296UL, out), common::Exception);
}

TEST(FramingTest, AppendsHeaderBehindExistingBytes)
{
    std::vector<uint8_t> out{0xAA, 0xBB};
    TransportLayerCommon::encode_message_size(300, out);
    // The header is appended after the existing bytes, which stay in front of it.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0x00, 0x00, 0x01, 0x2C}));
}

TEST(FramingTest, DecodesFromTheFirstFourBytesOnly)
{
    // Bytes past the fourth, here 0x41 0x42, are ignored, so 00 00 00 05 decodes to 5.
    EXPECT_EQ(TransportLayerCommon::decode_message_size(std::vector<uint8_t>{0, 0, 0, 5, 0x41, 0x42}), 5UL);
    for (std::size_t size : {0U, 3U})
    {
        const std::vector<uint8_t> bytes(size, 0);
        // Empty and three-byte inputs fail with ERTR_MALFORMED_DATA, and the message shows the
        // number of bytes given.
        EXPECT_EQ(failure_of<common::ERTR_MALFORMED_DATA>([&] { TransportLayerCommon::decode_message_size(bytes); }),
                  "Message size requires at least 4 bytes, got: [" + std::to_string(size) + "] bytes.");
    }
}

TEST(FramingTest, ParsesHostColonPort)
{
    struct Case
    {
        std::string address;
        std::string host;
        std::string port;
    };
    // Splitting at the colon is all parse_address does. There is no trimming, no host check, and
    // the port is kept as text, so ":" gives two empty parts and spaces survive.
    const Case cases[] = {
        {"192.168.1.10:7777", "192.168.1.10", "7777"},
        {"terminal.local:abc", "terminal.local", "abc"},
        {":", "", ""},
        {"10.0.0.1:", "10.0.0.1", ""},
        {" host : 1 ", " host ", " 1 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const nexo::IpAddress address = TransportLayerCommon::parse_address(c.address);
        EXPECT_EQ(address.host(), c.host);
        EXPECT_EQ(address.portStr(), c.port);
    }
    EXPECT_EQ(TransportLayerCommon::parse_address("1.2.3.4:7777").port(), 7777);
    // port() returns 70000 without any range check. The 1..65535 limit lives in verify_port,
    // tested below.
    EXPECT_EQ(TransportLayerCommon::parse_address("1.2.3.4:70000").port(), 70000);
}

TEST(FramingTest, RefusesAddressesWithoutExactlyOneColon)
{
    // The text must hold exactly one colon, so a bracketed IPv6 literal, which holds several, is
    // refused like "a:b:c".
    for (const std::string address : {"", "127.0.0.1", "a:b:c", "[::1]:7777"})
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(failure_of<common::Exception>([&] { TransportLayerCommon::parse_address(address); }),
                  "Cannot parse given address: [" + address + "], expected format is: [<ip>:<port>].");
    }
}

TEST(FramingTest, PortConversionFailuresComeFromTheStrictConversion)
{
    // An empty port text only fails once port() runs the strict number conversion.
    EXPECT_EQ(failure_of<common::Exception>([] { TransportLayerCommon::parse_address("1.2.3.4:").port(); }),
              "Cannot convert empty string to number.");
    for (const std::string port : {"abc", "77x", "99999999999"})
    {
        SCOPED_TRACE(port);
        // Trailing letters and a value too large for the conversion both throw. Only the class is
        // checked here.
        EXPECT_THROW(TransportLayerCommon::parse_address("h:" + port).port(), common::Exception);
    }
}

TEST(FramingTest, APortIsANumberWithinTheRangeOrAServiceName)
{
    const std::string outOfRange = "] is out of range: [1..65535].";
    struct Case
    {
        std::string port;
        std::string violation; // empty: the port may be resolved
    };
    // Worked cases: "+80" and "0080" read as 80 and pass, and " 99999" is still taken as a number
    // and fails. "4294967377" is 2^32 + 81, and it is refused rather than wrapping to port 81.
    const Case cases[] = {
        {"0", "Cannot resolve address: [127.0.0.1:0]: the port: [0" + outOfRange},
        {"1", ""},
        {"65535", ""},
        {"65536", "Cannot resolve address: [127.0.0.1:65536]: the port: [65536" + outOfRange},
        {"99999", "Cannot resolve address: [127.0.0.1:99999]: the port: [99999" + outOfRange},
        {"-1", "Cannot resolve address: [127.0.0.1:-1]: the port: [-1" + outOfRange},
        {"", "Cannot resolve address: [127.0.0.1:]: the port is missing, expected a number in the range: [1..65535]."},
        // Read as numbers by the resolver as well.
        {" 99999", "Cannot resolve address: [127.0.0.1: 99999]: the port: [ 99999" + outOfRange},
        {"+80", ""},
        {"0080", ""},
        {"4294967377", "Cannot resolve address: [127.0.0.1:4294967377]: the port: [4294967377" + outOfRange},
        {"99999999999999999999999", "Cannot resolve address: [127.0.0.1:99999999999999999999999]: the port: "
                                    "[99999999999999999999999" + outOfRange},
        // Service names are the resolver's.
        {"http", ""},
        {"80x", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("[" + c.port + "]");
        const std::string address = "127.0.0.1:" + c.port;
        const nexo::IpAddress parsed = TransportLayerCommon::parse_address(address);
        // port_range_violation returns the message as an optional. value_or("") makes "no
        // violation" compare equal to an empty expected text.
        EXPECT_EQ(TransportLayerCommon::port_range_violation(address, parsed.portStr()).value_or(""), c.violation);
        if (c.violation.empty())
        {
            EXPECT_NO_THROW(TransportLayerCommon::verify_port(address, parsed.portStr()));
        }
        else
        {
            // verify_port throws ERTR01, whose what() is exactly the violation text.
            EXPECT_EQ(failure_of<common::ERTR01>([&] { TransportLayerCommon::verify_port(address, parsed.portStr()); }),
                      c.violation);
        }
    }
}

TEST(FramingTest, PrintsOperationIdInBrackets)
{
    // 9223372036854775807 is the largest 64-bit long. Negative ids keep their sign inside the
    // brackets.
    for (long id : {0L, 7L, -1L, 9223372036854775807L})
    {
        std::ostringstream out;
        out << nexo::format_operation_id(id);
        EXPECT_EQ(out.str(), "[" + std::to_string(id) + "]");
    }
}
