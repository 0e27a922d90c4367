#include <quorvel/driver/nexo/transport_v1/sync/TcpClientConcurrentIoSyncTransportLayer.hpp>

#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_limits.hpp>
#include <quorvel/driver/tcp_socket/keep_alive.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/future.hpp>

#include <chrono>
#include <future>
#include <sstream>

namespace quorvel {
namespace driver {
namespace nexo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using common::format;
using common::tag_error_code;
using common::tag_timeout_ms;

namespace {

using Endpoints = std::vector<tcp::endpoint>;

// Keep-alive of every connection this transport makes.
const common::KeepAliveSettings KEEP_ALIVE{1, 3, 3};

boost::chrono::steady_clock::time_point deadline_after(long timeoutMs)
{
    return boost::chrono::steady_clock::now() + boost::chrono::milliseconds(timeoutMs);
}

std::string describe(const Endpoints& endpoints)
{
    std::ostringstream out;
    const char* separator = "";
    for (const tcp::endpoint& endpoint : endpoints)
    {
        out << separator << endpoint;
        separator = ", ";
    }
    return out.str();
}

// Clears one of the operation flags when the operation leaves; finding it
// already cleared breaks the transport's invariant.
class flag_clearer
{
public:
    flag_clearer(std::atomic<bool>& flag, const char* explanation) : m_flag(flag), m_explanation(explanation) {}
    flag_clearer(const flag_clearer&) = delete;
    flag_clearer& operator=(const flag_clearer&) = delete;

    ~flag_clearer()
    {
        bool expected = true;
        if (!m_flag.compare_exchange_strong(expected, false))
        {
            [this]() { QUORVEL_ASSERT(false, m_explanation); }();
        }
    }

private:
    std::atomic<bool>& m_flag;
    const char* m_explanation;
};

} // namespace

// Everything of one operation that its completion handlers use; shared between
// the operation and its handlers. `done` and `cancelled` are read and written
// on the worker only: `done` once the promise holds the outcome, `cancelled`
// once the caller gave up, after which the handlers leave the socket alone (it
// may already carry the next operation).
struct TcpClientConcurrentIoSyncTransportLayer::ConnectContext
{
    explicit ConnectContext(asio::io_context& io) : resolver(io) {}

