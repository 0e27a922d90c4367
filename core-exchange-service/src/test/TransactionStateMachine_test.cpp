// The transaction state machine against a scripted terminal over loopback:
// what each milestone lets through, under which identifier, how responses
// advance it, and what an abort puts on the wire.

#include "CoreTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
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

// First identifier the session hands out (service_id.init of the test configuration).
constexpr std::uint64_t NEW_ID = 1000;
// Identifier given to the display request that a display response answers. It differs from NEW_ID
// so a case can tell whether the response kept the request's identifier or was given a fresh one.
constexpr std::uint64_t DISPLAY_ID = 77;

// Kinds of message a case hands to write(); makeOutgoing turns each kind into an OutputMessage.
enum class Outgoing
{
    CardAcquisition,
    Payment,
    // Display response whose request carries DISPLAY_ID.
    DisplayWithId,
    // Display response whose request has no serviceId set at all.
    DisplayWithoutId,
    // Display response with DISPLAY_ID but its output's last field false; the table expects such a
    // response never to reach the terminal.
    DisplayEmpty,
    // Not a transaction message; the write table expects it to be refused at TRANSACTION_BEGIN
    // even with an identifier reserved.
    Admin,
};

// Builds a fresh message for each call, so every case writes its own object. The two display kinds
// share one branch and differ only in whether the request gets DISPLAY_ID.
OutputMessage makeOutgoing(Outgoing kind)
{
    switch (kind)
    {
    case Outgoing::CardAcquisition:
        return OutputMessage(dualCardAcquisition());
    case Outgoing::Payment:
        return OutputMessage(purchase());
    case Outgoing::DisplayWithId:
    case Outgoing::DisplayWithoutId: {
        nexo::DisplayRequest request;
        if (kind == Outgoing::DisplayWithId)
        {
            request.serviceId = DISPLAY_ID;
        }
        // One output line on the cashier display; the response is built from this request with the
        // flag true.
        request.outputs.push_back(nexo::DisplayRequestOutput{"CashierDisplay", "Status", 1, true});
        return OutputMessage(nexo::DisplayResponse(request, true));
    }
    case Outgoing::DisplayEmpty: {
        nexo::DisplayRequest request;
        request.serviceId = DISPLAY_ID;
        request.outputs.push_back(nexo::DisplayRequestOutput{"CashierDisplay", "Status", 1, false});
        return OutputMessage(nexo::DisplayResponse(request, true));
    }
    case Outgoing::Admin:
        return OutputMessage(nexo::AdminRequest{});
    }
    // Reached only for a value outside the enumerators; it yields a default-constructed message.
    return OutputMessage();
}

// One row of the write table: the state the machine starts in, the message written, and what the
// terminal, the state and the log must show afterwards.
struct WriteCase
{
    // Also becomes the gtest parameter name, so it may hold only letters, digits and underscores.
    const char* name;
    Milestone milestone;
    // Put into the state before the write; 0 means nothing is reserved. A first card acquisition
    // or payment is expected to take this identifier and clear the reservation.
    std::uint64_t reservedServiceId;
    // Set before the write. With it set, a display response is dropped and the log says the write
    // was skipped.
    bool abortRequested;
    Outgoing message;
    const char* writtenType; // "" when nothing may reach the terminal
    // Identifier the written request must carry. It is 0 when nothing is written, and also for a
    // display response whose request had no identifier, since that response's header then has
    // none.
    std::uint64_t writtenServiceId;
    // Milestone the state must show after the write, whether or not anything was sent.
    Milestone after;
    const char* error;   // part of the exception text, "" when none
    const char* logLine; // part of a log line the case writes, "" when none
};

// Empty fixture joining the connected core with the table parameter; all the work is in the test
// body.
class TransactionWrite : public ConnectedCore, public ::testing::WithParamInterface<WriteCase>
{
};

// Runs one write case: it sets up the state, writes, then checks the terminal, the identifiers
// recorded in the state, and the log.
TEST_P(TransactionWrite, milestoneAndMessageDecideWhatIsWritten)
{
    const WriteCase& c = GetParam();
    // The row overrides only the reserved identifier and the abort flag; every other field keeps
    // what stateAt gives for the milestone.
    TransactionState state = stateAt(c.milestone);
    state.reservedServiceId = c.reservedServiceId;
    state.abortRequested = c.abortRequested;
    // The machine takes this state as its current transaction, so the write below is judged
    // against this milestone.
    machine().initTransaction(state);

    // A non-empty error text means the write must throw a common::Exception whose message contains
    // it. A throw of any other type escapes and fails the test.
    if (*c.error)
    {
        try
        {
            machine().write(makeOutgoing(c.message));
            // Reached only if write returned normally, which such a case forbids.
            FAIL() << "no exception";
        }
        catch (const common::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    else
    {
        // Cases without an error text must not throw here; a throw fails the test at this call.
        machine().write(makeOutgoing(c.message));
    }

    // Only rows naming a type expect a request. nextRequest takes the next document the scripted
    // terminal received.
    if (*c.writtenType)
    {
        const WrittenRequest request = terminal.nextRequest();
        EXPECT_EQ(request.type, c.writtenType);
        EXPECT_EQ(request.serviceId, c.writtenServiceId);
    }
    // Checked for every row: after the expected request, or with none expected, nothing more may
    // arrive within 100 ms. This catches a refused or skipped message that was sent anyway.
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));

    // Read back after the write, so the milestone shows what the write itself did.
    const TransactionState after = machine().state();
    EXPECT_EQ(after.milestone, c.after);
    // A written card acquisition records its identifier as both the card acquisition and the last
    // identifier and clears the reservation. In cardAcquisitionTakesTheReservedId, 500 is
    // reserved, the request goes out under 500, and reservedServiceId drops to 0.
    if (c.writtenServiceId != 0 && c.message == Outgoing::CardAcquisition)
    {
        EXPECT_EQ(after.cardAcquisitionServiceId, c.writtenServiceId);
        EXPECT_EQ(after.lastServiceId, c.writtenServiceId);
        EXPECT_EQ(after.reservedServiceId, 0u);
    }
    // The same holds for a payment. In dualPaymentTakesANewId nothing is reserved, so the session
    // hands out NEW_ID (1000), and paymentServiceId and lastServiceId both become 1000.
    if (c.writtenServiceId != 0 && c.message == Outgoing::Payment)
    {
        EXPECT_EQ(after.paymentServiceId, c.writtenServiceId);
        EXPECT_EQ(after.lastServiceId, c.writtenServiceId);
        EXPECT_EQ(after.reservedServiceId, 0u);
    }
    // The log line must appear exactly once, so a skipped write is not reported twice.
    if (*c.logLine)
    {
        EXPECT_EQ(log.count(c.logLine), 1u) << c.logLine;
    }
}

