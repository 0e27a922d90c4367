/*
 * Carries length-framed messages over one TCP socket, either connecting out as a client or
 * accepting a single peer as a server. Public calls record the client or buffer pointers in a
 * shared State and post the work to the io_context. All socket work and every ITransportIoClient
 * report then happen on the I/O thread. Connect resolves and tries the endpoints in order, receive
 * reads a size header and then the body in chunks, and send writes header and body together. The
 * destructor and detachClient mark State detached under m_callbackMutex and close the sockets, so
 * aborted completions report nothing.
 */
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>

#include "TransportSupport.hpp"

#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>
#include <quorvel/driver/tcp_socket/keep_alive.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>

namespace quorvel {
namespace driver {
namespace nexo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using common::format;

// Turns SO_KEEPALIVE on when settings are given and off when they are absent, then passes any
// present settings to tcp_socket::setKeepAlive. If setting the option throws, the failure is only
// logged and the settings are skipped, and attemptDone goes on to report the connection.
void try_set_keep_alive(tcp::socket& socket, std::int64_t operationId,
                        const boost::optional<common::KeepAliveSettings>& keepAlive) noexcept
{
    try
    {
        socket.set_option(asio::socket_base::keep_alive(static_cast<bool>(keepAlive)));
    }
    catch (...)
    {
        QLOG(Error) << format_operation_id(operationId) << "Failed to set keep alive: " << keepAlive
                    << ", exception: " << boost::current_exception_diagnostic_information(false);
        return;
    }
    if (keepAlive)
    {
        tcp_socket::setKeepAlive(socket, *keepAlive);
        QLOG(Verbose) << format_operation_id(operationId) << "Keep alive set succesfully: "
                      << "keepcnt: " << keepAlive->keepcnt << ", keepidle: " << keepAlive->keepidle
                      << ", keepintvl: " << keepAlive->keepintvl;
    }
    else
    {
        QLOG(Verbose) << "Keep alive not set.";
    }
}

namespace transport_v2 {

namespace {

// Bodies are read in steps of at most this many bytes, so the caller's buffer
// grows with what arrives rather than with what the peer announced.
constexpr std::size_t READ_CHUNK_SIZE = 64 * 1024;

} // namespace

// Any mode other than Client is named Server.
const char* mode_text(TcpTransportIo::Mode mode)
{
    return mode == TcpTransportIo::Client ? "Client" : "Server";
}

// Everything the completions touch. Handlers hold a shared reference, so the
// sockets outlive the TcpTransportIo until the queued completions have run.
class TcpTransportIo::State : public std::enable_shared_from_this<TcpTransportIo::State>
{
public:
    State(asio::io_context& io, Mode mode, boost::optional<common::KeepAliveSettings> keepAlive)
        : m_io(io), m_socket(io), m_mode(mode), m_acceptor(io), m_resolver(io), m_keepAlive(std::move(keepAlive))
    {}

    asio::io_context& m_io;
    tcp::socket m_socket;
    const Mode m_mode;
    tcp::acceptor m_acceptor;
    tcp::resolver m_resolver;
    // Resolver results are kept for the whole connect, because tryEndpoint walks iterators into
    // them across asynchronous attempts.
    tcp::resolver::results_type m_endpoints;
    // In server mode async_accept fills this with the peer's address; in client mode attemptDone
    // sets it to the endpoint that connected.
    tcp::endpoint m_peerEndpoint;
    // Set only in server mode, to the endpoint the acceptor was bound to.
    tcp::endpoint m_serverEndpoint;
    const boost::optional<common::KeepAliveSettings> m_keepAlive;

    // Set by connect() on the caller's thread, cleared by the destructor.
    std::atomic<ITransportIoClient*> m_client{nullptr};
    // Held while a callback runs; the destructor takes it to detach the
    // client, so no callback runs after the destructor returned. boost's
    // recursive mutex: the Windows build's standard one is never destroyed
    // and keeps the event that a contended lock makes.
    boost::recursive_mutex m_callbackMutex;
    // Set by the destructor or detachClient. Every read of it goes through m_callbackMutex.
    bool m_detached = false;