    tcp::resolver resolver;
    IpAddress address{"", ""};
    std::shared_ptr<const Endpoints> endpoints;
    tcp::endpoint endpoint;
    std::size_t position = 0;
    boost::promise<void> promise;
    boost::exception_ptr error;
    bool done = false;
    bool cancelled = false;
};

// `headerRead` and `bodyRead` count the bytes that have arrived so far (worker
// only), so that a receive giving up can tell a quiet peer from a frame that
// stopped short.
struct TcpClientConcurrentIoSyncTransportLayer::ReadContext
{
    MessageSizeHeader header{};
    std::vector<uint8_t> body;
    std::uint64_t length = 0;
    std::size_t headerRead = 0;
    std::size_t bodyRead = 0;
    boost::promise<void> promise;
    boost::exception_ptr error;
    bool done = false;
    bool cancelled = false;
};

struct TcpClientConcurrentIoSyncTransportLayer::WriteContext
{
    std::vector<uint8_t> frame;
    boost::promise<void> promise;
    boost::exception_ptr error;
    bool done = false;
    bool cancelled = false;
};

namespace {

// Reads exactly `size` bytes like transfer_exactly and keeps in `progress` how
// many have arrived so far. The read's handler holds the context that owns
// `progress`, so it outlives the read. A read that fills its buffer completes
// without asking again: its handler records the final count.
auto counted_transfer(std::size_t size, std::size_t& progress)
{
    return [size, &progress](const boost::system::error_code& error, std::size_t transferred) {
        progress = transferred;
        return asio::transfer_exactly(size)(error, transferred);
    };
}

template <typename Context> void fulfil(Context& context)
{
    context.done = true;
    context.promise.set_value();
}

// The failure travels beside the promise, not inside it: boost's error details
// are counted without atomics, so the stored exception must be copied and
// released by the waiting thread alone, never on the worker at the same time.
// The worker keeps no reference of its own: `error` is moved, not copied, and
// it must be a named pointer made by an earlier statement. An exception built
// in the same statement as the handoff would live on as a temporary until that
// statement ends, on the worker, after the caller has been woken: copies of a
// standard exception share their message text, so the worker would still be
// releasing it while the caller reads it.
template <typename Context> void fail(Context& context, boost::exception_ptr& error)
{
    context.error = std::move(error);
    error = boost::exception_ptr();
    context.done = true;
    context.promise.set_value();
}

// After the promise is ready: raises the stored failure on the waiting thread,
// which takes the only reference to it.
template <typename Context> void rethrow_failure(Context& context)
{
    boost::exception_ptr error = context.error;
    context.error = boost::exception_ptr();
    if (error)
    {
        boost::rethrow_exception(error);
    }
}

} // namespace

TcpClientConcurrentIoSyncTransportLayer::TcpClientConcurrentIoSyncTransportLayer() : m_socket(m_io)
{
    m_workerThread = boost::thread([this]() { _run(); });
}

TcpClientConcurrentIoSyncTransportLayer::~TcpClientConcurrentIoSyncTransportLayer()
{
    QLOG(Verbose) << "Destroying transport layer...";
    if (m_connected)
    {
        try
        {
            disconnect();
        }
        catch (...)
        {
            QLOG(Error) << "Failed to disconnect: " << boost::current_exception_diagnostic_information();
        }
    }
    m_stopping = true;
    m_io.stop();
    m_workerThread.join();
    QLOG(Verbose) << "Destroying transport layer...done.";
}

void TcpClientConcurrentIoSyncTransportLayer::_run()
{
    common::set_thread_name("tcp_client_thr");
    for (;;)
    {
        if (m_stopping || m_io.stopped())
        {
            QLOG(Verbose) << "io_context: stopped, exiting worker thread.";
            return;
        }
        QLOG(Verbose) << "io_context: new pass.";
        try
        {
            auto guard = asio::make_work_guard(m_io);
            m_io.run();
        }
        catch (const boost::thread_interrupted&)
        {
            QLOG(Verbose) << "Thread interrupted.";
            return;
        }
        catch (...)
        {
            QLOG(Error) << "io_context: " << boost::current_exception_diagnostic_information();
            m_io.restart();
        }
    }
}

void TcpClientConcurrentIoSyncTransportLayer::_onWorker(const std::function<void()>& step)
{
    // Shared with the task, so the task may finish setting it after the waiter woke.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> outcome = finished->get_future();
    asio::post(m_io, [&step, finished]() {
        try
        {
            step();
            finished->set_value();
        }
        catch (...)
        {
            finished->set_exception(std::current_exception());
        }
    });
    outcome.get();
}

TransportLayerParams TcpClientConcurrentIoSyncTransportLayer::_params() const
{
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    return m_params;
}

std::string TcpClientConcurrentIoSyncTransportLayer::name()
{
    return "TcpClientConcurrentIoSyncTransportLayer";
}

bool TcpClientConcurrentIoSyncTransportLayer::connected()
{
    bool open = false;
    _onWorker([&]() { open = m_socket.is_open(); });
    return open;
}

boost::system::error_code TcpClientConcurrentIoSyncTransportLayer::close_socket()
{
    bool expected = true;
    if (!m_connected.compare_exchange_strong(expected, false))
    {
        return {};
    }
    boost::system::error_code shutdownError;
    m_socket.shutdown(tcp::socket::shutdown_both, shutdownError);
    boost::system::error_code closeError;
    if (m_socket.is_open())
    {
        m_socket.close(closeError);
    }
    return shutdownError ? shutdownError : closeError;
}

void TcpClientConcurrentIoSyncTransportLayer::connect(const TransportLayerParams& params)
{
    bool expected = false;
    if (!m_connecting.compare_exchange_strong(expected, true))
    {
        QUORVEL_THROW(common::ERTR01("Failed to connect: Another connect operation is pending: [", "true", "]."));
    }
    const flag_clearer clearer(m_connecting, "Failed to clear connecting flag: It is already false.");
    {
        std::lock_guard<std::mutex> lock(m_paramsMutex);
        m_params = params;
    }
    auto context = std::make_shared<ConnectContext>(m_io);
    context->address = TransportLayerCommon::parse_address(params.address);
    TransportLayerCommon::verify_port(params.address, context->address.portStr());
    const tcp::resolver::results_type results =
        context->resolver.resolve(context->address.host(), context->address.portStr(), tcp::resolver::flags());
    auto endpoints = std::make_shared<Endpoints>();
    for (const auto& entry : results)
    {
        endpoints->push_back(entry.endpoint());
    }
    context->endpoints = endpoints;
    auto outcome = context->promise.get_future();

    asio::post(m_io, [this, context]() {
        // An attempt whose caller gave up has been cancelled then; one still
        // running here belongs to no caller and must not connect behind our back.
        if (m_currentConnect && !m_currentConnect->done && !m_currentConnect->cancelled)
        {
            m_currentConnect->cancelled = true;
            boost::system::error_code ignored;
            m_socket.close(ignored);
        }
        m_currentConnect = context;
        start_connect(context);
    });

    QLOG(Debug) << "Waiting for connection future...";
    if (outcome.wait_until(deadline_after(params.tc1Timeout)) == boost::future_status::timeout)
    {
        bool done = false;
        _onWorker([&]() {
            done = context->done;
            if (!done)
            {
                // Cancel the attempt in flight, so it cannot connect after this
                // call has reported the time-out.
                context->cancelled = true;
                boost::system::error_code ignored;
                m_socket.close(ignored);
            }
        });
        if (!done)
        {
            QUORVEL_THROW(common::ERTR01("Failed to connect: Timeout has occurred.")
                          << tag_timeout_ms(params.tc1Timeout));
        }
    }
    outcome.get();
    rethrow_failure(*context);
}

void TcpClientConcurrentIoSyncTransportLayer::start_connect(const std::shared_ptr<ConnectContext>& context)
{
    const Endpoints& endpoints = *context->endpoints;
    if (context->position < endpoints.size())
    {
        const tcp::endpoint& endpoint = endpoints[context->position];
        QLOG(Debug) << "Trying to connect to: " << endpoint;
        m_socket.async_connect(endpoint,
                               [this, context](const boost::system::error_code& error) { handle_connect(error, context); });
        return;
    }
    QLOG(Warning) << "Cannot connect: No more endpoints.";
    boost::exception_ptr failure =
        QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR01("Cannot connect: All endpoints has failed: ", describe(endpoints)));
    fail(*context, failure);
}

void TcpClientConcurrentIoSyncTransportLayer::handle_connect(const boost::system::error_code& error,
                                                             const std::shared_ptr<ConnectContext>& context)
{
    if (context->cancelled)
    {
        return;
    }
    const tcp::endpoint& endpoint = (*context->endpoints)[context->position];
    if (!m_socket.is_open())
    {
        QLOG(Warning) << "Failed to connect: Socket is not open; Endpoint: " << endpoint;
        ++context->position;
        start_connect(context);
        return;
    }
    if (!error)
    {
        bool expected = false;
        if (!m_connected.compare_exchange_strong(expected, true))
        {
            QLOG(Warning) << "Just connected but connected state flag was already set!";
        }
        context->endpoint = endpoint;
        QLOG(Info) << "Connection established; Endpoint: " << context->endpoint;
        boost::system::error_code keepAliveError;
        m_socket.set_option(asio::socket_base::keep_alive(true), keepAliveError);
        if (keepAliveError)
        {
            // The caller learns it as the connect's failure rather than waiting
            // for its deadline.
            close_socket();
            boost::exception_ptr failure =
                boost::copy_exception(boost::system::system_error(keepAliveError, "set_option"));
            fail(*context, failure);
            return;
        }
        tcp_socket::setKeepAlive(m_socket, KEEP_ALIVE);
        fulfil(*context);
        return;
    }
    QLOG(Warning) << "Failed to connect, error: " << format(error) << "; Endpoint: " << endpoint;
    boost::system::error_code ignored;
    m_socket.close(ignored);
    ++context->position;
    start_connect(context);
}

std::vector<uint8_t> TcpClientConcurrentIoSyncTransportLayer::receive(int timeoutMs)
{
    bool expected = false;
    if (!m_reading.compare_exchange_strong(expected, true))
    {
        QUORVEL_THROW(common::Exception(
            common::to_string("Internal error: Failed to read: Another read operation is pending: [", "true", "].")));
    }
    const flag_clearer clearer(m_reading, "Failed to clear reading flag: It is already false.");

    auto context = std::make_shared<ReadContext>();
    auto outcome = context->promise.get_future();
    asio::post(m_io, [this, context]() { start_read_message_length(context); });

    if (outcome.wait_until(deadline_after(timeoutMs)) == boost::future_status::timeout)
    {
        bool done = false;
        std::size_t headerRead = 0;
        std::size_t bodyRead = 0;
        std::uint64_t length = 0;
        _onWorker([&]() {
            // A frame that completed meanwhile is delivered, not dropped.
            done = context->done;
            if (!done)
            {
                context->cancelled = true;
                headerRead = context->headerRead;
                bodyRead = context->bodyRead;
                length = context->length;
                close_socket();
            }
        });
        if (!done)
        {
            if (headerRead == 0)
            {
                QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT("Failed to read: timeout has occurred.")
                              << tag_timeout_ms(timeoutMs));
            }
            // The peer stopped in mid-frame: the rest of the stream would be
            // read out of step, so the connection has been closed above.
            if (headerRead < context->header.size())
            {
                QUORVEL_THROW(common::ERTR02("Failed to read message length: timeout has occurred; read bytes count: [",
                                             headerRead, "] of [", context->header.size(), "].")
                              << tag_timeout_ms(timeoutMs) << tag_frame_bytes_received(headerRead));
            }
            QUORVEL_THROW(common::ERTR02("Failed to read message body: timeout has occurred; read bytes count: [",
                                         bodyRead, "] of [", length, "].")
                          << tag_timeout_ms(timeoutMs) << tag_frame_bytes_received(headerRead + bodyRead));
        }
    }
    outcome.get();
    rethrow_failure(*context);
    return context->body;
}

