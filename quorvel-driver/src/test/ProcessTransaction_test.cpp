/*
 * Drives Zerv_processTransaction against the scripted terminal, from the parameter checks to
 * finished direct and dual purchases. The tests show the order a call goes through: null checks,
 * then amount and currency validation before any callback, then the started callback, then type,
 * mode and id rules, and only then requests to the terminal. In dual mode a CardAcquisitionRequest
 * and the onDual callback come before the PaymentRequest. The helper pay passes the recorder's
 * callback table with the recorder as context and writes into a result shared by the test, so
 * recorder.events grows across calls unless a test clears it.
 */
#include "DriverFixture.hpp"
#include "TransactionRecorder.hpp"

#include <quorvel/driver/TransactionRuntime.hpp>

#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

class ProcessTransaction : public DriverFixture {
protected:
    // The callback table is rebuilt from the recorder on each call, so hooks set on the recorder
    // before pay take effect.
    int32_t pay(Zerv_TransactionParams params) {
        Zerv_ITransactionHandler callbacks = recorder.handler();
        return Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get());
    }

    // Both start requests are checked, because a direct payment begins with a PaymentRequest and a
    // dual one with a CardAcquisitionRequest.
    bool nothingSent() { return sent("PaymentRequest").empty() && sent("CardAcquisitionRequest").empty(); }

    TransactionRecorder recorder;
    wrapper<Zerv_TransactionResult> result;
};

