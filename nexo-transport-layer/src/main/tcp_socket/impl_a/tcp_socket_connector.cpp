/*
 * Resolves a host and port into a list of endpoints and connects the caller's socket to the first
 * one that accepts. connect resolves synchronously; each handle_connect then either records
 * success or closes the socket and starts the next attempt, so attempts chain one at a time on the
 * caller's context until stop() breaks the chain.
 */
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_connector.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <sstream>

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace impl_a {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const common::log_param_helper<const char*> TAG("tcp_socket_connector");

} // namespace

tcp_socket_connector::tcp_socket_connector(asio::io_context& io, tcp::socket& socket, std::string host,
                                           std::string port)
    : m_io(io), m_socket(socket), m_host(std::move(host)), m_port(std::move(port)), m_resolver(io)
{}

void tcp_socket_connector::connect()
{
    // Resolution blocks; a failure is thrown as a system error before any attempt starts.
    const tcp::resolver::results_type results =
        m_resolver.resolve(m_host, m_port, tcp::resolver::flags());
    // The results are copied into a shared list so each queued handler can keep it alive.
    auto resolved = std::make_shared<endpoints>();
    for (const auto& entry : results)
    {
        resolved->push_back(entry.endpoint());
    }
    m_endpoints = resolved;
    start_connect(m_endpoints->begin());
}

void tcp_socket_connector::start_connect(iterator position)
{
    // Past the last endpoint nothing is queued, so connected() stays false.
    if (position == m_endpoints->end())
    {
        QLOG(Warning) << TAG << "Cannot connect: No more endpoints.";
        return;
    }
    QLOG(Debug) << TAG << "Trying to connect to: " << *position;
    // The list is shared with the handler, so the position stays valid as long
    // as the handler is queued.
    m_socket.async_connect(*position, [this, list = m_endpoints, position](const boost::system::error_code& error) {
        handle_connect(error, position);
    });
}

void tcp_socket_connector::handle_connect(const boost::system::error_code& error, iterator position)
{
    // A completion after stop() counts as a failure even when it succeeded.
    if (m_socket.is_open() && !error && !m_stopped)
    {
        m_endpoint = *position;
        QLOG(Info) << TAG << "Connection established. Endpoint: " << m_endpoint;
        m_connected = true;
        return;
    }
    QLOG(Warning) << TAG << "Failed to connect: Socket is not open or error has occurred. Endpoint: [" << *position
                  << "] , error: [" << error.message() << "].";
    if (m_socket.is_open())
    {
        m_socket.close();
    }
    if (m_stopped)
    {
        // The routine has given up: no further attempt.
        return;
    }
    // With two endpoints, a refused first one leads here to the second; if that fails too, the
    // next call finds the end.
    start_connect(position + 1);
}

std::string tcp_socket_connector::get_endpoints_description() const
{
    std::ostringstream out;
    if (m_endpoints)
    {
        const char* separator = "";
        for (const tcp::endpoint& endpoint : *m_endpoints)
        {
            out << separator << endpoint;
            separator = ", ";
        }
    }
    return out.str();
}

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