// clang-format off
const WriteCase writeCases[] = {
    {"cardAcquisitionTakesTheReservedId", Milestone::TRANSACTION_BEGIN, 500, false, Outgoing::CardAcquisition,
     "CardAcquisitionRequest", 500, Milestone::CARD_ACQUISITION_REQUEST_SENT, "", ""},
    {"directPaymentTakesTheReservedId", Milestone::TRANSACTION_BEGIN, 500, false, Outgoing::Payment,
     "PaymentRequest", 500, Milestone::PAYMENT_REQUEST_SENT, "", ""},
    {"dualPaymentTakesANewId", Milestone::CARD_ACQUISITION_RESPONSE_RECIVED, 0, false, Outgoing::Payment,
     "PaymentRequest", NEW_ID, Milestone::PAYMENT_REQUEST_SENT, "", ""},
    {"paymentWhileCardAcquisitionIsOut", Milestone::CARD_ACQUISITION_REQUEST_SENT, 0, false, Outgoing::Payment,
     "", 0, Milestone::CARD_ACQUISITION_REQUEST_SENT, "Current state doesn't allow writing message: [PaymentRequest]", ""},
    {"cardAcquisitionAfterPayment", Milestone::PAYMENT_REQUEST_SENT, 0, false, Outgoing::CardAcquisition,
     "", 0, Milestone::PAYMENT_REQUEST_SENT, "Current state doesn't allow writing message: [CardAcquisitionRequest]", ""},
    {"adminRequestIsNoTransactionMessage", Milestone::TRANSACTION_BEGIN, 500, false, Outgoing::Admin,
     "", 0, Milestone::TRANSACTION_BEGIN, "Current state doesn't allow writing message: [AdminRequest]", ""},
    {"nothingAfterTheEnd", Milestone::TRANSACTION_END, 0, false, Outgoing::Payment,
     "", 0, Milestone::TRANSACTION_END, "", "Transaction write skipped due to transaction current state."},
    {"displayResponseUnderTheRequestsId", Milestone::PAYMENT_REQUEST_SENT, 0, false, Outgoing::DisplayWithId,
     "DisplayResponse", DISPLAY_ID, Milestone::PAYMENT_REQUEST_SENT, "", ""},
    // (The document's header then carries no ServiceID: a display response's header only ever
    // carries the identifier of the display request it answers.)
    {"displayResponseWithoutIdTakesANewOne", Milestone::PAYMENT_REQUEST_SENT, 0, false, Outgoing::DisplayWithoutId,
     "DisplayResponse", 0, Milestone::PAYMENT_REQUEST_SENT, "", "Writing display response without a valid service id: "},
    {"emptyDisplayResponseIsNotWritten", Milestone::PAYMENT_REQUEST_SENT, 0, false, Outgoing::DisplayEmpty,
     "", 0, Milestone::PAYMENT_REQUEST_SENT, "", ""},
    {"displayResponseAfterAbortIsDropped", Milestone::PAYMENT_REQUEST_SENT, 0, true, Outgoing::DisplayWithId,
     "", 0, Milestone::PAYMENT_REQUEST_SENT, "", "Transaction abort flag is set. Writting message skipped."},
    {"displayResponseAfterTheEnd", Milestone::TRANSACTION_END, 0, false, Outgoing::DisplayWithId,
     "DisplayResponse", DISPLAY_ID, Milestone::TRANSACTION_END, "", ""},
    {"nothingWithoutTransaction", Milestone::TRANSACTION_NONE, 0, false, Outgoing::Payment,
     "", 0, Milestone::TRANSACTION_NONE,
     "Invalid transaction operation: write: There is no any transaction processed.", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, TransactionWrite, ::testing::ValuesIn(writeCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// The abort path: the tick written back with an abort waiting, by milestone.
struct AbortCase
{
    // Test name, also used as the gtest parameter name.
    const char* name;
    Milestone milestone;
    // Identifier the abort request must point at when a card acquisition is out; 0 makes that
    // milestone fail as inconsistent.
    std::uint64_t cardAcquisitionServiceId;
    // Identifier the abort request must point at when a payment is out; 0 there likewise fails.
    std::uint64_t paymentServiceId;
    // Reference the terminal gave the read card. The admin request reports it as the ServiceID of
    // the aborted dual transaction, and an empty one makes a card-read milestone fail.
    const char* cardAcquisitionReference;
    // Type of the one request the tick must put on the wire, or empty when nothing may go out.
    const char* writtenType;
    // Milestone after the tick. A request already out keeps its milestone until the terminal
    // answers, TRANSACTION_BEGIN ends at once, and a read card moves to
    // TRANSACTION_ABORTED_ADMIN_REQUEST_SENT.
    Milestone after;
    // Part of the exception text, or empty when writing the tick must succeed.
    const char* error;
};

// Empty fixture joining the connected core with the abort table parameter.
class TransactionAbortPath : public ConnectedCore, public ::testing::WithParamInterface<AbortCase>
{
};

// Writes back the tick an abort queued and checks which request, if any, the milestone makes the
// machine send.
TEST_P(TransactionAbortPath, tickWrittenBackSendsWhatTheMilestoneNeeds)
{
    const AbortCase& c = GetParam();
    TransactionState state = stateAt(c.milestone);
    state.cardAcquisitionServiceId = c.cardAcquisitionServiceId;
    state.paymentServiceId = c.paymentServiceId;
    state.cardAcquisitionReference = c.cardAcquisitionReference;
    // Both flags are set, as after abort() has queued its tick and the application has read it.
    state.abortRequested = true;
    state.abortQueued = true;
    machine().initTransaction(state);

    // The tick the application would write back; its reason matches the one abort() itself uses.
    const OutputMessage tick(nexo::TransactionTick{500, "Abort called by API"});
    // A failing milestone must throw with the row's text and leave the abort still queued.
    if (*c.error)
    {
        try
        {
            machine().write(tick);
            FAIL() << "no exception";
        }
        catch (const common::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // The abort stays waiting for the next write.
        EXPECT_TRUE(machine().state().abortQueued);
    }
    else
    {
        machine().write(tick);
        // A successful write of the tick consumes the queued abort, even where nothing is sent.
        EXPECT_FALSE(machine().state().abortQueued);
    }

    if (*c.writtenType)
    {
        const WrittenRequest request = terminal.nextRequest();
        EXPECT_EQ(request.type, c.writtenType);
        // Both the abort request and the admin request go out under a fresh identifier from the
        // session, NEW_ID (1000), not under the request they refer to.
        EXPECT_EQ(request.serviceId, NEW_ID);
        if (request.type == "AbortRequest")
        {
            // The abort request names the request it cancels by category and identifier. In
            // cardAcquisitionOut that is CardAcquisition 600. In paymentOut both 600 and 700 are
            // set and Payment 700 is named, so the payment wins over the earlier card acquisition.
            const bool cardAcquisition = c.milestone == Milestone::CARD_ACQUISITION_REQUEST_SENT;
            EXPECT_EQ(request.attribute("MessageCategory").empty(), false);
            EXPECT_NE(request.xml.find(cardAcquisition ? "MessageCategory=\"CardAcquisition\" ServiceID=\"600\""
                                                       : "MessageCategory=\"Payment\" ServiceID=\"700\""),
                      std::string::npos)
                << request.xml;
            // The reason text ends with the milestone's name as enum_to_string renders it.
            EXPECT_EQ(request.element("AbortReason"),
                      std::string("Abort requested by Zerv Driver API. When driver's transaction state is: [") +
                          common::details::enum_to_string(c.milestone) + "]");
        }
        else
        {
            // The remaining type is the admin request. Its extended data must name the aborted
            // dual transaction with the card reference as ServiceID, and carry no Timeout element.
            const std::string data = request.extendedAdminData();
            EXPECT_NE(data.find("<Action>DualTransactionAborted</Action>"), std::string::npos) << data;
            EXPECT_NE(data.find("<ServiceID>poi-9</ServiceID>"), std::string::npos) << data;
            EXPECT_EQ(data.find("<Timeout>"), std::string::npos) << data;
            // Sending the admin request records its identifier as both the admin and the last
            // identifier.
            EXPECT_EQ(machine().state().adminServiceId, NEW_ID);
            EXPECT_EQ(machine().state().lastServiceId, NEW_ID);
        }
    }
    // Whatever was expected, nothing more may follow within 100 ms.
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
    EXPECT_EQ(machine().state().milestone, c.after);
}

// clang-format off
const AbortCase abortCases[] = {
    {"beginEndsWithoutSending", Milestone::TRANSACTION_BEGIN, 0, 0, "", "", Milestone::TRANSACTION_END, ""},
    {"cardAcquisitionOut", Milestone::CARD_ACQUISITION_REQUEST_SENT, 600, 0, "", "AbortRequest",
     Milestone::CARD_ACQUISITION_REQUEST_SENT, ""},
    {"cardAcquisitionOutWithoutId", Milestone::CARD_ACQUISITION_REQUEST_SENT, 0, 0, "", "",
     Milestone::CARD_ACQUISITION_REQUEST_SENT,
     "Inconsistent transaction state: Card acquisition already sent but corresponding service id is missing: "},
    {"paymentOut", Milestone::PAYMENT_REQUEST_SENT, 600, 700, "", "AbortRequest", Milestone::PAYMENT_REQUEST_SENT, ""},
    {"paymentOutWithoutId", Milestone::PAYMENT_REQUEST_SENT, 600, 0, "", "", Milestone::PAYMENT_REQUEST_SENT,
     "Inconsistent transaction state: Payment already sent but corresponding service id is missing. "},
    {"cardRead", Milestone::CARD_ACQUISITION_RESPONSE_RECIVED, 600, 0, "poi-9", "AdminRequest",
     Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT, ""},
    {"cardReadTooLate", Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE, 600, 0, "poi-9", "AdminRequest",
     Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT, ""},
    {"cardReadWithoutReference", Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE, 600, 0, "", "",
     Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE,
     "Cannot cancel transaction: Invalid transaction state: Card acquisition reference is missing."},
    {"afterTheEndNothing", Milestone::TRANSACTION_END, 600, 700, "poi-9", "", Milestone::TRANSACTION_END, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, TransactionAbortPath, ::testing::ValuesIn(abortCases),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return info.param.name; });

// What a read returns and how it moves the milestone.
enum class Incoming
{
    // Successful card acquisition response, whose reference becomes the card reference.
    CardAcquisitionOk,
    // Failed card acquisition response with an Aborted error condition.
    CardAcquisitionNok,
    PaymentOk,
    Admin,
    Display,
};

// One row of the read table: the milestone and abort flag before the read, the message the
// terminal sends, what read() returns and the milestone after.
struct ReadCase
{
    const char* name;
    Milestone milestone;
    bool abortRequested;
    Incoming message;
    // Compared with EXPECT_STREQ, so it must match the variant's name exactly.
    const char* returned; // variant name of what read() returns
    Milestone after;
};

// Empty fixture joining the connected core with the read table parameter.
class TransactionRead : public ConnectedCore, public ::testing::WithParamInterface<ReadCase>
{
};

// Sends one scripted message, reads once, and checks what read() hands back and how the milestone
// moved.
TEST_P(TransactionRead, milestoneAndMessageDecideWhatIsReturned)
{
    const ReadCase& c = GetParam();
    TransactionState state = stateAt(c.milestone);
    state.abortRequested = c.abortRequested;
    // Every scripted message below carries 42, so it answers what the state last sent.
    state.lastServiceId = 42;
    machine().initTransaction(state);

    // Only the message's kind changes between rows; all of them use identifier 42.
    switch (c.message)
    {
    case Incoming::CardAcquisitionOk:
        terminal.send(cardAcquisitionResponse(42, "Success", "poi-777"));
        break;
    case Incoming::CardAcquisitionNok:
        terminal.send(cardAcquisitionResponse(42, "Failure", "poi-777", "Aborted"));
        break;
    case Incoming::PaymentOk:
        terminal.send(paymentResponse(42));
        break;
    case Incoming::Admin:
        terminal.send(adminResponse(42, ""));
        break;
    case Incoming::Display:
        terminal.send(displayRequest(42));
        break;
    }

    // At some milestones read() returns OperationEnd instead of the waiting message. In
    // anyAfterPaymentResponseEnds a PaymentResponse was sent, yet OperationEnd comes back and the
    // milestone becomes TRANSACTION_END.
    const InputMessage message = machine().read();
    EXPECT_STREQ(message.variantName(), c.returned);
    // An OperationEnd reports whether the transaction was aborted, which must follow the state's
    // abort flag.
    if (message.is<nexo::OperationEnd>())
    {
        EXPECT_EQ(message.get<nexo::OperationEnd>().aborted, c.abortRequested);
    }
    // Messages that do not answer what is out are returned unchanged and leave the milestone as it
    // was, as in otherWhilePaymentIsOut and unexpectedAtBegin.
    EXPECT_EQ(machine().state().milestone, c.after);
}

// clang-format off
const ReadCase readCases[] = {
    {"cardAcquisitionOk", Milestone::CARD_ACQUISITION_REQUEST_SENT, false, Incoming::CardAcquisitionOk,
     "CardAcquisitionResponse", Milestone::CARD_ACQUISITION_RESPONSE_RECIVED},
    {"cardAcquisitionNokEnds", Milestone::CARD_ACQUISITION_REQUEST_SENT, false, Incoming::CardAcquisitionNok,
     "CardAcquisitionResponse", Milestone::TRANSACTION_END},
    {"cardAcquisitionNokAfterAbortEnds", Milestone::CARD_ACQUISITION_REQUEST_SENT, true, Incoming::CardAcquisitionNok,
     "CardAcquisitionResponse", Milestone::TRANSACTION_END},
    {"cardAcquisitionOkAfterAbortIsTooLate", Milestone::CARD_ACQUISITION_REQUEST_SENT, true, Incoming::CardAcquisitionOk,
     "CardAcquisitionResponse", Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE},
    {"otherWhileCardAcquisitionIsOut", Milestone::CARD_ACQUISITION_REQUEST_SENT, false, Incoming::PaymentOk,
     "PaymentResponse", Milestone::CARD_ACQUISITION_REQUEST_SENT},
    {"paymentResponseEnds", Milestone::PAYMENT_REQUEST_SENT, false, Incoming::PaymentOk,
     "PaymentResponse", Milestone::TRANSACTION_END},
    {"paymentResponseAfterAbortEnds", Milestone::PAYMENT_REQUEST_SENT, true, Incoming::PaymentOk,
     "PaymentResponse", Milestone::TRANSACTION_END},
    {"otherWhilePaymentIsOut", Milestone::PAYMENT_REQUEST_SENT, false, Incoming::Admin,
     "AdminResponse", Milestone::PAYMENT_REQUEST_SENT},
    {"displayRequestChangesNothing", Milestone::PAYMENT_REQUEST_SENT, false, Incoming::Display,
     "DisplayRequest", Milestone::PAYMENT_REQUEST_SENT},
    {"adminResponseEndsTheAbortedTransaction", Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT, true, Incoming::Admin,
     "OperationEnd", Milestone::TRANSACTION_END},
    {"otherWhileAdminRequestIsOut", Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT, true, Incoming::PaymentOk,
     "PaymentResponse", Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT},
    {"anyAfterPaymentResponseEnds", Milestone::PAYMENT_RESPONSE_RECEIVED, false, Incoming::PaymentOk,
     "OperationEnd", Milestone::TRANSACTION_END},
    {"anyAfterAbortedTooLateEnds", Milestone::PAYMENT_ABORTED_TOO_LATE, true, Incoming::Admin,
     "OperationEnd", Milestone::TRANSACTION_END},
    {"unexpectedAtBegin", Milestone::TRANSACTION_BEGIN, false, Incoming::PaymentOk,
     "PaymentResponse", Milestone::TRANSACTION_BEGIN},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, TransactionRead, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

using TransactionStateMachineTest = ConnectedCore;

// At TRANSACTION_END no terminal message is scripted, so the read can only succeed if it returns
// without waiting on the connection.
TEST_F(TransactionStateMachineTest, readAfterTheEndReturnsOperationEndWithoutWaiting)
{
    TransactionState state = stateAt(Milestone::TRANSACTION_END);
    state.abortRequested = true;
    machine().initTransaction(state);
    const InputMessage message = machine().read();
    ASSERT_TRUE(message.is<nexo::OperationEnd>());
    // The aborted flag is copied from the state's abortRequested.
    EXPECT_TRUE(message.get<nexo::OperationEnd>().aborted);
}

// Two reads with a new state between them: the first checks the Warning for an unexpected message,
// the second the Debug trail of a payment response that came after an abort.
TEST_F(TransactionStateMachineTest, unexpectedMessageAndPaymentAbortedTooLateAreLogged)
{
    machine().initTransaction(stateAt(Milestone::TRANSACTION_BEGIN));
    terminal.send(paymentResponse(0));
    machine().read();
    // Exactly one Warning carries the transaction tag, so the unexpected message is reported once.
    EXPECT_EQ(log.find(LogLevel::Warning, "[Transaction]").size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Message not expected: [msg:PaymentResponse]"));

    // initTransaction replaces the earlier state, so the second read starts fresh at
    // PAYMENT_REQUEST_SENT.
    TransactionState state = stateAt(Milestone::PAYMENT_REQUEST_SENT);
    state.abortRequested = true;
    machine().initTransaction(state);
    terminal.send(paymentResponse(0));
    machine().read();
    // With an abort requested, the payment response passes through PAYMENT_ABORTED_TOO_LATE before
    // the transaction ends, and both steps are logged.
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Transaction state transition: [PAYMENT_RESPONSE_RECEIVED] -> "
                                              "[PAYMENT_ABORTED_TOO_LATE]"));
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, "Transaction state transition: [PAYMENT_ABORTED_TOO_LATE] -> [TRANSACTION_END]"));
}

// The fixture starts with no transaction, so each call must throw ERTR_INVALID_CALL_ERROR.
TEST_F(TransactionStateMachineTest, withoutTransactionReadAndAbortFail)
{
    // The three calls are wrapped alike so one loop checks them with the same expectation.
    for (const auto& call : {std::function<void()>([this]() { machine().read(); }),
                             std::function<void()>([this]() { machine().abort(); }),
                             std::function<void()>([this]() { core->isCurrentTransactionAborted(); })})
    {
        EXPECT_THROW(call(), common::ERTR_INVALID_CALL_ERROR);
    }
    // Repeats one call to check the full message, which names the operation as isAborted. If it
    // did not throw, the loop above has already failed.
    try
    {
        core->isCurrentTransactionAborted();
    }
    catch (const common::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Invalid transaction operation: isAborted: There is no any transaction processed.");
    }
}

// Checks the one-line text of a state: the transaction identifier joined to id, the milestone, the
// card acquisition, payment and admin identifiers, then two flags.
TEST_F(TransactionStateMachineTest, stateTextAndSignature)
{
    TransactionState state = stateAt(Milestone::PAYMENT_REQUEST_SENT);
    state.id = "abc";
    state.transactionServiceId = 17;
    state.cardAcquisitionServiceId = 18;
    state.paymentServiceId = 19;
    state.abortRequested = true;
    // The values not set here, [adm:0] and [arq:false], are what stateAt leaves in place.
    EXPECT_EQ(common::to_string(state),
              "[trn_id:17-abc][state:PAYMENT_REQUEST_SENT][ca:18][pmt:19][adm:0][abort:true][arq:false]");
}

// --- Aborts in the course of a transaction --------------------------------------

TEST_F(TransactionStateMachineTest, abortAtBeginSendsNothingAndEndsAborted)
{
    // Starts a real session, so the state begins at TRANSACTION_BEGIN with an identifier of its
    // own.
    core->newPaymentTransactionSession("ecr-1");
    core->abort();
    // abort() does not send anything itself; it queues a tick that the next read hands to the
    // application.
    const InputMessage tick = core->paymentRead();
    ASSERT_TRUE(tick.is<nexo::TransactionTick>());
    EXPECT_STREQ(tick.get<nexo::TransactionTick>().reason, "Abort called by API");
    // Written back at TRANSACTION_BEGIN, the tick ends the transaction without sending anything,
    // as in the abort table's beginEndsWithoutSending.
    core->paymentWrite(OutputMessage(tick.get<nexo::TransactionTick>()));
    // The application's first request comes too late: nothing is written.
    core->paymentWrite(OutputMessage(purchase()));
    // The read after the end returns OperationEnd flagged as aborted.
    const InputMessage end = core->paymentRead();
    ASSERT_TRUE(end.is<nexo::OperationEnd>());
    EXPECT_TRUE(end.get<nexo::OperationEnd>().aborted);
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
}

// A second abort on the same transaction is logged and skipped, so only one tick is queued.
TEST_F(TransactionStateMachineTest, repeatedAbortQueuesNothing)
{
    core->newPaymentTransactionSession("ecr-1");
    core->abort();
    core->abort();
    EXPECT_TRUE(core->isCurrentTransactionAborted());
    EXPECT_EQ(log.count("Abort already called for this transaction: Skipping repeated abort call."), 1u);
    // One cached message: the tick from the first abort.
    EXPECT_EQ(core->cachedMessagesCount(), 1u);
}

// Full course of an abort while a card acquisition is out, ending when the terminal reports the
// acquisition as aborted.
TEST_F(TransactionStateMachineTest, abortAfterCardAcquisitionRequestThenNok)
{
    core->newPaymentTransactionSession("ecr-1");
    // The transaction's own identifier, which the first request takes.
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(dualCardAcquisition()));
    const WrittenRequest cardAcquisition = terminal.nextRequest();
    EXPECT_EQ(cardAcquisition.type, "CardAcquisitionRequest");
    // The card acquisition goes out under the transaction's identifier.
    EXPECT_EQ(cardAcquisition.serviceId, transactionId);

    core->abort();
    const InputMessage tick = core->paymentRead();
    ASSERT_TRUE(tick.is<nexo::TransactionTick>());
    core->paymentWrite(OutputMessage(tick.get<nexo::TransactionTick>()));
    // The abort request gets a new identifier but names the card acquisition by the transaction's
    // identifier.
    const WrittenRequest abort = terminal.nextRequest();
    EXPECT_EQ(abort.type, "AbortRequest");
    EXPECT_NE(abort.serviceId, transactionId);
    EXPECT_NE(abort.xml.find("MessageCategory=\"CardAcquisition\" ServiceID=\"" + std::to_string(transactionId) + "\""),
              std::string::npos);
    EXPECT_EQ(abort.element("AbortReason"),
              "Abort requested by Zerv Driver API. When driver's transaction state is: [CARD_ACQUISITION_REQUEST_SENT]");
    // Sending the abort request does not move the milestone; only the terminal's answer does.
    EXPECT_EQ(machine().state().milestone, Milestone::CARD_ACQUISITION_REQUEST_SENT);

    // A failed answer under the same identifier is returned as is, and the next read ends the
    // transaction as aborted.
    terminal.send(cardAcquisitionResponse(transactionId, "Failure", "poi-777", "Aborted"));
    EXPECT_TRUE(core->paymentRead().is<nexo::CardAcquisitionResponse>());
    const InputMessage end = core->paymentRead();
    ASSERT_TRUE(end.is<nexo::OperationEnd>());
    EXPECT_TRUE(end.get<nexo::OperationEnd>().aborted);
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
}

// The same course for a direct payment: the abort request names the payment, and a failed payment
// answer ends the transaction as aborted.
TEST_F(TransactionStateMachineTest, abortAfterPaymentRequest)
{
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(purchase()));
    EXPECT_EQ(terminal.nextRequest().serviceId, transactionId);

    core->abort();
    // Reads the queued tick and writes it straight back, as an application would.
    core->paymentWrite(OutputMessage(core->paymentRead().get<nexo::TransactionTick>()));
    const WrittenRequest abort = terminal.nextRequest();
    EXPECT_EQ(abort.type, "AbortRequest");
    EXPECT_NE(abort.xml.find("MessageCategory=\"Payment\" ServiceID=\"" + std::to_string(transactionId) + "\""),
              std::string::npos);

    terminal.send(paymentResponse(transactionId, "Failure", "Aborted"));
    EXPECT_TRUE(core->paymentRead().is<nexo::PaymentResponse>());
    EXPECT_TRUE(core->paymentRead().get<nexo::OperationEnd>().aborted);
}