void TcpClientConcurrentIoSyncTransportLayer::start_read_message_length(const std::shared_ptr<ReadContext>& context)
{
    asio::async_read(m_socket, asio::buffer(context->header),
                     counted_transfer(context->header.size(), context->headerRead),
                     [this, context](const boost::system::error_code& error, std::size_t count) {
                         handle_read_message_length(error, count, context);
                     });
}

void TcpClientConcurrentIoSyncTransportLayer::handle_read_message_length(const boost::system::error_code& error,
                                                                         std::size_t count,
                                                                         const std::shared_ptr<ReadContext>& context)
{
    if (context->cancelled)
    {
        return;
    }
    context->headerRead = count;
    if (error)
    {
        close_socket();
        boost::exception_ptr failure = QUORVEL_MAKE_EXCEPTION_PTR(
            common::ERTR02("Failed to read message length; read bytes count: [", count, "].")
            << tag_error_code(format(error)) << tag_frame_bytes_received(count));
        fail(*context, failure);
        return;
    }
    if (count != context->header.size())
    {
        close_socket();
        boost::exception_ptr failure = QUORVEL_MAKE_EXCEPTION_PTR(
            common::ERTR02("Failed to read message header length. Read bytes count: [", count, "].")
            << tag_frame_bytes_received(count));
        fail(*context, failure);
        return;
    }
    context->length = TransportLayerCommon::decode_message_size(context->header);
    QLOG(Debug) << "Incoming message length read: [" << context->length << "] bytes.";
    if (context->length > MAX_SYNC_RECEIVE_SIZE)
    {
        // The body stays unread, so the stream cannot go on: the connection ends.
        close_socket();
        boost::exception_ptr failure = QUORVEL_MAKE_EXCEPTION_PTR(
            common::ERTR02("Failed to read message body; announced length: [", context->length,
                           "] exceeds the message size limit: [", MAX_SYNC_RECEIVE_SIZE, "] bytes.")
            << tag_frame_bytes_received(context->header.size()));
        fail(*context, failure);
        return;
    }
    if (context->length == 0)
    {
        QLOG(Debug) << ": Zero-length message received.";
        fulfil(*context);
        return;
    }
    start_read_message_body(context);
}

