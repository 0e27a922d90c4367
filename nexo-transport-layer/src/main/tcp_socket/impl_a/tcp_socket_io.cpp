#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_io.hpp>

#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_acceptor.hpp>
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_connector.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <chrono>
#include <functional>

namespace quorvel {
namespace driver {
namespace tcp_socket {

void tcp_socket_reader::read_handler(const boost::system::error_code& ec, std::size_t bytes)
{
    error = ec;
    count = bytes;
}

void tcp_socket_writer::write_handler(const boost::system::error_code& ec)
{
    error = ec;
}

namespace impl_a {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using common::ERTR01;
using common::Exception;

namespace {

const common::log_param_helper<const char*> TAG("tcp_socket");

constexpr std::chrono::milliseconds CLEANUP_TIME(1000);

// Runs the context's handlers one at a time until the deadline has passed or
// the context has run out of work (it is then stopped). Returns the number of
// handlers run.
std::size_t run_until(asio::io_context& io, Clock::time_point deadline)
{
    std::size_t count = 0;
    while (!io.stopped() && Clock::now() < deadline)
    {
        const std::size_t ran = io.run_one_until(deadline);
        if (ran == 0)
        {
            break;
        }
        count += ran;
    }
    return count;
}

Clock::time_point deadline_after(std::int64_t timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Makes sure that no handler of a routine's operation outlives the routine.
// When the context still has work after the routine's own clean-up, it gives
// up the operation (`cancel` closes the acceptor or stops the connector),
// closes the socket and runs the context until every queued handler has run;
// all of them complete at once because nothing they wait for is open anymore.
class pending_work_drain
{
public:
    pending_work_drain(asio::io_context& io, tcp::socket& socket, std::function<void()> cancel = {})
        : m_io(io), m_socket(socket), m_cancel(std::move(cancel))
    {}

    pending_work_drain(const pending_work_drain&) = delete;
    pending_work_drain& operator=(const pending_work_drain&) = delete;

    ~pending_work_drain() { drain(); }

    void drain() noexcept
    {
        if (m_io.stopped())
        {
            return;
        }
        try
        {
            if (m_cancel)
            {
                m_cancel();
            }
        }
        catch (...)
        {
            QLOG(Error) << TAG << "Failed to cancel the pending operation: "
                        << boost::current_exception_diagnostic_information(false);
        }
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_io.restart();
        for (;;)
        {
            try
            {
                m_io.run();
                return;
            }
            catch (...)
            {
                QLOG(Error) << TAG << "Failed to run io_context while closing the socket."
                            << boost::current_exception_diagnostic_information(false);
            }
        }
    }

private:
    asio::io_context& m_io;
    tcp::socket& m_socket;
    std::function<void()> m_cancel;
};

} // namespace

void close_if_io_not_stopped(asio::io_context& io, tcp::socket& socket) noexcept
{
    if (io.stopped())
    {
        return;
    }
    QLOG(Warning) << TAG << "IO context contains not finished jobs (because of timeout).";
    try_close(io, socket);
}

void try_close(asio::io_context& io, tcp::socket& socket) noexcept
{
    io.restart();
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    if (ec)
    {
        QLOG(Error) << TAG << "Failed to shutdown the socket: " << ec.message();
    }
    if (socket.is_open())
    {
        socket.close(ec);
        if (ec)
        {
            QLOG(Error) << TAG << "Failed to close the socket: " << ec.message();
        }
    }
    std::size_t count = 0;
    try
    {
        count = run_until(io, Clock::now() + CLEANUP_TIME);
    }
    catch (...)
    {
        QLOG(Error) << TAG << "Failed to run io_context while closing the socket."
                    << boost::current_exception_diagnostic_information(false);
        return;
    }
    QLOG(Debug) << TAG << "Socket cleaning jobs count: [" << count << "]";
}

void close(asio::io_context& io, tcp::socket& socket)
{
    io.restart();
    socket.shutdown(tcp::socket::shutdown_both);
    socket.close();
    const std::size_t count = io.run();
    QLOG(Debug) << TAG << "Socket cleaning jobs count: [" << count << "]";
}

void accept(asio::io_context& io, tcp::socket& socket, std::int32_t port, std::int32_t timeoutMs)
{
    // The listening socket takes the port as 16 bits: check it before it is cut.
    const std::string portText = std::to_string(port);
    nexo::TransportLayerCommon::verify_port("0.0.0.0:" + portText, portText);
    tcp_socket_acceptor acceptor(io, socket, port);
    // Declared after the acceptor, so it runs first when the routine ends.
    pending_work_drain drain(io, socket, [&acceptor]() {
        boost::system::error_code ignored;
        acceptor.acceptor().close(ignored);
    });

    boost::system::error_code ec;
    acceptor.acceptor().set_option(asio::socket_base::reuse_address(true), ec);
    if (ec)
    {
        try_close(io, socket);
        QUORVEL_THROW(ERTR01("Failed to create server at port: [", port, "]: reuse_address has failed.")
                      << common::tag_error_code(common::format(ec)));
    }

    try
    {
        io.restart();
        acceptor.start_accept();
        run_until(io, deadline_after(timeoutMs));
        close_if_io_not_stopped(io, socket);
    }
    catch (...)
    {
        const std::string details = boost::current_exception_diagnostic_information();
        try_close(io, socket);
        QUORVEL_THROW(ERTR01("Failed to create server at port: [", port, "], details: ", details));
    }

    if (!acceptor.accepted())
    {
        // The accept may still wait on the listening socket: closing it ends
        // the accept, so the clean-up below finds it finished.
        boost::system::error_code ignored;
        acceptor.acceptor().close(ignored);
        try_close(io, socket);
        drain.drain();
        QUORVEL_THROW(ERTR01("Cannot connect: Acceptor has failed"));
    }
    QLOG(Debug) << TAG << "Connected successfully.";
}

void connect(asio::io_context& io, tcp::socket& socket, const std::string& host, const std::string& port,
             std::int32_t timeoutMs)
{
    nexo::TransportLayerCommon::verify_port(host + ":" + port, port);
    tcp_socket_connector connector(io, socket, host, port);
    pending_work_drain drain(io, socket, [&connector]() { connector.stop(); });
    io.restart();
    try
    {
        connector.connect();
        run_until(io, deadline_after(timeoutMs));
        close_if_io_not_stopped(io, socket);
    }
    catch (...)
    {
        const std::string details = boost::current_exception_diagnostic_information();
        connector.stop();
        try_close(io, socket);
        drain.drain();
        QUORVEL_THROW(ERTR01("Failed to connect to host: [", host, "], port: [", port, "], details: ", details));
    }

    if (!connector.connected())
    {
        connector.stop();
        try_close(io, socket);
        drain.drain();
        QUORVEL_THROW(ERTR01("Cannot connect: All endpoints (", connector.endpoint_count(),
                             ") has failed: ", connector.get_endpoints_description()));
    }
    QLOG(Debug) << TAG << "Connected successfully.";
}

std::vector<uint8_t> read_with_timeout(asio::io_context& io, tcp::socket& socket, std::uint64_t length,
                                       std::int32_t timeoutMs)
{
    std::vector<uint8_t> data;
    if (length == 0)
    {
        return data;
    }
    tcp_socket_reader reader;
    // Declared after the buffer and the record, so both outlive every handler.
    pending_work_drain drain(io, socket);
    try
    {
        io.restart();
        const std::size_t size = static_cast<std::size_t>(length);
        asio::async_read(socket, asio::dynamic_buffer(data, size), asio::transfer_exactly(size),
                         [&reader](const boost::system::error_code& ec, std::size_t bytes) {
                             reader.read_handler(ec, bytes);
                         });
        run_until(io, deadline_after(timeoutMs));
        close_if_io_not_stopped(io, socket);
        drain.drain();
    }
    catch (...)
    {
        const std::string details = boost::current_exception_diagnostic_information();
        try_close(io, socket);
        drain.drain();
        QUORVEL_THROW(ERTR01("Failed to read, details: ", details));
    }

    if (!reader.error && reader.count == length)
    {
        return data;
    }
    try_close(io, socket);
    // The read's own error and what had arrived travel with the failure, so
    // that a caller can tell a read aborted at its deadline from a peer that
    // closed or reset, and a quiet peer from one that stopped in mid-message.
    QUORVEL_THROW(Exception(common::to_string("Failed to read: Required: [", length, "], bytes read: [", reader.count,
                                              "], timeout_ms: [", timeoutMs, "], error: ", reader.error.message()))
                  << common::tag_error_code(common::format(reader.error))
                  << tag_bytes_read(static_cast<std::uint64_t>(reader.count)));
}

void write_with_timeout(asio::io_context& io, tcp::socket& socket, const std::vector<uint8_t>& bytes,
                        std::uint64_t timeoutMs)
{
    tcp_socket_writer writer;
    pending_work_drain drain(io, socket);
    try
    {
        io.restart();
        asio::async_write(socket, asio::buffer(bytes),
                          [&writer](const boost::system::error_code& ec, std::size_t) { writer.write_handler(ec); });
        run_until(io, deadline_after(static_cast<std::int64_t>(timeoutMs)));
        close_if_io_not_stopped(io, socket);
        drain.drain();
    }
    catch (...)
    {
        const std::string details = boost::current_exception_diagnostic_information();
        try_close(io, socket);
        drain.drain();
        QUORVEL_THROW(ERTR01("Failed to write, details: ", details));
    }

    if (!writer.error)
    {
        return;
    }
    try_close(io, socket);
    QUORVEL_THROW(Exception(common::to_string("Failed to write: bytes count: [", bytes.size(), "], timeout_ms: [",
                                              timeoutMs, "], error: ", writer.error.message())));
}

} // namespace impl_a
} // namespace tcp_socket
} // namespace driver
} // namespace quorvel