    // The size header of the current send, encoded by send() and written as the first gathered
    // buffer.
    MessageSizeHeader m_writeHeader{};
    // The socket reads and writes only buffers of this state, never the
    // caller's: a transport destroyed with an operation outstanding must not
    // touch the caller's buffers afterwards. The body is copied once into
    // m_writeBody and still leaves together with the header in one gathered write.
    const std::vector<unsigned char>* m_writeData = nullptr;
    std::vector<unsigned char> m_writeBody;
    // The header and body buffers, both pointing into this State and rebuilt by each send().
    std::array<asio::const_buffer, 2> m_writeBuffers;

    // async_read fills exactly this many bytes before the length is decoded.
    MessageSizeHeader m_readHeader{};
    std::vector<unsigned char>* m_readData = nullptr;
    std::vector<unsigned char> m_readChunk;
    // The body length announced by the current header and the number of bytes appended to the
    // caller's buffer so far; the body is complete when the two meet.
    unsigned long m_readExpected = 0;
    std::size_t m_readCount = 0;

    // A connect runs on the I/O thread from its task to its report; a
    // disconnect meanwhile ends it instead of letting it try further endpoints.
    bool m_connecting = false;
    bool m_connectCancelled = false;

    // Set when a frame announced more than the transport accepts: the rest of
    // the stream can no longer be framed, so every later receive fails until
    // the next connect. I/O thread only.
    bool m_readBroken = false;

    // Runs `call` with the client unless the transport was destroyed.
    template <typename Call> void notify(Call&& call)
    {
        std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
        if (m_detached)
        {
            return;
        }
        ITransportIoClient* client = m_client.load();
        if (client != nullptr)
        {
            call(*client);
        }
    }

    bool detached()
    {
        std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
        return m_detached;
    }

    // Runs `write` on the caller's receive buffer unless the transport was
    // destroyed; false when it was. The destructor takes the same lock to
    // detach, so it cannot return, and the caller cannot free the buffer,
    // while the buffer is being written.
    template <typename Write> bool withReadData(Write&& write)
    {
        std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
        if (m_detached || m_readData == nullptr)
        {
            return false;
        }
        write(*m_readData);
        return true;
    }

    // Errors are ignored so that this can run from the destructor. Closing aborts any pending
    // accept, connect, read or write with operation_aborted.
    void closeAll() noexcept
    {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        m_socket.close(ignored);
        m_resolver.cancel();
    }

    // ---- connect -------------------------------------------------------

    void connectTask(const std::string& address, const std::string& host, const std::string& port, std::int64_t id)
    {
        if (detached())
        {
            return;
        }
        // Resets the connect flags and the broken-read mark, so a link broken by an oversized
        // frame works again after the next connect.
        m_connecting = true;
        m_connectCancelled = false;
        m_readBroken = false;
        // A port out of range fails like an address that cannot be resolved.
        const boost::optional<std::string> violation = TransportLayerCommon::port_range_violation(address, port);
        if (violation)
        {
            onConnectError(QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR01(format_operation_id(id), *violation)), id);
            return;
        }
        boost::system::error_code ec;
        // The resolve is synchronous, so it blocks the I/O thread until it returns; a failure is
        // reported as a system_error tagged "resolve".
        tcp::resolver::results_type results = m_resolver.resolve(host, port, ec);
        if (ec)
        {
            boost::system::system_error failure(ec, "resolve");
            onConnectError(boost::copy_exception(failure), id);
            return;
        }
        m_endpoints = results;
        tryEndpoint(m_endpoints.begin(), id);
    }

