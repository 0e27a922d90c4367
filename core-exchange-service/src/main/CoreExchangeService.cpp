/*
 * Runs the session with a payment terminal on top of NexoStack: it connects and disconnects the
 * transport, logs in and out, makes one-shot request/response exchanges, makes long admin
 * exchanges, reads the ping period that drives the heartbeat, and starts transaction sessions that
 * it hands to a state machine. Methods with a leading underscore expect m_connectionMutex to be
 * held by their caller. An open takes a ticket from beginOpen, a snapshot of the interruption
 * counter. Each locked step that takes the ticket (connect, checkOpen, pingConfiguration) compares
 * it with the counter. If a close has raised the counter, that step tears down what the open set
 * up.
 */
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/chrono/duration.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace quorvel {
namespace driver {
namespace core {

using common::log_param_helper;
using common::log_param_helper_2;
using common::TimeRange;
using nexo::InputMessage;
using nexo::OutputMessage;

namespace {

// Wraps a millisecond count from the configuration as the TimeRange that bounds a read or a whole
// admin exchange.
TimeRange rangeFromNow(std::int64_t milliseconds)
{
    return TimeRange(boost::chrono::milliseconds(milliseconds));
}

// Passed as a log parameter so lines about ping configuration can be told apart.
const char* const PING_TAG = "ping-heartbeat";

} // namespace

// The state machine gets a pointer back to this service, so the service must outlive it; being a
// member, it does.
CoreExchangeService::CoreExchangeService(const nexo::NexoConfig& config)
    : NexoStack(config)
    , m_transactionStateMachine(this, "Transaction")
{
}

// The destructor must not throw. When disconnect fails, the transport service is still dropped so
// that its own destruction closes the connection.
CoreExchangeService::~CoreExchangeService()
{
    try
    {
        disconnect();
    }
    catch (...)
    {
        QLOG(Error) << "Failed to disconnect the transport layer when destroying the core exchange service: "
                    << boost::current_exception_diagnostic_information();
        // The connection is dropped anyway: the service's own destruction disconnects and waits.
        try
        {
            // Taken here because the fallback calls setTransportLayer directly, not through
            // _disconnect's locked wrapper.
            std::lock_guard<std::mutex> lock(m_connectionMutex);
            setTransportLayer(nullptr);
        }
        catch (...)
        {
            QLOG(Error) << "Failed to drop the transport layer when destroying the core exchange service: "
                        << boost::current_exception_diagnostic_information();
        }
    }
}

// The public entry point. _connect does the work and relies on this lock.
void CoreExchangeService::connect()
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    _connect();
}

void CoreExchangeService::_connect()
{
    // The previous session's heartbeat stops first, as at a disconnect: one
    // that came due while the new connection is being made would write on a
    // service that is not connected yet and break it. The new session's ping
    // configuration starts the heartbeat again.
    _stopHeartbeat();
    // Creates a fresh transport service from the configured type, and it replaces the previous
    // one, which is destroyed unless a running write or read still shares it.
    initTransportLayer();
    // The new connection replaces the one a session may be logged in on, but
    // only once its service is set up: when setting it up fails, the old
    // connection and its session stay, and a close still logs that session
    // out. Cleared before the stored error is (see m_loggedIn).
    m_loggedIn = false;
    NexoStack::connect();
}

// Shares m_connectionMutex with connect and the ticket checks, so a close cannot interleave with
// an open's connection step.
void CoreExchangeService::disconnect()
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    _disconnect();
}

void CoreExchangeService::_disconnect()
{
    // Cleared even when there is no transport, so isLoggedIn is false after any disconnect.
    m_loggedIn = false;
    if (!hasTransportLayer())
    {
        return;
    }
    // Stops the heartbeat and disconnects; only then is the service dropped.
    NexoStack::disconnect();
    setTransportLayer(nullptr);
}

// Counts this open and returns the interruption counter as its ticket. Example: with the counter
// at 3, the ticket is 3; a later interruptOpen raises the counter to 4, and _isOpenInterrupted(3)
// is then true.
CoreExchangeService::OpenTicket CoreExchangeService::beginOpen()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    ++m_runningOpens;
    return m_openInterruptions.load();
}

// Must pair with beginOpen, or interruptOpen keeps reporting a running open.
void CoreExchangeService::endOpen()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    --m_runningOpens;
}

