#pragma once

#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>

namespace quorvel {
namespace driver {
namespace common {
class IoContextRunner;
} // namespace common

namespace nexo {

class NexoConfig;

// Switches SO_KEEPALIVE on (settings present, then the TCP parameters) or off
// (absent) on a connected socket; failures are only logged.
void try_set_keep_alive(boost::asio::ip::tcp::socket& socket, std::int64_t operationId,
                        const boost::optional<common::KeepAliveSettings>& keepAlive) noexcept;

namespace transport_v2 {

// Frames over one TCP connection, as a client (endpoints tried in resolver
// order) or as a server (listens with address reuse, one peer per connect).
//
// All socket work and every callback run on io(). The transport keeps its
// state (sockets and the buffers the socket reads into and writes from) alive
// for completions still queued on io(); once it is destroyed it neither calls
// its client nor touches the caller's buffers again. The destructor waits for
// a callback that is running on another thread, so it must not be called
// while holding a lock that the client's callbacks take.
class TcpTransportIo : public virtual ITransportIo
{
public:
    enum Mode : std::int32_t
    {
        Client = 1,
        Server = 2
    };

    // Frame bodies announced above this length fail the receive with ERTR02
    // (far above any nexo document); the receive buffer only ever grows with
    // the bytes that actually arrive.
    static constexpr unsigned long MAX_INCOMING_MESSAGE_SIZE = 16UL * 1024UL * 1024UL;

    TcpTransportIo(const NexoConfig* config, boost::asio::io_context& io, Mode mode);
    TcpTransportIo(const NexoConfig* config, common::IoContextRunner& runner, Mode mode);
    TcpTransportIo(common::IoContextRunner& runner, Mode mode);
    TcpTransportIo(boost::asio::io_context& io, Mode mode);
    ~TcpTransportIo() override;

    TcpTransportIo(const TcpTransportIo&) = delete;
    TcpTransportIo& operator=(const TcpTransportIo&) = delete;

    const char* name() const override;
    boost::asio::io_context& io() override;

    void connect(const TransportLayerParams& params, ITransportIoClient& client, std::int64_t operationId) override;
    void disconnect(std::int64_t operationId) override;
    void send(const std::vector<unsigned char>& data, std::int64_t operationId) override;
    void receive(std::vector<unsigned char>& data, std::int64_t operationId) override;
    void detachClient(ITransportIoClient& client) override;

    Mode mode() const;
    // Keep-alive settings taken from the configuration at construction.
    const boost::optional<common::KeepAliveSettings>& keepAlive() const;

    class State;

private:
    TcpTransportIo(boost::asio::io_context& io, Mode mode, boost::optional<common::KeepAliveSettings> keepAlive);

    std::shared_ptr<State> m_state;
};

const char* mode_text(TcpTransportIo::Mode mode);

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