    void tryEndpoint(tcp::resolver::results_type::iterator position, std::int64_t id)
    {
        // A disconnect during the connect leaves no endpoint to try.
        if (m_connectCancelled || position == m_endpoints.end())
        {
            QLOG(Warning) << format_operation_id(id) << "Cannot connect: No more endpoints.";
            // Lists every resolved endpoint, separated by commas, even when the connect was
            // cancelled rather than exhausted.
            std::ostringstream list;
            bool first = true;
            for (const auto& entry : m_endpoints)
            {
                list << (first ? "" : ", ") << entry.endpoint();
                first = false;
            }
            onConnectError(QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR01(
                               format_operation_id(id), "Cannot connect: All endpoints has failed: ", list.str())),
                           id);
            return;
        }
        const tcp::endpoint endpoint = position->endpoint();
        QLOG(Verbose) << format_operation_id(id) << "Trying to connect to: " << endpoint;
        // Each handler holds a shared reference, so State survives until the attempt completes.
        auto self = shared_from_this();
        if (m_mode == Client)
        {
            boost::system::error_code ec;
            // The socket is opened only if a failed attempt closed it; a failed open goes straight
            // to attemptDone as one failed attempt.
            if (!m_socket.is_open())
            {
                m_socket.open(endpoint.protocol(), ec);
            }
            if (ec)
            {
                attemptDone(ec, position, id);
                return;
            }
            m_socket.async_connect(endpoint, [self, position, id](const boost::system::error_code& result) {
                self->attemptDone(result, position, id);
            });
            return;
        }

        QLOG(Verbose) << format_operation_id(id) << "Trying to start server at endpoint: " << endpoint;
        // Binds and listens on the resolved endpoint. Any throw ends the whole connect with that
        // exception instead of moving on to the next endpoint.
        try
        {
            m_acceptor.open(endpoint.protocol());
            m_acceptor.set_option(tcp::acceptor::reuse_address(true));
            m_acceptor.bind(endpoint);
            m_acceptor.listen(128);
        }
        catch (...)
        {
            onConnectError(boost::current_exception(), id);
            return;
        }
        // The accepted connection lands in m_socket and the peer address in m_peerEndpoint; the
        // acceptor stays open until a disconnect or closeAll.
        m_acceptor.async_accept(
            m_socket, m_peerEndpoint,
            [self, position, id](const boost::system::error_code& result) { self->attemptDone(result, position, id); });
    }

    // Trace with two endpoints: a refused first attempt closes the socket and tries the second,
    // and if that fails too, tryEndpoint reaches end() and reports ERTR01. A disconnect aborts the
    // pending attempt, and the cancel flag then makes tryEndpoint report ERTR01 instead of going
    // on.
    void attemptDone(const boost::system::error_code& ec, tcp::resolver::results_type::iterator position, std::int64_t id)
    {
        if (detached())
        {
            return;
        }
        const tcp::endpoint endpoint = position->endpoint();
        if (ec)
        {
            QLOG(Debug) << format_operation_id(id) << "Failed to connect, error: " << format(ec)
                        << ". Endpoint: " << endpoint;
            boost::system::error_code ignored;
            m_socket.close(ignored);
            tryEndpoint(std::next(position), id);
            return;
        }
        if (!m_socket.is_open())
        {
            QLOG(Warning) << format_operation_id(id) << "Failed to connect: Socket is not open. Endpoint: " << endpoint;
            tryEndpoint(std::next(position), id);
            return;
        }
        try_set_keep_alive(m_socket, id, m_keepAlive);
        if (m_mode == Client)
        {
            m_peerEndpoint = endpoint;
            QLOG(Info) << format_operation_id(id) << "Connection established. Endpoint: " << m_peerEndpoint;
        }
        else
        {
            m_serverEndpoint = endpoint;
            QLOG(Info) << format_operation_id(id) << "Server: Connection established: [" << m_serverEndpoint << " -> "
                       << m_peerEndpoint << "].";
        }
        m_connecting = false;
        notify([id](ITransportIoClient& client) { client.onConnected(boost::exception_ptr(), id); });
    }

    // Clears both connect flags, so a later disconnect does not mark a connect that is no longer
    // running.
    void onConnectError(const boost::exception_ptr& error, std::int64_t id)
    {
        m_connecting = false;
        m_connectCancelled = false;
        QLOG(Error) << format_operation_id(id) << "Connect error: " << boost::diagnostic_information(error, true);
        notify([&error, id](ITransportIoClient& client) { client.onConnected(error, id); });
    }

