// The core exchanges against a scripted terminal over loopback: login with the
// compatibility check, logout, the one-shot exchanges, the admin exchange with
// its watchdog, the ping configuration and the transaction sessions.

#include "CoreTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/transport_io_factory.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace driver {
namespace core {
namespace testing {
namespace {

using common::LogLevel;
using nexo::InputMessage;
using nexo::OutputMessage;
using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;

// --- One-shot exchanges -----------------------------------------------------------

enum class Operation
{
    TestConnection,
    LastTransaction,
    BalanceInquiry,
    Reversal,
};

// How the scripted terminal answers the request: success, failure with the Refusal reason, an
// operation status that is not boolean, no reply at all, a reply of another type (a logout
// response), or a correct reply whose service identifier is off by 7, with the strict identifier
// check on or off.
enum class Answer
{
    Ok,
    NokWithReason,
    Partial,
    None,
    WrongType,
    ForeignIdStrict,
    ForeignIdNotStrict,
};

// One row of the table below; name becomes the test's name through the instantiation's name
// generator, so each must be unique and a valid identifier.
struct OneShotCase
{
    const char* name;
    Operation operation;
    Answer answer;
};

// Runs one one-shot exchange per table row against the scripted terminal, then checks whether the
// same connection still serves a plain test connection.
class OneShotExchange : public ConnectedCore, public ::testing::WithParamInterface<OneShotCase>
{
protected:
    // The base SetUp connects the core first; the short values make the cases without an accepted
    // reply end in a receive time-out quickly. All three are set because the four operations do
    // not all read the same time-out setting.
    void SetUp() override
    {
        ConnectedCore::SetUp();
        core->config().timeout.one_shot.set(300);
        core->config().timeout.balance_inquiry.set(300);
        core->config().timeout.reversal.set(300);
    }

    // Runs the operation; returns the status and reason of its response.
    std::pair<nexo::OperationStatus, nexo::ErrorReason> run(Operation operation)
    {
        // Every case reduces its own response type to the same pair, so one test body can check
        // all four operations.
        switch (operation)
        {
        // Each enumerator names one core call that run() makes and for which answerOf() builds a
        // reply of the matching response type.
        case Operation::TestConnection: {
            const auto r = core->testConnection();
            return {r.result.getOperationStatus(), r.result.getErrorReason()};
        }
        case Operation::LastTransaction: {
            const auto r = core->getLastTransaction();
            return {r.result.getOperationStatus(), r.result.getErrorReason()};
        }
        case Operation::BalanceInquiry: {
            const auto r = core->balanceInquiry(nexo::BalanceInquiryRequest{});
            return {r.result.getOperationStatus(), r.result.getErrorReason()};
        }
        case Operation::Reversal: {
            // A reversal names the sale and terminal transactions it undoes, with currency code
            // 978 and amount 1234.
            nexo::ReversalRequest request;
            request.saleTransaction.transactionId = "ecr-1";
            request.poiTransaction.transactionId = "poi-1";
            request.currency = 978;
            request.amount = common::amount_t(1234);
            const auto r = core->transactionReversal(request);
            return {r.result.getOperationStatus(), r.result.getErrorReason()};
        }
        }
        // Reached only for a value outside the four enumerators.
        return {};
    }

