/*
 * Drives `PaymentRequest::verify` through a table of cases, each giving the exception class it
 * must throw, the exact `what()` text and any Warning logged. Cases that break more than one rule
 * fix which rule is checked first: the tip rule before the mode rule, and the mode rule before the
 * mandatory reference. They also show that the empty transaction identifier comes before both the
 * currency and cheque rules. Every case also checks that a failure logs exactly one Error line and
 * that verify changes no field. Two further tests show which class the template argument controls
 * and what a default request holds.
 */
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <gtest/gtest.h>

#include <string>

namespace quorvel::driver::nexo {
namespace {

using common::ERTR_INVALID_CALL_ERROR;
using common::ERTR_MESSAGE_PARSING_ERROR;
using common::LogLevel;

// Which branch of the test's catch a case expects: no throw, `ERTR_INVALID_CALL_ERROR` or
// `ERTR_MESSAGE_PARSING_ERROR`.
enum class Failure { None, InvalidCall, Parsing };

// Holds -1 cast to the enum, which is also a default request's type; the last case shows the
// cheque message prints it as the number -1.
const TransactionType NO_TYPE = static_cast<TransactionType>(-1);
// An empty optional means the field is not given, unlike `std::string()`, which is given but
// empty. For a completion an empty reference fails like an absent one, yet for a purchase it still
// triggers the unused-reference warning.
const boost::optional<std::string> ABSENT;

// `directMode` is passed straight to verify. `currency` is a plain int so that 0, -1 and 1000 can
// be stated.
struct VerifyCase {
    const char* title;
    TransactionType type;
    bool directMode;
    long tip;
    long cashBack;
    std::string ecrTransactionId;
    int currency;
    boost::optional<std::string> saleReferenceId;
    boost::optional<std::string> checkTrack;
    boost::optional<std::string> rlmcCode;
    Failure failure;
    std::string message;    // expected what() on failure
    std::string warning;    // expected Warning line, empty for none
};

// Common start of the rule 3 warning; each case appends the bracketed type name.
const std::string UNUSED_REF = "SaleReferenceID (reservation id / transaction reference) is not used when payment type is: ";

// Messages are compared exactly, so any change to a text in verify must be made here too. The
// cheque rules fire only when `checkTrack` is present: an `rlmcCode` alone passes even for a
// refund in dual mode. The currency range is inclusive, so 999 passes.
const VerifyCase CASES[] = {
    // rule 1: tip and cashback
    {"purchase may carry tip and cashback", TransactionType::Purchase, false, 100, 200, "T1", 978, ABSENT, ABSENT, ABSENT,
     Failure::None, "", ""},
    {"refund with cashback", TransactionType::Refund, true, 0, 1, "T1", 978, ABSENT, ABSENT, ABSENT, Failure::InvalidCall,
     "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: [Refund] got: Tip: [0], "
     "Cashback: [1]",
     ""},
    {"cash advance with tip", TransactionType::CashAdvance, true, 150, 0, "T1", 978, ABSENT, ABSENT, ABSENT,
     Failure::InvalidCall,
     "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: [CashAdvance] got: Tip: "
     "[150], Cashback: [0]",
     ""},
    {"tip rule comes before the mode rule", TransactionType::PreAuthorisation, false, 1, 0, "T1", 978, ABSENT, ABSENT,
     ABSENT, Failure::InvalidCall,
     "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: [PreAuthorisation] got: "
     "Tip: [1], Cashback: [0]",
     ""},
    {"completion with cashback", TransactionType::PreAuthorisationCompletion, true, 0, 7, "T1", 978, std::string("R"),
     ABSENT, ABSENT, Failure::InvalidCall,
     "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: "
     "[PreAuthorisationCompletion] got: Tip: [0], Cashback: [7]",
     ""},
    // rule 2: pre-authorisations
    {"pre-authorisation in dual mode", TransactionType::PreAuthorisation, false, 0, 0, "T1", 978, ABSENT, ABSENT, ABSENT,
     Failure::InvalidCall,
     "PaymentRequest is invalid: The payment mode must be direct, but payment type is: [PreAuthorisation]", ""},
    {"pre-authorisation in direct mode without reference", TransactionType::PreAuthorisation, true, 0, 0, "T1", 978,
     ABSENT, ABSENT, ABSENT, Failure::None, "", ""},
    {"completion without reference", TransactionType::PreAuthorisationCompletion, true, 0, 0, "T1", 978, ABSENT, ABSENT,
     ABSENT, Failure::InvalidCall,
     "SaleReferenceID (reservation id / transaction reference) is mandatory when payment type is: "
     "[PreAuthorisationCompletion]",
     ""},
    {"completion with empty reference", TransactionType::PreAuthorisationCompletion, true, 0, 0, "T1", 978,
     std::string(), ABSENT, ABSENT, Failure::InvalidCall,
     "SaleReferenceID (reservation id / transaction reference) is mandatory when payment type is: "
     "[PreAuthorisationCompletion]",
     ""},
    {"completion in dual mode fails on the mode whatever its reference", TransactionType::PreAuthorisationCompletion,
     false, 0, 0, "T1", 978, std::string("R1"), ABSENT, ABSENT, Failure::InvalidCall,
     "PaymentRequest is invalid: The payment mode must be direct, but payment type is: [PreAuthorisationCompletion]",
     ""},
    {"completion with reference", TransactionType::PreAuthorisationCompletion, true, 0, 0, "T1", 978,
     std::string("R1"), ABSENT, ABSENT, Failure::None, "", ""},
    // rule 3: reference without use
    {"purchase with empty reference warns", TransactionType::Purchase, false, 0, 0, "T1", 978, std::string(), ABSENT,
     ABSENT, Failure::None, "", UNUSED_REF + "[Purchase]"},
    {"refund with reference warns", TransactionType::Refund, true, 0, 0, "T1", 978, std::string("R9"), ABSENT, ABSENT,
     Failure::None, "", UNUSED_REF + "[Refund]"},
    // rule 4: transaction identifier, before the currency
    {"empty identifier before bad currency", TransactionType::Purchase, true, 0, 0, "", 0, ABSENT, ABSENT, ABSENT,
     Failure::Parsing, "Expecting not empty value of: [TransactionId].", ""},
    {"empty identifier before cheque rules", TransactionType::Refund, true, 0, 0, "", 978, ABSENT, std::string("TRACK"),
     ABSENT, Failure::Parsing, "Expecting not empty value of: [TransactionId].", ""},
    // rule 5: currency range
    {"currency 0", TransactionType::Purchase, true, 0, 0, "T1", 0, ABSENT, ABSENT, ABSENT, Failure::InvalidCall,
     "Wrong value of currency: It must be in range 1..999, got: [0]", ""},
    {"currency 1000", TransactionType::Purchase, true, 0, 0, "T1", 1000, ABSENT, ABSENT, ABSENT, Failure::InvalidCall,
     "Wrong value of currency: It must be in range 1..999, got: [1000]", ""},
    {"currency unset", TransactionType::Purchase, true, 0, 0, "T1", -1, ABSENT, ABSENT, ABSENT, Failure::InvalidCall,
     "Wrong value of currency: It must be in range 1..999, got: [-1]", ""},
    {"currency bounds pass", TransactionType::Purchase, true, 0, 0, "T1", 999, ABSENT, ABSENT, ABSENT, Failure::None, "",
     ""},
    // rule 6: cheques
    {"cheque refund", TransactionType::Refund, true, 0, 0, "T1", 978, ABSENT, std::string("TRACK"), ABSENT,
     Failure::InvalidCall, "Check transaction: Only purhase transaction type is allowed, got: [Refund]", ""},
    {"cheque in dual mode", TransactionType::Purchase, false, 0, 0, "T1", 978, ABSENT, std::string("TRACK"), ABSENT,
     Failure::InvalidCall, "Check transaction: Only direct transaction mode is allowed.", ""},
    {"cheque with empty track", TransactionType::Purchase, true, 0, 0, "T1", 978, ABSENT, std::string(), ABSENT,
     Failure::InvalidCall, "Check transaction: The checkTrack value is empty.", ""},
    {"cheque purchase in direct mode", TransactionType::Purchase, true, 0, 0, "T1", 978, ABSENT, std::string("TRACK"),
     std::string("RLMC"), Failure::None, "", ""},
    {"only an RLMC code passes the cheque rules", TransactionType::Refund, false, 0, 0, "T1", 978, ABSENT, ABSENT,
     std::string("RLMC"), Failure::None, "", ""},
    {"cheque with unset type names the number", NO_TYPE, true, 0, 0, "T1", 978, ABSENT, std::string("TRACK"), ABSENT,
     Failure::InvalidCall, "Check transaction: Only purhase transaction type is allowed, got: [-1]", ""},
};

// Every request carries an amount of 10000; fields the case does not name keep their defaults.
PaymentRequest makeRequest(const VerifyCase& c) {
    PaymentRequest request;
    request.transactionType = c.type;
    request.amount = common::amount_t(10000);
    request.tipAmount = common::amount_t(c.tip);
    request.cashBackAmount = common::amount_t(c.cashBack);
    request.ecrTransactionId = c.ecrTransactionId;
    request.currency = c.currency;
    request.saleReferenceId = c.saleReferenceId;
    request.checkTrack = c.checkTrack;
    request.rlmcCode = c.rlmcCode;
    return request;
}

TEST(PaymentRequestVerify, RulesInOrderWithExactTexts) {
    for (const VerifyCase& c : CASES) {
        SCOPED_TRACE(c.title);
        const PaymentRequest request = makeRequest(c);
        // verify is called on a const request; comparing it with this copy checks that no compared
        // field changed.
        const PaymentRequest before = request;
        // A new capture for each case, so each case's log lines are counted on their own.
        common::testing::LogCapture log;
        std::string caughtMessage;
        Failure caught = Failure::None;
        try {
            // The template argument names the class for the rules that take it. Here it is the
            // invalid-call class, so a parsing failure can come only from the empty transaction
            // identifier.
            request.verify<ERTR_INVALID_CALL_ERROR>(c.directMode);
        } catch (const ERTR_INVALID_CALL_ERROR& e) {
            caught = Failure::InvalidCall;
            caughtMessage = e.what();
            // The invalid-call class carries a fixed description as boost error info, apart from
            // the message.
            const std::string* description = boost::get_error_info<common::tag_exception_type_description>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "Driver API called incorrectly.");
        } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
            caught = Failure::Parsing;
            caughtMessage = e.what();
            // The parsing failure names the empty field through `tag_name`.
            const std::string* name = boost::get_error_info<common::tag_name>(e);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(*name, "TransactionId");
        }
        // With no throw, `caught` stays None and `caughtMessage` stays empty, which matches the
        // None cases with an empty message.
        EXPECT_EQ(caught, c.failure);
        EXPECT_EQ(caughtMessage, c.message);
        const auto warnings = log.messages(LogLevel::Warning);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            // A case with a warning must log exactly that one Warning line.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        }
        // A failure is logged once at Error (the throw line) and nothing else is.
        EXPECT_EQ(log.messages(LogLevel::Error).size(), c.failure == Failure::None ? 0u : 1u);
        EXPECT_EQ(request, before);
    }
}