void TcpClientConcurrentIoSyncTransportLayer::start_read_message_body(const std::shared_ptr<ReadContext>& context)
{
    // The body grows with the bytes that arrive, not with the announced length.
    const std::size_t length = static_cast<std::size_t>(context->length);
    asio::async_read(m_socket, asio::dynamic_buffer(context->body, length), counted_transfer(length, context->bodyRead),
                     [this, context](const boost::system::error_code& error, std::size_t count) {
                         handle_read_message_body(error, count, context);
                     });
}

void TcpClientConcurrentIoSyncTransportLayer::handle_read_message_body(const boost::system::error_code& error,
                                                                       std::size_t count,
                                                                       const std::shared_ptr<ReadContext>& context)
{
    if (context->cancelled)
    {
        return;
    }
    context->bodyRead = count;
    if (error)
    {
        // A body cut off leaves the stream out of step: the connection ends.
        close_socket();
        boost::exception_ptr failure =
            QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02("Failed to read message body; read bytes count: ", count)
                                       << tag_error_code(format(error))
                                       << tag_frame_bytes_received(context->header.size() + count));
        fail(*context, failure);
        return;
    }
    const std::uint64_t maxMessageSize = _params().maxMessageSize;
    if (count > maxMessageSize)
    {
        QLOG(Warning) << "Received message body size: [" << count << "] is bigger than required max message size: ["
                      << maxMessageSize << "].";
    }
    fulfil(*context);
}