TEST_F(ProcessTransaction, NullParametersInTheirOrder) {
    Zerv_TransactionParams params = purchaseParams();
    Zerv_ITransactionHandler callbacks = recorder.handler();
    int unknown = 0;
    // The calls add one argument at a time; the context argument is never reported, because a null
    // context is allowed, as NullCallbacksAreSkipped shows.
    EXPECT_EQ(Zerv_processTransaction(&unknown, nullptr, nullptr, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_processTransaction(&unknown, &params, nullptr, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_processTransaction(&unknown, &params, &callbacks, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    const auto errors = log.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "The param: [transactionParams] cannot be nullptr.");
    EXPECT_EQ(errors[1], "The param: [transactionHandler] cannot be nullptr.");
    EXPECT_EQ(errors[2], "The param: [outTransactionResult] cannot be nullptr.");
}

TEST_F(ProcessTransaction, ValidationFailsBeforeAnythingIsTouched) {
    struct Case {
        std::int64_t amount, tip, cashback;
        int currency;
        const char* expected;
    };
    // The first case fails because 100 is below cashback plus tip, 50 + 60 = 110; the others have
    // a negative amount or cashback, or a currency just outside 1..999.
    const std::vector<Case> cases = {
        {100, 60, 50, 978,
         "The amount parameter must be >= (amountCashback + amountTip), got: [amount:100][cashback:50][tip:60]"},
        {-1, 0, 0, 978, "Cannot create amount from negative value: [-1]"},
        {100, 0, -1, 978, "Cannot create amount from negative value: [-1]"},
        {100, 0, 0, 0, "Wrong value of currency: It must be in range 1..999, got: [0]"},
        {100, 0, 0, 1000, "Wrong value of currency: It must be in range 1..999, got: [1000]"},
    };
    // The result is preset so the test can show that a refused validation writes nothing into it
    // and fires no callback.
    result.assign(&Zerv_TransactionResult::customerReceipt, "kept");
    result->status = Zerv_Status_Ok;
    for (const Case& c : cases) {
        Zerv_TransactionParams params = purchaseParams();
        params.amount = c.amount;
        params.amountTip = c.tip;
        params.amountCashback = c.cashback;
        params.currency = c.currency;
        EXPECT_EQ(pay(params), Zerv_Error_INVALID_CALL) << c.expected;
        EXPECT_FALSE(linesWith(LogLevel::Error, c.expected).empty()) << c.expected;
    }
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_STREQ(result->customerReceipt, "kept");
    EXPECT_EQ(result->status, Zerv_Status_Ok);
    EXPECT_TRUE(nothingSent());
}

TEST_F(ProcessTransaction, CurrencyLimitsPassTheValidation) {
    // 1 and 999 are no ISO 4217 currencies: the request fails later, when it is encoded.
    for (int currency : {1, 999}) {
        Zerv_TransactionParams params = purchaseParams();
        params.currency = currency;
        EXPECT_NE(pay(params), Zerv_Error_INVALID_CALL) << currency;
        // The recorder is not cleared, so the count is cumulative: each run adds only the started
        // event, giving 1 after currency 1 and 2 after 999.
        EXPECT_EQ(recorder.events.size(), currency == 1 ? 1u : 2u);
    }
    EXPECT_TRUE(linesWith(common::LogLevel::Error, "Wrong value of currency").empty());
}

TEST_F(ProcessTransaction, RulesFailAfterTheStartedCallbackAndBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Zerv_TransactionType type;
        Zerv_TransactionMode mode;
        const char* ecrId;
        int code;
    };
    // Code 110 is INVALID_CALL, as the abort log further down prints it; 109 for a null ECR id is
    // the code that the MessageFormat reason gets in the Nok table.
    const std::vector<Case> cases = {
        {"undefined type", Zerv_TransactionType_Undefined, Zerv_TransactionMode_Direct, "ecr-1", 110},
        {"pre-authorisation not direct", Zerv_TransactionType_PreAuthorisation, Zerv_TransactionMode_Undefined,
         "ecr-1", 110},
        {"completion without reference", Zerv_TransactionType_PreAuthorisationCompletion, Zerv_TransactionMode_Direct,
         "ecr-1", 110},
        {"NULL ECR id", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Direct, nullptr, 109},
    };
    for (const Case& c : cases) {
        // Cleared for each case, because each one must yield exactly the started event and nothing
        // after it.
        recorder.events.clear();
        Zerv_TransactionParams params = purchaseParams(c.mode);
        params.type = c.type;
        params.ecrTransactionId = const_cast<char*>(c.ecrId);
        EXPECT_EQ(pay(params), c.code) << c.name;
        EXPECT_EQ(recorder.events, std::vector<std::string>{"started"}) << c.name;
    }
    EXPECT_FALSE(linesWith(LogLevel::Verbose, "no-transaction-id").empty());
    EXPECT_TRUE(nothingSent());
}

TEST_F(ProcessTransaction, DirectPurchase) {
    // Display references 1, 2 and 3 come back as the statuses WaitingForCard, PinRequired and
    // BankAuthorization; only the first asks for a response.
    terminal.on("PaymentRequest", {Step::send("display-request.xml", {{"DisplayReference", "1"}, {"ResponseRequired", "true"}}),
                                   Step::send("display-request.xml", {{"DisplayReference", "2"}}),
                                   Step::send("display-request.xml", {{"DisplayReference", "3"}}),
                                   Step::send("payment-response.xml")});
    ASSERT_EQ(pay(purchaseParams()), Zerv_Error_NONE);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "status:WaitingForCard", "status:PinRequired",
                                                          "status:BankAuthorization"}));
    // The runtime handed to the started callback is the global g_runtime, and its abort entry is
    // Zerv_abortProcessingTransaction.
    EXPECT_EQ(recorder.runtime, &g_runtime);
    EXPECT_EQ(g_runtime.abort, &Zerv_abortProcessingTransaction);
    ASSERT_TRUE(terminal.waitForDocument("DisplayResponse"));
    // Exactly one DisplayResponse, because only display 1 set ResponseRequired.
    EXPECT_EQ(sent("DisplayResponse").size(), 1u);

    EXPECT_EQ(result->status, Zerv_Status_Ok);
    EXPECT_STREQ(result->terminalTransactionId, "poi-5001");
    EXPECT_STREQ(result->authorizationCode, "A12345");
    EXPECT_STREQ(result->cardData.extractedPan, "476173******0119");
    EXPECT_STREQ(result->cardData.schema, "VISA");
    EXPECT_NE(result->cashierReceipt, nullptr);
    EXPECT_NE(result->customerReceipt, nullptr);
    EXPECT_STREQ(result->merchantId, "M-1001");
    EXPECT_STREQ(result->terminalId, "T-2002");
    EXPECT_EQ(result->finalTransactionParams.type, Zerv_TransactionType_Purchase);
    EXPECT_EQ(result->finalTransactionParams.mode, Zerv_TransactionMode_Direct);
    EXPECT_EQ(result->finalTransactionParams.amount, 1234);
    EXPECT_EQ(result->finalTransactionParams.currency, 978);
    EXPECT_STREQ(result->finalTransactionParams.ecrTransactionId, "ecr-1001");
    EXPECT_STREQ(result->finalTransactionParams.cashierId, "cashier-7");
    EXPECT_EQ(result->finalTransactionParams.transactionReference, nullptr);
    EXPECT_FALSE(linesWith(LogLevel::Info, "Transaction finished with result: [NONE(0)]:\n").empty());
}

