#pragma once

// The protocol engine of one driver instance: one connection to the terminal
// that the application's thread writes to, that "nexo-transport" reads from
// and decodes into a cache of received messages, and that "nexo-ping" keeps
// alive with a heartbeat.
//
// Locks, outermost first: the heartbeat mutex (held by a heartbeat write, and
// taken by disconnecting, replacing and dropping the transport service so that
// they wait for a heartbeat write that has started); the stack mutex (cache,
// stored error, the held service pointer) with the condition variable's own
// lock inside it. Neither is held during a call into the transport service
// except damage() after a read time-out, which takes only the layer's lock.
//
// The transport service is shared: every path that uses it (a write, a read's
// time-out, a heartbeat write, connect, disconnect) takes its own reference
// for the time of the use, so a forced disconnect and drop from another
// thread makes the running operation fail with a broken connection instead
// of freeing what it uses.

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/common/TimeHelpers.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerService.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace driver {
namespace core {

/// One received message (or one put in by the core itself) with its arrival time.
struct CachedMessage
{
    boost::chrono::steady_clock::time_point receivedAt;
    nexo::InputMessage message;
};

/// A read predicate; an empty one accepts every message. It runs under the
/// stack mutex and must not call back into the stack.
using ReadPredicate = std::function<bool(const nexo::InputMessage&)>;

class NexoStack
{
public:
    using TransportLayerService = nexo::transport_v2::TransportLayerService;

    /// Deadline and time-out of every write, messages and heartbeats alike.
    static constexpr long WRITE_TIMEOUT_MS = 3000;

    explicit NexoStack(const nexo::NexoConfig& config);
    virtual ~NexoStack();

    NexoStack(const NexoStack&) = delete;
    NexoStack& operator=(const NexoStack&) = delete;

    /// The live configuration.
    nexo::NexoConfig& config();
    /// The session that numbers outgoing exchanges, created on first use.
    nexo::NexoSession& session();

    /// The XML document of `message` under `serviceId`.
    std::string prepare(const nexo::OutputMessage& message, std::uint64_t serviceId);
    /// Encodes and sends `message` under `serviceId`.
    void write(const nexo::OutputMessage& message, std::uint64_t serviceId);
    /// Encodes and sends `message` under the session's next identifier, which it returns.
    std::uint64_t write(const nexo::OutputMessage& message);
    /// Sends one document; a stored error is thrown first.
    void writeData(const std::string& xml);
    /// Encodes and sends a reply that the terminal is owed within a transaction
    /// (a display response, an abort request). While an error is stored (the
    /// end of the connection, or a document of the terminal that could not be
    /// decoded), and when the write fails at the end of the connection, the
    /// reply is dropped with a Warning that names the error: what the terminal
    /// sent before the end is still to be read, and the stored error stays for
    /// the next read to report when nothing is left to read. An encoding error
    /// passes to the caller; so does a missing transport service, unless an
    /// error is stored, which drops the reply first.
    void writeReply(const nexo::OutputMessage& message, std::uint64_t serviceId);

    bool hasTransportLayer() const;
    /// The held service; "Transport layer not initialized." without one. The
    /// caller shares it for as long as it keeps the pointer.
    std::shared_ptr<TransportLayerService> getTransportLayer() const;
    /// Installs `service` (or drops the held one with null); the previous
    /// service is destroyed on the calling thread once nobody else uses it.
    void setTransportLayer(std::unique_ptr<TransportLayerService> service);
    /// Builds a service of the given kind on "nexo-transport" and installs it.
    void setTransportLayer(nexo::TransportLayerType type);
    /// Builds a service of the configured kind and installs it.
    void initTransportLayer();

    /// Clears the stored error and the cache of the previous connection, then connects.
    void connect();
    /// For tests: connect() calls `hook` on its own thread once it has cleared
    /// the stored error and before the service connects, so that a test can
    /// hold a connection while it is being made. Empty by default, when
    /// nothing is called. Set it while no connect runs.
    void setConnectingHook(std::function<void()> hook) { m_connectingHook = std::move(hook); }
    /// Stops the heartbeat, then disconnects the held service (which stays held).
    void disconnect();
    /// disconnect() that only logs its failures.
    void tryDisconnect() noexcept;

    /// Starts or restarts the heartbeat with the given period in milliseconds.
    void configurePing(int periodMs);

    /// Bound to the service's broken slot: stores ERTR02 unless an error is stored.
    void slot_onBroken();
    /// Bound to the service's receive slot: decodes and caches one message body.
    void slot_onReceived(const std::vector<std::uint8_t>& body) noexcept;

    /// Caches a message built by the core itself (a transaction tick).
    void putReceived(nexo::InputMessage&& message);

    /// The oldest cached message that `predicate` accepts, waiting until the
    /// range's end; a time-out damages the connection and throws ERTR_RECEIVE_TIMEOUT.
    nexo::InputMessage read(const common::TimeRange& range, const ReadPredicate& predicate);

    /// Reads the message of type T (of exchange `serviceId` when service_id.strict is set).
    template <typename T>
    T readMessageTypeUntil(const common::TimeRange& range, std::uint64_t serviceId);

    /// Empties the cache; returns the number of messages dropped.
    std::size_t removeAllCachedMessages();

    /// Whether a transport or decoding error is stored.
    bool hasStoredError();

    /// Messages dropped without being read since construction.
    std::uint64_t droppedMessagesCount();
    /// Messages cached and not yet read.
    std::size_t cachedMessagesCount();

    /// Emitted (under the stack mutex) when the broken-connection error is stored.
    boost::signals2::signal<void()> connectionBroken;

protected:
    using StackLock = boost::unique_lock<boost::mutex>;

    /// Stops the heartbeat: later heartbeats write nothing, a started heartbeat
    /// write is waited for, and the timer's wait is cancelled on "nexo-ping".
    void _stopHeartbeat();

    /// Takes the stored error, stores ERTR02 in its place and throws the error taken.
    [[noreturn]] void _throwException(StackLock& lock);
    /// Appends, prunes and wakes the readers.
    void _onReceived(StackLock& lock, nexo::InputMessage&& message);
    /// Drops the entries older than timeout.cached_messages_buffering.
    void _removeTooOldCachedMessages(StackLock& lock);
    /// The heartbeat timer's completion handler (on "nexo-ping").
    void _onPing(std::chrono::milliseconds period, std::uint64_t generation, const boost::system::error_code& error);

private:
    class SlotGate;

    /// The Debug line of a document about to be sent.
    static void _logSending(const std::string& xml);
    /// Hands one document to the transport service.
    void _send(const std::string& xml);

    void _teardown() noexcept;

    nexo::NexoConfig m_config;
    std::unique_ptr<nexo::NexoSession> m_session;
    common::IoContextRunner m_transportRunner;
    std::shared_ptr<TransportLayerService> m_transportLayerService;
    std::list<CachedMessage> m_cache;
    boost::condition_variable m_cacheChanged;
    boost::exception_ptr m_exception;
    mutable boost::mutex m_stackMutex;
    std::uint64_t m_droppedMessagesCount = 0;
    /// Lets the service's slots reach this stack until the tear-down closes it.
    std::shared_ptr<SlotGate> m_slotGate;
    /// Held by a heartbeat write; guards m_pingGeneration.
    std::mutex m_pingMutex;
    /// Changed by every configurePing and every stop: a timer completion of
    /// another generation writes nothing.
    std::uint64_t m_pingGeneration = 0;
    common::IoContextRunner m_pingRunner;
    /// Touched on "nexo-ping" only.
    boost::asio::steady_timer m_pingTimer;
    std::function<void()> m_connectingHook;
};

extern template nexo::DiagnosisResponse NexoStack::readMessageTypeUntil<nexo::DiagnosisResponse>(
    const common::TimeRange&, std::uint64_t);
extern template nexo::LastTransactionResponse NexoStack::readMessageTypeUntil<nexo::LastTransactionResponse>(
    const common::TimeRange&, std::uint64_t);
extern template nexo::BalanceInquiryResponse NexoStack::readMessageTypeUntil<nexo::BalanceInquiryResponse>(
    const common::TimeRange&, std::uint64_t);
extern template nexo::ReversalResponse NexoStack::readMessageTypeUntil<nexo::ReversalResponse>(
    const common::TimeRange&, std::uint64_t);

template <typename T>
T NexoStack::readMessageTypeUntil(const common::TimeRange& range, std::uint64_t serviceId)
{
    const std::uint64_t expected = m_config.service_id.strict.get() ? serviceId : 0;
    nexo::InputMessage message = read(range, nexo::StrictInputMessagePredicate<T>(expected));
    return std::move(message.template get<T>());
}

} // namespace core
} // namespace driver
} // namespace quorvel
