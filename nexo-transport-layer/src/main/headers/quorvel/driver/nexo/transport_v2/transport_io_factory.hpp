#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <memory>

namespace quorvel {
namespace driver {
namespace nexo {

class NexoConfig;

namespace transport_v2 {
namespace transport_io_factory {

// A new transport of the configured kind on `io`. `config` (may be null:
// keep-alive off) is read only by the TCP transport, at construction.
// FILE fails with ERTR_UNSUPPORTED_FEATURE_ERROR, values outside 1..5 with Exception.
std::unique_ptr<ITransportIo> create(const NexoConfig* config, TransportLayerType type, boost::asio::io_context& io);

} // namespace transport_io_factory
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