TEST_F(ProcessTransaction, NullCallbacksAreSkipped) {
    // All callbacks and the context are null: the missing started callback is logged as a warning
    // and the missing dual callback at Info, and the payment still goes out with the amount
    // unchanged.
    Zerv_ITransactionHandler none{nullptr, nullptr, nullptr};
    terminal.on("PaymentRequest", {Step::send("display-request.xml"), Step::send("payment-response.xml")});
    Zerv_TransactionParams params = purchaseParams(Zerv_TransactionMode_Dual);
    ASSERT_EQ(Zerv_processTransaction(handle, &params, &none, nullptr, &result.get()), Zerv_Error_NONE);
    EXPECT_EQ(linesWith(LogLevel::Warning, "ITransactionHandler::onTransactionStated is nullptr. Callback skipped.").size(),
              1u);
    EXPECT_EQ(linesWith(LogLevel::Info, "ITransactionHandler::onDualProcessing is nullptr. Callback skipped.").size(), 1u);
    const auto payments = sent("PaymentRequest");
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_NE(payments[0].xml.find("RequestedAmount=\"10"), std::string::npos) << payments[0].xml;
}

TEST_F(ProcessTransaction, DualPaymentCarriesWhatTheCallbackChanged) {
    // The callback sees the card data from the acquisition and the amount 1000 from
    // purchaseParams. It frees the old merchantOption and mallocs the new one, so the field must
    // hold malloc'd memory.
    recorder.onDual = [](void*, Zerv_IntermediateTransactionResult* intermediate,
                         Zerv_MutableDualTransactionParams* params) {
        EXPECT_STREQ(intermediate->cardData.extractedPan, "476173******0119");
        EXPECT_EQ(intermediate->transactionParams.amount, 1000);
        EXPECT_EQ(params->amount, 1000);
        EXPECT_STREQ(params->merchantOption, "opt-1");
        params->amount = 800;
        std::free(params->merchantOption);
        params->merchantOption = static_cast<char*>(std::malloc(8));
        std::strcpy(params->merchantOption, "changed");
    };
    Zerv_TransactionParams params = purchaseParams(Zerv_TransactionMode_Dual);
    params.merchantOption = const_cast<char*>("opt-1");
    ASSERT_EQ(pay(params), Zerv_Error_NONE);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "dual"}));
    const auto acquisitions = sent("CardAcquisitionRequest");
    const auto payments = sent("PaymentRequest");
    ASSERT_EQ(acquisitions.size(), 1u);
    ASSERT_EQ(payments.size(), 1u);
    // The amount 800 set in the callback reaches the payment, as does the new option; the payment
    // also carries poi-acq-5003, the terminal id from the acquisition response.
    EXPECT_NE(payments[0].xml.find("RequestedAmount=\"8"), std::string::npos) << payments[0].xml;
    EXPECT_NE(payments[0].xml.find("changed"), std::string::npos) << payments[0].xml;
    EXPECT_NE(payments[0].xml.find("poi-acq-5003"), std::string::npos) << payments[0].xml;
    EXPECT_EQ(result->status, Zerv_Status_Ok);
    EXPECT_STREQ(result->finalTransactionParams.merchantOption, "changed");
}

