#pragma once

// Frame format shared by every transport: a 4-byte unsigned big-endian length
// followed by exactly that many body bytes (a length of 0 is the heartbeat),
// the "<host>:<port>" address form and the printed form of operation ids.

#include <boost/optional/optional.hpp>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

class IpAddress
{
public:
    IpAddress(const std::string& host, const std::string& port);

    const std::string& host() const { return m_host; }
    const std::string& portStr() const { return m_port; }
    // Strict base-10 conversion of the whole port text; no range check.
    int port() const;

private:
    std::string m_host;
    std::string m_port;
};

using MessageSizeHeader = std::array<std::uint8_t, 4>;

// Reads the big-endian length from the first four bytes of a container;
// fails with ERTR_MALFORMED_DATA when it holds fewer than four.
template <typename Container> unsigned long decode_message_size_t(const Container& bytes);

class TransportLayerCommon
{
public:
    TransportLayerCommon() = delete;

    static constexpr std::uint64_t MAX_ENCODABLE_SIZE = 4294967295U;

    static void encode_message_size(std::uint64_t size, MessageSizeHeader& header);
    static MessageSizeHeader encode_message_size(std::uint64_t size);
    static void encode_message_size(std::uint64_t size, std::vector<uint8_t>& out);

    static unsigned long decode_message_size(const MessageSizeHeader& header);
    static unsigned long decode_message_size(const std::vector<uint8_t>& bytes);

    static IpAddress parse_address(const std::string& address);

    static constexpr int MIN_PORT = 1;
    static constexpr int MAX_PORT = 65535;

    // Why `port`, the port text of `address`, can be neither resolved nor
    // listened on; nothing when it can. A text that the resolver reads as a
    // number (leading blanks, an optional sign, then decimal digits only) must
    // lie within MIN_PORT..MAX_PORT: the resolver would otherwise take it
    // modulo 65536 and so name another port. An empty text would stand for
    // port 0. Any other text is a service name, left to the resolver.
    static boost::optional<std::string> port_range_violation(const std::string& address, const std::string& port);

    // Throws ERTR01 with the text of port_range_violation, if any. Every place
    // that resolves or listens on an address calls it first.
    static void verify_port(const std::string& address, const std::string& port);
};

// Printable wrapper of one transport operation id: "[7]".
struct format_operation_id
{
    explicit format_operation_id(std::int64_t id) : m_id(id) {}
    std::int64_t m_id;
};

std::ostream& operator<<(std::ostream& os, const format_operation_id& id);

} // namespace nexo
} // namespace driver
} // namespace quorvel
