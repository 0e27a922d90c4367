#include <quorvel/driver/nexo/transport_v1/sync/TcpBlockingSyncTransportLayer.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_limits.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_io.hpp>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

namespace socket_io = tcp_socket::impl_a;

namespace {

const common::log_param_helper<const char*> TAG("TcpClientSyncTransportLayer");

constexpr std::uint64_t HEADER_SIZE = 4;

// The bytes that a failed socket read had taken in; 0 when it does not say.
std::uint64_t bytes_read(const common::Exception& failure)
{
    const std::uint64_t* count = boost::get_error_info<tcp_socket::tag_bytes_read>(failure);
    return count != nullptr ? *count : 0;
}

} // namespace

TcpBlockingSyncTransportLayer::TcpBlockingSyncTransportLayer(bool server) : m_socket(m_io), m_server(server) {}

TcpBlockingSyncTransportLayer::~TcpBlockingSyncTransportLayer()
{
    try
    {
        disconnect();
    }
    catch (...)
    {
        QLOG(Error) << TAG << boost::current_exception_diagnostic_information();
    }
}

std::string TcpBlockingSyncTransportLayer::name()
{
    return m_server ? "TcpClientSyncTransportLayer::server" : "TcpClientSyncTransportLayer::client";
}

void TcpBlockingSyncTransportLayer::connect(const TransportLayerParams& params)
{
    QLOG(Debug) << TAG << "Connecting...";
    m_params = params;
    const IpAddress address = TransportLayerCommon::parse_address(m_params.address);
    TransportLayerCommon::verify_port(m_params.address, address.portStr());
    if (m_server)
    {
        socket_io::accept(m_io, m_socket, address.port(), m_params.tc1Timeout);
    }
    else
    {
        socket_io::connect(m_io, m_socket, address.host(), address.portStr(), m_params.tc1Timeout);
    }
    m_socket.set_option(boost::asio::socket_base::keep_alive(true));
    QLOG(Debug) << TAG << "Connected.";
}

void TcpBlockingSyncTransportLayer::disconnect()
{
    socket_io::close(m_io, m_socket);
}

bool TcpBlockingSyncTransportLayer::connected()
{
    return m_socket.is_open();
}

void TcpBlockingSyncTransportLayer::send(const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> frame;
    frame.reserve(message.size() + 4);
    TransportLayerCommon::encode_message_size(message.size(), frame);
    frame.insert(frame.end(), message.begin(), message.end());
    socket_io::write_with_timeout(m_io, m_socket, frame, SEND_TIMEOUT_MS);
}

std::vector<uint8_t> TcpBlockingSyncTransportLayer::receive(int timeoutMs)
{
    std::vector<uint8_t> header;
    try
    {
        header = socket_io::read_with_timeout(m_io, m_socket, HEADER_SIZE, timeoutMs);
    }
    catch (common::Exception& failure)
    {
        // A header that stopped short is a frame begun: the peer did send,
        // although the read ended with the same abort as a quiet connection.
        const std::uint64_t arrived = bytes_read(failure);
        if (arrived > 0)
        {
            failure << tag_frame_bytes_received(arrived);
        }
        throw;
    }
    const unsigned long length = TransportLayerCommon::decode_message_size(header);
    if (length > MAX_SYNC_RECEIVE_SIZE)
    {
        // The body stays unread, so the stream cannot go on: the connection ends.
        socket_io::try_close(m_io, m_socket);
        QUORVEL_THROW(common::Exception(common::to_string("Failed to read: Required: [", length,
                                                          "], which exceeds the message size limit: [",
                                                          MAX_SYNC_RECEIVE_SIZE, "] bytes."))
                      << tag_frame_bytes_received(HEADER_SIZE));
    }
    try
    {
        return socket_io::read_with_timeout(m_io, m_socket, length, m_params.tc2Timeout);
    }
    catch (common::Exception& failure)
    {
        // The header is in, so whatever ends the body's read breaks the frame:
        // its own time-out (tc2Timeout) ends with the same abort as the header's,
        // yet it is no quiet peer. The read has closed the connection, and its
        // text names how many of the body's bytes arrived.
        failure << tag_frame_bytes_received(HEADER_SIZE + bytes_read(failure));
        throw;
    }
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