    // Builds the reply that matches the operation, echoing serviceId so the core can pair it with
    // its request; result and errorCondition fill the reply's outcome.
    static std::string answerOf(Operation operation, std::uint64_t serviceId, const std::string& result,
                                const std::string& errorCondition)
    {
        switch (operation)
        {
        case Operation::TestConnection:
            return diagnosisResponse(serviceId, result, errorCondition);
        case Operation::LastTransaction:
            return lastTransactionResponse(serviceId, result, errorCondition);
        case Operation::BalanceInquiry:
            return balanceInquiryResponse(serviceId, result, errorCondition);
        case Operation::Reversal:
            return reversalResponse(serviceId, result, errorCondition);
        }
        return "";
    }
};

TEST_P(OneShotExchange, answerDecidesResultAndConnectionState)
{
    const OneShotCase& c = GetParam();
    // Strict checking is on only for ForeignIdStrict, so ForeignIdNotStrict runs the same
    // mismatched reply with the check off.
    core->config().service_id.strict.set(c.answer == Answer::ForeignIdStrict);

    // The core call runs on another thread so this thread can play the terminal; capturing by
    // reference is sound because call.get() is awaited before c goes out of scope.
    auto call = std::async(std::launch::async, [&]() { return run(c.operation); });
    // The serviceId of the core's own request is what a matching reply must echo.
    const WrittenRequest request = terminal.nextRequest();
    switch (c.answer)
    {
    case Answer::Ok:
        terminal.send(answerOf(c.operation, request.serviceId, "Success", ""));
        break;
    case Answer::NokWithReason:
        terminal.send(answerOf(c.operation, request.serviceId, "Failure", "Refusal"));
        break;
    case Answer::Partial:
        terminal.send(answerOf(c.operation, request.serviceId, "Partial", ""));
        break;
    // Nothing is sent, so the core waits until its time-out.
    case Answer::None:
        break;
    case Answer::WrongType:
        terminal.send(logoutResponse(request.serviceId));
        break;
    case Answer::ForeignIdStrict:
    case Answer::ForeignIdNotStrict:
        // A reply for a different exchange: for a request with serviceId 12 the reply carries 19.
        terminal.send(answerOf(c.operation, request.serviceId + 7, "Success", ""));
        break;
    }

    // Whether the follow-up test connection is expected to succeed on the same connection.
    bool usable = true;
    switch (c.answer)
    {
    case Answer::Ok:
    case Answer::ForeignIdNotStrict:
        EXPECT_EQ(call.get().first, nexo::OperationStatus::Ok);
        break;
    case Answer::NokWithReason: {
        const auto result = call.get();
        EXPECT_EQ(result.first, nexo::OperationStatus::Nok);
        EXPECT_EQ(result.second, nexo::ErrorReason::Refusal);
        break;
    }
    // A status outside Ok/Nok and Success/Failure fails parsing with the exact text below, yet the
    // connection stays usable.
    case Answer::Partial:
        try
        {
            call.get();
            ADD_FAILURE() << "no exception";
        }
        catch (const common::ERTR_MESSAGE_PARSING_ERROR& e)
        {
            EXPECT_STREQ(e.what(), "Only boolean value of operation status is accepted: Ok / Nok, Success / Failure. "
                                   "Got: [Partial]");
        }
        break;
    // Silence, a reply of the wrong type and a foreign identifier under the strict check all end
    // the same way: the core goes on reading until its time-out, which marks the connection as
    // broken.
    case Answer::None:
    case Answer::WrongType:
    case Answer::ForeignIdStrict:
        try
        {
            call.get();
            ADD_FAILURE() << "no exception";
        }
        catch (const common::ERTR_RECEIVE_TIMEOUT& e)
        {
            EXPECT_STREQ(e.what(), "Failed to read message: timeout.");
        }
        usable = false;
        break;
    }

    // A time-out leaves the connection broken; any other outcome leaves it usable.
    auto next = std::async(std::launch::async, [this]() { return core->testConnection(); });
    // Only a usable connection gets a request answered; on a broken one the core fails without the
    // terminal reading anything, so no request is taken here.
    if (usable)
    {
        const WrittenRequest again = terminal.nextRequest();
        terminal.send(diagnosisResponse(again.serviceId));
        EXPECT_EQ(next.get().result.getOperationStatus(), nexo::OperationStatus::Ok);
    }
    else
    {
        // Any common::Exception passes; the exact type of the failure on a broken connection is
        // not pinned.
        EXPECT_THROW(next.get(), common::Exception);
    }
}

// clang-format off
const OneShotCase oneShotCases[] = {
    {"testConnectionOk", Operation::TestConnection, Answer::Ok},
    {"testConnectionNok", Operation::TestConnection, Answer::NokWithReason},
    {"testConnectionPartial", Operation::TestConnection, Answer::Partial},
    {"testConnectionNone", Operation::TestConnection, Answer::None},
    {"testConnectionWrongType", Operation::TestConnection, Answer::WrongType},
    {"testConnectionForeignIdStrict", Operation::TestConnection, Answer::ForeignIdStrict},
    {"testConnectionForeignIdNotStrict", Operation::TestConnection, Answer::ForeignIdNotStrict},
    {"lastTransactionOk", Operation::LastTransaction, Answer::Ok},
    {"lastTransactionNok", Operation::LastTransaction, Answer::NokWithReason},
    {"lastTransactionPartial", Operation::LastTransaction, Answer::Partial},
    {"lastTransactionNone", Operation::LastTransaction, Answer::None},
    {"lastTransactionForeignIdStrict", Operation::LastTransaction, Answer::ForeignIdStrict},
    {"balanceInquiryOk", Operation::BalanceInquiry, Answer::Ok},
    {"balanceInquiryNok", Operation::BalanceInquiry, Answer::NokWithReason},
    {"balanceInquiryPartial", Operation::BalanceInquiry, Answer::Partial},
    {"balanceInquiryNone", Operation::BalanceInquiry, Answer::None},
    {"balanceInquiryWrongType", Operation::BalanceInquiry, Answer::WrongType},
    {"balanceInquiryForeignIdNotStrict", Operation::BalanceInquiry, Answer::ForeignIdNotStrict},
    {"reversalOk", Operation::Reversal, Answer::Ok},
    {"reversalNok", Operation::Reversal, Answer::NokWithReason},
    {"reversalPartial", Operation::Reversal, Answer::Partial},
    {"reversalNone", Operation::Reversal, Answer::None},
    {"reversalForeignIdStrict", Operation::Reversal, Answer::ForeignIdStrict},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, OneShotExchange, ::testing::ValuesIn(oneShotCases),
                         [](const ::testing::TestParamInfo<OneShotCase>& info) { return info.param.name; });

// --- Login and logout ---------------------------------------------------------------

using CoreExchangeServiceTest = ConnectedCore;

// Logs the protocol compatibility verdict from the version the terminal reports in its login
// response; log.clear() makes the counts per login on one connection.
TEST_F(CoreExchangeServiceTest, loginCompatibilityCheck)
{
    struct Case
    {
        // The version the terminal reports, then how many "cannot be determined" infos and how
        // many unstable-communication warnings it must produce.
        const char* version;
        std::size_t infos;
        std::size_t warnings;
    };
    // No version gives one info; "2.0" differs from the core's major version 1 and gives one
    // warning; "1.7" shares major version 1 and gives neither.
    for (const Case& c : {Case{"", 1, 0}, Case{"2.0", 0, 1}, Case{"1.7", 0, 0}})
    {
        SCOPED_TRACE(c.version);
        log.clear();
        auto call = std::async(std::launch::async, [this]() { core->login(); });
        const WrittenRequest request = terminal.nextRequest();
        EXPECT_EQ(request.type, "LoginRequest");
        terminal.send(loginResponse(request.serviceId, "Success", "", c.version));
        EXPECT_NO_THROW(call.get());
        EXPECT_EQ(log.count("Sale to POI communication compatibility cannot be determined."), c.infos);
        const auto warnings = log.find(LogLevel::Warning, "Sale to POI communication may be unstable");
        ASSERT_EQ(warnings.size(), c.warnings);
        if (c.warnings != 0)
        {
            EXPECT_EQ(warnings[0].message, "Sale to POI communication may be unstable: major versions of protocol "
                                           "compatibility are different. Driver core: [1.0], POI: [2.0]");
        }
        // The success line is prefixed with the service identifier of this login's request.
        EXPECT_TRUE(log.contains(LogLevel::Info, "[srv_id:" + std::to_string(request.serviceId) + "]Login success."));
    }
}

// A refused login or logout throws common::Exception with a fixed message and carries the
// terminal's error reason as attached error info.
TEST_F(CoreExchangeServiceTest, loginAndLogoutRefused)
{
    struct Case
    {
        std::function<void()> call;
        std::function<std::string(std::uint64_t)> answer;
        const char* text;
        nexo::ErrorReason reason;
    };
    const Case cases[] = {
        {[this]() { core->login(); }, [](std::uint64_t id) { return loginResponse(id, "Failure", "LoggedOut"); },
         "Failed to login.", nexo::ErrorReason::LoggedOut},
        {[this]() { core->logout(); }, [](std::uint64_t id) { return logoutResponse(id, "Failure", "Busy"); },
         "Failed to logout.", nexo::ErrorReason::Busy},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto call = std::async(std::launch::async, c.call);
        terminal.send(c.answer(terminal.nextRequest().serviceId));
        try
        {
            call.get();
            ADD_FAILURE() << "no exception";
        }
        catch (const common::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.text);
            // get_error_info returns null when the reason is not attached; the assertion stops
            // before it would be dereferenced.
            const nexo::ErrorReason* reason = boost::get_error_info<nexo::tag_nexo_error_reason>(e);
            ASSERT_NE(reason, nullptr);
            EXPECT_EQ(*reason, c.reason);
        }
    }
}

// An accepted logout returns normally and logs its success at Info level.
TEST_F(CoreExchangeServiceTest, logoutSucceeds)
{
    auto call = std::async(std::launch::async, [this]() { core->logout(); });
    const WrittenRequest request = terminal.nextRequest();
    EXPECT_EQ(request.type, "LogoutRequest");
    terminal.send(logoutResponse(request.serviceId));
    EXPECT_NO_THROW(call.get());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Logout success."));
}

// A session is logged in from an accepted login until an accepted logout, a
// disconnect or a new connection ends it; a refused login or logout changes
// nothing, and so does a connect whose transport cannot be set up, which
// leaves the old connection and its session in place. A close decides by it
// whether there is a session to log out of.
TEST(CoreExchangeServiceSession, loggedInFromAnAcceptedLoginUntilTheSessionEnds)
{
    // What happens after the login, before isLoggedIn() is checked.
    enum class Then
    {
        Nothing,
        LogoutAccepted,
        LogoutRefused,
        Disconnect,
        Reconnect,
        ReconnectWithoutTransport,
    };
    struct Case
    {
        const char* name;
        // Whether the terminal accepts the login, then the expected session state at the end.
        bool loginAccepted;
        Then then;
        bool loggedIn;
    };
    const Case cases[] = {
        {"login refused", false, Then::Nothing, false},
        {"login accepted", true, Then::Nothing, true},
        {"logout accepted", true, Then::LogoutAccepted, false},
        {"logout refused", true, Then::LogoutRefused, true},
        {"disconnect", true, Then::Disconnect, false},
        {"new connection", true, Then::Reconnect, false},
        {"new connection whose transport cannot be set up", true, Then::ReconnectWithoutTransport, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh terminal and core per case, so no session or cached message carries over between
        // cases.
        ScriptedTerminal terminal;
        CoreExchangeService core{testConfig(terminal.address())};
        core.connect();
        ASSERT_TRUE(terminal.peer().waitForConnections(1));
        // A connection alone does not log the core in.
        EXPECT_FALSE(core.isLoggedIn());

        auto login = std::async(std::launch::async, [&core]() { core.login(); });
        const std::uint64_t loginId = terminal.nextRequest().serviceId;
        // A refused login answers "Failure" with reason LoggedOut, which the core turns into a
        // thrown exception.
        terminal.send(c.loginAccepted ? loginResponse(loginId) : loginResponse(loginId, "Failure", "LoggedOut"));
        if (c.loginAccepted)
        {
            EXPECT_NO_THROW(login.get());
        }
        else
        {
            EXPECT_THROW(login.get(), common::Exception);
        }

        if (c.then == Then::LogoutAccepted || c.then == Then::LogoutRefused)
        {
            auto logout = std::async(std::launch::async, [&core]() { core.logout(); });
            const std::uint64_t logoutId = terminal.nextRequest().serviceId;
            const bool accepted = c.then == Then::LogoutAccepted;
            terminal.send(accepted ? logoutResponse(logoutId) : logoutResponse(logoutId, "Failure", "Busy"));
            if (accepted)
            {
                EXPECT_NO_THROW(logout.get());
            }
            else
            {
                EXPECT_THROW(logout.get(), common::Exception);
            }
        }
        else if (c.then == Then::Disconnect)
        {
            core.disconnect();
        }
        else if (c.then == Then::Reconnect)
        {
            // The second connect opens a new connection, which the terminal counts as its second
            // one.
            core.connect();
            ASSERT_TRUE(terminal.peer().waitForConnections(2));
        }
        else if (c.then == Then::ReconnectWithoutTransport)
        {
            // A kind that the transport factory refuses.
            core.config().transport_layer.type.set(nexo::TransportLayerType::FILE);
            // The failing connect throws before the old transport is touched, so the session of
            // the old connection stays logged in, as the case expects.
            EXPECT_THROW(core.connect(), common::ERTR_UNSUPPORTED_FEATURE_ERROR);
            EXPECT_TRUE(core.hasTransportLayer()) << "the old connection stays";
        }
        // The session state the case predicts.
        EXPECT_EQ(core.isLoggedIn(), c.loggedIn);
    }
}

// A reply that arrives before any request is kept in the core's cache; the next exchange drops it
// and warns with the count before it uses its own reply.
TEST_F(CoreExchangeServiceTest, lateResponseOfAPreviousExchangeIsDroppedBeforeTheNext)
{
    // Service identifier 5 matches no request made so far.
    terminal.send(diagnosisResponse(5));
    // Polls up to 200 times 5 ms, about one second, until the stray reply has been read into the
    // cache.
    for (int i = 0; i < 200 && core->cachedMessagesCount() == 0; ++i)
    {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(core->cachedMessagesCount(), 1u);
    auto call = std::async(std::launch::async, [this]() { return core->testConnection(); });
    const WrittenRequest request = terminal.nextRequest();
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Removing all cached read messages: [1]"));
    terminal.send(diagnosisResponse(request.serviceId));
    // The serial number comes from the fresh reply, showing the cached one was not used.
    EXPECT_EQ(call.get().poiSerialNumber, "SN-123");
}

// A core that never called connect() has no transport layer, so each exchange fails at once; the
// address is never dialed.
TEST(CoreExchangeServiceWithoutConnection, exchangesFailWithoutTransportLayer)
{
    CoreExchangeService core{testConfig("127.0.0.1:1")};
    for (const auto& call : {std::function<void()>([&]() { core.login(); }),
                             std::function<void()>([&]() { core.testConnection(); }),
                             std::function<void()>([&]() { core.pingConfiguration(); })})
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception";
        }
        catch (const common::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Transport layer not initialized.");
        }
    }
    // Without a transport service a disconnect does nothing.
    EXPECT_NO_THROW(core.disconnect());
}

// Destroying a connected core closes its connection without throwing; the terminal must see the
// close within 2000 ms.
TEST(CoreExchangeServiceLifetime, destructionClosesTheConnection)
{
    ScriptedTerminal terminal;
    auto core = std::make_unique<CoreExchangeService>(testConfig(terminal.address()));
    core->connect();
    ASSERT_TRUE(terminal.peer().waitForConnections(1));
    EXPECT_NO_THROW(core.reset());
    EXPECT_TRUE(terminal.peer().waitForRemoteClose(milliseconds(2000)));
}

// A TCP transport whose disconnection cannot start, as a failing system would
// refuse it; everything else is the real transport. Tells when it is destroyed.
class TransportIoRefusingDisconnect : public nexo::transport_v2::ITransportIo
{
public:
    // Wraps a real transport: every call is forwarded to inner except disconnect, which always
    // throws. destroyed is shared with the test so it can be read after the wrapper is gone.
    TransportIoRefusingDisconnect(std::unique_ptr<nexo::transport_v2::ITransportIo> inner,
                                  std::shared_ptr<std::atomic<bool>> destroyed)
        : m_inner(std::move(inner)), m_destroyed(std::move(destroyed))
    {}
    // The inner transport is released first, so the flag turns true only once the real transport
    // is gone too.
    ~TransportIoRefusingDisconnect() override
    {
        m_inner.reset();
        *m_destroyed = true;
    }

