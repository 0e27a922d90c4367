/*
 * Unit tests for the nexo message model. They pin the name tables of its enumerations, the checks
 * and warnings of Result, the fixed alternative order and names of the input and output message
 * variants, the matching rules of the message predicates, and the defaults and derived values of
 * several requests and responses. Log output is observed through LogCapture, and errors are
 * checked by their exact what() text, so changing any wording or order in the model breaks these
 * tests.
 */
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace quorvel::driver::nexo {
namespace {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::LogLevel;
using common::details::enum_from_string;
using common::details::enum_to_string;

// ---------------------------------------------------------------------------
// Enumeration tables
// ---------------------------------------------------------------------------

template <typename E>
void expectTable(const char* typeName, const std::vector<std::string>& names) {
    // Tags every failure below with the enumeration's name, because the same helper runs for each
    // table.
    SCOPED_TRACE(typeName);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Enumerators are numbered from 1, so names[i] belongs to value i + 1: for
        // OperationStatus, Ok is 1 and Undefined is 4.
        const E value = static_cast<E>(i + 1);
        EXPECT_EQ(std::string(enum_to_string(value, typeName)), names[i]);
        EXPECT_EQ(enum_from_string<E>(names[i].data(), names[i].size(), typeName), value);
    }
    // Probes one value below and one above the table, for example 0 and 5 for OperationStatus.
    // Both must throw rather than return a name.
    for (const int missing : {0, static_cast<int>(names.size()) + 1}) {
        try {
            enum_to_string(static_cast<E>(missing), typeName);
            ADD_FAILURE() << "value " << missing << " has a name";
        } catch (const common::Exception& e) {
            // The error quotes the type name and the numeric value that was not found.
            EXPECT_EQ(std::string(e.what()), std::string("Value of given enum type: [") + typeName +
                                                 "] is not found: [" + std::to_string(missing) + "].");
        }
    }
}

TEST(ModelEnumerations, NameTables) {
    expectTable<OperationStatus>("OperationStatus", {"Ok", "Nok", "Partial", "Undefined"});
    expectTable<ErrorReason>("ErrorReason",
                             {"None", "Aborted", "Busy", "Cancel", "DeviceOut", "InProgress", "LoggedOut",
                              "MessageFormat", "NotAllowed", "NotFound", "Refusal", "UnavailableDevice",
                              "UnavailableService", "Other"});
    expectTable<AdminAction>("AdminAction", {"Activation", "Update", "PingConfig", "DualTransactionAborted"});
    expectTable<TransactionType>("TransactionType", {"Purchase", "Refund", "CashAdvance", "PreAuthorisation",
                                                     "PreAuthorisationCompletion"});
    expectTable<CardCapture>("CardCapture", {"Chip", "Contactless", "MagneticStripe", "TapPhone"});
    expectTable<TransportLayerType>("TransportLayerType", {"TCP_BLOCKING_CLIENT", "TCP_BLOCKING_SERVER",
                                                           "TCP_CONCURRENT_CLIENT", "DUMMY", "FILE"});
    // The log parameter wrapper prints the enumerator's name in square brackets.
    EXPECT_EQ(common::to_string(common::log_param_helper(AdminAction::PingConfig)), "[PingConfig]");
}

TEST(ModelEnumerations, ErrorReasonDetailPrintsByName) {
    common::Exception e("Failed to login.");
    e << tag_nexo_error_reason(ErrorReason::Busy);
    // get_error_info returns null when no value of this tag was attached to the exception.
    const ErrorReason* reason = boost::get_error_info<tag_nexo_error_reason>(e);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(*reason, ErrorReason::Busy);
    // Expects the diagnostic line for the tag to show the enumerator's name, not its number.
    EXPECT_NE(boost::diagnostic_information(e, false).find("[quorvel::driver::nexo::tag_nexo_error_reason*] = Busy\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Result
// ---------------------------------------------------------------------------

TEST(Result, ConstructionAndAdditionalResponse) {
    // A default Result is Undefined, has no error reason and has no additional response.
    const Result defaults;
    EXPECT_EQ(defaults.getOperationStatus(), OperationStatus::Undefined);
    EXPECT_EQ(defaults.getErrorReason(), ErrorReason::None);
    EXPECT_FALSE(defaults.getAdditionalResponse());

    {
        // Each capture lives only in its block, so it sees only what the one constructor in that
        // block logs.
        common::testing::LogCapture log;
        const Result ok(OperationStatus::Ok, ErrorReason::None, boost::none);
        EXPECT_FALSE(ok.hasAdditionalResponse());
        EXPECT_TRUE(log.messages(LogLevel::Warning).empty());
    }
    {
        common::testing::LogCapture log;
        // Ok combined with a non-None reason is kept as given, but it logs exactly one warning
        // naming the reason.
        const Result busy(OperationStatus::Ok, ErrorReason::Busy, boost::none);
        EXPECT_EQ(busy.getErrorReason(), ErrorReason::Busy);
        EXPECT_EQ(log.messages(LogLevel::Warning),
                  std::vector<std::string>{"Nexo result is success (Ok) but error reason is set: [Busy]"});
    }
    // An empty string is still a present value: getAdditionalResponse is set while
    // hasAdditionalResponse stays false, so "has" also needs non-empty text.
    Result refusal(OperationStatus::Nok, ErrorReason::Refusal, std::string());
    ASSERT_TRUE(refusal.getAdditionalResponse());
    EXPECT_EQ(*refusal.getAdditionalResponse(), "");
    EXPECT_FALSE(refusal.hasAdditionalResponse());
    refusal.setAdditionalResponse(std::string("05"));
    EXPECT_TRUE(refusal.hasAdditionalResponse());
    // Passing none clears the stored response again.
    refusal.setAdditionalResponse(boost::none);
    EXPECT_FALSE(refusal.getAdditionalResponse());
}

TEST(Result, VerifyBoolean) {
    for (const OperationStatus status : {OperationStatus::Ok, OperationStatus::Nok}) {
        const Result result(status, ErrorReason::None);
        // verifyBoolean returns the same object it was called on, which the address comparison
        // shows and which allows chained calls.
        EXPECT_EQ(&result.verifyBoolean<ERTR_MESSAGE_PARSING_ERROR>(), &result);
    }
    // Pairs each rejected status with the name expected in the error text.
    for (const auto& c : {std::make_pair(OperationStatus::Partial, "Partial"),
                          std::make_pair(OperationStatus::Undefined, "Undefined")}) {
        const Result result(c.first, ErrorReason::None);
        try {
            result.verifyBoolean<ERTR_MESSAGE_PARSING_ERROR>();
            ADD_FAILURE() << "accepted " << c.second;
        } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Only boolean value of operation status is accepted: Ok / Nok, Success / Failure. "
                                  "Got: [") +
                          c.second + "]");
        }
        // A failed check leaves the status as it was.
        EXPECT_EQ(result.getOperationStatus(), c.first);
    }
}

// ---------------------------------------------------------------------------
// Message variants and predicates
// ---------------------------------------------------------------------------

TEST(MessageVariant, AlternativesInTheirFixedOrderWithNames) {
    // The expected index of each entry is its position in this list. The empty variant is "None"
    // at index 0, so inserting an alternative anywhere shifts the index of every later one.
    const std::vector<std::pair<InputMessage, const char*>> inputs = {
        {InputMessage(), "None"},
        {InputMessage(LoginResponse()), "LoginResponse"},
        {InputMessage(LogoutResponse()), "LogoutResponse"},
        {InputMessage(PaymentResponse()), "PaymentResponse"},
        {InputMessage(DisplayRequest()), "DisplayRequest"},
        {InputMessage(BalanceInquiryResponse()), "BalanceInquiryResponse"},
        {InputMessage(CardAcquisitionResponse()), "CardAcquisitionResponse"},
        {InputMessage(EventNotification()), "EventNotification"},
        {InputMessage(OperationEnd()), "OperationEnd"},
        {InputMessage(LastTransactionResponse()), "LastTransactionResponse"},
        {InputMessage(DiagnosisResponse()), "DiagnosisResponse"},
        {InputMessage(AdminResponse()), "AdminResponse"},
        {InputMessage(ReversalResponse()), "ReversalResponse"},
        {InputMessage(TransactionTick{42, "Abort called by API"}), "TransactionTick"},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // index() must equal the entry's position in the list.
        EXPECT_EQ(inputs[i].first.index(), i);
        EXPECT_STREQ(inputs[i].first.variantName(), inputs[i].second);
    }
    const std::vector<std::pair<OutputMessage, const char*>> outputs = {
        {OutputMessage(), "None"},
        {OutputMessage(LoginRequest()), "LoginRequest"},
        {OutputMessage(LogoutRequest()), "LogoutRequest"},
        {OutputMessage(PaymentRequest()), "PaymentRequest"},
        {OutputMessage(DisplayResponse()), "DisplayResponse"},
        {OutputMessage(BalanceInquiryRequest()), "BalanceInquiryRequest"},
        {OutputMessage(AbortRequest()), "AbortRequest"},
        {OutputMessage(CardAcquisitionRequest()), "CardAcquisitionRequest"},
        {OutputMessage(LastTransactionRequest()), "LastTransactionRequest"},
        {OutputMessage(DiagnosisRequest()), "DiagnosisRequest"},
        {OutputMessage(AdminRequest()), "AdminRequest"},
        {OutputMessage(ReversalRequest()), "ReversalRequest"},
        {OutputMessage(TransactionTick()), "TransactionTick"},
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].first.index(), i);
        EXPECT_STREQ(outputs[i].first.variantName(), outputs[i].second);
    }

    // The second constructor argument is the service identifier. Without it the identifier is 0,
    // as the last check shows.
    const InputMessage tick(TransactionTick{42, "Abort called by API"}, 7);
    EXPECT_EQ(tick.serviceId, 7u);
    ASSERT_TRUE(tick.is<TransactionTick>());
    EXPECT_EQ(tick.get<TransactionTick>().transactionServiceId, 42u);
    EXPECT_EQ(tick.get_if<LoginResponse>(), nullptr);
    EXPECT_EQ(InputMessage().serviceId, 0u);
}

