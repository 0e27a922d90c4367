#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace quorvel::driver::nexo::diagnostics {

/// Options of the peer emulator, copied by value.
struct PeerOptions
{
    static constexpr std::int32_t DEFAULT_TIMEOUT_MS = 10000;

    /// A TCP server on "dummy_host:7778" (the host is not used by a server),
    /// no own actor, a 10 s default time-out and no variables.
    PeerOptions();

    /// The address becomes "dummy_host:" followed by the port.
    void setPort(int port);

    TransportLayerType syncTransportType;
    TransportLayerParams transportLayerParams;
    /// The actor the emulator plays; empty lets the scenario's "default actor" name it.
    std::string actor;
    /// Used by send and silence lines without a positive time-out.
    std::int32_t defaultTimeoutMs;
    /// Initial scenario variables; "default value" lines do not override them.
    std::map<std::string, bool> variables;
};

} // namespace quorvel::driver::nexo::diagnostics
