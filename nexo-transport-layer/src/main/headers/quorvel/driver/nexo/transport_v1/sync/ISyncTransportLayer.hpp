#pragma once

// The blocking transport of the peer emulator: connect once, send a message,
// wait for the next message with a time limit. Every synchronous transport
// inherits it as a public virtual base and is owned and destroyed through it.

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

// The number of a frame's bytes (header included) that had arrived when a
// receive failed. The TCP transports attach it whenever part of a frame had
// come: the rest of the stream is then out of step, so the transport has ended
// its connection. More than 0 means the peer did send, whatever ended the
// read: such a failure is never the peer's silence, not even a time-out.
QUORVEL_ERROR_DETAIL(tag_frame_bytes_received, std::uint64_t)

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
    // ERTR_RECEIVE_TIMEOUT or with Exception itself; a frame of which only a
    // part arrived fails with tag_frame_bytes_received.
    virtual std::vector<uint8_t> receive(int timeoutMs) = 0;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel

QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::nexo::tag_frame_bytes_received)