void TcpClientConcurrentIoSyncTransportLayer::send(const std::vector<uint8_t>& message)
{
    auto context = std::make_shared<WriteContext>();
    context->frame.reserve(message.size() + 4);
    TransportLayerCommon::encode_message_size(message.size(), context->frame);
    context->frame.insert(context->frame.end(), message.begin(), message.end());

    const auto deadline = deadline_after(SEND_TIMEOUT_MS);
    const auto sessionDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_TIMEOUT_MS);
    {
        std::unique_lock<std::mutex> lock(m_writeSession.mutex);
        if (!m_writeSessionCondition.wait_until(lock, sessionDeadline, [this]() { return !m_writeSession.busy; }))
        {
            lock.unlock();
            _onWorker([this]() { close_socket(); });
            QUORVEL_THROW(common::ERTR03("Failed to write: waiting for write session timeout.")
                          << tag_timeout_ms(SEND_TIMEOUT_MS));
        }
        m_writeSession.busy = true;
    }
    struct SessionRelease
    {
        TcpClientConcurrentIoSyncTransportLayer& self;
        ~SessionRelease()
        {
            {
                std::lock_guard<std::mutex> lock(self.m_writeSession.mutex);
                self.m_writeSession.busy = false;
            }
            self.m_writeSessionCondition.notify_one();
        }
    } release{*this};

    auto outcome = context->promise.get_future();
    asio::post(m_io, [this, context]() {
        asio::async_write(m_socket, asio::buffer(context->frame),
                          [this, context](const boost::system::error_code& error, std::size_t) {
                              handle_write(error, context);
                          });
    });

    if (outcome.wait_until(deadline) == boost::future_status::timeout)
    {
        bool done = false;
        _onWorker([&]() {
            done = context->done;
            if (!done)
            {
                context->cancelled = true;
                close_socket();
            }
        });
        if (!done)
        {
            QUORVEL_THROW(common::ERTR03("Failed to send: timeout.") << tag_timeout_ms(SEND_TIMEOUT_MS));
        }
    }
    outcome.get();
    rethrow_failure(*context);
}

void TcpClientConcurrentIoSyncTransportLayer::handle_write(const boost::system::error_code& error,
                                                           const std::shared_ptr<WriteContext>& context)
{
    if (context->cancelled)
    {
        return;
    }
    if (!error)
    {
        QLOG(Debug) << "Message successfully sent: " << context->frame.size() << " [bytes].";
        fulfil(*context);
        return;
    }
    // A frame written in part leaves the peer's stream out of step: the
    // connection ends.
    close_socket();
    boost::exception_ptr failure = QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR03(
        "Failed to write message: ", format(error), ", requested length of data to write: ", context->frame.size()));
    fail(*context, failure);
}

void TcpClientConcurrentIoSyncTransportLayer::disconnect()
{
    QLOG(Verbose) << "Disconnect...";
    if (m_connecting)
    {
        QLOG(Warning) << "Disconnect called while connecting operation is processed!";
    }
    if (!m_connected)
    {
        QLOG(Verbose) << "Disconnect...done (already disconnected).";
        return;
    }
    boost::system::error_code error;
    _onWorker([&]() { error = close_socket(); });
    if (error)
    {
        QUORVEL_THROW(common::ERTR_TRANSPORT_DISCONNECT_ERROR("Disconnect operation has failed.")
                      << tag_error_code(format(error)));
    }
    QLOG(Verbose) << "Disconnect...done.";
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
