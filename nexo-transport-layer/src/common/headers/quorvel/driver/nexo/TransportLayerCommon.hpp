#pragma once

// Transport parameters, transport kinds and keep-alive settings: the values
// that the driver configuration reads and writes for the transport layer.
// Kept header-only so that the configuration does not depend on the transport.

#include <quorvel/driver/common/Enum.hpp>

#include <boost/optional.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace quorvel {
namespace driver {
namespace common {

// TCP keep-alive parameters as the socket takes them.
struct KeepAliveSettings {
    std::int32_t keepcnt = 0;   // unanswered probes before the connection is dropped
    std::int32_t keepidle = 0;  // seconds of idleness before the first probe
    std::int32_t keepintvl = 0; // seconds between probes
};

inline bool operator==(const KeepAliveSettings& a, const KeepAliveSettings& b) {
    return a.keepcnt == b.keepcnt && a.keepidle == b.keepidle && a.keepintvl == b.keepintvl;
}

inline bool operator!=(const KeepAliveSettings& a, const KeepAliveSettings& b) { return !(a == b); }

// Log form of the keep-alive setting: "--" when keep-alive is off.
inline std::ostream& operator<<(std::ostream& out, const boost::optional<KeepAliveSettings>& settings) {
    if (!settings) {
        return out << "--";
    }
    return out << " keepcnt: " << settings->keepcnt << ", keepidle: " << settings->keepidle
               << ", keepintvl: " << settings->keepintvl;
}

} // namespace common

namespace nexo {

// Parameters of one transport connection.
struct TransportLayerParams {
    static constexpr std::int32_t DEFAULT_TC1_TIMEOUT_MS = 1000;
    static constexpr std::int32_t DEFAULT_TC2_TIMEOUT_MS = 1000;
    static constexpr std::uint64_t DEFAULT_MAX_MESSAGE_SIZE = 32768;

    std::int32_t tc1Timeout = DEFAULT_TC1_TIMEOUT_MS;         // connect time limit, ms
    std::int32_t tc2Timeout = DEFAULT_TC2_TIMEOUT_MS;         // body read time limit of the blocking transports, ms
    std::uint64_t maxMessageSize = DEFAULT_MAX_MESSAGE_SIZE;  // bytes
    std::string address;                                      // "<ip>:<port>"
};

inline bool operator==(const TransportLayerParams& a, const TransportLayerParams& b) {
    return a.tc1Timeout == b.tc1Timeout && a.tc2Timeout == b.tc2Timeout && a.maxMessageSize == b.maxMessageSize &&
           a.address == b.address;
}

inline bool operator!=(const TransportLayerParams& a, const TransportLayerParams& b) { return !(a == b); }

// Transport kinds; stored in the configuration by name.
enum class TransportLayerType : std::int32_t {
    TCP_BLOCKING_CLIENT = 1,
    TCP_BLOCKING_SERVER = 2,
    TCP_CONCURRENT_CLIENT = 3,
    DUMMY = 4,
    FILE = 5,
};

namespace TransportLayerType_metadata {
static constexpr common::details::enum_entry<TransportLayerType> arr[] = {
    {TransportLayerType::TCP_BLOCKING_CLIENT, "TCP_BLOCKING_CLIENT"},
    {TransportLayerType::TCP_BLOCKING_SERVER, "TCP_BLOCKING_SERVER"},
    {TransportLayerType::TCP_CONCURRENT_CLIENT, "TCP_CONCURRENT_CLIENT"},
    {TransportLayerType::DUMMY, "DUMMY"},
    {TransportLayerType::FILE, "FILE"},
};
} // namespace TransportLayerType_metadata
QUORVEL_ENUM_TABLE(TransportLayerType)

} // namespace nexo
} // namespace driver
} // namespace quorvel