// Always raises the counter, even with nothing running. It returns whether an open was running to
// notice it.
bool CoreExchangeService::interruptOpen()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    ++m_openInterruptions;
    return m_runningOpens > 0;
}

// Unlike interruptOpen, it also refuses every later open, since m_opensRefused makes any ticket,
// even one taken afterwards, count as interrupted.
void CoreExchangeService::interruptOpensForGood()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    m_opensRefused = true;
    ++m_openInterruptions;
}

// A ticket counts as interrupted once a close has run since beginOpen, or after opens were refused
// for good.
bool CoreExchangeService::_isOpenInterrupted(OpenTicket ticket) const
{
    return m_opensRefused.load() || ticket != m_openInterruptions.load();
}

// noexcept because it runs while an open is being abandoned. If the orderly stop fails, it falls
// back to only dropping the transport service.
void CoreExchangeService::_dropInterruptedOpen() noexcept
{
    // The close may have come before the heartbeat or the connection existed,
    // or without disconnecting (its "connect" switch off): whatever this open
    // has set up goes here.
    try
    {
        _stopHeartbeat();
        _disconnect();
    }
    catch (...)
    {
        QLOG(Error) << "Failed to disconnect the interrupted open: "
                    << boost::current_exception_diagnostic_information();
        try
        {
            // The service's own destruction disconnects and waits.
            setTransportLayer(nullptr);
        }
        catch (...)
        {
            QLOG(Error) << "Failed to drop the transport layer of the interrupted open: "
                        << boost::current_exception_diagnostic_information();
        }
    }
}

// The throwing check for callers that already hold m_connectionMutex. It tears down before it
// throws, so the caller has nothing left to undo.
void CoreExchangeService::_endOpenIfInterrupted(OpenTicket ticket)
{
    if (_isOpenInterrupted(ticket))
    {
        _dropInterruptedOpen();
        QUORVEL_THROW(common::ERTR02("The open was interrupted by a close or destroy from another thread."));
    }
}

// Non-throwing form: returns true after tearing down, false when the ticket is still valid and
// nothing was touched.
bool CoreExchangeService::endOpenIfInterrupted(OpenTicket ticket)
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (!_isOpenInterrupted(ticket))
    {
        return false;
    }
    _dropInterruptedOpen();
    return true;
}

void CoreExchangeService::checkOpen(OpenTicket ticket)
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    _endOpenIfInterrupted(ticket);
}

void CoreExchangeService::connect(OpenTicket ticket)
{
    // The connection is made under the mutex, so a close that comes meanwhile
    // disconnects it once it is made.
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    // Checked first, so an open interrupted before this point never makes a connection.
    _endOpenIfInterrupted(ticket);
    _connect();
}

// Called before each request is written. When the switch is on, anything already cached is
// removed, so the following read only sees messages cached afterwards.
void CoreExchangeService::maybeDropCachedMessages()
{
    if (config().cached_messages_remove.get())
    {
        removeAllCachedMessages();
    }
}

// With the strict switch off, the predicate gets 0 instead of the request's service id.
std::uint64_t CoreExchangeService::strictServiceId(std::uint64_t serviceId)
{
    return config().service_id.strict.get() ? serviceId : 0;
}

// Writes a login request under a fresh service id and waits up to the one-shot timeout for the
// matching LoginResponse. Any parsing, status or timeout failure throws before m_loggedIn is set.
void CoreExchangeService::login()
{
    maybeDropCachedMessages();
    const std::uint64_t serviceId = session().nextServiceId();
    QLOG(Info) << log_param_helper_2("srv_id", serviceId) << "Calling login request...";
    write(OutputMessage(nexo::LoginRequest{}), serviceId);
    const InputMessage message = read(rangeFromNow(config().timeout.one_shot.get()),
                                      nexo::StrictInputMessagePredicate<nexo::LoginResponse>(strictServiceId(serviceId)));
    const auto& response = message.get<nexo::LoginResponse>();
    response.result.verifyBoolean<common::ERTR_MESSAGE_PARSING_ERROR>();
    if (response.result.getOperationStatus() != nexo::OperationStatus::Ok)
    {
        QUORVEL_THROW(common::Exception("Failed to login.") << nexo::tag_nexo_error_reason(response.result.getErrorReason()));
    }

    if (response.saleToPoiProtocolVersion)
    {
        // Only major versions are compared, and a mismatch only warns. Example: driver 3.1 against
        // POI 3.4 is silent; against POI 4.0 it logs a warning.
        const auto driverVersion = nexo::Version2D::parse<common::ERTR_MESSAGE_PARSING_ERROR>(PROTOCOL_COMPATIBILITY_VERSION);
        if ((driverVersion.major)() != (response.saleToPoiProtocolVersion->major)())
        {
            QLOG(Warning) << "Sale to POI communication may be unstable: major versions of protocol compatibility are "
                             "different. Driver core: "
                          << log_param_helper(PROTOCOL_COMPATIBILITY_VERSION) << ", POI: "
                          << log_param_helper(*response.saleToPoiProtocolVersion);
        }
    }
    else
    {
        QLOG(Info) << "Sale to POI communication compatibility cannot be determined.";
    }
    // Set last, so a failed login leaves the previous value in place.
    m_loggedIn = true;
    QLOG(Info) << log_param_helper_2("srv_id", serviceId) << "Login success.";
}