    const char* name() const override { return m_inner->name(); }
    boost::asio::io_context& io() override { return m_inner->io(); }
    void connect(const nexo::TransportLayerParams& params, nexo::transport_v2::ITransportIoClient& client,
                 long operationId) override
    {
        m_inner->connect(params, client, operationId);
    }
    // Throws without touching the inner transport, so the connection is never closed by this call.
    void disconnect(long /*operationId*/) override { throw std::runtime_error("disconnection refused"); }
    void send(const std::vector<unsigned char>& data, long operationId) override { m_inner->send(data, operationId); }
    void receive(std::vector<unsigned char>& data, long operationId) override { m_inner->receive(data, operationId); }
    void detachClient(nexo::transport_v2::ITransportIoClient& client) override { m_inner->detachClient(client); }

private:
    // Owns the real transport that every call but disconnect goes to.
    std::unique_ptr<nexo::transport_v2::ITransportIo> m_inner;
    // Set to true by the destructor; shared so the flag outlives this object.
    std::shared_ptr<std::atomic<bool>> m_destroyed;
};

// The terminal has dropped the connection and the disconnection then fails:
// the destructor logs it, throws nothing and still drops the transport.
TEST(CoreExchangeServiceLifetime, failedDisconnectionInTheDestructorIsLoggedAndTheTransportStillDropped)
{
    // Captures the log here, as this test does not use the ConnectedCore fixture.
    common::testing::LogCapture log;
    ScriptedTerminal terminal;
    // Runs the io_context that the created TCP transport works on.
    common::IoContextRunner transportRunner("test-transport", true);
    const auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto core = std::make_unique<CoreExchangeService>(testConfig(terminal.address()));
    // Installs the refusing wrapper around a real concurrent TCP client transport in place of one
    // built from the configuration.
    core->setTransportLayer(std::make_unique<NexoStack::TransportLayerService>(
        std::make_unique<TransportIoRefusingDisconnect>(
            nexo::transport_v2::transport_io_factory::create(
                &core->config(), nexo::TransportLayerType::TCP_CONCURRENT_CLIENT, transportRunner.io()),
            destroyed),
        "test-transport"));
    // Connects through the installed transport layer; core->connect() would set one up from the
    // configuration, as the FILE case above shows.
    core->nexo().connect();
    ASSERT_TRUE(terminal.peer().waitForConnections(1));
    // The terminal drops the connection; the loop waits up to 10 s, polling every millisecond,
    // until the core has stored the resulting error.
    terminal.peer().close();
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!core->hasStoredError() && Clock::now() < until)
    {
        std::this_thread::sleep_for(milliseconds(1));
    }
    // Without the stored error the destructor would not meet a dropped connection, and the test
    // would not be the one it claims to be.
    ASSERT_TRUE(core->hasStoredError());

