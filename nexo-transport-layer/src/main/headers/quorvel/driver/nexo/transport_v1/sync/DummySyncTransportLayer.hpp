#pragma once

#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

// A transport with nothing on the other side: connects, disconnects and sends
// are only logged, every receive fails at once as a time-out.
class DummySyncTransportLayer : public virtual ISyncTransportLayer
{
public:
    DummySyncTransportLayer() = default;

    std::string name() override;
    void connect(const TransportLayerParams& params) override;
    void disconnect() override;
    bool connected() override;
    void send(const std::vector<uint8_t>& message) override;
    std::vector<uint8_t> receive(int timeoutMs) override;

private:
    bool m_connected = false;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
