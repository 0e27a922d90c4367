#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>