// One message together with the expected result of each of the three predicates for it.
struct PredicateCase {
    const char* title;
    InputMessage message;
    bool serviceIdOnly;   // ServiceIdInputMessagePredicate(7)
    bool strictLogin;     // StrictInputMessagePredicate<LoginResponse>(7)
    bool strictAdmin;     // StrictInputMessagePredicate<AdminResponse, DisplayRequest>(7)
};

TEST(MessagePredicates, ServiceIdentifierTestComesFirst) {
    // The cases show that a message identifier of 0 matches any predicate identifier, and that the
    // identifier test runs before the type test: a login tagged 8 fails strictLogin even though
    // its type fits.
    const PredicateCase cases[] = {
        {"login of the exchange", InputMessage(LoginResponse(), 7), true, true, false},
        {"login without identifier", InputMessage(LoginResponse(), 0), true, true, false},
        {"login of another exchange", InputMessage(LoginResponse(), 8), false, false, false},
        {"logout of the exchange", InputMessage(LogoutResponse(), 7), true, false, false},
        {"admin response of the exchange", InputMessage(AdminResponse(), 7), true, false, true},
        {"display request of the exchange", InputMessage(DisplayRequest(), 7), true, false, true},
        {"display request without identifier", InputMessage(DisplayRequest(), 0), true, false, true},
        {"admin response of another exchange", InputMessage(AdminResponse(), 70), false, false, false},
        {"large identifiers compare whole", InputMessage(LoginResponse(), 7 + (1ULL << 32)), false, false, false},
    };
    const ServiceIdInputMessagePredicate byServiceId(7);
    const StrictInputMessagePredicate<LoginResponse> strictLogin(7);
    const StrictInputMessagePredicate<AdminResponse, DisplayRequest> strictAdmin(7);
    // A predicate identifier of 0 turns off the identifier test, leaving only the type check.
    const StrictInputMessagePredicate<LoginResponse> typeOnly(0);
    const ServiceIdInputMessagePredicate anyServiceId(0);
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(byServiceId(c.message), c.serviceIdOnly);
        EXPECT_EQ(strictLogin(c.message), c.strictLogin);
        EXPECT_EQ(strictAdmin(c.message), c.strictAdmin);
        EXPECT_EQ(typeOnly(c.message), c.message.is<LoginResponse>());
        // A predicate built with identifier 0 accepts every message.
        EXPECT_TRUE(anyServiceId(c.message));
        EXPECT_TRUE(AnyMessagePredicate(c.message));
    }
    EXPECT_TRUE(ServiceIdInputMessagePredicate(1234)(InputMessage(LoginResponse(), 1234)));
    // A message without an identifier passes whatever identifier the predicate holds.
    EXPECT_TRUE(ServiceIdInputMessagePredicate(1234)(InputMessage(LoginResponse(), 0)));
    EXPECT_FALSE(ServiceIdInputMessagePredicate(1234)(InputMessage(LoginResponse(), 1235)));
}

