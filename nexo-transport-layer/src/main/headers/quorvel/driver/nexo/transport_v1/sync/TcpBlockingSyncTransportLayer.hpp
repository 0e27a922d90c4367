#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

// Synchronous transport over one TCP connection, as a client (connects to the
// address) or a server (accepts one connection on the address's port). Every
// operation blocks the calling thread and runs the transport's own I/O context
// there; one thread at a time.
class TcpBlockingSyncTransportLayer : public virtual ISyncTransportLayer
{
public:
    explicit TcpBlockingSyncTransportLayer(bool server);
    ~TcpBlockingSyncTransportLayer() override;

    TcpBlockingSyncTransportLayer(const TcpBlockingSyncTransportLayer&) = delete;
    TcpBlockingSyncTransportLayer& operator=(const TcpBlockingSyncTransportLayer&) = delete;

    std::string name() override;
    void connect(const TransportLayerParams& params) override;
    void disconnect() override;
    bool connected() override;
    // Writes one frame within a fixed 3000 ms.
    void send(const std::vector<uint8_t>& message) override;
    // The header within `timeoutMs`, then the body within the stored tc2Timeout.
    // A frame that stops short (in its header or its body) fails with
    // tag_frame_bytes_received, and the connection ends.
    std::vector<uint8_t> receive(int timeoutMs) override;

    static constexpr std::uint64_t SEND_TIMEOUT_MS = 3000;

private:
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    TransportLayerParams m_params;
    const bool m_server;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