    // ---- receive -------------------------------------------------------

    void startRead(std::int64_t id)
    {
        if (m_readBroken)
        {
            onReadError(QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02(
                            format_operation_id(id),
                            "Connection broken: An earlier incoming message length exceeded the limit.")),
                        boost::system::error_code(), id);
            return;
        }
        startReadMessageLength(id);
    }

    void startReadMessageLength(std::int64_t id)
    {
        // Zeroed before each read so that no byte of the previous header remains.
        m_readHeader.fill(0);
        auto self = shared_from_this();
        // async_read completes only when the whole header has arrived or an error occurs.
        asio::async_read(m_socket, asio::buffer(m_readHeader),
                         [self, id](const boost::system::error_code& ec, std::size_t n) {
                             self->handleReadMessageLength(ec, n, id);
                         });
    }

    void handleReadMessageLength(const boost::system::error_code& ec, std::size_t n, std::int64_t id)
    {
        if (detached())
        {
            return;
        }
        if (ec)
        {
            auto failure =
                common::ERTR02(format_operation_id(id), "Failed to read message length, read bytes count: ", n);
            failure << common::tag_error_code(format(ec));
            onReadError(QUORVEL_MAKE_EXCEPTION_PTR(failure), ec, id);
            return;
        }
        if (n != m_readHeader.size())
        {
            onReadError(QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02(
                            format_operation_id(id),
                            "Failed to read message header length. Invalid read bytes count: [", n, "].")),
                        ec, id);
            return;
        }
        const unsigned long length = TransportLayerCommon::decode_message_size(m_readHeader);
        QLOG(Verbose) << format_operation_id(id) << "Incoming message length: (4+)[" << length << "] bytes.";
        // A zero length completes the receive at once, without reading a body and without touching
        // the caller's buffer.
        if (length == 0)
        {
            QLOG(Verbose) << format_operation_id(id) << "Zero-length message received.";
            notify([id](ITransportIoClient& client) { client.onReceived(boost::exception_ptr(), id); });
            return;
        }
        if (length > MAX_INCOMING_MESSAGE_SIZE)
        {
            // The body cannot be skipped safely: no later receive may take body
            // bytes for a length header. Shutting the read side down does not
            // stop the system from queueing and returning later bytes, so the
            // link stays broken until the next connect.
            m_readBroken = true;
            boost::system::error_code ignored;
            m_socket.shutdown(tcp::socket::shutdown_receive, ignored);
            onReadError(QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02(format_operation_id(id), "Incoming message length: [",
                                                                  length, "] bytes exceeds the limit: [",
                                                                  MAX_INCOMING_MESSAGE_SIZE, "] bytes.")),
                        boost::system::error_code(), id);
            return;
        }
        startReadMessageBody(length, id);
    }

    void startReadMessageBody(unsigned long length, std::int64_t id)
    {
        // The caller's buffer is cleared under the lock. If the transport was detached meanwhile,
        // the receive ends here with no report.
        if (!withReadData([](std::vector<unsigned char>& data) { data.clear(); }))
        {
            return;
        }
        m_readExpected = length;
        m_readCount = 0;
        readBodyChunk(id);
    }

    void readBodyChunk(std::int64_t id)
    {
        // Example: a 150000-byte body asks for 65536, then 65536, then 18928 bytes, and for fewer
        // whenever async_read_some returns a partial read, so want never reaches past the
        // announced end.
        const std::size_t want = std::min<std::size_t>(m_readExpected - m_readCount, READ_CHUNK_SIZE);
        // Resizing to the same size each time allocates only for the first chunk; only the first
        // want bytes are read into.
        m_readChunk.resize(READ_CHUNK_SIZE);
        auto self = shared_from_this();
        m_socket.async_read_some(
            asio::buffer(m_readChunk.data(), want),
            [self, id](const boost::system::error_code& ec, std::size_t n) { self->handleReadMessageBody(ec, n, id); });
    }

    void handleReadMessageBody(const boost::system::error_code& ec, std::size_t n, std::int64_t id)
    {
        const auto chunkEnd = m_readChunk.begin() + static_cast<std::ptrdiff_t>(n);
        // Bytes that were read are appended even when ec is set, so a failed body leaves its
        // partial data in the caller's buffer. A detached transport ends here with no report.
        if (!withReadData([&](std::vector<unsigned char>& data) {
                data.insert(data.end(), m_readChunk.begin(), chunkEnd);
            }))
        {
            return;
        }
        m_readCount += n;
        if (ec)
        {
            auto failure =
                common::ERTR02(format_operation_id(id), "Failed to read message body: ", ec.category().name(), ":",
                               ec.value(), "; read bytes count: ", m_readCount);
            failure << common::tag_error_code(format(ec));
            onReadError(QUORVEL_MAKE_EXCEPTION_PTR(failure), ec, id);
            return;
        }
        // Loops chunk by chunk until m_readCount reaches the announced length, then reports
        // success.
        if (m_readCount < m_readExpected)
        {
            readBodyChunk(id);
            return;
        }
        notify([id](ITransportIoClient& client) { client.onReceived(boost::exception_ptr(), id); });
    }

    // Aborts, and disconnects as judged by common::is_disconnect, are logged at Debug, and every
    // other error at Error. In every case the error is then reported through onReceived. A header
    // that is too large, or a link already broken, arrives with an empty ec and so is logged as an
    // Error.
    void onReadError(const boost::exception_ptr& error, const boost::system::error_code& ec, std::int64_t id)
    {
        if (ec == asio::error::operation_aborted)
        {
            QLOG(Debug) << format_operation_id(id) << "Reading cancelled: " << format(ec);
        }
        else if (common::is_disconnect(ec))
        {
            QLOG(Debug) << format_operation_id(id) << "Reading disconnected: " << format(ec);
        }
        else
        {
            QLOG(Error) << format_operation_id(id) << "Reading error: " << boost::diagnostic_information(error, true);
        }
        notify([&error, id](ITransportIoClient& client) { client.onReceived(error, id); });
    }

    // ---- send ----------------------------------------------------------

    void startWrite(std::int64_t id)
    {
        // One gathered async_write sends the header and then the body, and completes only when
        // both are fully written or an error occurs.
        auto self = shared_from_this();
        asio::async_write(m_socket, m_writeBuffers,
                          [self, id](const boost::system::error_code& ec, std::size_t) { self->handleWrite(ec, id); });
    }

    void handleWrite(const boost::system::error_code& ec, std::int64_t id)
    {
        bool hasWriteData = false;
        {
            // m_writeData is read under the lock because the destructor clears it from another
            // thread.
            std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
            if (m_detached)
            {
                return;
            }
            hasWriteData = m_writeData != nullptr;
        }
        // -1 in the failure text and in the log marks that no send data was recorded.
        std::int32_t size = -1;
        if (!hasWriteData)
        {
            QLOG(Error) << format_operation_id(id) << "m_writeData is nullptr!";
        }
        else
        {
            // The copy taken by send(): the caller's vector is not read here.
            size = static_cast<std::int32_t>(m_writeBody.size());
        }
        if (ec)
        {
            auto error = QUORVEL_MAKE_EXCEPTION_PTR(
                common::ERTR03(format_operation_id(id), "Message write failure: ", format(ec),
                               ", requested length of data to write (without a 4-bytes header): ", size));
            notify([&error, id](ITransportIoClient& client) { client.onSent(error, id); });
            return;
        }
        // (4+)[n] means the 4-byte header plus n body bytes.
        QLOG(Verbose) << format_operation_id(id) << "Message write success: (4+)[" << size << "] bytes.";
        notify([id](ITransportIoClient& client) { client.onSent(boost::exception_ptr(), id); });
    }

    // ---- disconnect ----------------------------------------------------

    void disconnectTask(std::int64_t id)
    {
        // Each step runs even when an earlier one threw. The first exception goes to
        // onDisconnected, and later ones are only logged. Closing the socket aborts any pending
        // read, write, connect or accept, and those handlers run after this report because they
        // are queued behind the current one.
        if (detached())
        {
            return;
        }
        if (m_connecting)
        {
            // Makes the aborted connect attempt report ERTR01 instead of trying the next endpoint.
            m_connectCancelled = true;
        }
        boost::exception_ptr firstError;
        if (m_mode != Client)
        {
            QLOG(Verbose) << format_operation_id(id) << "Closing acceptor...";
            try
            {
                m_acceptor.close();
            }
            catch (...)
            {
                QLOG(Error) << format_operation_id(id) << "Disconnect: Failed to close acceptor: "
                            << boost::current_exception_diagnostic_information(true);
                firstError = boost::current_exception();
            }
        }
        QLOG(Verbose) << format_operation_id(id) << "TCP socket shutdown(both)...";
        try
        {
            m_socket.shutdown(tcp::socket::shutdown_both);
        }
        catch (...)
        {
            QLOG(Error) << format_operation_id(id) << "Disconnect: Socket shutdown failed: "
                        << boost::current_exception_diagnostic_information(true);
            if (!firstError)
            {
                firstError = boost::current_exception();
            }
        }
        QLOG(Verbose) << format_operation_id(id) << "TCP socket close...";
        try
        {
            m_socket.close();
        }
        catch (...)
        {
            QLOG(Error) << format_operation_id(id)
                        << "Disconnect: Socket close failed: " << boost::current_exception_diagnostic_information(true);
            if (!firstError)
            {
                firstError = boost::current_exception();
            }
        }
        QLOG(Verbose) << format_operation_id(id) << "Calling disconnection callback...";
        // Exceptions from the client's callback are caught and logged, so they never leave the I/O
        // handler.
        try
        {
            notify([&firstError, id](ITransportIoClient& client) { client.onDisconnected(firstError, id); });
        }
        catch (...)
        {
            QLOG(Error) << format_operation_id(id) << "Disconnect: disconnection callback error: "
                        << boost::current_exception_diagnostic_information(true);
            return;
        }
        QLOG(Debug) << format_operation_id(id) << "Disconnected successfully.";
    }
};

