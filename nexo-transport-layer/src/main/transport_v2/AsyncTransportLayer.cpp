/*
 * Turns the completion callbacks of an ITransportIo object into futures for connect, read, write
 * and disconnect. Each request runs under m_mutex, takes a new operation id, fills one pending
 * slot per kind and hands the id to the I/O object, which later reports through onConnected,
 * onReceived, onSent or onDisconnected. Those callbacks empty the slot, update the state and
 * complete their caller's future after releasing the lock. A disconnection reaches Disconnected
 * only when the I/O step is done and no connect, read or write is pending, and m_futureContainer
 * tracks handed-out futures so the destructor can wait for them.
 */
#include <quorvel/driver/nexo/transport_v2/AsyncTransportLayer.hpp>

#include "TransportSupport.hpp"

#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/common/StaticTimeProfiler.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <sstream>
#include <utility>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

using common::log_param_helper;

namespace {

// Returns the printable name of each enumerator, and null for a value outside the enum so that
// operator<< can report it instead of streaming a null pointer.
const char* state_name(State state)
{
    switch (state)
    {
    case State::Disconnected: return "Disconnected";
    case State::Connecting: return "Connecting";
    case State::Connected: return "Connected";
    case State::Broken: return "Broken";
    case State::Disconnecting: return "Disconnecting";
    }
    return nullptr;
}

// Formats a flag in the bracketed style of the other log lines, for example true gives [true].
const char* flag(bool value)
{
    return value ? "[true]" : "[false]";
}

// The steady-clock deadlines of the destructor's waits.
constexpr long FUTURES_WAIT_MS = 5000;
constexpr long IO_SYNC_WAIT_MS = 1000;
// A write call slower than this logs its profile.
constexpr long SLOW_WRITE_MS = 2500;

} // namespace

// Throws on an unnamed value, carrying its numeric form, rather than writing a null pointer into
// the stream.
std::ostream& operator<<(std::ostream& os, State state)
{
    const char* name = state_name(state);
    if (name == nullptr)
    {
        QUORVEL_THROW(common::Exception(common::to_string("Unexpected state value: ", static_cast<std::int32_t>(state))));
    }
    return os << name;
}

// Prints the state and, for each of the connect, disconnect, read and write slots, whether a
// future is pending; every use in this file streams it with m_mutex held, since it reads the
// members directly.
std::ostream& operator<<(std::ostream& os, const AsyncTransportLayer::state_dump& dump)
{
    const AsyncTransportLayer& layer = dump.m_layer;
    os << std::boolalpha << "state: [" << layer.m_state << "], c: [" << (layer.m_connectFuture != nullptr)
       << "], dc: [" << (layer.m_disconnectFuture != nullptr) << "], r: [" << (layer.m_readFuture != nullptr)
       << "], w: [" << (layer.m_writeFuture != nullptr) << "]";
    return os;
}

AsyncTransportLayer::AsyncTransportLayer(ITransportIo& io, const std::string& name) : m_transportIo(io), m_name(name)
{}

// Teardown runs in three steps: wait up to FUTURES_WAIT_MS for the tracked futures, then sync the
// io context, then detach from the transport IO.
AsyncTransportLayer::~AsyncTransportLayer()
{
    const log_param_helper name(m_name);
    const auto futuresDeadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(FUTURES_WAIT_MS);
    if (m_futureContainer.waitUntil(futuresDeadline))
    {
        QLOG(Verbose) << name << "~AsyncTransportLayer(): Futures wait success.";
    }
    else
    {
        QLOG(Error) << name << "~AsyncTransportLayer(): Futures wait failure: " << m_futureContainer.size();
        // On timeout the remaining count is logged and the container is told to drop its entries
        // rather than waiting longer.
        m_futureContainer.dropAll();
    }

    QLOG(Debug) << name << "~AsyncTransportLayer(): Syncing io context...";
    // The context's own thread cannot wait for a marker that only it would run.
    const bool onIoThread = m_transportIo.io().get_executor().running_in_this_thread();
    // On the io thread static_sync is not called at all; that case and a sync that fails within
    // IO_SYNC_WAIT_MS both only log a warning, and teardown continues.
    if (!onIoThread &&
        common::IoContextRunner::static_sync(m_transportIo.io(), boost::chrono::milliseconds(IO_SYNC_WAIT_MS)))
    {
        QLOG(Debug) << name << "~AsyncTransportLayer(): Syncing io context... done with success.";
    }
    else
    {
        QLOG(Warning) << name << "~AsyncTransportLayer(): Syncing io context... failed!";
    }

    // Whatever the I/O object still has outstanding must not call back into (or
    // write into buffers of) the members released below.
    try
    {
        m_transportIo.detachClient(*this);
    }
    catch (...)
    {
        QLOG(Error) << name << "~AsyncTransportLayer(): Detaching from the transport IO has failed: "
                    << boost::current_exception_diagnostic_information(true);
    }
}