// A dual-mode pre-authorisation throws whatever class the caller names, here the parsing class,
// and passes once direct mode is given.
TEST(PaymentRequestVerify, FailureClassIsTheCallersForRulesOneTwoAndSix) {
    PaymentRequest request;
    request.transactionType = TransactionType::PreAuthorisation;
    request.ecrTransactionId = "T1";
    request.currency = 978;
    EXPECT_THROW(request.verify<ERTR_MESSAGE_PARSING_ERROR>(false), ERTR_MESSAGE_PARSING_ERROR);
    EXPECT_NO_THROW(request.verify<ERTR_MESSAGE_PARSING_ERROR>(true));
    // The currency rule keeps its own class whatever the caller names.
    request.currency = 0;
    EXPECT_THROW(request.verify<ERTR_MESSAGE_PARSING_ERROR>(true), ERTR_INVALID_CALL_ERROR);
}

// A default request has type -1, zero amounts, currency -1, an empty transaction identifier and
// all four optionals absent.
TEST(PaymentRequestVerify, Defaults) {
    const PaymentRequest request;
    EXPECT_EQ(static_cast<int>(request.transactionType), -1);
    EXPECT_EQ(request.amount.value(), 0);
    EXPECT_EQ(request.tipAmount.value(), 0);
    EXPECT_EQ(request.cashBackAmount.value(), 0);
    EXPECT_EQ(request.currency, -1);
    EXPECT_TRUE(request.ecrTransactionId.empty());
    EXPECT_FALSE(request.cardAcquisitionReference || request.checkTrack || request.rlmcCode ||
                 request.saleReferenceId);
}

} // namespace
} // namespace quorvel::driver::nexo
