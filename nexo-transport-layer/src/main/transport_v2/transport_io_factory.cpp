/*
 * Builds the I/O object for a transport type, bound to the given io_context. Both TCP client types
 * get a client-mode TcpTransportIo, the blocking server gets server mode, and DUMMY gets a
 * DummyTransportIo. FILE is refused as unsupported.
 */
#include <quorvel/driver/nexo/transport_v2/transport_io_factory.hpp>

#include "TransportSupport.hpp"

#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {
namespace transport_io_factory {

std::unique_ptr<ITransportIo> create(const NexoConfig* config, TransportLayerType type, boost::asio::io_context& io)
{
    switch (type)
    {
    case TransportLayerType::TCP_BLOCKING_CLIENT:
    case TransportLayerType::TCP_CONCURRENT_CLIENT:
        return std::make_unique<TcpTransportIo>(config, io, TcpTransportIo::Client);
    case TransportLayerType::TCP_BLOCKING_SERVER:
        return std::make_unique<TcpTransportIo>(config, io, TcpTransportIo::Server);
    case TransportLayerType::DUMMY: return std::make_unique<DummyTransportIo>(io);
    case TransportLayerType::FILE:
        QUORVEL_THROW(
            common::ERTR_UNSUPPORTED_FEATURE_ERROR("TransportLayerType::FILE is not supported by transport_v2."));
    }
    // Every listed case returns or throws, so this is reached only by a value outside the listed
    // enumerators, such as a cast integer.
    QUORVEL_THROW(common::Exception(
        common::to_string("Unexpected value of TransportLayerType: [", static_cast<long>(type), "].")));
}

} // namespace transport_io_factory
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