// Mirrors login. On a non-Ok status it throws before clearing m_loggedIn, so the flag stays true.
void CoreExchangeService::logout()
{
    maybeDropCachedMessages();
    const std::uint64_t serviceId = session().nextServiceId();
    QLOG(Info) << log_param_helper_2("srv_id", serviceId) << "Calling logout request...";
    write(OutputMessage(nexo::LogoutRequest{}), serviceId);
    const InputMessage message = read(rangeFromNow(config().timeout.one_shot.get()),
                                      nexo::StrictInputMessagePredicate<nexo::LogoutResponse>(strictServiceId(serviceId)));
    const auto& response = message.get<nexo::LogoutResponse>();
    response.result.verifyBoolean<common::ERTR_MESSAGE_PARSING_ERROR>();
    if (response.result.getOperationStatus() != nexo::OperationStatus::Ok)
    {
        QUORVEL_THROW(common::Exception("Failed to logout.") << nexo::tag_nexo_error_reason(response.result.getErrorReason()));
    }
    m_loggedIn = false;
    QLOG(Info) << log_param_helper_2("srv_id", serviceId) << "Logout success.";
}

bool CoreExchangeService::isLoggedIn() const
{
    return m_loggedIn.load();
}

// write(message) takes the next service id itself, and the response is read by type and that id
// within timeoutMs. Unlike login, the id is not passed through strictServiceId here.
template <typename Response, typename Request>
Response CoreExchangeService::oneShotExchange(const Request& request, int timeoutMs)
{
    maybeDropCachedMessages();
    const std::uint64_t serviceId = write(OutputMessage(request));
    Response response = readMessageTypeUntil<Response>(rangeFromNow(timeoutMs), serviceId);
    response.result.template verifyBoolean<common::ERTR_MESSAGE_PARSING_ERROR>();
    return response;
}

nexo::DiagnosisResponse CoreExchangeService::testConnection()
{
    return oneShotExchange<nexo::DiagnosisResponse>(nexo::DiagnosisRequest{}, config().timeout.one_shot.get());
}

nexo::LastTransactionResponse CoreExchangeService::getLastTransaction()
{
    return oneShotExchange<nexo::LastTransactionResponse>(nexo::LastTransactionRequest{},
                                                          config().timeout.one_shot.get());
}

nexo::BalanceInquiryResponse CoreExchangeService::balanceInquiry(const nexo::BalanceInquiryRequest& request)
{
    return oneShotExchange<nexo::BalanceInquiryResponse>(request, config().timeout.balance_inquiry.get());
}

nexo::ReversalResponse CoreExchangeService::transactionReversal(const nexo::ReversalRequest& request)
{
    return oneShotExchange<nexo::ReversalResponse>(request, config().timeout.reversal.get());
}

