#pragma once

// One connect of the blocking socket routines (tcp_socket_io.hpp): resolves
// host and port, then tries the endpoints one after another in resolution order.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace impl_a {

class tcp_socket_connector
{
public:
    using endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    using iterator = endpoints::const_iterator;

    tcp_socket_connector(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, std::string host,
                         std::string port);

    tcp_socket_connector(const tcp_socket_connector&) = delete;
    tcp_socket_connector& operator=(const tcp_socket_connector&) = delete;

    // Resolves synchronously (a failure is raised as the system error) and
    // starts the attempt on the first endpoint.
    void connect();
    void start_connect(iterator position);
    void handle_connect(const boost::system::error_code& error, iterator position);
    // Every resolved endpoint in resolution order, joined by ", ".
    std::string get_endpoints_description() const;

    bool connected() const { return m_connected; }
    std::size_t endpoint_count() const { return m_endpoints ? m_endpoints->size() : 0; }
    // Gives up: a completion that arrives later starts no further attempt.
    void stop() { m_stopped = true; }

private:
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::socket& m_socket;
    std::string m_host;
    std::string m_port;
    boost::asio::ip::tcp::resolver m_resolver;
    std::shared_ptr<const endpoints> m_endpoints;
    boost::asio::ip::tcp::endpoint m_endpoint;
    bool m_connected = false;
    bool m_stopped = false;
};

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
