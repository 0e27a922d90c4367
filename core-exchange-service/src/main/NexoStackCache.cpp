// The receiving half of the protocol engine: received-message cache and reads.

#include <quorvel/driver/core/NexoStack.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <sstream>
#include <string>
#include <utility>

namespace quorvel {
namespace driver {
namespace core {

using common::log_param_helper;

// Decodes one received body and queues it under the stack mutex. Any failure, from masking,
// decoding or queueing, is caught here because the slot is noexcept. Only the first failure is
// kept in m_exception, and every reader is woken so that read() can report it instead of waiting
// for its deadline.
void NexoStack::slot_onReceived(const std::vector<std::uint8_t>& body) noexcept
{
    try
    {
        const std::string text(body.begin(), body.end());
        // The log form (card and cheque data masked) is made before the lock,
        // and only when the line is written at all.
        std::string logForm;
        // The level is checked once, so the masked form is built and written under one decision.
        // If the level changes meanwhile, the line is neither written unmasked nor written empty.
        const bool logged = common::get_log_level() <= common::LogLevel::Debug;
        if (logged)
        {
            logForm = nexo::gsoap::document_log_form(text);
        }
        StackLock lock(m_stackMutex);
        if (logged)
        {
            QLOG(Debug) << "Data received, buffered messages count: " << log_param_helper(m_cache.size())
                        << "\n\n<<<<<<< <<<<<<< <<<<<<< <<<<<<< \n"
                        << logForm << "\n";
        }
        // The decoder reads from a stream, so the text copy is wrapped in one.
        std::stringstream in(text);
        nexo::InputMessage message;
        nexo::gsoap::decode(message, in);
        // _onReceived expects the stack mutex to be held, and the lock taken above is passed on as
        // proof of that.
        _onReceived(lock, std::move(message));
    }
    catch (...)
    {
        try
        {
            StackLock lock(m_stackMutex);
            // A later failure is logged, but it does not replace the error already waiting for a
            // reader.
            if (!m_exception)
            {
                m_exception = boost::current_exception();
            }
            QLOG(Error) << "Error caught when decoding received message: "
                        << boost::current_exception_diagnostic_information(true);
            m_cacheChanged.notify_all();
        }
        catch (...)
        {
            // Only the lock can fail here; the transport keeps reading either way.
        }
    }
}

// Queues an already-built message without decoding it, for example a TransactionTick made by the
// transaction state machine. It then takes the same locked path as a message from the transport.
void NexoStack::putReceived(nexo::InputMessage&& message)
{
    StackLock lock(m_stackMutex);
    _onReceived(lock, std::move(message));
}

// Each message is stamped with its arrival time for age-based pruning. Pruning on every insert
// keeps the cache bounded even when nobody reads.
void NexoStack::_onReceived(StackLock& lock, nexo::InputMessage&& message)
{
    m_cache.push_back(CachedMessage{boost::chrono::steady_clock::now(), std::move(message)});
    _removeTooOldCachedMessages(lock);
    m_cacheChanged.notify_all();
}

// The lock argument only shows that the caller holds the stack mutex. The cutoff is the current
// time minus the configured buffering age: with 30000 ms, a message received 31 s ago is erased
// and counted as dropped. A message exactly at the cutoff stays, because the test is strict.
void NexoStack::_removeTooOldCachedMessages(StackLock& lock)
{
    (void)lock;
    const boost::chrono::milliseconds age(m_config.timeout.cached_messages_buffering.get());
    const auto oldest = boost::chrono::steady_clock::now() - age;
    for (auto it = m_cache.begin(); it != m_cache.end();)
    {
        if (it->receivedAt < oldest)
        {
            ++m_droppedMessagesCount;
            QLOG(Warning) << "Removing too old message which wasn't consumed by ECR. Internal message type: ["
                          << it->message.variantName() << "]. Total dropped messages count: ["
                          << m_droppedMessagesCount << "].";
            // erase returns the following element, so the loop neither skips an entry nor touches
            // an invalidated iterator.
            it = m_cache.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// Returns how many messages were discarded, and adds them to the dropped count just like
// age-pruned ones. An empty cache returns 0 and leaves the count unchanged.
std::size_t NexoStack::removeAllCachedMessages()
{
    StackLock lock(m_stackMutex);
    if (m_cache.empty())
    {
        QLOG(Verbose) << "There is no cached read messages.";
        return 0;
    }
    const std::size_t n = m_cache.size();
    m_droppedMessagesCount += n;
    QLOG(Warning) << "Removing all cached read messages: " << log_param_helper(n)
                  << ", total dropped messages count: " << log_param_helper(m_droppedMessagesCount);
    m_cache.clear();
    return n;
}

std::uint64_t NexoStack::droppedMessagesCount()
{
    StackLock lock(m_stackMutex);
    return m_droppedMessagesCount;
}

std::size_t NexoStack::cachedMessagesCount()
{
    StackLock lock(m_stackMutex);
    return m_cache.size();
}

// Removes and returns the oldest cached message that the predicate accepts, or the oldest message
// of any kind when the predicate is empty. Refused messages stay cached for other reads. On
// timeout, the transport is damaged and a receive timeout is thrown.
nexo::InputMessage NexoStack::read(const common::TimeRange& range, const ReadPredicate& predicate)
{
    // Declared before the lock: a service shared for damage() is released only
    // after the stack mutex (its destructor may call back into the stack).
    std::shared_ptr<TransportLayerService> service;
    StackLock lock(m_stackMutex);
    QLOG(Debug) << "Message requested with a timeout of " << log_param_helper(range.milliseconds().count())
                << " milliseconds.";
    // Pruning first keeps a message older than the buffering age from being handed out.
    _removeTooOldCachedMessages(lock);
    for (;;)
    {
        // An accepted message is returned before a stored error is reported:
        // a terminal that closes its side right after its answer must not
        // lose that answer. The error stays stored for the read or write
        // that finds nothing.
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        {
            if (!predicate || predicate(it->message))
            {
                nexo::InputMessage message = std::move(it->message);
                // Erasing invalidates it, but the function returns at once and never uses it
                // again.
                m_cache.erase(it);
                return message;
            }
        }
        if (m_exception)
        {
            QLOG(Error) << "Throwing read exception.";
            _throwException(lock);
        }
        // Waiting releases the stack mutex. Any notification, whether a new message or a stored
        // error, leads to a full rescan, and only the timeout status leaves the loop.
        if (m_cacheChanged.wait_until(lock, range.end()) == boost::cv_status::timeout)
        {
            break;
        }
    }
    QLOG(Warning) << "Damaging transport layer due to unknown communication state.";
    // The shared pointer is copied while the lock is held, so the service stays alive during
    // damage() even if the member is reset meanwhile.
    service = m_transportLayerService;
    if (!service)
    {
        QUORVEL_THROW(common::Exception("Transport layer not initialized."));
    }
    service->getAsyncTransportLayer().damage();
    // The tagged timeout is cut to whole seconds: 2500 ms gives 2, which is tagged as 2000 ms.
    const std::int64_t wholeSeconds = static_cast<std::int64_t>(range.milliseconds().count() / 1000);
    QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT("Failed to read message: timeout.")
                  << common::tag_timeout_ms(wholeSeconds * 1000));
}

// Explicit instantiations for these four response types, so callers in other translation units can
// link against them.
template nexo::DiagnosisResponse NexoStack::readMessageTypeUntil<nexo::DiagnosisResponse>(const common::TimeRange&,
                                                                                          std::uint64_t);
template nexo::LastTransactionResponse NexoStack::readMessageTypeUntil<nexo::LastTransactionResponse>(
    const common::TimeRange&, std::uint64_t);
template nexo::BalanceInquiryResponse NexoStack::readMessageTypeUntil<nexo::BalanceInquiryResponse>(
    const common::TimeRange&, std::uint64_t);
template nexo::ReversalResponse NexoStack::readMessageTypeUntil<nexo::ReversalResponse>(const common::TimeRange&,
                                                                                        std::uint64_t);

} // namespace core
} // namespace driver
} // namespace quorvel
