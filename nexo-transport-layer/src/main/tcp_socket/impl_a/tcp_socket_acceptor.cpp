/*
 * Listens on every IPv4 address at the port and accepts one connection into the caller's socket;
 * handle_accept runs when the caller runs the context, and accepted() reports the outcome.
 */
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_acceptor.hpp>

#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/Log.hpp>

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace impl_a {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const common::log_param_helper<const char*> TAG("tcp_socket_acceptor");

} // namespace

tcp_socket_acceptor::tcp_socket_acceptor(asio::io_context& io, tcp::socket& socket, std::int32_t port)
    : m_io(io), m_socket(socket), m_port(port), m_acceptor(io)
{
    // The cast keeps only the low 16 bits of the port.
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(m_port));
    m_acceptor.open(endpoint.protocol());
    // Lets the port be bound again while an earlier connection on it is still in TIME_WAIT.
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(128);
}

void tcp_socket_acceptor::start_accept()
{
    QLOG(Debug) << TAG << "Trying to accept connection: " << m_acceptor.local_endpoint();
    m_acceptor.async_accept(m_socket, [this](const boost::system::error_code& error) { handle_accept(error); });
}

void tcp_socket_acceptor::handle_accept(const boost::system::error_code& error)
{
    // A failed accept leaves accepted() false.
    if (m_socket.is_open() && !error)
    {
        QLOG(Info) << TAG << "Server connection established.";
        m_accepted = true;
        return;
    }
    QLOG(Warning) << TAG << "Failed to accept: Socket is not open or error has occurred. Error: ["
                  << common::format(error) << "].";
    // Closes the half-made socket so the caller finds it closed after a failure.
    if (m_socket.is_open())
    {
        m_socket.close();
    }
}

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