// ---------------------------------------------------------------------------
// Requests and responses
// ---------------------------------------------------------------------------

TEST(DisplayResponse, AnswersTheOutputsThatAskForIt) {
    DisplayRequest request;
    // This value needs more than 32 bits, so copying it into the response must keep the full
    // width.
    request.serviceId = 9999999999ULL;
    // The fourth field is the response-required flag. Only the first and third outputs set it, so
    // the response should hold two results, in request order.
    request.outputs = {{"CashierDisplay", "Status", 1, true},
                       {"CustomerDisplay", "Status", 2, false},
                       {"CustomerDisplay", "Input", 3, true}};
    const DisplayResponse answer(request, true);
    EXPECT_EQ(answer.serviceId, request.serviceId);
    ASSERT_EQ(answer.outputResults.size(), 2u);
    EXPECT_EQ(answer.outputResults[0].device, "CashierDisplay");
    EXPECT_EQ(answer.outputResults[0].infoQualify, "Status");
    EXPECT_EQ(answer.outputResults[1].device, "CustomerDisplay");
    EXPECT_EQ(answer.outputResults[1].infoQualify, "Input");

    // With false the outputs are left unanswered, but the service identifier is still copied.
    const DisplayResponse silent(request, false);
    EXPECT_EQ(silent.serviceId, request.serviceId);
    EXPECT_TRUE(silent.outputResults.empty());
    // A default request's identifier converts to false, and the response carries that through.
    EXPECT_FALSE(DisplayResponse(DisplayRequest(), true).serviceId);
}