// Both getters lock m_mutex because the callbacks change these fields under the same lock.
State AsyncTransportLayer::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Set only by onSent when a send fails on a Connected link; while set, _startRead accepts a read
// even though the state is no longer Connected.
bool AsyncTransportLayer::readsUntilEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readsUntilEnd;
}

std::string AsyncTransportLayer::dumpText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ostringstream out;
    out << state_dump(*this);
    return out.str();
}

// Lets an owner wait on the same container the destructor uses, with its own deadline, and returns
// the container's waitUntil result.
bool AsyncTransportLayer::waitForPendingFutures(const boost::chrono::steady_clock::time_point& deadline)
{
    return m_futureContainer.waitUntil(deadline);
}

// Callers hold m_mutex; an operationId of 0 or less is left out of the log line, which is how the
// callbacks log their own transitions.
void AsyncTransportLayer::_setState(State next, std::int64_t operationId, const char* reason)
{
    if (operationId > 0)
    {
        QLOG(Debug) << log_param_helper(m_name) << "State [" << m_state << "] -> [" << next
                    << "]: " << format_operation_id(operationId) << reason;
    }
    else
    {
        QLOG(Debug) << log_param_helper(m_name) << "State [" << m_state << "] -> [" << next << "]: " << reason;
    }
    m_state = next;
}

// Only Disconnected may connect. The slot is filled and the state set before the I/O call, so
// onConnected finds both in place; the future is tracked only after the call succeeded.
std::shared_ptr<AsyncTransportLayer::VoidFuture> AsyncTransportLayer::connect(const TransportLayerParams& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Disconnected)
    {
        QUORVEL_THROW(common::ERTR01("Connecting allowed from [Disconnected] state only, got: ", state_dump(*this)));
    }
    QLOG_ASSERT(m_connectFuture == nullptr,
                "When connecting and state is disconnected, connect future must be nullptr: ", state_dump(*this));
    // Clears a flag left from an earlier broken session, so reads depend on the new connection.
    m_readsUntilEnd = false;
    m_connectFuture = std::make_shared<VoidFuture>("connect");
    _setState(State::Connecting, 0, "Initializing connect operation");
    // Ids come from a pre-increment, so the first is 1 and every real operation has an id above
    // zero, which _setState relies on.
    const std::int64_t id = ++m_lastOperationId;
    try
    {
        m_transportIo.connect(params, *this, id);
    }
    catch (...)
    {
        // Nothing was started (an address that cannot be parsed, for example): the
        // layer goes back to Disconnected instead of waiting for a report that
        // never comes, which would also keep every later disconnection pending.
        const boost::exception_ptr error = boost::current_exception();
        QLOG(Error) << log_param_helper(m_name) << format_operation_id(id)
                    << "Transport layer implementation: connect() has failed: "
                    << boost::diagnostic_information(error, true);
        _setState(State::Disconnected, id, "Disconnected state set due to transport layer connect invocation error.");
        // Dropping the future keeps the rule that Disconnected has no connect future, which the
        // next connect() asserts.
        m_connectFuture.reset();
        throw;
    }
    m_futureContainer.add(m_connectFuture);
    return m_connectFuture;
}

