/*
 * Tests the C query operations (cancellation, last transaction, balance inquiry and test
 * connection) against the scripted terminal that DriverFixture supplies. Each test scripts the
 * terminal's reaction with terminal.on and calls a Zerv_ function with the fixture's handle or
 * with the address of a local int that the driver never handed out. It then checks the returned
 * code, the output struct held in a wrapper whose get() is passed to C, the captured log lines and
 * the requests the terminal recorded, read back through sent().
 */
#include "DriverFixture.hpp"

#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using common::LogLevel;
using api_c::wrapper;

// Adds nothing to DriverFixture; handle, terminal, sent and linesWith all come from it.
class QueryOperations : public DriverFixture {};

// The handle is a pointer the driver never issued. The only error expected is the range message,
// so validation of the params must come before the handle lookup.
TEST_F(QueryOperations, CancellationRangesAreCheckedBeforeTheHandleIsLookedUp) {
    struct Case {
        std::int64_t amount;
        int currency;
        std::string expected;
    };
    // The bounds sit one step outside each range: currency 0 and 1000 against 1..999, and amount
    // -1 and 100000000000000 against 0..99999999999999. The last case breaks both ranges but
    // expects only the currency message, so currency is checked first and checking stops at the
    // first failure.
    const std::vector<Case> cases = {
        {1, 0, "The param: [params->currency] must be in range 1..999, got: [0]."},
        {1, 1000, "The param: [params->currency] must be in range 1..999, got: [1000]."},
        {-1, 978, "The param: [params->amount] must be in range 0..99999999999999, got: [-1]."},
        {100000000000000, 978, "The param: [params->amount] must be in range 0..99999999999999, got: [100000000000000]."},
        {-1, 0, "The param: [params->currency] must be in range 1..999, got: [0]."},
    };
    int unknown = 0;
    for (const Case& c : cases) {
        // A fresh capture for each case, so every case's messages are compared on their own.
        common::testing::LogCapture capture;
        // In order: ECR transaction id, terminal transaction id, amount, currency, cashier id. The
        // struct holds char*, so the literals need the cast.
        Zerv_CancellationParams params{const_cast<char*>("ecr-1"), const_cast<char*>("poi-1"), c.amount, c.currency,
                                       nullptr};
        wrapper<Zerv_CancellationResult> out;
        EXPECT_EQ(Zerv_transactionCancellation(&unknown, &params, &out.get()), Zerv_Error_INVALID_CALL);
        // Exactly one error line per case.
        EXPECT_EQ(capture.messages(LogLevel::Error), std::vector<std::string>{c.expected});
        // The call's Info trace lines, such as the func.end line checked in the TestConnection
        // test, must be absent when the params are refused.
        for (const auto& message : capture.messages(LogLevel::Info)) {
            EXPECT_EQ(message.find("Zerv_transactionCancellation"), std::string::npos) << message;
        }
    }
    // No refused case reached the terminal.
    EXPECT_TRUE(sent("ReversalRequest").empty());
}

// Amount and currency are in range, but the terminal transaction id is null. The call fails with
// MESSAGE_FORMAT, logs the null-value error twice and sends no reversal.
TEST_F(QueryOperations, CancellationWithoutTerminalIdentifierIsAFormatFailure) {
    Zerv_CancellationParams params{nullptr, nullptr, 100, 978, nullptr};
    wrapper<Zerv_CancellationResult> out;
    EXPECT_EQ(Zerv_transactionCancellation(handle, &params, &out.get()), Zerv_Error_MESSAGE_FORMAT);
    EXPECT_EQ(linesWith(LogLevel::Error, "Expecting not null value of: [TerminalTransactionId].").size(), 2u);
    EXPECT_TRUE(sent("ReversalRequest").empty());
}

