/*
 * Frames messages with a four-byte, big-endian length header, splits "host:port" address text into
 * its two parts, and checks port text against the range MIN_PORT..MAX_PORT. Sizes go out through
 * encode_message_size, which fills a MessageSizeHeader, returns one, or appends one to a byte
 * vector. They come back through decode_message_size, which reads either a header or the front of
 * a byte vector. Address checks run in order: parse_address splits the text, then verify_port
 * throws the message that port_range_violation builds.
 */
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>

#include "TransportSupport.hpp"

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/String.hpp>

#include <algorithm>
#include <cctype>

namespace quorvel {
namespace driver {
namespace nexo {

using common::log_param_helper;

IpAddress::IpAddress(const std::string& host, const std::string& port) : m_host(host), m_port(port) {}

// Starts from 0, so the result is whatever from_string leaves in value after parsing m_port.
int IpAddress::port() const
{
    int value = 0;
    common::from_string<int>(m_port, value);
    return value;
}

// Reads only the first four bytes, most significant first, and ignores the rest. For example,
// {0x00, 0x00, 0x01, 0x02, 0xFF} gives 258.
template <typename Container> unsigned long decode_message_size_t(const Container& bytes)
{
    if (bytes.size() < 4)
    {
        QUORVEL_THROW(
            common::ERTR_MALFORMED_DATA("Message size requires at least 4 bytes, got: [", bytes.size(), "] bytes."));
    }
    // The cast through uint8_t first keeps a signed char element such as -1 from sign-extending
    // into the high bits.
    return (static_cast<unsigned long>(static_cast<std::uint8_t>(bytes[0])) << 24) |
           (static_cast<unsigned long>(static_cast<std::uint8_t>(bytes[1])) << 16) |
           (static_cast<unsigned long>(static_cast<std::uint8_t>(bytes[2])) << 8) |
           static_cast<unsigned long>(static_cast<std::uint8_t>(bytes[3]));
}

// Explicit instantiation for the vector overload below.
template unsigned long decode_message_size_t<std::vector<uint8_t>>(const std::vector<uint8_t>&);

void TransportLayerCommon::encode_message_size(std::uint64_t size, MessageSizeHeader& header)
{
    // Checked before any byte is written, so on a throw the header is left untouched.
    if (size > MAX_ENCODABLE_SIZE)
    {
        QUORVEL_THROW(common::Exception(common::to_string(
            "Cannot encode message size: ", log_param_helper<std::uint64_t>(size),
            ": it exceeds the size limit: ", log_param_helper<std::uint64_t>(MAX_ENCODABLE_SIZE), ".")));
    }
    // Most significant byte first: a size of 258 becomes 00 00 01 02.
    header[0] = static_cast<std::uint8_t>((size >> 24) & 0xFFU);
    header[1] = static_cast<std::uint8_t>((size >> 16) & 0xFFU);
    header[2] = static_cast<std::uint8_t>((size >> 8) & 0xFFU);
    header[3] = static_cast<std::uint8_t>(size & 0xFFU);
}

MessageSizeHeader TransportLayerCommon::encode_message_size(std::uint64_t size)
{
    MessageSizeHeader header{};
    encode_message_size(size, header);
    return header;
}

void TransportLayerCommon::encode_message_size(std::uint64_t size, std::vector<uint8_t>& out)
{
    const MessageSizeHeader header = encode_message_size(size);
    // Appends after any bytes already in out; it does not clear the vector.
    out.insert(out.end(), header.begin(), header.end());
}

unsigned long TransportLayerCommon::decode_message_size(const MessageSizeHeader& header)
{
    // The inverse of encode_message_size: bytes 00 00 01 02 give 258.
    return (static_cast<unsigned long>(header[0]) << 24) | (static_cast<unsigned long>(header[1]) << 16) |
           (static_cast<unsigned long>(header[2]) << 8) | static_cast<unsigned long>(header[3]);
}

unsigned long TransportLayerCommon::decode_message_size(const std::vector<uint8_t>& bytes)
{
    return decode_message_size_t(bytes);
}

IpAddress TransportLayerCommon::parse_address(const std::string& address)
{
    const std::string::size_type colon = address.find(':');
    // Exactly one colon is allowed, so "a:b:c" and an IPv6 literal throw. Empty parts pass: ":80"
    // gives the host "" and the port "80".
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
    {
        QUORVEL_THROW(common::Exception(
            common::to_string("Cannot parse given address: [", address, "], expected format is: [<ip>:<port>].")));
    }
    return IpAddress(address.substr(0, colon), address.substr(colon + 1));
}

boost::optional<std::string> TransportLayerCommon::port_range_violation(const std::string& address,
                                                                        const std::string& port)
{
    // Built up front so that both failure messages show the same range text.
    const std::string range = common::to_string("[", MIN_PORT, "..", MAX_PORT, "]");
    if (port.empty())
    {
        return common::to_string("Cannot resolve address: [", address,
                                 "]: the port is missing, expected a number in the range: ", range, ".");
    }
    // Leading whitespace and one optional sign are skipped before the digits are read.
    std::size_t position = 0;
    while (position < port.size() && std::isspace(static_cast<unsigned char>(port[position])) != 0)
    {
        ++position;
    }
    bool negative = false;
    if (position < port.size() && (port[position] == '+' || port[position] == '-'))
    {
        negative = port[position] == '-';
        ++position;
    }
    if (position == port.size())
    {
        return boost::none;
    }
    // The value saturates just above the range, so no text of digits overflows.
    long value = 0;
    for (; position < port.size(); ++position)
    {
        const char c = port[position];
        // Only the range is judged here: any non-digit character ends the check with no violation.
        if (c < '0' || c > '9')
        {
            return boost::none;
        }
        value = std::min<long>(value * 10 + (c - '0'), MAX_PORT + 1L);
    }
    if (negative)
    {
        // "-5" becomes -5 and is then judged against MIN_PORT like any other value.
        value = -value;
    }
    if (value >= MIN_PORT && value <= MAX_PORT)
    {
        return boost::none;
    }
    return common::to_string("Cannot resolve address: [", address, "]: the port: [", port, "] is out of range: ", range,
                             ".");
}

void TransportLayerCommon::verify_port(const std::string& address, const std::string& port)
{
    const boost::optional<std::string> violation = port_range_violation(address, port);
    if (violation)
    {
        // Returns quietly when no violation is found. Otherwise the prepared message is thrown as
        // ERTR01.
        QUORVEL_THROW(common::ERTR01(*violation));
    }
}

std::ostream& operator<<(std::ostream& os, const format_operation_id& id)
{
    // An id of 42 is written as "[42]".
    return os << '[' << id.m_id << ']';
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
