/*
 * Stands in for a synchronous transport without any I/O. connect and disconnect only set the flag
 * that connected reports, and log; send logs the byte count and drops the message. receive never
 * returns data and always fails as a time-out.
 */
#include <quorvel/driver/nexo/transport_v1/sync/DummySyncTransportLayer.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

namespace {

const common::log_param_helper<const char*> TAG("DummySyncTransportLayer");

} // namespace

std::string DummySyncTransportLayer::name()
{
    return "DummySyncTransportLayer";
}

void DummySyncTransportLayer::connect(const TransportLayerParams& params)
{
    m_connected = true;
    QLOG(Debug) << TAG << "Dummy connection to: [" << params.address << "].";
}

void DummySyncTransportLayer::disconnect()
{
    m_connected = false;
    QLOG(Debug) << TAG << "Dummy disconnection.";
}

bool DummySyncTransportLayer::connected()
{
    return m_connected;
}

void DummySyncTransportLayer::send(const std::vector<uint8_t>& message)
{
    QLOG(Debug) << TAG << "Dummy send " << message.size() << " bytes.";
}

std::vector<uint8_t> DummySyncTransportLayer::receive(int timeoutMs)
{
    // No message is ever held, so each call throws at once; timeoutMs is only echoed in the text
    // and never waited on.
    QUORVEL_THROW(common::Exception(common::to_string(name(), ": Receive timeout: [", timeoutMs, "].")));
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