    // The destructor's disconnect throws; the failure must be logged once at Error level, must not
    // leave the destructor, and the transport must still be destroyed.
    EXPECT_NO_THROW(core.reset());
    EXPECT_EQ(log.find(LogLevel::Error, "Failed to disconnect the transport layer when destroying the core exchange "
                                        "service: ")
                  .size(),
              1U);
    EXPECT_TRUE(*destroyed);
}

// --- Transaction sessions -------------------------------------------------------------

TEST_F(CoreExchangeServiceTest, transactionSessionsTakeTheirIdentifiers)
{
    // Each new session takes the next service identifier and names itself after it; with a first
    // identifier of 7 the PIN change becomes "pin-change-8" and the check session takes 9.
    core->newLoyaltyTransactionSession();
    TransactionState state = machine().state();
    EXPECT_EQ(state.id, "get-card-data-" + std::to_string(state.transactionServiceId));
    EXPECT_EQ(state.kind, TransactionKind::CARD_DATA);
    // A loyalty session reserves its own transaction identifier and starts at TRANSACTION_BEGIN.
    EXPECT_EQ(state.reservedServiceId, state.transactionServiceId);
    EXPECT_EQ(state.milestone, Milestone::TRANSACTION_BEGIN);
    const std::uint64_t first = state.transactionServiceId;

    core->newPinChangeTransactionSession();
    state = machine().state();
    EXPECT_EQ(state.id, "pin-change-" + std::to_string(first + 1));
    EXPECT_EQ(state.kind, TransactionKind::PIN_CHANGE);

    core->newCheckTransactionSession("chk-1");
    EXPECT_EQ(machine().state().kind, TransactionKind::CHECK);
    EXPECT_EQ(machine().state().transactionServiceId, first + 2);
    EXPECT_FALSE(core->isCurrentTransactionAborted());

    // Clearing resets the milestone to TRANSACTION_NONE; asking for the abort state with no
    // transaction is then an invalid call.
    core->clearTransactionState();
    EXPECT_EQ(machine().state().milestone, Milestone::TRANSACTION_NONE);
    EXPECT_THROW(core->isCurrentTransactionAborted(), common::ERTR_INVALID_CALL_ERROR);
}

// A direct payment on one session: the payment request, a display request answered in between and
// the response all carry the session's transaction identifier.
TEST_F(CoreExchangeServiceTest, directPaymentWithDisplayRequest)
{
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(purchase()));
    const WrittenRequest payment = terminal.nextRequest();
    EXPECT_EQ(payment.type, "PaymentRequest");
    EXPECT_EQ(payment.serviceId, transactionId);

