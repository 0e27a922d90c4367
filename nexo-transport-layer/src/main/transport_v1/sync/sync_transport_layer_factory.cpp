/*
 * Builds each synchronous transport layer behind the ISyncTransportLayer interface, either through
 * a named helper or through create(), which maps a TransportLayerType value to one of those
 * helpers and returns the new object as a unique_ptr owned by the caller.
 */
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_layer_factory.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/DummySyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/FileSyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/TcpBlockingSyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/TcpClientConcurrentIoSyncTransportLayer.hpp>

namespace quorvel {
namespace driver {
namespace nexo {
namespace sync_transport_layer_factory {

std::unique_ptr<ISyncTransportLayer> tcp_blocking_client()
{
    // The constructor flag is the only difference from tcp_blocking_server, which builds the same
    // class with true.
    return std::make_unique<TcpBlockingSyncTransportLayer>(false);
}

std::unique_ptr<ISyncTransportLayer> tcp_blocking_server()
{
    return std::make_unique<TcpBlockingSyncTransportLayer>(true);
}

std::unique_ptr<ISyncTransportLayer> tcp_concurrent_client()
{
    return std::make_unique<TcpClientConcurrentIoSyncTransportLayer>();
}

std::unique_ptr<ISyncTransportLayer> dummy()
{
    return std::make_unique<DummySyncTransportLayer>();
}

std::unique_ptr<ISyncTransportLayer> file()
{
    return std::make_unique<FileSyncTransportLayer>();
}

std::unique_ptr<ISyncTransportLayer> create(TransportLayerType type)
{
    // Every listed enumerator returns from its case, so control reaches the throw below only for a
    // value outside the listed ones, such as an integer cast into the enum.
    switch (type)
    {
    case TransportLayerType::TCP_BLOCKING_CLIENT:
        return tcp_blocking_client();
    case TransportLayerType::TCP_BLOCKING_SERVER:
        return tcp_blocking_server();
    case TransportLayerType::TCP_CONCURRENT_CLIENT:
        return tcp_concurrent_client();
    case TransportLayerType::DUMMY:
        return dummy();
    case TransportLayerType::FILE:
        return file();
    }
    // The value is printed as its underlying integer because an unlisted value has no name to
    // show.
    QUORVEL_THROW(common::Exception(common::to_string("Unsupported sync transport layer type: [",
                                                      static_cast<std::int32_t>(type), "].")));
}

} // namespace sync_transport_layer_factory
} // namespace nexo
} // namespace driver
} // namespace quorvel
