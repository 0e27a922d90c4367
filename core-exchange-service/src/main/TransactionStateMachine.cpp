/*
 * Follows one transaction through its milestones, guarded by m_stateMutex, and decides what may be
 * written to or taken from the NexoStack. initTransaction replaces the state and must come first,
 * because read, write, abort and isAbortRequested throw while the milestone is TRANSACTION_NONE.
 * write() assigns a service id and advances the milestone before handing a request to the stack.
 * read() waits on the stack without holding the state lock, then advances the milestone by the
 * kind of message that arrived. abort() only sets flags and queues a TransactionTick in the
 * stack's cache. The abort or admin request itself is produced by _processWriteAbort when write()
 * is later given that tick or any other message.
 */
#include <quorvel/driver/core/TransactionStateMachine.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/TimeHelpers.hpp>
#include <quorvel/driver/core/NexoStack.hpp>

#include <boost/chrono/duration.hpp>

#include <chrono>
#include <thread>

namespace quorvel {
namespace driver {
namespace core {

using common::log_param_helper;
using common::log_param_helper_2;
using nexo::InputMessage;
using nexo::OutputMessage;

namespace {

// "[srv_id:<id>]", or "[srv_id:none]" for a message without identifier.
struct ServiceIdLog
{
    // A value of 0 is printed as "none".
    std::uint64_t serviceId;
};

std::ostream& operator<<(std::ostream& out, const ServiceIdLog& value)
{
    out << "[srv_id:";
    if (value.serviceId == 0)
    {
        out << "none";
    }
    else
    {
        out << value.serviceId;
    }
    return out << ']';
}

// A zero or negative duration returns at once, so a margin already used up or a hang of 0 causes
// no wait.
void sleepMilliseconds(std::int64_t milliseconds)
{
    if (milliseconds > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

} // namespace

// Printed as "<transactionServiceId>-<id>", so 17 and "abc" give "17-abc".
std::ostream& operator<<(std::ostream& out, const TransactionSignature& signature)
{
    return out << signature.transactionServiceId << '-' << signature.id;
}

std::ostream& operator<<(std::ostream& out, const TransactionState& state)
{
    return out << std::boolalpha << log_param_helper_2("trn_id", state.signature())
               << log_param_helper_2("state", state.milestone)
               << log_param_helper_2("ca", state.cardAcquisitionServiceId)
               << log_param_helper_2("pmt", state.paymentServiceId) << log_param_helper_2("adm", state.adminServiceId)
               << log_param_helper_2("abort", state.abortRequested) << log_param_helper_2("arq", state.abortQueued);
}

TransactionStateMachine::TransactionStateMachine(NexoStack* stack, std::string logTag)
    : m_stack(stack)
    , m_logTag(std::move(logTag))
{
}

// The Lock argument only shows that the caller holds m_stateMutex. The operation name goes into
// the error text.
void TransactionStateMachine::_verifyTransactionInitialized(const Lock&, const char* operation) const
{
    if (m_state.milestone == Milestone::TRANSACTION_NONE)
    {
        QUORVEL_THROW(common::ERTR_INVALID_CALL_ERROR("Invalid transaction operation: ", operation,
                                                      ": There is no any transaction processed."));
    }
}

void TransactionStateMachine::_setState(Milestone milestone, const char* location)
{
    // A transition from TRANSACTION_NONE to TRANSACTION_NONE is not logged, and every other
    // transition is.
    if (!(m_state.milestone == Milestone::TRANSACTION_NONE && milestone == Milestone::TRANSACTION_NONE))
    {
        QLOG(Debug) << common::LogLoc(location) << log_param_helper(m_logTag)
                    << log_param_helper_2("trn_id", m_state.signature()) << "Transaction state transition: "
                    << log_param_helper(m_state.milestone) << " -> " << log_param_helper(milestone);
    }
    m_state.milestone = milestone;
}

#define QUORVEL_SET_STATE(milestone) _setState(Milestone::milestone, QUORVEL_LOCATION)

// The whole state is replaced, including abort flags, service ids and the reserved id. An empty
// transaction id is only warned about, and the warning is written before the lock is taken.
void TransactionStateMachine::initTransaction(const TransactionState& state)
{
    if (state.id.empty())
    {
        QLOG(Warning) << log_param_helper(m_logTag) << "Transaction id is empty: " << state;
    }
    Lock lock(m_stateMutex);
    if (m_state.milestone != Milestone::TRANSACTION_NONE)
    {
        QLOG(Verbose) << log_param_helper(m_logTag) << log_param_helper_2("trn_id", state.signature())
                      << "Initializing a new transaction. Dropping the previous one: " << m_state;
    }
    m_state = state;
}

void TransactionStateMachine::reset()
{
    Lock lock(m_stateMutex);
    m_state = TransactionState();
}

TransactionState TransactionStateMachine::state()
{
    Lock lock(m_stateMutex);
    return m_state;
}

bool TransactionStateMachine::isAbortRequested()
{
    Lock lock(m_stateMutex);
    _verifyTransactionInitialized(lock, "isAborted");
    return m_state.abortRequested;
}

// abortRequested stays set for the rest of the transaction, while abortQueued is cleared once
// _processWriteAbort has run. A second call returns without queueing another tick. The state is
// logged before the check, so a call with no transaction still logs before it throws.
void TransactionStateMachine::abort()
{
    Lock lock(m_stateMutex);
    QLOG(Verbose) << log_param_helper(m_logTag) << m_state << "Abort called by API.";
    _verifyTransactionInitialized(lock, "abort");
    if (m_state.abortRequested)
    {
        QLOG(Info) << log_param_helper(m_logTag) << m_state
                   << "Abort already called for this transaction: Skipping repeated abort call.";
        return;
    }
    m_state.abortRequested = true;
    m_state.abortQueued = true;
    QLOG(Verbose) << log_param_helper(m_logTag) << m_state
                  << "(1) Putting abort message to transaction processing queue.";
    // The reader of the transaction wakes up with this tick and writes it back.
    m_stack->putReceived(InputMessage(nexo::TransactionTick{m_state.transactionServiceId, ABORT_TICK_REASON}));
}

// A reserved id is used once, by the first request that needs an id, and is then cleared. With
// reservedServiceId 5, the first request gets 5 and every later one gets
// session().nextServiceId().
std::uint64_t TransactionStateMachine::_takeRequestServiceId()
{
    if (m_state.reservedServiceId != 0)
    {
        const std::uint64_t serviceId = m_state.reservedServiceId;
        m_state.reservedServiceId = 0;
        return serviceId;
    }
    return m_stack->session().nextServiceId();
}

// The request carries the id and category of the request being aborted, and the reason text
// includes the current milestone.
void TransactionStateMachine::_writeAbortRequest(std::uint64_t abortedServiceId, nexo::MessageCategory category)
{
    nexo::AbortRequest request;
    request.abortedServiceId = abortedServiceId;
    request.abortedCategory = category;
    request.abortReason = common::to_string("Abort requested by Zerv Driver API.",
                                            " When driver's transaction state is: ", log_param_helper(m_state.milestone));
    // Under an identifier of its own, which nothing needs to remember. When the
    // connection has ended the terminal has nothing more to abort: the
    // transaction reads on to what it sent before it ended.
    m_stack->writeReply(OutputMessage(std::move(request)), m_stack->session().nextServiceId());
}

// Runs with the state lock held, whenever write() finds abortQueued set. What goes out depends on
// the milestone. Before any request only the milestone changes. After a request sent, an
// AbortRequest is written. After a card has been read, an admin request is written and its reply
// is awaited.
void TransactionStateMachine::_processWriteAbort(Lock&)
{
    QLOG(Verbose) << log_param_helper(m_logTag) << m_state << "Abort requested: Writing the transaction abort.";
    // The diagnostic option is read anew on each abort. An unset option counts as false, so the
    // request is sent.
    const auto abortRequestDropped = [this]() {
        return m_stack->config().diagnosis.abort_request_drop.try_get().value_or(false);
    };
    switch (m_state.milestone)
    {
    case Milestone::TRANSACTION_BEGIN:
        // Nothing has reached the terminal yet: the transaction simply ends.
        QUORVEL_SET_STATE(TRANSACTION_END);
        break;
    case Milestone::CARD_ACQUISITION_REQUEST_SENT:
        // A zero card acquisition id means no id was ever recorded for a request that the
        // milestone says was sent, so the abort has nothing to name.
        if (m_state.cardAcquisitionServiceId == 0)
        {
            QUORVEL_THROW(common::Exception(common::to_string(
                "Inconsistent transaction state: Card acquisition already sent but corresponding service id is missing: ",
                m_state)));
        }
        if (abortRequestDropped())
        {
            QLOG(Warning) << log_param_helper(m_logTag)
                          << log_param_helper_2("param", m_stack->config().diagnosis.abort_request_drop.pathString())
                          << "Dropping sending the Nexo Abort Request after Card Acquisition Request due to diagnostic param!";
        }
        else
        {
            _writeAbortRequest(m_state.cardAcquisitionServiceId, nexo::MessageCategory::CardAcquisition);
        }
        break;
    case Milestone::PAYMENT_REQUEST_SENT:
        // Same check as for card acquisition, applied to the payment request's id.
        if (m_state.paymentServiceId == 0)
        {
            QUORVEL_THROW(common::Exception(common::to_string(
                "Inconsistent transaction state: Payment already sent but corresponding service id is missing. ",
                m_state)));
        }
        if (abortRequestDropped())
        {
            QLOG(Warning) << log_param_helper(m_logTag)
                          << log_param_helper_2("param", m_stack->config().diagnosis.abort_request_drop.pathString())
                          << "Dropping sending the Nexo Abort Request after Payment Request due to diagnostic param!";
        }
        else
        {
            _writeAbortRequest(m_state.paymentServiceId, nexo::MessageCategory::Payment);
        }
        break;
    case Milestone::CARD_ACQUISITION_RESPONSE_RECIVED:
    case Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE: {
        // The card has been read: the terminal learns of the aborted dual transaction by an admin request.
        if (m_state.cardAcquisitionReference.empty())
        {
            QUORVEL_THROW(common::Exception(common::to_string(
                "Cannot cancel transaction: Invalid transaction state: Card acquisition reference is missing.",
                m_state)));
        }
        nexo::ExtendedData data;
        data.action = nexo::AdminAction::DualTransactionAborted;
        data.serviceId = m_state.cardAcquisitionReference;
        nexo::AdminRequest request;
        request.serviceIdentification = nexo::createExtendedAdminRequest(data);
        // Making the admin request the last service id lets read() wait for its AdminResponse. Its
        // milestone is what lets read() turn that response into OperationEnd.
        const std::uint64_t serviceId = _takeRequestServiceId();
        m_state.lastServiceId = serviceId;
        m_state.adminServiceId = serviceId;
        m_stack->write(OutputMessage(std::move(request)), serviceId);
        QUORVEL_SET_STATE(TRANSACTION_ABORTED_ADMIN_REQUEST_SENT);
        break;
    }
    // In every other milestone nothing is written. Only the queued flag is cleared below.
    default:
        QLOG(Debug) << log_param_helper(m_logTag) << m_state << "Cannot prepare abort message in current transaction state.";
        break;
    }
    // Cleared on every path that does not throw, so a later tick does not repeat the abort.
    m_state.abortQueued = false;
}

// The steps run in a fixed order: the initialized check, the pause after card acquisition, abort
// handling, then dispatch by message kind and milestone.
void TransactionStateMachine::write(const OutputMessage& message)
{
    Lock lock(m_stateMutex);
    QLOG(Verbose) << log_param_helper(m_logTag) << m_state << log_param_helper_2("msg", message.variantName())
                  << "Writing transaction message.";
    _verifyTransactionInitialized(lock, "write");

    // The terminal needs a minimal pause after its card acquisition response.
    const std::int32_t margin = m_stack->config().timeout.card_acquisition_margin.get();
    // A margin below 1 disables the pause, as does having no card acquisition response yet. With a
    // margin of 500 and 200 ms elapsed, the thread sleeps 300 ms without holding the state lock.
    if (margin >= 1 && m_state.cardAcquisitionResponseTimer)
    {
        const std::int64_t elapsed = m_state.cardAcquisitionResponseTimer->milliseconds().count();
        if (elapsed < margin)
        {
            const std::int64_t remaining = margin - elapsed;
            QLOG(Verbose) << log_param_helper(m_logTag) << "Time passed from CardAcquisitionResponse: "
                          << log_param_helper(elapsed) << ", sleeping " << log_param_helper(remaining)
                          << " milliseconds to cover minimal time.";
            // An abort may come in meanwhile; the checks below see it.
            lock.unlock();
            sleepMilliseconds(remaining);
            lock.lock();
            QLOG(Verbose) << log_param_helper(m_logTag) << "Sleeping done: " << log_param_helper(remaining);
        }
    }

    if (const auto* tick = message.get_if<nexo::TransactionTick>())
    {
        // Comparing transaction service ids is what ties a tick to the transaction currently held
        // in m_state.
        if (tick->transactionServiceId != m_state.transactionServiceId)
        {
            // A tick left behind by an earlier transaction (for example a late abort of it): it must
            // neither abort this transaction nor break it; this transaction's own abort comes with
            // its own tick.
            QLOG(Warning) << log_param_helper(m_logTag) << m_state << log_param_helper_2("msg", "TransactionTick")
                          << "Transaction tick reffers to a different transaction: "
                          << log_param_helper_2("srv_id", tick->transactionServiceId)
                          << log_param_helper_2("reason", tick->reason);
            return;
        }
        QLOG(Verbose) << log_param_helper(m_logTag) << m_state << log_param_helper_2("msg", "TransactionTick")
                      << log_param_helper_2("srv_id", tick->transactionServiceId)
                      << log_param_helper_2("reason", tick->reason) << "Transaction tick received.";
        // A pending abort is carried out on this tick. If the abort was already carried out, the
        // tick is swallowed. A tick with neither flag set goes on to the dispatch below.
        if (m_state.abortQueued)
        {
            _processWriteAbort(lock);
            return;
        }
        if (m_state.abortRequested)
        {
            return;
        }
    }
    else
    {
        if (m_state.abortRequested)
        {
            QLOG(Verbose) << log_param_helper(m_logTag) << m_state << log_param_helper_2("msg", message.variantName())
                          << "Transaction abort flag is set. Writting message skipped.";
        }
        // For any other message a pending abort is written in its place, and once the abort is
        // done such messages are dropped. In both cases the message itself is not sent.
        if (m_state.abortQueued)
        {
            _processWriteAbort(lock);
            return;
        }
        if (m_state.abortRequested)
        {
            return;
        }
    }

    // Normal dispatch.
    if (const auto* displayResponse = message.get_if<nexo::DisplayResponse>())
    {
        // A display response with no output results is not sent at all.
        if (displayResponse->outputResults.empty())
        {
            return;
        }
        // A display response that cannot go out because the connection has
        // ended leaves the transaction to read the answer that came before.
        if (displayResponse->serviceId && *displayResponse->serviceId != 0)
        {
            m_stack->writeReply(message, *displayResponse->serviceId);
        }
        else
        {
            QLOG(Warning) << log_param_helper(m_logTag) << m_state
                          << "Writing display response without a valid service id: "
                          << log_param_helper(displayResponse->serviceId.value_or(0));
            m_stack->writeReply(message, m_stack->session().nextServiceId());
        }
        return;
    }

    // The milestone changes and the id is recorded before the stack write. The id becomes
    // lastServiceId, which read() waits on. A card acquisition is accepted only at
    // TRANSACTION_BEGIN. A payment is accepted at the start, or after a card acquisition response
    // for a two-step transaction.
    const Milestone milestone = m_state.milestone;
    if (milestone == Milestone::TRANSACTION_BEGIN && message.is<nexo::CardAcquisitionRequest>())
    {
        QUORVEL_SET_STATE(CARD_ACQUISITION_REQUEST_SENT);
        const std::uint64_t serviceId = _takeRequestServiceId();
        m_state.lastServiceId = serviceId;
        m_state.cardAcquisitionServiceId = serviceId;
        m_stack->write(message, serviceId);
    }
    else if ((milestone == Milestone::TRANSACTION_BEGIN || milestone == Milestone::CARD_ACQUISITION_RESPONSE_RECIVED) &&
             message.is<nexo::PaymentRequest>())
    {
        QUORVEL_SET_STATE(PAYMENT_REQUEST_SENT);
        const std::uint64_t serviceId = _takeRequestServiceId();
        m_state.lastServiceId = serviceId;
        m_state.paymentServiceId = serviceId;
        m_stack->write(message, serviceId);
    }
    else if (milestone == Milestone::TRANSACTION_END)
    {
        // Once the transaction has ended, a late write is only warned about, while a write out of
        // order in any other milestone throws below.
        QLOG(Warning) << log_param_helper(m_logTag) << m_state
                      << "Transaction write skipped due to transaction current state.";
    }
    else
    {
        QUORVEL_THROW(common::Exception(common::to_string(m_state, "Current state doesn't allow writing message: ",
                                                          log_param_helper(message.variantName()))));
    }
}

// Takes a snapshot of the state under the lock and then waits on the stack without it, so that
// abort() and write() can proceed during the wait. An ended transaction returns OperationEnd at
// once, carrying the abort flag, without reading. The timeout is chosen by transaction kind, with
// the general transaction timeout as the default.
InputMessage TransactionStateMachine::_read_internal()
{
    std::string stateText;
    std::uint64_t lastServiceId = 0;
    std::int32_t timeoutMs = 0;
    {
        Lock lock(m_stateMutex);
        _verifyTransactionInitialized(lock, "read");
        if (m_state.milestone == Milestone::TRANSACTION_END)
        {
            return InputMessage(nexo::OperationEnd{m_state.abortRequested});
        }
        auto& timeout = m_stack->config().timeout;
        switch (m_state.kind)
        {
        case TransactionKind::CARD_DATA:
            timeoutMs = timeout.acquisition_standalone.get();
            break;
        case TransactionKind::PIN_CHANGE:
            timeoutMs = timeout.pin_change.get();
            break;
        case TransactionKind::CHECK:
            timeoutMs = timeout.check.get();
            break;
        default:
            timeoutMs = timeout.transaction.get();
            break;
        }
        lastServiceId = m_state.lastServiceId;
        stateText = common::to_string(m_state);
    }

    // Waits without the state lock, so an abort can come in meanwhile.
    const common::TimeRange range{boost::chrono::milliseconds(timeoutMs)};
    // In strict mode the stack is given a predicate built from lastServiceId, and the messages it
    // refuses stay cached for later reads.
    if (m_stack->config().service_id.strict.get())
    {
        QLOG(Verbose) << log_param_helper(m_logTag) << stateText << log_param_helper_2("srv_id", lastServiceId)
                      << "Waiting for transaction message (strict)...";
        InputMessage message = m_stack->read(range, nexo::ServiceIdInputMessagePredicate(lastServiceId));
        QLOG(Verbose) << log_param_helper(m_logTag) << stateText << ServiceIdLog{message.serviceId}
                      << log_param_helper_2("msg", message.variantName()) << "(1) Transaction message read.";
        return message;
    }

    QLOG(Verbose) << log_param_helper(m_logTag) << stateText << log_param_helper_2("srv_id", lastServiceId)
                  << "Waiting for transaction message (not strict)...";
    // Without strict mode, the oldest cached message of any id is taken. A mismatched id is only
    // logged, and ticks count as expected whatever their id.
    InputMessage message = m_stack->read(range, nexo::AnyMessagePredicate);
    if (message.serviceId == lastServiceId || message.is<nexo::TransactionTick>())
    {
        QLOG(Verbose) << log_param_helper(m_logTag) << stateText << ServiceIdLog{message.serviceId}
                      << log_param_helper_2("msg", message.variantName()) << "(2) Transaction message read.";
    }
    else
    {
        QLOG(Warning) << log_param_helper(m_logTag) << stateText << ServiceIdLog{message.serviceId}
                      << log_param_helper_2("msg", message.variantName())
                      << "(3) Transaction message read, but currently processed transaction service id is different: "
                      << log_param_helper_2("srv_id", lastServiceId);
    }
    return message;
}

// Display requests, event notifications and ticks are passed through without touching the
// milestone. Everything else is matched against the milestone a request left behind.
InputMessage TransactionStateMachine::read()
{
    InputMessage message = _read_internal();
    Lock lock(m_stateMutex);
    if (message.is<nexo::DisplayRequest>() || message.is<nexo::EventNotification>() ||
        message.is<nexo::TransactionTick>())
    {
        return message;
    }

    switch (m_state.milestone)
    {
    case Milestone::CARD_ACQUISITION_REQUEST_SENT: {
        const auto* response = message.get_if<nexo::CardAcquisitionResponse>();
        if (response == nullptr)
        {
            return message;
        }
        // The timer drives the pause that write() enforces before the next request. The terminal's
        // transaction id is kept as the reference for a later abort admin request.
        QUORVEL_SET_STATE(CARD_ACQUISITION_RESPONSE_RECIVED);
        m_state.cardAcquisitionResponseTimer = common::Timer();
        m_state.cardAcquisitionReference = response->poiTransaction.transactionId;
        const bool ok = response->result.getOperationStatus() == nexo::OperationStatus::Ok;
        // A successful card read with an abort already requested needs the card released. A tick
        // is queued only when none is pending, so an abort that is already queued is not doubled.
        // A failed read ends the transaction.
        if (ok && m_state.abortRequested)
        {
            // The abort request came too late for the terminal: the read card must be released
            // by the admin request that reports the aborted dual transaction.
            QUORVEL_SET_STATE(CARD_ACQUISITION_ABORTED_TOO_LATE);
            if (!m_state.abortQueued)
            {
                m_state.abortQueued = true;
                QLOG(Verbose) << log_param_helper(m_logTag) << m_state
                              << "(2) Putting abort message to transaction processing queue because card acquisition "
                                 "aborted too late. Retrying to abort.";
                m_stack->putReceived(
                    InputMessage(nexo::TransactionTick{m_state.transactionServiceId, ABORTED_TOO_LATE_TICK_REASON}));
            }
        }
        else if (!ok)
        {
            QUORVEL_SET_STATE(TRANSACTION_END);
        }

        // Diagnostic hang after the card acquisition response.
        auto& hangOption = m_stack->config().diagnosis.card_acquisition_hang;
        // A non-zero value makes the thread sleep before returning, with the state lock released.
        // The lock is not taken back before the message is returned.
        const std::int32_t hangMs = hangOption.try_get().value_or(0);
        if (hangMs != 0)
        {
            lock.unlock();
            const std::string path = hangOption.pathString();
            QLOG(Warning) << log_param_helper(m_logTag) << log_param_helper_2("param", path)
                          << "Option set. Waiting given time: " << log_param_helper_2("ms", hangMs);
            sleepMilliseconds(hangMs);
            QLOG(Warning) << log_param_helper(m_logTag) << log_param_helper_2("param", path) << "Wait done: "
                          << log_param_helper_2("ms", hangMs);
        }
        return message;
    }
    case Milestone::PAYMENT_REQUEST_SENT:
        // A PaymentResponse passes through its milestones to TRANSACTION_END within one call, with
        // each step logged. The next read then returns OperationEnd from _read_internal.
        if (message.is<nexo::PaymentResponse>())
        {
            QUORVEL_SET_STATE(PAYMENT_RESPONSE_RECEIVED);
            if (m_state.abortRequested)
            {
                QUORVEL_SET_STATE(PAYMENT_ABORTED_TOO_LATE);
            }
            QUORVEL_SET_STATE(TRANSACTION_END);
        }
        return message;
    case Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT:
        // The AdminResponse that answers the abort admin request is replaced by OperationEnd
        // carrying the abort flag.
        if (message.is<nexo::AdminResponse>())
        {
            QUORVEL_SET_STATE(TRANSACTION_ABORTED_ADMIN_RESPONSE_RECEIVED);
            QUORVEL_SET_STATE(TRANSACTION_END);
            return InputMessage(nexo::OperationEnd{m_state.abortRequested});
        }
        return message;
    // A read in these milestones ends the transaction, and the message just read is replaced by
    // OperationEnd.
    case Milestone::PAYMENT_RESPONSE_RECEIVED:
    case Milestone::PAYMENT_ABORTED_TOO_LATE:
        QUORVEL_SET_STATE(TRANSACTION_END);
        return InputMessage(nexo::OperationEnd{m_state.abortRequested});
    case Milestone::TRANSACTION_END:
        return message;
    // In any other milestone the message is returned unchanged and the milestone stays as it was.
    default:
        QLOG(Warning) << log_param_helper(m_logTag) << m_state << "Message not expected: "
                      << log_param_helper_2("msg", message.variantName());
        return message;
    }
}

#undef QUORVEL_SET_STATE

} // namespace core
} // namespace driver
} // namespace quorvel
