#pragma once

// The progress of one card transaction (payment, check, stand-alone card data
// acquisition, PIN change) and its abort rules: which outgoing message the
// current milestone allows, under which service identifier it goes, how the
// responses advance the milestone, and what an abort requested from any thread
// puts on the wire.

#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/Timer.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <boost/optional.hpp>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace quorvel {
namespace driver {
namespace core {

class NexoStack;

enum class Milestone : std::int32_t
{
    TRANSACTION_NONE = 1,
    TRANSACTION_BEGIN = 2,
    CARD_ACQUISITION_REQUEST_SENT = 3,
    CARD_ACQUISITION_RESPONSE_RECIVED = 4,
    CARD_ACQUISITION_ABORTED_TOO_LATE = 5,
    PAYMENT_REQUEST_SENT = 6,
    PAYMENT_RESPONSE_RECEIVED = 7,
    PAYMENT_ABORTED_TOO_LATE = 8,
    TRANSACTION_ABORTED_ADMIN_REQUEST_SENT = 9,
    TRANSACTION_ABORTED_ADMIN_RESPONSE_RECEIVED = 10,
    TRANSACTION_END = 11,
};

QUORVEL_DEFINE_ENUM_NAMES(Milestone,
                          (TRANSACTION_NONE)(TRANSACTION_BEGIN)(CARD_ACQUISITION_REQUEST_SENT)(
                              CARD_ACQUISITION_RESPONSE_RECIVED)(CARD_ACQUISITION_ABORTED_TOO_LATE)(PAYMENT_REQUEST_SENT)(
                              PAYMENT_RESPONSE_RECEIVED)(PAYMENT_ABORTED_TOO_LATE)(TRANSACTION_ABORTED_ADMIN_REQUEST_SENT)(
                              TRANSACTION_ABORTED_ADMIN_RESPONSE_RECEIVED)(TRANSACTION_END))

// What is running; selects the time-out of the transaction's reads.
enum class TransactionKind : std::int32_t
{
    PAYMENT = 1,
    CARD_DATA = 2, // stand-alone card data acquisition
    PIN_CHANGE = 3,
    CHECK = 4,
    NONE = 5,
};

QUORVEL_DEFINE_ENUM_NAMES(TransactionKind, (PAYMENT)(CARD_DATA)(PIN_CHANGE)(CHECK)(NONE))

// Prints "<transaction service id>-<transaction id>", for example 17-abc.
struct TransactionSignature
{
    std::uint64_t transactionServiceId;
    const std::string& id;
};

std::ostream& operator<<(std::ostream& out, const TransactionSignature& signature);

struct TransactionState
{
    std::string id;
    TransactionKind kind = TransactionKind::NONE;
    Milestone milestone = Milestone::TRANSACTION_NONE;
    std::uint64_t transactionServiceId = 0; // taken when the transaction began; ticks carry it
    std::uint64_t reservedServiceId = 0;    // for the first request of the transaction; 0 once used
    std::uint64_t cardAcquisitionServiceId = 0;
    std::uint64_t paymentServiceId = 0;
    std::uint64_t adminServiceId = 0; // of the admin request that reports an aborted dual transaction
    std::uint64_t lastServiceId = 0;  // of the last request written by the state machine
    bool abortRequested = false;
    bool abortQueued = false; // an abort is waiting to be written
    std::string cardAcquisitionReference; // the terminal's transaction identifier of the card acquisition
    boost::optional<common::Timer> cardAcquisitionResponseTimer;

    TransactionSignature signature() const { return TransactionSignature{transactionServiceId, id}; }
};

// The seven groups "[trn_id:..][state:..][ca:..][pmt:..][adm:..][abort:..][arq:..]";
// leaves the stream in boolalpha mode.
std::ostream& operator<<(std::ostream& out, const TransactionState& state);

class TransactionStateMachine
{
public:
    static constexpr const char* ABORT_TICK_REASON = "Abort called by API";
    static constexpr const char* ABORTED_TOO_LATE_TICK_REASON = "Card acquisition aborted too late. Retrying to abort.";

    // `stack` is the owner's protocol engine; it outlives the state machine.
    explicit TransactionStateMachine(NexoStack* stack, std::string logTag = "Transaction");

    TransactionStateMachine(const TransactionStateMachine&) = delete;
    TransactionStateMachine& operator=(const TransactionStateMachine&) = delete;

    // Installs a new transaction, dropping the current one.
    void initTransaction(const TransactionState& state);

    // Writes, holds back or replaces one message of the transaction (transaction's thread).
    void write(const nexo::OutputMessage& message);

    // The next message of the transaction, a tick or OperationEnd (transaction's thread).
    nexo::InputMessage read();

    // Requests the abort of the current transaction; any thread.
    void abort();

    // Whether an abort was requested; ERTR_INVALID_CALL_ERROR without a transaction.
    bool isAbortRequested();

    // Replaces the state with the reset state (no transaction).
    void reset();

    // A copy of the current state.
    TransactionState state();

private:
    using Lock = std::unique_lock<std::mutex>;

    nexo::InputMessage _read_internal();
    void _setState(Milestone milestone, const char* location);
    void _verifyTransactionInitialized(const Lock& lock, const char* operation) const;
    void _processWriteAbort(Lock& lock);
    // The identifier of a transaction request: the reserved one when still unused, else a new one.
    std::uint64_t _takeRequestServiceId();
    void _writeAbortRequest(std::uint64_t abortedServiceId, nexo::MessageCategory category);

    NexoStack* m_stack;
    std::mutex m_stateMutex;
    TransactionState m_state;
    const std::string m_logTag;
};

} // namespace core
} // namespace driver
} // namespace quorvel