TEST_F(ProcessTransaction, DualAcquisitionAnsweredNokEndsWithoutPayment) {
    // Each reason pairs with the code the call must return: Refusal gives 0 and Busy gives 107,
    // while the result is Nok in both cases.
    const std::vector<std::pair<std::string, int>> cases = {{"Refusal", 0}, {"Busy", 107}};
    for (const auto& c : cases) {
        recorder.events.clear();
        // Rescripted on each pass; onDual is never reached, so the events stay at started.
        terminal.on("CardAcquisitionRequest",
                    {Step::send("card-acquisition-response.xml", {{"Response", ScriptedTerminal::failure(c.first)}})});
        EXPECT_EQ(pay(purchaseParams(Zerv_TransactionMode_Dual)), c.second) << c.first;
        EXPECT_EQ(recorder.events, std::vector<std::string>{"started"});
        EXPECT_EQ(result->status, Zerv_Status_Nok);
    }
    EXPECT_TRUE(sent("PaymentRequest").empty());
}

TEST_F(ProcessTransaction, DualAmountMadeInvalidEndsTheTransactionAtTheTerminal) {
    // An amount made negative in the callback fails the second validation, so no payment is sent
    // and the terminal gets an AdminRequest with action DualTransactionAborted.
    recorder.onDual = [](void*, Zerv_IntermediateTransactionResult*, Zerv_MutableDualTransactionParams* params) {
        params->amount = -5;
    };
    EXPECT_EQ(pay(purchaseParams(Zerv_TransactionMode_Dual)), Zerv_Error_INVALID_CALL);
    EXPECT_TRUE(sent("PaymentRequest").empty());
    const auto admin = sent("AdminRequest");
    ASSERT_EQ(admin.size(), 2u);  // the ping configuration, then the end of the transaction
    EXPECT_EQ(admin[1].action, "DualTransactionAborted");
    EXPECT_EQ(result->status, Zerv_Status_Nok);
}

TEST_F(ProcessTransaction, NokPaymentReasonsMapToCodes) {
    // Refusal, Aborted and Cancel return 0, so the call reports success with a Nok result; each
    // other reason has its own code.
    const std::vector<std::pair<std::string, int>> table = {
        {"Refusal", 0}, {"Aborted", 0},    {"Cancel", 0},       {"Busy", 107},
        {"NotAllowed", 107}, {"LoggedOut", 108}, {"MessageFormat", 109}, {"UnavailableService", 101},
        {"NotFound", 1},
    };
    for (const auto& entry : table) {
        terminal.on("PaymentRequest", {Step::send("payment-response-failure.xml", {{"ErrorCondition", entry.first}})});
        EXPECT_EQ(pay(purchaseParams()), entry.second) << entry.first;
        EXPECT_EQ(result->status, Zerv_Status_Nok) << entry.first;
    }
}

TEST_F(ProcessTransaction, PartialCardAcquisitionIsAFormatFailure) {
    // A card acquisition answered with Result Partial ends with MESSAGE_FORMAT before onDual runs.
    terminal.on("CardAcquisitionRequest",
                {Step::send("card-acquisition-response.xml", {{"Response", "<Response Result=\"Partial\"></Response>"}})});
    EXPECT_EQ(pay(purchaseParams(Zerv_TransactionMode_Dual)), Zerv_Error_MESSAGE_FORMAT);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"started"});
}