TEST_F(QueryOperations, CancellationAnsweredByTheTerminal) {
    struct Case {
        std::string response;
        Zerv_Error code;
        Zerv_Status status;
        const char* logLine;
    };
    // Refusal leaves the code at NONE with status Nok. Busy maps to POI_IS_BUSY. Both log the
    // failure line.
    const std::vector<Case> cases = {
        {"<Response Result=\"Success\"></Response>", Zerv_Error_NONE, Zerv_Status_Ok, "Reversal passed with success."},
        {ScriptedTerminal::failure("Refusal"), Zerv_Error_NONE, Zerv_Status_Nok, "Reversal has failed."},
        {ScriptedTerminal::failure("Busy"), Zerv_Error_POI_IS_BUSY, Zerv_Status_Nok, "Reversal has failed."},
    };
    // One output for all three cases, so each call writes over texts that an earlier call set.
    wrapper<Zerv_CancellationResult> out;
    for (const Case& c : cases) {
        // Replaces the ReversalRequest reaction for this case, putting the case's text in the
        // template's Response element.
        terminal.on("ReversalRequest", {Step::send("reversal-response.xml", {{"Response", c.response}})});
        Zerv_CancellationParams params{const_cast<char*>("ecr-1"), const_cast<char*>("poi-1"), 100, 978,
                                       const_cast<char*>("cashier-1")};
        // The same output twice: the texts of the first call are released, not leaked.
        EXPECT_EQ(Zerv_transactionCancellation(handle, &params, &out.get()), c.code);
        EXPECT_EQ(out->status, c.status);
        EXPECT_STREQ(out->cancellationParams.ecrTransactionId, "ecr-1");
        EXPECT_STREQ(out->cancellationParams.terminalTransactionId, "poi-1");
        // Stays null even though "cashier-1" was passed in the params.
        EXPECT_EQ(out->cancellationParams.cashierId, nullptr);
        EXPECT_EQ(out->cancellationParams.amount, 100);
        EXPECT_EQ(out->cancellationParams.currency, 978);
        // The receipt is filled for the Nok cases as well.
        EXPECT_STREQ(out->cashierReceipt, "REVERSAL MERCHANT COPY\n");
        // Success is logged at Info; both failure kinds are logged at Warning.
        EXPECT_FALSE(linesWith(c.code == Zerv_Error_NONE && c.status == Zerv_Status_Ok ? LogLevel::Info
                                                                                        : LogLevel::Warning,
                               c.logLine)
                         .empty());
    }
    // One reversal request per case, and the first one carries the terminal id poi-1.
    const auto requests = sent("ReversalRequest");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].xml.find("poi-1"), std::string::npos);
}

// NotFound and InProgress become last-transaction states with code NONE. Busy and Refusal give
// INTERNAL with state Undefined.
TEST_F(QueryOperations, LastTransactionOverTheReasons) {
    struct Case {
        std::string response;
        Zerv_Error code;
        Zerv_LastTransactionState state;
    };
    const std::vector<Case> cases = {
        {ScriptedTerminal::failure("NotFound"), Zerv_Error_NONE, Zerv_LastTransactionState_NotFound},
        {ScriptedTerminal::failure("InProgress"), Zerv_Error_NONE, Zerv_LastTransactionState_InProgress},
        {ScriptedTerminal::failure("Busy"), Zerv_Error_INTERNAL, Zerv_LastTransactionState_Undefined},
        {ScriptedTerminal::failure("Refusal"), Zerv_Error_INTERNAL, Zerv_LastTransactionState_Undefined},
    };
    for (const Case& c : cases) {
        // A fresh output per case, so the null checks below cannot pass or fail because of an
        // earlier case.
        wrapper<Zerv_LastTransactionResult> out;
        terminal.on("TransactionStatusRequest",
                    {Step::send("transaction-status-response.xml", {{"Response", c.response}})});
        EXPECT_EQ(Zerv_getLastTransaction(handle, &out.get()), c.code) << c.response;
        EXPECT_EQ(out->lastTransactionState, c.state) << c.response;
        // None of these four answers fills the nested result pointers.
        EXPECT_EQ(out->transactionResult, nullptr);
        EXPECT_EQ(out->cancellationResult, nullptr);
    }
    // The Busy case alone produces this error line twice.
    EXPECT_EQ(linesWith(LogLevel::Error, "Unexpected value of result error reason: [Busy].").size(), 2u);
}

// A second call on the same output replaces the nested transaction result's id, poi-first becoming
// poi-second. The authorization code and the Finished state come from the response template.
TEST_F(QueryOperations, LastTransactionTwiceOnOneOutput) {
    wrapper<Zerv_LastTransactionResult> out;
    terminal.on("TransactionStatusRequest",
                {Step::send("transaction-status-response.xml", {{"POITransactionID", "poi-first"}})});
    ASSERT_EQ(Zerv_getLastTransaction(handle, &out.get()), Zerv_Error_NONE);
    ASSERT_NE(out->transactionResult, nullptr);
    EXPECT_STREQ(out->transactionResult->terminalTransactionId, "poi-first");
    terminal.on("TransactionStatusRequest",
                {Step::send("transaction-status-response.xml", {{"POITransactionID", "poi-second"}})});
    ASSERT_EQ(Zerv_getLastTransaction(handle, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->lastTransactionState, Zerv_LastTransactionState_Finished);
    ASSERT_NE(out->transactionResult, nullptr);
    EXPECT_STREQ(out->transactionResult->terminalTransactionId, "poi-second");
    EXPECT_STREQ(out->transactionResult->authorizationCode, "A12345");
}

TEST_F(QueryOperations, BalanceOfTheCardOrOfALoyaltyAccount) {
    // A null id, an empty id and a real loyalty account id all receive the same scripted balance
    // answer.
    for (const char* accountId : {static_cast<const char*>(nullptr), "", "LOY-77"}) {
        wrapper<Zerv_BalanceInquiryResult> out;
        ASSERT_EQ(Zerv_balanceInquiry(handle, accountId, &out.get()), Zerv_Error_NONE);
        EXPECT_EQ(out->status, Zerv_Status_Ok);
        EXPECT_EQ(out->amount, 15075);
        EXPECT_EQ(out->currency, 978);
        EXPECT_STREQ(out->cardData.extractedPan, "476173******0119");
    }
    // The null id and the empty id both send no LoyaltyAccount-bearing request; only the third
    // request names LOY-77.
    const auto requests = sent("BalanceInquiryRequest");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].xml.find("LOY-77"), std::string::npos);
    EXPECT_EQ(requests[1].xml.find("LoyaltyAccount"), std::string::npos);
    EXPECT_NE(requests[2].xml.find("LOY-77"), std::string::npos);
    EXPECT_FALSE(linesWith(LogLevel::Info, "Balance inquiry finished with result: \n").empty());
}