std::shared_ptr<AsyncTransportLayer::ReadFuture> AsyncTransportLayer::read()
{
    std::shared_ptr<ReadFuture> future = _startRead();
    // Tracked outside the layer's lock: the read loop's completion handler holds the
    // future's lock while it starts the next read, which takes the layer's lock. A read
    // that completed meanwhile is simply not tracked.
    m_futureContainer.add(future);
    return future;
}

std::shared_ptr<AsyncTransportLayer::ReadFuture> AsyncTransportLayer::_startRead()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t id = ++m_lastOperationId;
    QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(id) << "Starting read: " << state_dump(*this);
    // A read is allowed when Connected, or in any state while m_readsUntilEnd is set, for example
    // Broken after a failed send.
    if (m_state != State::Connected && !m_readsUntilEnd)
    {
        QUORVEL_THROW(common::ERTR02("Cannot read: Transport layer is not in connected state: ", state_dump(*this)));
    }
    // Only one read may be pending, since onReceived empties a single slot and m_readBuffer is
    // shared by all reads.
    if (m_readFuture != nullptr)
    {
        QUORVEL_THROW(common::ERTR03("Cannot read: another read operation is pending: ", state_dump(*this)));
    }
    auto future = std::make_shared<ReadFuture>("read");
    m_readFuture = future;
    // The buffer is lent to the I/O object empty; onReceived later moves whatever it holds into
    // the result.
    m_readBuffer.clear();
    try
    {
        m_transportIo.receive(m_readBuffer, id);
    }
    catch (...)
    {
        // Not started: no report will come, so the read is not left pending.
        m_readFuture.reset();
        // The error is both stored in the future and rethrown, so read() never reaches the line
        // that tracks it.
        future->set(boost::current_exception());
        throw;
    }
    return future;
}

// Unlike read, the caller supplies the future and the layer keeps a shared reference to it in
// m_writeFuture until onSent. The bytes move into m_writeBuffer, which stays untouched until
// onSent or a failed send releases it.
void AsyncTransportLayer::write(std::shared_ptr<VoidFuture>& future, Bytes&& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t id = ++m_lastOperationId;
    QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(id)
                  << "Starting to write when: " << state_dump(*this);
    // The profiler records named checkpoints through the call; its dump is logged only when the
    // whole call took longer than SLOW_WRITE_MS.
    common::static_time_profiler<5> profiler("write-profiler");
    if (m_state != State::Connected)
    {
        QUORVEL_THROW(common::ERTR02(format_operation_id(id),
                                     "Cannot write: Transport layer is not in connected state: [", m_state, "]."));
    }
    if (m_writeFuture != nullptr)
    {
        QUORVEL_THROW(common::ERTR02(format_operation_id(id), "Cannot write: Another write operation is pending."));
    }
    m_writeBuffer = std::move(bytes);
    // Leaves the moved-from argument in a known empty state for the caller.
    bytes.clear();
    QUORVEL_ASSERT(m_writeFuture.get() == nullptr, format_operation_id(id), "Write future must be nullptr before operation.");
    m_writeFuture = future;
    QUORVEL_ASSERT(m_writeFuture.get() != nullptr, "Future must exist here.");
    profiler.add("write_future_add");
    m_futureContainer.add(future);
    profiler.add("send_begin");
    // A failing send is not rethrown: the error reaches the caller only through its future, which
    // stays tracked in m_futureContainer.
    try
    {
        m_transportIo.send(m_writeBuffer, id);
        profiler.add("send_end");
    }
    catch (...)
    {
        profiler.add("catch_begin");
        const boost::exception_ptr error = boost::current_exception();
        QLOG(Error) << log_param_helper(m_name) << format_operation_id(id)
                    << "Failed to initialize transportIo::send()" << boost::diagnostic_information(error, true);
        // The send never started, so no report will come: the write is not left
        // pending, or every later write would be refused and a disconnection
        // would never complete.
        std::shared_ptr<VoidFuture> failed = std::move(m_writeFuture);
        // Swapping with a fresh Bytes releases the buffer rather than only clearing it.
        Bytes().swap(m_writeBuffer);
        failed->set(error);
        profiler.add("catch_end");
    }
    if (profiler.timer().milliseconds().count() > SLOW_WRITE_MS)
    {
        QLOG(Warning) << profiler.dump_inline();
    }
}