// After a successful card read, an abort can no longer cancel the card acquisition, so the tick
// makes the machine send an admin request that reports the dual transaction as aborted.
TEST_F(TransactionStateMachineTest, abortAfterCardReadReportsTheAbortedDualTransaction)
{
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(dualCardAcquisition()));
    terminal.nextRequest();
    // Answered under the card acquisition's own identifier, with a reference the admin request
    // must later carry.
    terminal.send(cardAcquisitionResponse(transactionId, "Success", "poi-42"));
    EXPECT_TRUE(core->paymentRead().is<nexo::CardAcquisitionResponse>());

    core->abort();
    core->paymentWrite(OutputMessage(core->paymentRead().get<nexo::TransactionTick>()));
    // The payment the application would send now is held back.
    core->paymentWrite(OutputMessage(purchase()));
    const WrittenRequest admin = terminal.nextRequest();
    EXPECT_EQ(admin.type, "AdminRequest");
    // The admin request has its own fresh identifier.
    EXPECT_NE(admin.serviceId, transactionId);
    EXPECT_NE(admin.extendedAdminData().find("<Action>DualTransactionAborted</Action>"), std::string::npos);
    EXPECT_NE(admin.extendedAdminData().find("<ServiceID>poi-42</ServiceID>"), std::string::npos);
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));

    // The admin response, under the admin request's identifier, ends the transaction as aborted.
    terminal.send(adminResponse(admin.serviceId, ""));
    const InputMessage end = core->paymentRead();
    ASSERT_TRUE(end.is<nexo::OperationEnd>());
    EXPECT_TRUE(end.get<nexo::OperationEnd>().aborted);
}

