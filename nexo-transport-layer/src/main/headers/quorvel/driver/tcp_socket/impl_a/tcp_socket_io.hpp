#pragma once

// Blocking socket routines with time limits. Each routine works on an I/O
// context and a TCP socket that belong to the caller and runs that context
// itself on the calling thread: it starts one asynchronous operation, runs the
// context until the operation has completed or the deadline has passed, and
// after a time-out closes the socket and drains what is left. No routine
// returns while a handler of its operation is still queued, so no late
// completion ever touches the routine's buffers, acceptor or connector.
// No other thread may run the context.

#include <quorvel/driver/common/Exception.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace tcp_socket {

// The number of bytes that a failed timed read had taken in when it ended.
QUORVEL_ERROR_DETAIL(tag_bytes_read, std::uint64_t)

// Completion record of one read; starts with no error and 0 bytes.
struct tcp_socket_reader
{
    boost::system::error_code error;
    std::size_t count = 0;

    void read_handler(const boost::system::error_code& ec, std::size_t bytes);
};

// Completion record of one write; starts with no error.
struct tcp_socket_writer
{
    boost::system::error_code error;

    void write_handler(const boost::system::error_code& ec);
};

namespace impl_a {

// Connects `socket` to the first endpoint of host and port that accepts, all
// resolved endpoints being tried in resolution order within `timeoutMs`.
// Fails with ERTR01; the socket is then closed. A port that is a number
// outside 1..65535 (or empty) fails at once, before anything is resolved.
void connect(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, const std::string& host,
             const std::string& port, std::int32_t timeoutMs);

// Listens on 0.0.0.0:`port` and accepts one connection into `socket` within
// `timeoutMs`. A listening socket that cannot be built fails with the socket
// library's system error; everything else fails with ERTR01 and closes `socket`.
// A port outside 1..65535 fails at once with ERTR01.
void accept(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, std::int32_t port,
            std::int32_t timeoutMs);

// Exactly `length` bytes read within `timeoutMs`; the result grows with the
// bytes that arrive. Fails with Exception (or ERTR01) and closes the socket;
// the Exception carries the read's error (tag_error_code) and the number of
// bytes that had arrived (tag_bytes_read).
std::vector<uint8_t> read_with_timeout(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                                       std::uint64_t length, std::int32_t timeoutMs);

// All of `bytes` written within `timeoutMs`. Fails with Exception (or ERTR01)
// and closes the socket.
void write_with_timeout(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                        const std::vector<uint8_t>& bytes, std::uint64_t timeoutMs);

// Shuts down and closes the socket, then runs the context to its end; every
// failure is raised as the socket library's system error.
void close(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket);

// Shuts down and closes the socket, then runs the context for at most one
// second; failures are only logged.
void try_close(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket) noexcept;

// After a deadline: closes the socket (try_close) when the context still has work.
void close_if_io_not_stopped(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket) noexcept;

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel

QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::tcp_socket::tag_bytes_read)