    terminal.send(displayRequest(transactionId));
    const InputMessage display = core->paymentRead();
    ASSERT_TRUE(display.is<nexo::DisplayRequest>());
    // The answer is built from the display request it replies to and is written under the same
    // identifier.
    core->paymentWrite(OutputMessage(nexo::DisplayResponse(display.get<nexo::DisplayRequest>(), true)));
    const WrittenRequest displayResponse = terminal.nextRequest();
    EXPECT_EQ(displayResponse.type, "DisplayResponse");
    EXPECT_EQ(displayResponse.serviceId, transactionId);

    terminal.send(paymentResponse(transactionId));
    EXPECT_TRUE(core->paymentRead().is<nexo::PaymentResponse>());
    // After the payment response one more read yields the end of the operation, not aborted.
    const InputMessage end = core->paymentRead();
    ASSERT_TRUE(end.is<nexo::OperationEnd>());
    EXPECT_FALSE(end.get<nexo::OperationEnd>().aborted);
}

// With a card acquisition first, the acquisition uses the session's identifier and the following
// payment request gets a different one, recorded as paymentServiceId.
TEST_F(CoreExchangeServiceTest, dualPaymentTakesANewIdentifierForThePayment)
{
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(dualCardAcquisition()));
    EXPECT_EQ(terminal.nextRequest().serviceId, transactionId);
    terminal.send(cardAcquisitionResponse(transactionId));
    EXPECT_TRUE(core->paymentRead().is<nexo::CardAcquisitionResponse>());
    core->paymentWrite(OutputMessage(purchase()));
    const WrittenRequest payment = terminal.nextRequest();
    EXPECT_EQ(payment.type, "PaymentRequest");
    EXPECT_NE(payment.serviceId, transactionId);
    EXPECT_EQ(payment.serviceId, machine().state().paymentServiceId);
}