nexo::AdminResponse CoreExchangeService::extendedAdminExchange(nexo::AdminAction action, int timeoutMs)
{
    // One deadline for the whole exchange. Each watchdog window is cut to fit inside it.
    const TimeRange wholeOperation = rangeFromNow(timeoutMs);
    const std::uint64_t serviceId = session().nextServiceId();
    QLOG(Info) << log_param_helper_2("srv_id", serviceId) << log_param_helper(action)
               << "Starting admin service with timeout of: " << log_param_helper(wholeOperation.milliseconds().count())
               << " milliseconds.";
    maybeDropCachedMessages();

    bool first = true;
    // Loops until an AdminResponse arrives. Every display request starts a fresh watchdog window.
    // A throw from extendedAdminExchangeEntry ends the loop once the overall deadline has passed.
    for (;;)
    {
        InputMessage message = extendedAdminExchangeEntry(action, serviceId, first, wholeOperation);
        // Only the first entry writes the AdminRequest; later entries only read.
        first = false;
        if (message.is<nexo::DisplayRequest>())
        {
            // Not answered: during an admin exchange a display request only shows that the terminal works.
            QLOG(Debug) << log_param_helper_2("srv_id", serviceId) << log_param_helper(action)
                        << "Operation is alive - a watchdog fed with a display request.";
            continue;
        }
        QLOG(Info) << log_param_helper_2("srv_id", serviceId) << log_param_helper(action) << "Admin service done.";
        // The read predicate admits only AdminResponse and DisplayRequest, so whatever is not a
        // display request here is the response.
        nexo::AdminResponse response = std::move(message.get<nexo::AdminResponse>());
        response.result.verifyBoolean<common::ERTR_MESSAGE_PARSING_ERROR>();
        return response;
    }
}

InputMessage CoreExchangeService::extendedAdminExchangeEntry(nexo::AdminAction action, std::uint64_t serviceId,
                                                              bool first, const TimeRange& wholeOperation)
{
    const std::int32_t watchdog = config().timeout.watchdog.get();
    // Each wait allows the watchdog plus a margin. Example: a watchdog of 5000 and a margin of
    // 1000 give a 6000 ms window starting now.
    TimeRange window = rangeFromNow(static_cast<std::int64_t>(watchdog) + config().timeout.watchdog_margin.get());
    // If the overall deadline no longer contains the start of a new window, the exchange times out
    // instead of reading again.
    if (!wholeOperation.contains(window.begin()))
    {
        QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT(log_param_helper(action),
                                                   " Failed to wait for AdminResponse: total timeout.")
                      << common::tag_timeout_ms(static_cast<std::int64_t>(wholeOperation.milliseconds().count())));
    }

    if (first)
    {
        nexo::ExtendedData data;
        data.action = action;
        // The terminal is sent the bare watchdog value; the margin applies only to the local wait.
        data.timeout = watchdog;
        QLOG(Debug) << log_param_helper(action) << "Preparing AdminRequest with ServiceIdentification: " << std::endl
                    << nexo::createExtendedAdminRequestAction(data);
        nexo::AdminRequest request;
        request.serviceIdentification = nexo::createExtendedAdminRequest(data);
        write(OutputMessage(std::move(request)), serviceId);
    }

    if (wholeOperation.contains(window.end()))
    {
        QLOG(Verbose) << log_param_helper(action) << "Watchdog range set to: "
                      << log_param_helper(window.milliseconds().count()) << " milliseconds.";
    }
    else
    {
        // Example: with 2000 ms left of the whole operation, the 6000 ms window shrinks to those
        // 2000 ms.
        window = window.intersection(wholeOperation);
        QLOG(Verbose) << log_param_helper(action) << "Watchdog range narrowed to: "
                      << log_param_helper(window.milliseconds().count())
                      << " milliseconds because of whole operation deadline: "
                      << log_param_helper(wholeOperation.milliseconds().count()) << " milliseconds.";
    }

    return read(window, nexo::StrictInputMessagePredicate<nexo::AdminResponse, nexo::DisplayRequest>(
                            strictServiceId(serviceId)));
}

// Unchecked form: no ticket and no lock, for callers outside an open.
void CoreExchangeService::pingConfiguration()
{
    configurePing(pingPeriod());
}

void CoreExchangeService::pingConfiguration(OpenTicket ticket)
{
    // Fetched before locking: the admin exchange can last up to PING_CONFIGURATION_TIMEOUT_MS, and
    // holding the mutex that long would block a close.
    const int period = pingPeriod();
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    // Re-checked after the long exchange, so an open interrupted meanwhile never starts the
    // heartbeat.
    _endOpenIfInterrupted(ticket);
    configurePing(period);
}