TEST(CardAcquisitionRequest, AccessorsNeedAPaymentContext) {
    // paymentContext starts unset, and both accessors throw until it is set.
    CardAcquisitionRequest request;
    try {
        request.getTotalAmount();
        ADD_FAILURE() << "no failure";
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot obtain total amount from card acquisition request: Payment context is not initialized.");
    }
    try {
        request.getCashBackFlag();
        ADD_FAILURE() << "no failure";
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot obtain cashback from card acquisition request: Payment context is not initialized.");
    }
    PaymentRequest payment;
    payment.amount = common::amount_t(1500);
    // The total amount and the cashback flag are read from the copied payment context.
    request.paymentContext = payment;
    EXPECT_EQ(request.getTotalAmount().value(), 1500);
    // With no cashback amount set the flag is false. Setting even 1 turns it on.
    EXPECT_FALSE(request.getCashBackFlag());
    request.paymentContext->cashBackAmount = common::amount_t(1);
    EXPECT_TRUE(request.getCashBackFlag());
}

TEST(Responses, DefaultsAndCopies) {
    // The construction is bracketed by two clock readings, because the response stamps its POI
    // transaction time when it is built.
    const std::time_t before = std::time(nullptr);
    PaymentResponse payment;
    const std::time_t after = std::time(nullptr);
    // The type and currency default to -1 while the DCC currency defaults to 0. The test checks
    // these values only as they stand.
    EXPECT_EQ(static_cast<int>(payment.transactionType), -1);
    EXPECT_EQ(payment.currency, -1);
    EXPECT_EQ(payment.dccCurrency, 0);
    // Only the sum of the four amounts is checked against zero.
    EXPECT_EQ(payment.amount.value() + payment.tipAmount.value() + payment.cashBackAmount.value() +
                  payment.dccAmount.value(),
              0);
    EXPECT_GE(payment.poiTransaction.timestamp, before);
    EXPECT_LE(payment.poiTransaction.timestamp, after);
    EXPECT_EQ(payment.result, Result());
    EXPECT_FALSE(payment.paymentInstrument.loyaltyErrorFlag);

    const BalanceInquiryResponse balance;
    EXPECT_EQ(balance.currency, -1);
    EXPECT_EQ(balance.balance.value(), 0);
    const DiagnosisResponse diagnosis;
    EXPECT_EQ(diagnosis.pendingTransactionsCount, 0);
    const LastTransactionResponse last;
    // Neither optional response is set by default.
    EXPECT_FALSE(last.paymentResponse || last.reversalResponse);
    // A display output asks for a response unless told otherwise.
    EXPECT_TRUE(DisplayRequestOutput().responseRequired);

    payment.result = Result(OperationStatus::Ok, ErrorReason::None, std::string("00"));
    payment.paymentInstrument.loyaltyErrorFlag = true;
    payment.paymentInstrument.cardCapture = CardCapture::Contactless;
    payment.cardAcquisitionReference = TransactionIdentifier{"POI-1", 1700000000};
    // An amount wider than 32 bits must survive the copy unchanged.
    payment.amount = common::amount_t(99999999999999);
    payment.saleReferenceId = std::string("R");
    // Equality compares members down to nested fields: the copy matches, and flipping one nested
    // flag breaks equality.
    const PaymentResponse copy = payment;
    EXPECT_EQ(copy, payment);
    EXPECT_EQ(copy.cardAcquisitionReference->timestamp, 1700000000);
    PaymentResponse changed = payment;
    changed.paymentInstrument.loyaltyErrorFlag = false;
    EXPECT_NE(changed, payment);
}

} // namespace
} // namespace quorvel::driver::nexo
