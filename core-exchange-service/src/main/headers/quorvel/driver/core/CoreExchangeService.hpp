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

    // A new transport service of the configured kind, then the connection.
    void connect();
    // Disconnects and drops the transport service; nothing without one. May run on
    // another thread while an operation runs: that operation then fails with the
    // broken-connection error.
    void disconnect();

    void login();
    void logout();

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

    TransactionStateMachine m_transactionStateMachine;
    // Serialises connect and disconnect (a forced close may race a destroy).
    std::mutex m_connectionMutex;
};

} // namespace core
} // namespace driver
} // namespace quorvel
