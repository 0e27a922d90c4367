#pragma once

// The dialogues of one driver instance with its terminal: connection, login
// with the protocol compatibility check, logout, the one-shot exchanges, the
// admin exchange fed by the terminal's display requests, the ping
// configuration that starts the heartbeat, and the card transactions through
// the transaction state machine. Every operation runs on the caller's thread
// and reports a failure by an exception of the driver's exception family.

#include <quorvel/driver/common/TimeHelpers.hpp>
#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/core/TransactionStateMachine.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorvel {
namespace driver {
namespace core {

class CoreExchangeService : public NexoStack
{
public:
    // The protocol compatibility version the driver speaks.
    static constexpr const char* PROTOCOL_COMPATIBILITY_VERSION = "1.0";
    // Whole-operation time-out of the ping configuration's admin exchange.
    static constexpr int PING_CONFIGURATION_TIMEOUT_MS = 5000;

    explicit CoreExchangeService(const nexo::NexoConfig& config);
    // Disconnects; never throws.
    ~CoreExchangeService();

    CoreExchangeService(const CoreExchangeService&) = delete;
    CoreExchangeService& operator=(const CoreExchangeService&) = delete;

    NexoStack& nexo() { return *this; }

    // Stops the previous session's heartbeat, then a new transport service of
    // the configured kind and the connection.
    void connect();
    // Disconnects and drops the transport service; nothing without one. May run on
    // another thread while an operation runs: that operation then fails with the
    // broken-connection error.
    void disconnect();

    // An open (configuration, connect, login, ping configuration) takes a
    // ticket before it starts. A close or destroy from another thread
    // interrupts it at once, whatever step it has reached: from then on its
    // connect is refused and its heartbeat is not started, and its next check
    // disconnects and fails with the broken-connection error. The open
    // decides each of these under the connection mutex, which the close's
    // disconnect takes after the interruption, so either the open sees the
    // interruption or the close disconnects what the open has set up.
    // An open runs from beginOpen() to endOpen(), which it calls on every way
    // out, before it lets the guard go: a close that gets the guard later
    // ends no open.
    using OpenTicket = std::uint64_t;
    OpenTicket beginOpen();
    void endOpen();
    // A close: interrupts the open that holds a ticket, if any. True when an
    // open was running, so this interruption ends it, whatever step it has
    // reached (the guard not yet claimed included).
    bool interruptOpen();
    // A destroy: interrupts the open that holds a ticket and every later one.
    void interruptOpensForGood();
    // Once the open is interrupted: stops the heartbeat, disconnects and drops
    // the transport service (failures are only logged), and returns true.
    // Otherwise nothing, and false.
    bool endOpenIfInterrupted(OpenTicket ticket);
    // endOpenIfInterrupted(), then ERTR02 when the open was interrupted.
    void checkOpen(OpenTicket ticket);
    // connect() for an open; refused as checkOpen() refuses.
    void connect(OpenTicket ticket);

    void login();
    void logout();
    // Whether a session is logged in: a login accepted and not yet ended by
    // an accepted logout, the driver's own disconnect or a new connection
    // (once its transport service is set up). A connection that the terminal
    // closes does not end it: the state stays set, and a close finds the
    // broken-connection error stored first. Any thread.
    bool isLoggedIn() const;

    nexo::DiagnosisResponse testConnection();
    nexo::LastTransactionResponse getLastTransaction();
    nexo::BalanceInquiryResponse balanceInquiry(const nexo::BalanceInquiryRequest& request);
    nexo::ReversalResponse transactionReversal(const nexo::ReversalRequest& request);

    // An admin request and its response; the terminal's display requests extend the
    // wait window by window until `timeoutMs` has passed.
    nexo::AdminResponse extendedAdminExchange(nexo::AdminAction action, int timeoutMs);
    // One window of the admin exchange (the request is written on the first); returns the
    // admin response or a display request.
    nexo::InputMessage extendedAdminExchangeEntry(nexo::AdminAction action, std::uint64_t serviceId, bool first,
                                                  const common::TimeRange& wholeOperation);

    // Asks the terminal for the heartbeat period and starts the heartbeat.
    void pingConfiguration();
    // pingConfiguration() for an open: the heartbeat starts only while the
    // open is not interrupted; otherwise as checkOpen().
    void pingConfiguration(OpenTicket ticket);

    void newPaymentTransactionSession(const std::string& transactionId);
    void newCheckTransactionSession(const std::string& transactionId);
    void newLoyaltyTransactionSession();
    void newPinChangeTransactionSession();

    bool isCurrentTransactionAborted();
    // Any thread.
    void abort();
    void clearTransactionState();
    void maybeDropCachedMessages();

    void paymentWrite(const nexo::OutputMessage& message);
    nexo::InputMessage paymentRead();

    TransactionStateMachine& transactionStateMachine() { return m_transactionStateMachine; }

private:
    template <typename Response, typename Request>
    Response oneShotExchange(const Request& request, int timeoutMs);

    // The identifier a read must match: the request's when strict, else 0 (any).
    std::uint64_t strictServiceId(std::uint64_t serviceId);

    void newTransactionSession(const std::string& transactionId, TransactionKind kind, std::uint64_t serviceId);

    // The heartbeat period that the terminal returns to the ping configuration.
    int pingPeriod();

    bool _isOpenInterrupted(OpenTicket ticket) const;
    // Under m_connectionMutex.
    void _connect();
    // Under m_connectionMutex.
    void _disconnect();
    // Stops the heartbeat, disconnects and drops the transport service; logs failures.
    void _dropInterruptedOpen() noexcept;
    // Under m_connectionMutex: once the open is interrupted,
    // _dropInterruptedOpen(), then ERTR02.
    void _endOpenIfInterrupted(OpenTicket ticket);

    TransactionStateMachine m_transactionStateMachine;
    // Serialises connect and disconnect (a forced close may race a destroy),
    // and the interruption of an open with its steps. Outside the heartbeat
    // and stack mutexes, which connect and disconnect take inside it.
    std::mutex m_connectionMutex;
    // Makes counting an open and taking its ticket one step, and so
    // interrupting and reading the count: an interruption that finds an open
    // running has interrupted it (its ticket was taken before), and one that
    // finds none has interrupted nothing. Holds no other lock.
    std::mutex m_openMutex;
    // Interruptions so far: an open is interrupted once the count differs
    // from its ticket. Changed without the connection mutex, so that a close
    // interrupts an open at once, even while it connects.
    std::atomic<OpenTicket> m_openInterruptions{0};
    // Set by a destroy: every open is interrupted.
    std::atomic<bool> m_opensRefused{false};
    // Opens between beginOpen() and endOpen(); under m_openMutex.
    unsigned m_runningOpens = 0;
    // Set by an accepted login on the caller's thread; cleared there by an
    // accepted logout or a connect that has set up its transport service, and
    // by the driver's own disconnect from any thread. A disconnect that clears
    // it between a login's response and its setting leaves the
    // broken-connection error stored, which the next connect clears only
    // after clearing this.
    std::atomic<bool> m_loggedIn{false};
};

} // namespace core
} // namespace driver
} // namespace quorvel