// Returns a future that completes once the layer is fully Disconnected. From Disconnected it is
// already set, a repeated call while Disconnecting gets the same shared future, and from
// Connecting, Connected or Broken the I/O disconnect is started.
std::shared_ptr<AsyncTransportLayer::VoidFuture> AsyncTransportLayer::disconnect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t id = ++m_lastOperationId;
    QLOG(Debug) << log_param_helper(m_name) << format_operation_id(id)
                << "disconnect() called when: " << state_dump(*this);
    switch (m_state)
    {
    case State::Disconnected:
    {
        QLOG_ASSERT(m_disconnectFuture == nullptr, format_operation_id(id),
                    "When state is Disconnected, the m_disconnectFuture must be nullptr.");
        QLOG_ASSERT(m_clientDisconnectionFuture == nullptr, format_operation_id(id),
                    "When state is Disconnected, the m_clientDisconnectionFuture must be nullptr.");
        auto done = std::make_shared<VoidFuture>("disconnect-already-in-disconnected-state");
        done->set();
        return done;
    }
    case State::Disconnecting:
        QLOG_ASSERT(m_disconnectFuture != nullptr, format_operation_id(id),
                    "When state is Disconnecting, the m_disconnectFuture must not be nullptr.");
        QLOG_ASSERT(m_clientDisconnectionFuture != nullptr, format_operation_id(id),
                    "When state is Disconnecting, the m_clientDisconnectionFuture must not be nullptr.");
        QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(id)
                      << "Already in Disconnecting state, providing already initialized m_clientDisconnectionFuture.";
        return m_clientDisconnectionFuture;
    case State::Connecting:
    case State::Connected:
    case State::Broken:
        break;
    default: QUORVEL_ASSERT(false, "Unsupported state of object: ", state_dump(*this));
    }

    QLOG_ASSERT(m_disconnectFuture == nullptr, format_operation_id(id),
                "When disconnect() called and state is Connecting, Connected or Broken, the m_disconnectFuture must "
                "be nullptr: ",
                state_dump(*this));
    QLOG_ASSERT(m_clientDisconnectionFuture == nullptr, format_operation_id(id),
                "When disconnect() called and state is Connecting, Connected or Broken, the "
                "m_clientDisconnectionFuture must be nullptr: ",
                state_dump(*this));
    _setState(State::Disconnecting, id, "disconnect() called when state connecting, connected or broken.");
    // With the state Disconnecting and this flag cleared, _startRead refuses every new read during
    // teardown.
    m_readsUntilEnd = false;
    try
    {
        // Two futures are used: m_disconnectFuture is set by onDisconnected for the I/O step,
        // while m_clientDisconnectionFuture, made after the call succeeds, is set only once
        // pending connect, read and write have also finished.
        m_disconnectFuture = std::make_shared<VoidFuture>("disconnect");
        m_futureContainer.add(m_disconnectFuture);
        m_transportIo.disconnect(id);
    }
    catch (...)
    {
        const boost::exception_ptr error = boost::current_exception();
        QLOG(Error) << log_param_helper(m_name) << format_operation_id(id)
                    << "Transport layer implementation: disconnect() has failed. Forcing disconnected state. "
                       "Causing exception: "
                    << boost::diagnostic_information(error, true);
        _setState(State::Disconnected, id,
                  "Disconnected state set due to transport layer disconnect invocation internal error.");
        // The check covers a throw from make_shared, before the future was stored, as well as one
        // from add or the I/O call.
        if (m_disconnectFuture != nullptr)
        {
            std::shared_ptr<VoidFuture> internal = std::move(m_disconnectFuture);
            internal->set(error);
        }
        // An already-failed future is returned instead of throwing, so the caller sees this error
        // the same way as one reported later.
        auto failed = std::make_shared<VoidFuture>("disconnect-initialization-failed");
        failed->set(error);
        return failed;
    }
    m_clientDisconnectionFuture = std::make_shared<VoidFuture>("disconnect-client");
    m_futureContainer.add(m_clientDisconnectionFuture);
    return m_clientDisconnectionFuture;
}