// --- Admin exchange with watchdog (times a tenth of the terminal's usual ones) --------

class AdminWatchdog : public ConnectedCore
{
protected:
    // Watchdog settings for the admin tests below, on a connection already made by the base SetUp.
    void SetUp() override
    {
        ConnectedCore::SetUp();
        // Window of 800 ms (8 s / 10); the terminal feeds it every 400 ms (4 s / 10).
        core->config().timeout.watchdog.set(500);
        core->config().timeout.watchdog_margin.set(300);
    }

    // Sends a display request every `period` until `stop` is set.
    std::future<void> feed(std::uint64_t serviceId, milliseconds period, std::atomic<bool>& stop)
    {
        // Polls every 5 ms so a set stop ends the loop within about 5 ms; next advances by the
        // period rather than from now, so sends stay on a fixed schedule. stop is held by
        // reference, so callers must get() the future before stop is gone.
        return std::async(std::launch::async, [this, serviceId, period, &stop]() {
            auto next = Clock::now() + period;
            while (!stop)
            {
                std::this_thread::sleep_for(milliseconds(5));
                if (!stop && Clock::now() >= next)
                {
                    terminal.send(displayRequest(serviceId));
                    next += period;
                }
            }
        });
    }
};

// Display requests every 400 ms keep renewing the 800 ms window, and the answer comes at 1800 ms,
// before the whole range of 2000 ms ends, so the exchange succeeds.
TEST_F(AdminWatchdog, displayRequestsKeepTheExchangeAliveUntilTheAnswer)
{
    const auto start = Clock::now();
    auto call = std::async(std::launch::async,
                           [this]() { return core->extendedAdminExchange(nexo::AdminAction::Activation, 2000); });
    const WrittenRequest request = terminal.nextRequest();
    EXPECT_EQ(request.type, "AdminRequest");
    // The admin data must name the action and pass the watchdog time-out of 500.
    const std::string data = request.extendedAdminData();
    EXPECT_NE(data.find("<Action>Activation</Action>"), std::string::npos) << data;
    EXPECT_NE(data.find("<Timeout>500</Timeout>"), std::string::npos) << data;

    std::atomic<bool> stop{false};
    auto feeder = feed(request.serviceId, milliseconds(400), stop);
    // Sleeps until 1800 ms after start, whatever the request handling took, so about four display
    // requests at 400, 800, 1200 and 1600 ms are sent.
    std::this_thread::sleep_for(milliseconds(1800) - (Clock::now() - start));
    stop = true;
    feeder.get();
    terminal.send(adminResponse(request.serviceId, "<Response><Action>Activation</Action></Response>"));
    EXPECT_EQ(call.get().result.getOperationStatus(), nexo::OperationStatus::Ok);
    // At least three feeds are required rather than four, to allow for timing slack.
    EXPECT_GE(log.count("Operation is alive - a watchdog fed with a display request."), 3u);
    // Display requests of an admin exchange are not answered.
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(50)));
}