TcpTransportIo::TcpTransportIo(boost::asio::io_context& io, Mode mode,
                               boost::optional<common::KeepAliveSettings> keepAlive)
    : m_state(std::make_shared<State>(io, mode, std::move(keepAlive)))
{}

// A null config means no keep-alive settings.
TcpTransportIo::TcpTransportIo(const NexoConfig* config, boost::asio::io_context& io, Mode mode)
    : TcpTransportIo(io, mode,
                     config != nullptr ? config->getKeepAliveSettings() : boost::optional<common::KeepAliveSettings>())
{}

TcpTransportIo::TcpTransportIo(const NexoConfig* config, common::IoContextRunner& runner, Mode mode)
    : TcpTransportIo(config, runner.io(), mode)
{}

TcpTransportIo::TcpTransportIo(common::IoContextRunner& runner, Mode mode)
    : TcpTransportIo(runner.io(), mode, boost::none)
{
    QLOG(Verbose) << "TcpTransportIo(), mode: " << mode_text(mode);
}

TcpTransportIo::TcpTransportIo(boost::asio::io_context& io, Mode mode) : TcpTransportIo(io, mode, boost::none) {}

TcpTransportIo::~TcpTransportIo()
{
    QLOG(Verbose) << "~TcpTransportIo(), mode: " << mode_text(m_state->m_mode);
    {
        // Waits for a callback running on another thread; re-entered when the
        // transport is destroyed from inside one of its own callbacks.
        std::lock_guard<boost::recursive_mutex> lock(m_state->m_callbackMutex);
        m_state->m_detached = true;
        m_state->m_client = nullptr;
        // Clearing the buffer pointers keeps handlers that run later away from the caller's
        // vectors.
        m_state->m_readData = nullptr;
        m_state->m_writeData = nullptr;
    }
    // Sockets are only touched on the I/O thread; closing them aborts what is
    // still outstanding, and the aborted completions find the client detached.
    if (m_state->m_io.get_executor().running_in_this_thread())
    {
        m_state->closeAll();
        return;
    }
    auto state = m_state;
    asio::post(m_state->m_io, [state]() { state->closeAll(); });
}