void AsyncTransportLayer::damage()
{
    // The line is written before the decision; the dump is taken under the lock so
    // that reading the members does not race with a callback.
    QLOG(Info) << log_param_helper(m_name) << "Damaging transport layer requested, when: " << dumpText();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only Connecting and Connected can become Broken; from Broken, Disconnecting or Disconnected
    // the request is just logged.
    if (m_state == State::Connecting || m_state == State::Connected)
    {
        _setState(State::Broken, 0, "Damage requested.");
        m_readsUntilEnd = false;
        return;
    }
    QLOG(Warning) << log_param_helper(m_name)
                  << "Cannot damage transport layer: Current state doesn't allow damaging: " << state_dump(*this);
}

// The futures are taken out under the lock and set after it is released, so handlers attached to
// them can call into the layer without waiting on m_mutex.
void AsyncTransportLayer::onConnected(boost::exception_ptr error, std::int64_t operationId)
{
    std::shared_ptr<VoidFuture> future;
    std::shared_ptr<VoidFuture> clientFuture;
    boost::exception_ptr result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(operationId)
                      << "onConnected() callback received, error: " << flag(static_cast<bool>(error)) << ", "
                      << state_dump(*this);
        QLOG_ASSERT(m_connectFuture != nullptr, format_operation_id(operationId),
                    "When onConnected() callback occurs, connect future must be initialized.");
        future = std::move(m_connectFuture);
        QLOG_ASSERT(m_connectFuture == nullptr, "Connect future must be nullptr here.");
        // A disconnect requested during Connecting can finish here, now that the connect slot is
        // empty.
        clientFuture = _tryFinalizeDisconnection(operationId);
        if (error)
        {
            // An error while Disconnecting leaves the state alone so the disconnection still
            // completes; the caller gets the error either way.
            if (m_state == State::Connecting)
            {
                _setState(State::Broken, 0, "onConnected() provides exception and state connecting.");
            }
            result = error;
        }
        else if (m_state == State::Connecting)
        {
            _setState(State::Connected, 0, "onConnected() without error.");
        }
        else
        {
            // Success in any state but Connecting, for example after damage() moved it to Broken,
            // is reported to the caller as an error.
            QLOG(Warning) << log_param_helper(m_name) << format_operation_id(operationId)
                          << "onConnected() callback occurred when: " << state_dump(*this);
            result = QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR01(
                format_operation_id(operationId),
                "Connecting callback allowed when state is: [Connecting] state only, got: [", m_state, "]."));
        }
    }
    future->set(result);
    if (clientFuture != nullptr)
    {
        clientFuture->set();
    }
}

// On success the filled buffer is moved out under the lock and given to the future outside it.
void AsyncTransportLayer::onReceived(boost::exception_ptr error, std::int64_t operationId)
{
    std::shared_ptr<ReadFuture> future;
    std::shared_ptr<VoidFuture> clientFuture;
    Bytes body;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(operationId)
                      << "Data received when: " << state_dump(*this);
        QLOG_ASSERT(m_readFuture != nullptr, format_operation_id(operationId),
                    "When read callback occurs, read future must be initialized, ", state_dump(*this));
        future = std::move(m_readFuture);
        clientFuture = _tryFinalizeDisconnection(operationId);
        if (error)
        {
            // Only Connected turns into Broken here; a Broken or Disconnecting layer keeps its
            // state.
            if (m_state == State::Connected)
            {
                _setState(State::Broken, 0, "onReceived() provides error and state connected.");
            }
            // The end of the stream: nothing further to read.
            m_readsUntilEnd = false;
        }
        else
        {
            body = std::move(m_readBuffer);
            m_readBuffer.clear();
        }
    }
    if (error)
    {
        future->set(error);
    }
    else
    {
        future->set(body);
    }
    if (clientFuture != nullptr)
    {
        clientFuture->set();
    }
}