// Without display requests the exchange fails after one 800 ms window, well before the whole range
// of 2000 ms.
TEST_F(AdminWatchdog, silenceFailsAfterOneWindow)
{
    const auto start = Clock::now();
    try
    {
        core->extendedAdminExchange(nexo::AdminAction::Update, 2000);
        FAIL() << "no exception";
    }
    catch (const common::ERTR_RECEIVE_TIMEOUT& e)
    {
        EXPECT_STREQ(e.what(), "Failed to read message: timeout.");
    }
    const auto took = Clock::now() - start;
    // At least one full window, and less than the whole range.
    EXPECT_GE(took, milliseconds(800));
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[Update]Watchdog range set to: [800] milliseconds."));
}

// Feeding never lets a window run out, so only the whole range of 2000 ms ends the exchange; the
// last window is cut to end with the range, as the narrowed log line shows.
TEST_F(AdminWatchdog, endlessDisplayRequestsFailAtTheEndOfTheWholeRange)
{
    const auto start = Clock::now();
    auto call = std::async(std::launch::async,
                           [this]() { return core->extendedAdminExchange(nexo::AdminAction::Activation, 2000); });
    const WrittenRequest request = terminal.nextRequest();
    std::atomic<bool> stop{false};
    auto feeder = feed(request.serviceId, milliseconds(400), stop);
    try
    {
        call.get();
        ADD_FAILURE() << "no exception";
    }
    catch (const common::ERTR_RECEIVE_TIMEOUT& e)
    {
        // Either text is accepted: the cut last window can end as a read time-out, or the range
        // check can fire first.
        const std::string text = e.what();
        EXPECT_TRUE(text == "Failed to read message: timeout." ||
                    text == "[Activation] Failed to wait for AdminResponse: total timeout.")
            << text;
    }
    stop = true;
    feeder.get();
    EXPECT_GE(Clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[Activation]Watchdog range narrowed to: ["));
}

// With the whole range already over, the exchange fails before writing anything and attaches the
// range of -1 as the timeout error info.
TEST_F(AdminWatchdog, totalTimeoutWhenNoWindowCanStartWithinTheWholeRange)
{
    // A whole range that has ended before the first window begins (a negative length keeps
    // this independent of the clock's resolution): nothing is written.
    try
    {
        core->extendedAdminExchange(nexo::AdminAction::Activation, -1);
        FAIL() << "no exception";
    }
    catch (const common::ERTR_RECEIVE_TIMEOUT& e)
    {
        EXPECT_STREQ(e.what(), "[Activation] Failed to wait for AdminResponse: total timeout.");
        const std::int64_t* timeout = boost::get_error_info<common::tag_timeout_ms>(e);
        ASSERT_NE(timeout, nullptr);
        EXPECT_EQ(*timeout, -1);
    }
    // Nothing reaches the terminal within 100 ms, so no request was written.
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
}

// --- Ping configuration ------------------------------------------------------------------

TEST_F(CoreExchangeServiceTest, pingConfigurationNarrowsItsWindowAndStartsTheHeartbeat)
{
    // Ping configuration is an admin exchange with action PingConfig; the Timeout of 30000 in the
    // reply becomes the heartbeat period, logged once, and its window is narrowed to the
    // operation's 5000 ms deadline.
    auto call = std::async(std::launch::async, [this]() { core->pingConfiguration(); });
    const WrittenRequest request = terminal.nextRequest();
    EXPECT_NE(request.extendedAdminData().find("<Action>PingConfig</Action>"), std::string::npos);
    terminal.send(adminResponse(request.serviceId, pingConfigXml("PingConfig", "30000")));
    EXPECT_NO_THROW(call.get());
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[PingConfig]Watchdog range narrowed to: ["));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, " milliseconds because of whole operation deadline: [5000] milliseconds."));
    EXPECT_EQ(log.count("Initializing ping heartbeat every: [30000] milliseconds."), 1u);
}

// A 50 ms period must put heartbeat frames on the wire within two seconds.
TEST_F(CoreExchangeServiceTest, heartbeatReachesTheTerminal)
{
    auto call = std::async(std::launch::async, [this]() { core->pingConfiguration(); });
    const WrittenRequest request = terminal.nextRequest();
    terminal.send(adminResponse(request.serviceId, pingConfigXml("PingConfig", "50")));
    call.get();
    // Counts the bytes already received, so only those sent after the exchange count toward the
    // heartbeat.
    const std::size_t before = terminal.peer().received().size();
    // Two empty frames of four zero bytes each.
    EXPECT_TRUE(terminal.peer().waitForReceived(before + 8, milliseconds(2000)));
}

// Each case runs on the same connection, so a refused reply must leave it ready for the next
// case's request.
TEST_F(CoreExchangeServiceTest, pingConfigurationRefusesWhatIsNoPeriod)
{
    struct Case
    {
        // The action and Timeout text the reply carries, then the expected message.
        const char* action;
        const char* timeout;
        const char* text; // "" for a failure of the property tree
    };
    // A wrong action and a zero or negative period are refused with ERTR_MALFORMED_DATA; an empty
    // or non-numeric period fails while reading the tree, with any exception type.
    const Case cases[] = {
        {"Update", "30000", "[ping-heartbeat]Ping configuration: unexpected value of Action: [Update]"},
        {"PingConfig", "", ""},
        {"PingConfig", "abc", ""},
        {"PingConfig", "0", "[ping-heartbeat]Ping configuration: unexpected value of Timeout: [0]"},
        {"PingConfig", "-1", "[ping-heartbeat]Ping configuration: unexpected value of Timeout: [-1]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + "/" + c.timeout);
        auto call = std::async(std::launch::async, [this]() { core->pingConfiguration(); });
        terminal.send(adminResponse(terminal.nextRequest().serviceId, pingConfigXml(c.action, c.timeout)));
        // A non-empty text selects the exact-message check.
        if (*c.text)
        {
            try
            {
                call.get();
                ADD_FAILURE() << "no exception";
            }
            catch (const common::ERTR_MALFORMED_DATA& e)
            {
                EXPECT_STREQ(e.what(), c.text);
            }
        }
        else
        {
            EXPECT_ANY_THROW(call.get());
        }
    }
    // None of the five refused replies may start a heartbeat.
    EXPECT_EQ(log.count("Initializing ping heartbeat every: "), 0u);
}

} // namespace
} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
