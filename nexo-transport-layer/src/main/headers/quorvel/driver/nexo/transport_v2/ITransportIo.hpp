#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/exception_ptr.hpp>

#include <cstdint>

#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

// Receiver of the outcomes of an ITransportIo. Each started operation is
// reported exactly once, on the thread that runs the transport's I/O context,
// with the caller's operation id; `error` is empty on success.
class ITransportIoClient
{
public:
    virtual ~ITransportIoClient() = default;

    virtual void onConnected(boost::exception_ptr error, std::int64_t operationId) = 0;
    virtual void onDisconnected(boost::exception_ptr error, std::int64_t operationId) = 0;
    virtual void onSent(boost::exception_ptr error, std::int64_t operationId) = 0;
    virtual void onReceived(boost::exception_ptr error, std::int64_t operationId) = 0;
};

// Asynchronous message transport: every operation only starts work on io()
// and returns; none reports from inside the call. At most one operation of
// each kind may be outstanding. Once the object is destroyed it never calls
// its client again, whatever was still outstanding.
class ITransportIo
{
public:
    virtual ~ITransportIo() = default;

    virtual const char* name() const = 0;
    virtual boost::asio::io_context& io() = 0;

    // Records `client` as the receiver of every later callback.
    virtual void connect(const TransportLayerParams& params, ITransportIoClient& client, std::int64_t operationId) = 0;
    virtual void disconnect(std::int64_t operationId) = 0;
    // Writes `data` as one frame; `data` is referenced and must stay unchanged until onSent.
    virtual void send(const std::vector<unsigned char>& data, std::int64_t operationId) = 0;
    // Reads one frame; its body is placed in `data`, which must stay alive until onReceived.
    virtual void receive(std::vector<unsigned char>& data, std::int64_t operationId) = 0;
    // For a client that goes away before the object: when `client` is the recorded
    // one, the object calls it no more, touches no buffer it was given and ends what
    // is still outstanding; it cannot be connected again. Waits for a callback that
    // is running on another thread (may be called from inside a callback).
    virtual void detachClient(ITransportIoClient& client) = 0;
};

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