// Asks the terminal for its ping configuration and reads Response/Action and Response/Timeout from
// the decoded XML. A missing element makes boost's get_child throw.
int CoreExchangeService::pingPeriod()
{
    const nexo::AdminResponse response = extendedAdminExchange(nexo::AdminAction::PingConfig, PING_CONFIGURATION_TIMEOUT_MS);
    const std::string xml = response.decodeExtendedAdminResponse();
    QLOG(Debug) << log_param_helper(PING_TAG) << "Extended admin response: " << std::endl << xml;

    boost::property_tree::ptree tree;
    common::ptree_from_xml(tree, xml);
    const std::string actionText = tree.get_child("Response").get_child("Action").get_value<std::string>();
    const auto action = common::details::enum_from_string<nexo::AdminAction>(actionText, "AdminAction");
    // Rejects a response to some other admin action, even though the request asked for PingConfig.
    if (action != nexo::AdminAction::PingConfig)
    {
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA(log_param_helper(PING_TAG),
                                                  "Ping configuration: unexpected value of Action: ",
                                                  log_param_helper(actionText)));
    }
    const int period = tree.get_child("Response").get_child("Timeout").get_value<int>();
    if (period <= 0)
    {
        // A period of zero or less would fire the heartbeat without pause.
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA(log_param_helper(PING_TAG),
                                                  "Ping configuration: unexpected value of Timeout: ",
                                                  log_param_helper(period)));
    }
    return period;
}

void CoreExchangeService::newTransactionSession(const std::string& transactionId, TransactionKind kind,
                                                std::uint64_t serviceId)
{
    // Both service ids start as the same value. This method sets nothing else that links them.
    TransactionState state;
    state.id = transactionId;
    state.kind = kind;
    state.milestone = Milestone::TRANSACTION_BEGIN;
    state.transactionServiceId = serviceId;
    state.reservedServiceId = serviceId;
    // Cached messages are dropped before the state machine starts, like in the one-shot exchanges.
    maybeDropCachedMessages();
    m_transactionStateMachine.initTransaction(state);
}

void CoreExchangeService::newPaymentTransactionSession(const std::string& transactionId)
{
    QLOG(Verbose) << log_param_helper_2("trn_id", transactionId) << "Preparing for a new transaction - payment service.";
    newTransactionSession(transactionId, TransactionKind::PAYMENT, session().nextServiceId());
}

void CoreExchangeService::newCheckTransactionSession(const std::string& transactionId)
{
    QLOG(Verbose) << log_param_helper_2("trn_id", transactionId) << "Preparing for a new transaction - check service.";
    newTransactionSession(transactionId, TransactionKind::CHECK, session().nextServiceId());
}

void CoreExchangeService::newLoyaltyTransactionSession()
{
    const std::uint64_t serviceId = session().nextServiceId();
    // The id is made from the service id. Example: service id 17 gives "get-card-data-17".
    const std::string transactionId = "get-card-data-" + std::to_string(serviceId);
    QLOG(Verbose) << log_param_helper_2("trn_id", TransactionSignature{serviceId, transactionId})
                  << "Preparing for a new transaction - standalone card data acquisition.";
    newTransactionSession(transactionId, TransactionKind::CARD_DATA, serviceId);
}

void CoreExchangeService::newPinChangeTransactionSession()
{
    const std::uint64_t serviceId = session().nextServiceId();
    // Example: service id 17 gives "pin-change-19"-style ids only if the id differs; with 17 the
    // id is "pin-change-17".
    const std::string transactionId = "pin-change-" + std::to_string(serviceId);
    QLOG(Verbose) << log_param_helper_2("trn_id", TransactionSignature{serviceId, transactionId})
                  << "Preparing for a new transaction - PIN change.";
    newTransactionSession(transactionId, TransactionKind::PIN_CHANGE, serviceId);
}

bool CoreExchangeService::isCurrentTransactionAborted()
{
    return m_transactionStateMachine.isAbortRequested();
}

void CoreExchangeService::abort()
{
    // Only asks the state machine to abort; isCurrentTransactionAborted reports the request.
    m_transactionStateMachine.abort();
}

void CoreExchangeService::clearTransactionState()
{
    maybeDropCachedMessages();
    // Drops cached messages, then resets the state machine, so the next transaction starts from an
    // empty cache when the switch is on.
    m_transactionStateMachine.reset();
}

// Payment traffic goes through the state machine set up by newTransactionSession, not straight to
// NexoStack::write.
void CoreExchangeService::paymentWrite(const OutputMessage& message)
{
    m_transactionStateMachine.write(message);
}

InputMessage CoreExchangeService::paymentRead()
{
    return m_transactionStateMachine.read();
}

} // namespace core
} // namespace driver
} // namespace quorvel