// The terminal answers the card acquisition successfully after the abort request went out. The
// machine then queues a second tick and, when that tick is written back, reports the card read
// through an admin request.
TEST_F(TransactionStateMachineTest, cardAcquisitionOkAfterTheAbortRequestRetriesTheAbort)
{
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(dualCardAcquisition()));
    terminal.nextRequest();
    core->abort();
    core->paymentWrite(OutputMessage(core->paymentRead().get<nexo::TransactionTick>()));
    EXPECT_EQ(terminal.nextRequest().type, "AbortRequest");

    // The terminal had read the card before the abort request reached it.
    terminal.send(cardAcquisitionResponse(transactionId, "Success", "poi-43"));
    EXPECT_TRUE(core->paymentRead().is<nexo::CardAcquisitionResponse>());
    // A successful answer with an abort requested means the abort came too late for the card
    // acquisition.
    EXPECT_EQ(machine().state().milestone, Milestone::CARD_ACQUISITION_ABORTED_TOO_LATE);
    EXPECT_EQ(log.count("(2) Putting abort message to transaction processing queue because card acquisition aborted "
                        "too late. Retrying to abort."),
              1u);

    // The retry tick is queued by the machine itself and carries its own reason text.
    const InputMessage retry = core->paymentRead();
    ASSERT_TRUE(retry.is<nexo::TransactionTick>());
    EXPECT_STREQ(retry.get<nexo::TransactionTick>().reason, "Card acquisition aborted too late. Retrying to abort.");
    core->paymentWrite(OutputMessage(retry.get<nexo::TransactionTick>()));
    const WrittenRequest admin = terminal.nextRequest();
    EXPECT_EQ(admin.type, "AdminRequest");
    // The admin request carries the reference from the late successful answer.
    EXPECT_NE(admin.extendedAdminData().find("<ServiceID>poi-43</ServiceID>"), std::string::npos);

    terminal.send(adminResponse(admin.serviceId, ""));
    EXPECT_TRUE(core->paymentRead().get<nexo::OperationEnd>().aborted);
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
}