// The default diagnosis answer reports serial SN-0042 with no pending transactions, and the
// summary is logged at Info.
TEST_F(QueryOperations, TestConnectionReportsTheTerminalsStatus) {
    wrapper<Zerv_TerminalStatus> out;
    ASSERT_EQ(Zerv_testConnection(handle, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->status, Zerv_Status_Ok);
    EXPECT_STREQ(out->serialNumber, "SN-0042");
    EXPECT_EQ(out->pendingTransactions, 0);
    EXPECT_FALSE(linesWith(LogLevel::Info, "Status: [Ok], serial number: [SN-0042], pending transactions: 0").empty());
}

// Three failure paths: an unknown handle, a Busy answer, and a silent terminal. Before each call
// the status is set back to Ok, so Nok must be written by the call itself.
TEST_F(QueryOperations, TestConnectionFailingInEachWayReturnsZeroWithStatusNok) {
    int unknown = 0;
    wrapper<Zerv_TerminalStatus> out;
    out->status = Zerv_Status_Ok;
    // An unknown handle still returns NONE; only the status reports the failure.
    EXPECT_EQ(Zerv_testConnection(&unknown, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->status, Zerv_Status_Nok);

    out->status = Zerv_Status_Ok;
    terminal.on("DiagnosisRequest", {Step::send("diagnosis-response.xml", {{"Response", ScriptedTerminal::failure("Busy")}})});
    EXPECT_EQ(Zerv_testConnection(handle, &out.get()), Zerv_Error_POI_IS_BUSY);
    EXPECT_EQ(out->status, Zerv_Status_Nok);

    out->status = Zerv_Status_Ok;
    // Sets a one-shot timeout of 200 through the diagnostic options before the terminal is
    // scripted to stay silent.
    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "timeout.one_shot=200"), Zerv_Error_NONE);
    terminal.on("DiagnosisRequest", ScriptedTerminal::silence());
    EXPECT_EQ(Zerv_testConnection(handle, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->status, Zerv_Status_Nok);

    // The transport is now broken: the next one fails as well.
    out->status = Zerv_Status_Ok;
    EXPECT_EQ(Zerv_testConnection(handle, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->status, Zerv_Status_Nok);
    // The three calls that returned NONE each log a func.end line, the unknown-handle one
    // included; the Busy call ends with another code.
    EXPECT_EQ(linesWith(LogLevel::Info, "[func.end:Zerv_testConnection() -> NONE(0)]").size(), 3u);
}

// Every null output is refused with PARAM_IS_NULL even on an unknown handle, and the messages
// follow the call order. With both params and output null, the params are reported first.
TEST_F(QueryOperations, NullOutputsAreRefusedWithoutTouchingTheHandle) {
    int unknown = 0;
    Zerv_CancellationParams params{};
    common::testing::LogCapture capture;
    EXPECT_EQ(Zerv_balanceInquiry(&unknown, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_transactionCancellation(&unknown, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_transactionCancellation(&unknown, &params, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_testConnection(&unknown, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_getLastTransaction(&unknown, nullptr), Zerv_Error_PARAM_IS_NULL);
    std::vector<std::string> expected = {
        "The param: [outBalanceInquiryResult] cannot be nullptr.", "The param: [params] cannot be nullptr.",
        "The param: [outCancellationResult] cannot be nullptr.", "The param: [outTerminalStatus] cannot be nullptr.",
        "The param: [outLastTransactionResult] cannot be nullptr."};
    // Verbose lines of worker threads that a previous test left running are no concern here.
    std::vector<std::string> messages;
    // Keeps every captured level except Verbose.
    for (const auto& line : capture.lines()) {
        if (line.level != common::LogLevel::Verbose) {
            messages.push_back(line.message);
        }
    }
    EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace quorvel::driver::testing