const char* TcpTransportIo::name() const
{
    return "TcpTransportIo";
}

boost::asio::io_context& TcpTransportIo::io()
{
    return m_state->m_io;
}

TcpTransportIo::Mode TcpTransportIo::mode() const
{
    return m_state->m_mode;
}

const boost::optional<common::KeepAliveSettings>& TcpTransportIo::keepAlive() const
{
    return m_state->m_keepAlive;
}

void TcpTransportIo::connect(const TransportLayerParams& params, ITransportIoClient& client, std::int64_t operationId)
{
    QLOG(Debug) << format_operation_id(operationId) << "Starting to connect.";
    m_state->m_client = &client;
    // The address is parsed on the caller's thread, and copies of the strings are captured, so
    // params need not outlive the call. The client is stored before the post so that the reports
    // find it.
    const IpAddress address = TransportLayerCommon::parse_address(params.address);
    auto state = m_state;
    asio::post(m_state->m_io,
               [state, text = params.address, host = address.host(), port = address.portStr(), operationId]() {
                   state->connectTask(text, host, port, operationId);
               });
}

void TcpTransportIo::receive(std::vector<unsigned char>& data, std::int64_t operationId)
{
    QLOG(Verbose) << format_operation_id(operationId) << "Starting to read.";
    // Only a pointer to the caller's vector is stored. It is written on the I/O thread until
    // onReceived, detachClient or the destructor.
    m_state->m_readData = &data;
    auto state = m_state;
    asio::post(m_state->m_io, [state, operationId]() {
        if (!state->detached())
        {
            state->startRead(operationId);
        }
    });
}