// With the diagnostic option on, writing back the tick after a payment sends no abort request and
// logs a Warning; the terminal's answer still ends the transaction as aborted.
TEST_F(TransactionStateMachineTest, abortRequestDropOptionSendsNothing)
{
    // Set before the session starts, so the whole transaction runs with the option on.
    core->config().diagnosis.abort_request_drop.set(true);
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t transactionId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(purchase()));
    terminal.nextRequest();
    core->abort();
    core->paymentWrite(OutputMessage(core->paymentRead().get<nexo::TransactionTick>()));
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "[param:diagnosis.abort_request_drop]Dropping sending the Nexo Abort "
                                                "Request after Payment Request due to diagnostic param!"));

    terminal.send(paymentResponse(transactionId));
    EXPECT_TRUE(core->paymentRead().is<nexo::PaymentResponse>());
    EXPECT_TRUE(core->paymentRead().get<nexo::OperationEnd>().aborted);
}

// A tick queued for a finished transaction must not abort the next one. Writing it back logs a
// Warning and sends nothing, while the new transaction's own abort still works.
TEST_F(TransactionStateMachineTest, staleTickOfAPreviousTransactionIsDropped)
{
    // With cached messages kept, the late tick of the first transaction is still waiting when the
    // second one starts.
    core->config().cached_messages_remove.set(false);
    // A first payment ends; the cashier's late abort leaves a tick of it behind.
    core->newPaymentTransactionSession("ecr-1");
    const std::uint64_t firstId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(purchase()));
    terminal.nextRequest();
    terminal.send(paymentResponse(firstId));
    EXPECT_TRUE(core->paymentRead().is<nexo::PaymentResponse>());
    EXPECT_TRUE(core->paymentRead().is<nexo::OperationEnd>());
    // The first transaction has already ended here, so this abort only leaves a tick behind.
    core->abort();

    core->newPaymentTransactionSession("ecr-2");
    const std::uint64_t secondId = machine().state().transactionServiceId;
    core->paymentWrite(OutputMessage(purchase()));
    EXPECT_EQ(terminal.nextRequest().serviceId, secondId);

    // The first read of the second transaction hands back the stale tick, tagged with the first
    // transaction's identifier.
    const InputMessage stale = core->paymentRead();
    ASSERT_TRUE(stale.is<nexo::TransactionTick>());
    EXPECT_EQ(stale.get<nexo::TransactionTick>().transactionServiceId, firstId);
    EXPECT_NO_THROW(core->paymentWrite(OutputMessage(stale.get<nexo::TransactionTick>())));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Transaction tick reffers to a different transaction: [srv_id:" +
                                                    std::to_string(firstId) + "]"));
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
    // The stale tick does not mark the running transaction as aborted.
    EXPECT_FALSE(core->isCurrentTransactionAborted());

    // The running payment's own abort still works.
    core->abort();
    core->paymentWrite(OutputMessage(core->paymentRead().get<nexo::TransactionTick>()));
    const WrittenRequest abort = terminal.nextRequest();
    EXPECT_EQ(abort.type, "AbortRequest");
    // The abort request names the second payment, not the first.
    EXPECT_NE(abort.xml.find("MessageCategory=\"Payment\" ServiceID=\"" + std::to_string(secondId) + "\""),
              std::string::npos);
}

