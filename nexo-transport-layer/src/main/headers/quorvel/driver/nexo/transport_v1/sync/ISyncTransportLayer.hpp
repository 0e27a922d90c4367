#pragma once

// The blocking transport of the peer emulator: connect once, send a message,
// wait for the next message with a time limit. Every synchronous transport
// inherits it as a public virtual base and is owned and destroyed through it.

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

class ISyncTransportLayer
{
public:
    virtual ~ISyncTransportLayer() = default;

    // The transport's name, used in log lines.
    virtual std::string name() = 0;

    // Establishes the transport's one connection (a TCP client connects to
    // `params.address`, a TCP server accepts one connection on its port) within
    // `params.tc1Timeout` ms and keeps the parameters for later operations.
    // Fails with an exception of the Exception family.
    virtual void connect(const TransportLayerParams& params) = 0;

    // Ends the connection.
    virtual void disconnect() = 0;

    // Whether the connection is open.
    virtual bool connected() = 0;

    // Delivers one message body to the peer and returns once it is written.
    // Fails with an exception of the Exception family.
    virtual void send(const std::vector<uint8_t>& message) = 0;

    // The body of the next message from the peer (empty for a frame of length
    // 0). Without a message within `timeoutMs` ms it fails with
    // ERTR_RECEIVE_TIMEOUT or with Exception itself.
    virtual std::vector<uint8_t> receive(int timeoutMs) = 0;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