TEST_F(ProcessTransaction, UnknownDisplayReferenceFailsWithoutDisplayResponse) {
    // Only display references 1 to 3 are known, so reference 4 fails the call even though it asks
    // for a response, and none is sent.
    terminal.on("PaymentRequest",
                {Step::send("display-request.xml", {{"DisplayReference", "4"}, {"ResponseRequired", "true"}})});
    EXPECT_EQ(pay(purchaseParams()), Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA);
    EXPECT_FALSE(linesWith(LogLevel::Error, "Unexpected value of predefined content reference: [4].").empty());
    EXPECT_TRUE(sent("DisplayResponse").empty());
}

TEST_F(ProcessTransaction, AbortFromTheStartedCallbackEndsWithoutSending) {
    // The abort goes through the runtime, then through Zerv_abortPinChange; the func.begin line of
    // Zerv_abortProcessingTransaction appears twice, so both reach that function, and the second
    // is skipped as a repeat.
    recorder.onStarted = [](void* h, Zerv_ITransactionRuntime* runtime) {
        EXPECT_EQ(runtime->abort(h), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_abortPinChange(h), Zerv_Error_NONE);  // repeated: nothing more
    };
    // An abort from the started callback still lets the call return NONE, with a Nok result and no
    // request sent.
    EXPECT_EQ(pay(purchaseParams()), Zerv_Error_NONE);
    EXPECT_EQ(result->status, Zerv_Status_Nok);
    EXPECT_TRUE(nothingSent());
    EXPECT_EQ(linesWith(LogLevel::Info, "Abort already called for this transaction: Skipping repeated abort call.").size(),
              1u);
    EXPECT_EQ(linesWith(LogLevel::Info, "[func.begin:Zerv_abortProcessingTransaction()]").size(), 2u);
}

TEST_F(ProcessTransaction, AbortFromTheDualCallbackReportsTheAbortedTransaction) {
    // Aborting inside onDual sends no payment but tells the terminal with a DualTransactionAborted
    // admin request, after the ping configuration request.
    recorder.onDual = [](void* h, Zerv_IntermediateTransactionResult*, Zerv_MutableDualTransactionParams*) {
        EXPECT_EQ(Zerv_abortProcessingTransaction(h), Zerv_Error_NONE);
    };
    EXPECT_EQ(pay(purchaseParams(Zerv_TransactionMode_Dual)), Zerv_Error_NONE);
    EXPECT_EQ(result->status, Zerv_Status_Nok);
    EXPECT_TRUE(sent("PaymentRequest").empty());
    const auto admin = sent("AdminRequest");
    ASSERT_EQ(admin.size(), 2u);
    EXPECT_EQ(admin[1].action, "DualTransactionAborted");
}

TEST_F(ProcessTransaction, AbortWithoutTransactionIsAnInvalidCall) {
    // With no transaction running, abortGettingCardData is logged as
    // Zerv_abortProcessingTransaction returning INVALID_CALL; an unknown handle gives INTERNAL
    // instead.
    EXPECT_EQ(Zerv_abortGettingCardData(handle), Zerv_Error_INVALID_CALL);
    EXPECT_EQ(linesWith(LogLevel::Info, "[func.end:Zerv_abortProcessingTransaction() -> INVALID_CALL(110)]").size(), 1u);
    int unknown = 0;
    EXPECT_EQ(Zerv_abortProcessingTransaction(&unknown), Zerv_Error_INTERNAL);
}

TEST_F(ProcessTransaction, AnotherOperationFromACallbackIsBusy) {
    int busyChecks = 0;
    // A balance inquiry on the same handle from inside a callback returns POI_IS_BUSY; the counter
    // proves the check ran exactly once.
    recorder.onStarted = [&busyChecks](void* h, Zerv_ITransactionRuntime*) {
        wrapper<Zerv_BalanceInquiryResult> balance;
        EXPECT_EQ(Zerv_balanceInquiry(h, nullptr, &balance.get()), Zerv_Error_POI_IS_BUSY);
        ++busyChecks;
    };
    EXPECT_EQ(pay(purchaseParams()), Zerv_Error_NONE);
    EXPECT_EQ(busyChecks, 1) << "the check inside the started callback ran once";
}

}  // namespace
}  // namespace quorvel::driver::testing
