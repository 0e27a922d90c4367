#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>

#include <memory>

namespace quorvel {
namespace driver {
namespace nexo {
namespace sync_transport_layer_factory {

// Each builds a new, unconnected transport owned by the caller.
std::unique_ptr<ISyncTransportLayer> tcp_blocking_client();
std::unique_ptr<ISyncTransportLayer> tcp_blocking_server();
std::unique_ptr<ISyncTransportLayer> tcp_concurrent_client();
std::unique_ptr<ISyncTransportLayer> dummy();
std::unique_ptr<ISyncTransportLayer> file();

// The transport of the given kind; a value outside 1 to 5 fails with Exception.
std::unique_ptr<ISyncTransportLayer> create(TransportLayerType type);

} // namespace sync_transport_layer_factory
} // namespace nexo
} // namespace driver
} // namespace quorvel
