#pragma once

// One accept of the blocking socket routines (tcp_socket_io.hpp): a listening
// socket on 0.0.0.0 and the port, and the completion of one asynchronous accept.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace quorvel {
namespace driver {
namespace tcp_socket {
namespace impl_a {

class tcp_socket_acceptor
{
public:
    // Opens, enables address reuse, binds and listens (backlog 128); a failure
    // is raised as the socket library's system error.
    tcp_socket_acceptor(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, std::int32_t port);

    tcp_socket_acceptor(const tcp_socket_acceptor&) = delete;
    tcp_socket_acceptor& operator=(const tcp_socket_acceptor&) = delete;

    // Starts an asynchronous accept into the socket.
    void start_accept();
    void handle_accept(const boost::system::error_code& error);

    bool accepted() const { return m_accepted; }
    boost::asio::ip::tcp::acceptor& acceptor() { return m_acceptor; }

private:
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::socket& m_socket;
    std::int32_t m_port;
    boost::asio::ip::tcp::acceptor m_acceptor;
    bool m_accepted = false;
};

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