void TcpTransportIo::send(const std::vector<unsigned char>& data, std::int64_t operationId)
{
    QLOG(Verbose) << format_operation_id(operationId) << "Starting to write (4+)[" << data.size() << "] bytes.";
    // The header is encoded and the data copied before posting, so the caller's vector is not read
    // after send returns.
    TransportLayerCommon::encode_message_size(data.size(), m_state->m_writeHeader);
    m_state->m_writeData = &data;
    m_state->m_writeBody = data;
    m_state->m_writeBuffers[0] = asio::buffer(m_state->m_writeHeader);
    m_state->m_writeBuffers[1] = asio::const_buffer(m_state->m_writeBody.data(), m_state->m_writeBody.size());
    auto state = m_state;
    asio::post(m_state->m_io, [state, operationId]() {
        if (!state->detached())
        {
            state->startWrite(operationId);
        }
    });
}

void TcpTransportIo::disconnect(std::int64_t operationId)
{
    QLOG(Debug) << format_operation_id(operationId) << "Closing the transport IO.";
    auto state = m_state;
    // The result arrives later as onDisconnected on the I/O thread; the second log line only marks
    // the task as queued.
    asio::post(m_state->m_io, [state, operationId]() { state->disconnectTask(operationId); });
    QLOG(Debug) << format_operation_id(operationId) << "TCP socket close... operation requested.";
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

// Does nothing for a client other than the attached one. After a detach, every posted task and
// handler returns early. Nothing in this file resets m_detached, so the transport stays silent
// from then on.
void TcpTransportIo::detachClient(ITransportIoClient& client)
{
    {
        // Waits for a callback running on another thread, as the destructor does.
        std::lock_guard<boost::recursive_mutex> lock(m_state->m_callbackMutex);
        if (m_state->m_client.load() != &client)
        {
            return;
        }
        m_state->m_detached = true;
        m_state->m_client = nullptr;
        m_state->m_readData = nullptr;
        m_state->m_writeData = nullptr;
    }
    QLOG(Verbose) << "TcpTransportIo: client detached, mode: " << mode_text(m_state->m_mode);
    if (m_state->m_io.get_executor().running_in_this_thread())
    {
        m_state->closeAll();
        return;
    }
    auto state = m_state;
    asio::post(m_state->m_io, [state]() { state->closeAll(); });
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