// --- Replies owed to a terminal that has answered and closed ------------------------

// Waits (bounded) until the engine has stored an error; whether it has.
bool awaitStoredError(CoreExchangeService& core)
{
    // Polls every 5 ms for at most 10 s. The result is a final check, so it is false only when no
    // error had been stored by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!core.hasStoredError() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(milliseconds(5));
    }
    return core.hasStoredError();
}

// The terminal has sent its answer (or nothing) and closed its side before the
// transaction writes: a reply it is owed (a display response, an abort
// request) cannot go out and is dropped, so the answer that arrived is read;
// without one the read reports the broken connection at once. A request the
// transaction cannot go on without still fails.
struct ClosedCase
{
    // Test name, also used as the gtest parameter name.
    const char* name;
    Milestone milestone;
    // Kind of transaction put into the state; the table runs payment, check, card data and PIN
    // change kinds.
    TransactionKind kind;
    bool tick; // the abort's tick written back, else `message`
    // Message written when `tick` is false; it is ignored when the tick is written.
    Outgoing message;
    // Only PaymentOk sends a payment response; any other value sends a successful card acquisition
    // response.
    Incoming answer;
    // Whether the terminal sends its answer before closing.
    bool answered;
    // When set, the write must throw ERTR02 and nothing more is checked.
    bool writeFails;
    // Compared by name with what the read returns.
    const char* readType; // "" when the read reports the broken connection
};