// The buffer is released whatever the outcome, since the send it was lent to has reported back.
void AsyncTransportLayer::onSent(boost::exception_ptr error, std::int64_t operationId)
{
    std::shared_ptr<VoidFuture> future;
    std::shared_ptr<VoidFuture> clientFuture;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QLOG_ASSERT(m_writeFuture.get() != nullptr, format_operation_id(operationId),
                    "When write callback occurs, write future must be initialized, ", state_dump(*this));
        future = std::move(m_writeFuture);
        Bytes().swap(m_writeBuffer);
        clientFuture = _tryFinalizeDisconnection(operationId);
        if (error)
        {
            // Only a Connected link becomes Broken here, so m_readsUntilEnd is set only when the
            // link was live as the send failed.
            if (m_state == State::Connected)
            {
                _setState(State::Broken, 0, "onSent() provides exception and state connected.");
                // The send failed because the link has ended; what the peer sent
                // before its end may still wait to be read.
                m_readsUntilEnd = true;
            }
            QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(operationId)
                          << "Message write failure, " << state_dump(*this);
        }
        else
        {
            QLOG(Verbose) << log_param_helper(m_name) << format_operation_id(operationId)
                          << "Message write success, " << state_dump(*this);
        }
    }
    future->set(error);
    if (clientFuture != nullptr)
    {
        clientFuture->set();
    }
}

// Valid only in Disconnecting. The error is logged and stored in the internal future, while the
// client future is later set without it.
void AsyncTransportLayer::onDisconnected(boost::exception_ptr error, std::int64_t operationId)
{
    std::shared_ptr<VoidFuture> clientFuture;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QLOG(Debug) << log_param_helper(m_name) << format_operation_id(operationId)
                    << "onDisconnected() called, error: " << flag(static_cast<bool>(error)) << ", when: "
                    << state_dump(*this);
        if (error)
        {
            QLOG(Error) << log_param_helper(m_name) << format_operation_id(operationId)
                        << "Disconnection error: " << boost::diagnostic_information(error, true);
        }
        QLOG_ASSERT(m_disconnectFuture.get() != nullptr, format_operation_id(operationId),
                    "When disconnection callback occurs, disconnection internall future must be initialized, ",
                    state_dump(*this));
        QUORVEL_ASSERT(m_state == State::Disconnecting, format_operation_id(operationId),
                       "Disconnecting is possible only when state is [Disconnecting], got: ", state_dump(*this));
        // No handler is attached to the internal future, so it is completed under the lock.
        m_disconnectFuture->set(error);
        // With the internal future now ready, the state reaches Disconnected here unless a
        // connect, read or write is still pending; then the last of their callbacks finishes it.
        clientFuture = _tryFinalizeDisconnection(operationId);
    }
    if (clientFuture != nullptr)
    {
        clientFuture->set();
    }
}

// Called with m_mutex held from every callback. Returns the client disconnection future for the
// caller to set outside the lock once the state is Disconnected, and null otherwise.
std::shared_ptr<AsyncTransportLayer::VoidFuture> AsyncTransportLayer::_tryFinalizeDisconnection(std::int64_t operationId)
{
    if (m_state != State::Disconnecting)
    {
        return nullptr;
    }
    if (m_connectFuture != nullptr || m_readFuture != nullptr || m_writeFuture != nullptr)
    {
        return nullptr;
    }
    QUORVEL_ASSERT(m_disconnectFuture != nullptr, format_operation_id(operationId),
                   "Disconnection future must exist here.");
    bool ready = false;
    {
        // The readiness check needs the future's own lock, held only for the check.
        auto futureLock = m_disconnectFuture->lock();
        ready = m_disconnectFuture->isReady(futureLock);
    }
    if (ready)
    {
        _setState(State::Disconnected, operationId,
                  "State disconnecting, m_disconnectFuture is ready and no connect-read-write futures.");
        m_disconnectFuture.reset();
    }
    return _shouldSpreadDisconnection();
}

// Moving out leaves the member null, so the client future is handed out at most once and a later
// call returns null.
std::shared_ptr<AsyncTransportLayer::VoidFuture> AsyncTransportLayer::_shouldSpreadDisconnection()
{
    if (m_state != State::Disconnected)
    {
        return nullptr;
    }
    return std::move(m_clientDisconnectionFuture);
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