// Empty fixture joining the connected core with the closed-terminal table parameter.
class TransactionAfterTerminalClosed : public ConnectedCore, public ::testing::WithParamInterface<ClosedCase>
{
};

// Sets up the state, lets the terminal answer or not and close, then writes and reads, and checks
// which writes are dropped with a Warning and which fail.
TEST_P(TransactionAfterTerminalClosed, owedReplyIsDroppedAndTheAnswerRead)
{
    const ClosedCase& c = GetParam();
    TransactionState state = stateAt(c.milestone);
    // All three identifiers and the card reference are filled, so neither a display response, an
    // abort request nor an admin request fails for lack of one.
    state.kind = c.kind;
    state.lastServiceId = 42;
    state.cardAcquisitionServiceId = 42;
    state.paymentServiceId = 42;
    state.cardAcquisitionReference = "poi-9";
    // With `tick` set, the state looks as it does after abort() has queued its tick.
    state.abortRequested = c.tick;
    state.abortQueued = c.tick;
    machine().initTransaction(state);

    // The answer is sent before the close, so it can be received and held before the connection
    // ends.
    if (c.answered)
    {
        terminal.send(c.answer == Incoming::PaymentOk ? paymentResponse(42)
                                                      : cardAcquisitionResponse(42, "Success", "poi-777"));
    }
    terminal.peer().close();
    // The write below must find the error already stored; without this wait it could race the
    // closing.
    ASSERT_TRUE(awaitStoredError(*core));

    const OutputMessage message =
        c.tick ? OutputMessage(nexo::TransactionTick{500, "Abort called by API"}) : makeOutgoing(c.message);
    // A request the transaction needs to go on still fails: a dual payment, or the admin request
    // an abort needs after a card read, at CARD_ACQUISITION_RESPONSE_RECIVED.
    if (c.writeFails)
    {
        EXPECT_THROW(machine().write(message), common::ERTR02);
        return;
    }
    EXPECT_NO_THROW(machine().write(message));
    // A dropped reply is logged instead of thrown.
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Reply not sent because an error is stored: "));
    if (*c.readType)
    {
        // The answer received before the close is returned by the read.
        EXPECT_EQ(machine().read().variantName(), std::string(c.readType));
    }
    else
    {
        // With no answer held, the read reports the broken connection.
        EXPECT_THROW(machine().read(), common::ERTR02);
    }
}

// clang-format off
const ClosedCase closedCases[] = {
    {"displayResponseThenPaymentAnswer", Milestone::PAYMENT_REQUEST_SENT, TransactionKind::PAYMENT, false,
     Outgoing::DisplayWithId, Incoming::PaymentOk, true, false, "PaymentResponse"},
    {"displayResponseWithoutIdThenPaymentAnswer", Milestone::PAYMENT_REQUEST_SENT, TransactionKind::CHECK, false,
     Outgoing::DisplayWithoutId, Incoming::PaymentOk, true, false, "PaymentResponse"},
    {"paymentAbortThenPaymentAnswer", Milestone::PAYMENT_REQUEST_SENT, TransactionKind::PAYMENT, true,
     Outgoing::DisplayWithId, Incoming::PaymentOk, true, false, "PaymentResponse"},
    {"cardDataAbortThenCardAnswer", Milestone::CARD_ACQUISITION_REQUEST_SENT, TransactionKind::CARD_DATA, true,
     Outgoing::DisplayWithId, Incoming::CardAcquisitionOk, true, false, "CardAcquisitionResponse"},
    {"pinChangeDisplayResponseThenCardAnswer", Milestone::CARD_ACQUISITION_REQUEST_SENT, TransactionKind::PIN_CHANGE,
     false, Outgoing::DisplayWithId, Incoming::CardAcquisitionOk, true, false, "CardAcquisitionResponse"},
    {"displayResponseNoAnswer", Milestone::PAYMENT_REQUEST_SENT, TransactionKind::PAYMENT, false,
     Outgoing::DisplayWithId, Incoming::PaymentOk, false, false, ""},
    {"abortNoAnswer", Milestone::PAYMENT_REQUEST_SENT, TransactionKind::PAYMENT, true,
     Outgoing::DisplayWithId, Incoming::PaymentOk, false, false, ""},
    {"dualPaymentRequestFails", Milestone::CARD_ACQUISITION_RESPONSE_RECIVED, TransactionKind::PAYMENT, false,
     Outgoing::Payment, Incoming::PaymentOk, false, true, ""},
    {"dualAbortAdminRequestFails", Milestone::CARD_ACQUISITION_RESPONSE_RECIVED, TransactionKind::PAYMENT, true,
     Outgoing::Payment, Incoming::PaymentOk, false, true, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, TransactionAfterTerminalClosed, ::testing::ValuesIn(closedCases),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.name; });

// A document of the terminal that cannot be decoded is stored as an error
// while the connection stays up: an owed reply is dropped, and its Warning
// names the decoding error rather than an end of the connection.
TEST_F(TransactionStateMachineTest, replyDroppedForAStoredDecodingErrorNamesIt)
{
    // The state at PAYMENT_REQUEST_SENT has identifier 42 as both the last and the payment
    // identifier, so a display response would normally go out.
    TransactionState state = stateAt(Milestone::PAYMENT_REQUEST_SENT);
    state.lastServiceId = 42;
    state.paymentServiceId = 42;
    machine().initTransaction(state);
    // A document with an opening tag only, which cannot be decoded.
    terminal.send("<SaleToPOIResponse>");
    ASSERT_TRUE(awaitStoredError(*core));

    EXPECT_NO_THROW(machine().write(makeOutgoing(Outgoing::DisplayWithId)));
    // Gathers the Warnings about dropped replies, so the test can check there is exactly one and
    // read its text.
    std::vector<std::string> lines;
    for (const std::string& line : log.messages(LogLevel::Warning))
    {
        if (line.find("Reply not sent because an error is stored: ") != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    // The Warning names the decoding failure.
    EXPECT_NE(lines[0].find("soap_read_SaleToPOIResponse has failed"), std::string::npos) << lines[0];
    // It does not mention an ended connection, and the transport stays good.
    EXPECT_EQ(log.count("the connection has ended"), 0u);
    EXPECT_TRUE(core->getTransportLayer()->isGood());
    // The stored decoding error is what the read then throws.
    EXPECT_THROW(machine().read(), common::Exception);
}

// The connection is marked broken while no error is stored yet (a read's
// time-out damages it so): the transport refuses the display response, which
// is dropped, and the answer that arrived before is read.
TEST_F(TransactionStateMachineTest, replyRefusedByABrokenTransportIsDroppedAndTheAnswerRead)
{
    // Marks the transport broken before any error is stored and checks that the display response
    // is dropped, the failure is stored, and the held answer is still read.
    TransactionState state = stateAt(Milestone::PAYMENT_REQUEST_SENT);
    state.lastServiceId = 42;
    state.paymentServiceId = 42;
    machine().initTransaction(state);
    terminal.send(paymentResponse(42));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the payment response is held, so damaging the connection cannot stop it from
    // arriving.
    while (core->cachedMessagesCount() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(core->cachedMessagesCount(), 1u);
    // Marks the connection broken without storing an error.
    core->getTransportLayer()->getAsyncTransportLayer().damage();

    EXPECT_NO_THROW(machine().write(makeOutgoing(Outgoing::DisplayWithId)));
    // This Warning names the ended connection, unlike the stored-error one.
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Reply not sent: the connection has ended: "));
    // The refused write leaves an error stored.
    EXPECT_TRUE(core->hasStoredError());
    EXPECT_EQ(machine().read().variantName(), std::string("PaymentResponse"));
    // The payment response moved the milestone to the end, so the next read returns OperationEnd.
    EXPECT_TRUE(machine().read().is<nexo::OperationEnd>());
}

// --- The minimal time after a card acquisition response -------------------------

class CardAcquisitionMargin : public ConnectedCore
{
protected:
    // Far above what a step of a test takes on a loaded machine, so a write the test
    // means to come soon after the response does come within the margin. A write that
    // comes within it sleeps the rest, so each such test takes about this long.
    static constexpr std::int32_t GENEROUS_MARGIN_MS = 1000;

    // A dual transaction whose card acquisition response has just been read.
    void cardRead()
    {
        // The card acquisition response is sent under the request's own identifier, so it answers
        // the request and the read returns it.
        core->newPaymentTransactionSession("ecr-1");
        core->paymentWrite(OutputMessage(dualCardAcquisition()));
        const WrittenRequest request = terminal.nextRequest();
        terminal.send(cardAcquisitionResponse(request.serviceId, "Success", "poi-1"));
        ASSERT_TRUE(core->paymentRead().is<nexo::CardAcquisitionResponse>());
    }
};

// With a 1000 ms margin and a 40 ms pause, the payment write must sleep the rest of the margin and
// log both parts.
TEST_F(CardAcquisitionMargin, writeSoonAfterTheResponseSleepsTheRest)
{
    core->config().timeout.card_acquisition_margin.set(GENEROUS_MARGIN_MS);
    cardRead();
    std::this_thread::sleep_for(milliseconds(40));
    const auto before = std::chrono::steady_clock::now();
    core->paymentWrite(OutputMessage(purchase()));
    const auto took = std::chrono::steady_clock::now() - before;
    const auto lines = log.find(LogLevel::Verbose, "[Transaction]Time passed from CardAcquisitionResponse: [");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].message;
    // The numbers are read after "Response: [" (11 characters) and "sleeping [" (10 characters);
    // std::stol stops at the first non-digit. Elapsed and slept add up to the margin: 43 elapsed
    // gives 957 slept.
    const long elapsed = std::stol(line.substr(line.find("Response: [") + 11));
    const long slept = std::stol(line.substr(line.find("sleeping [") + 10));
    EXPECT_GE(elapsed, 40);
    EXPECT_EQ(elapsed + slept, GENEROUS_MARGIN_MS);
    // The write takes at least as long as the logged sleep.
    EXPECT_GE(took, milliseconds(slept));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "Sleeping done: [" + std::to_string(slept) + "]"));
    // After the sleep the payment request goes out.
    EXPECT_EQ(terminal.nextRequest().type, "PaymentRequest");
}

// Uses the configured margin unchanged. The test expects 150 ms to be past it, so no sleep is
// logged and the payment goes out.
TEST_F(CardAcquisitionMargin, writeLateAfterTheResponseDoesNotSleep)
{
    cardRead();
    std::this_thread::sleep_for(milliseconds(150));
    core->paymentWrite(OutputMessage(purchase()));
    EXPECT_EQ(log.count("Time passed from CardAcquisitionResponse: "), 0u);
    EXPECT_EQ(terminal.nextRequest().type, "PaymentRequest");
}

// An abort that arrives while the write sleeps is honoured: the payment is not sent and an admin
// request goes out instead.
TEST_F(CardAcquisitionMargin, abortDuringTheSleepIsHonoured)
{
    core->config().timeout.card_acquisition_margin.set(GENEROUS_MARGIN_MS);
    cardRead();
    // The abort comes once the write has begun to sleep.
    auto aborter = std::async(std::launch::async, [this]() {
        // The helper thread polls the log every millisecond for at most 10 s, then aborts whether
        // or not the sleep was seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log.count("Time passed from CardAcquisitionResponse: ") == 0 &&
               std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(milliseconds(1));
        }
        core->abort();
    });
    // Sleeps on the test thread while the helper thread calls abort.
    core->paymentWrite(OutputMessage(purchase()));
    // Waits for the helper thread and rethrows anything it threw.
    aborter.get();
    // Log order proves the abort came during the sleep: the sleep begins, then the abort, then the
    // sleep ends.
    const long sleeping = log.indexOf("Time passed from CardAcquisitionResponse: ");
    ASSERT_GE(sleeping, 0);
    EXPECT_LT(sleeping, log.indexOf("Abort called by API."));
    EXPECT_LT(log.indexOf("Abort called by API."), log.indexOf("Sleeping done: "));
    const WrittenRequest request = terminal.nextRequest();
    EXPECT_EQ(request.type, "AdminRequest");
    EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(100)));
    // The card had already been read, so the abort moves the transaction on to the admin request
    // instead of the payment.
    EXPECT_EQ(machine().state().milestone, Milestone::TRANSACTION_ABORTED_ADMIN_REQUEST_SENT);
}

} // namespace
} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
