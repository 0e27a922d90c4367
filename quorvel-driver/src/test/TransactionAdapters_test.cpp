/*
 * Tests the adapters that turn Zerv_TransactionParams into a nexo::PaymentRequest, covering the
 * checks on amounts and currency, the type mapping, and the rules on mode, sale references and
 * cheque data. It also tests the mapping from nexo error reasons to numeric codes and the log
 * lines of CallbackTimeProfiler. failureOf catches one exception type and returns its message, so
 * each case compares either the start of the message or all of it. LogCapture collects log
 * messages by level, so a test can count the warnings a call writes.
 */
#include <quorvel/driver/TransactionAdapters.hpp>

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/CallbackTimeProfiler.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver {
namespace {

using namespace common;
using driver_adapters::toNexoPaymentRequest;
using driver_adapters::validate;
using testing::LogCapture;

// A valid direct purchase of 1000 in currency 978 under "ecr-1"; each test changes only the fields
// it checks. The const_cast only fits a literal into a char* field, which must never be written
// through.
Zerv_TransactionParams purchase() {
    Zerv_TransactionParams params{};
    Zerv_TransactionParams_init(&params);
    params.type = Zerv_TransactionType_Purchase;
    params.mode = Zerv_TransactionMode_Direct;
    params.amount = 1000;
    params.currency = 978;
    params.ecrTransactionId = const_cast<char*>("ecr-1");
    return params;
}

// The text of the failure that `call` raises, or "" when it raises nothing.
template <typename E, typename F>
std::string failureOf(F call) {
    // Only E is caught; any other exception escapes and fails the test. A call that throws nothing
    // yields "".
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

TEST(Validate, RefusesAmountsCurrencyAndPartsInTheirOrder) {
    struct Case {
        std::int64_t amount, cashback, tip;
        int currency;
        std::string expected;  // start of the message; "" when valid
    };
    // Only the first failing check is reported, in the order amount, cashback, tip, parts,
    // currency. With 100 against 50 + 60 = 110 the request is refused, while 110 passes, so the
    // parts may equal the amount. The currency range 1..999 is inclusive. 99999999999999 is
    // accepted and 100000000000000 refused. The last case fails on its parts, 1 + 1 > 1, before
    // the currency of 0 is looked at.
    const std::vector<Case> cases = {
        {-1, 0, 0, 978, "Cannot create amount from negative value: [-1]"},
        {100000000000000, 0, 0, 978, "Cannot create amount from value: [100000000000000]"},
        {10, -1, 0, 978, "Cannot create amount from negative value: [-1]"},
        {10, 0, -2, 978, "Cannot create amount from negative value: [-2]"},
        // amount before cash-back before tip
        {-5, -6, -7, 978, "Cannot create amount from negative value: [-5]"},
        {10, -6, -7, 978, "Cannot create amount from negative value: [-6]"},
        {100, 50, 60, 978,
         "The amount parameter must be >= (amountCashback + amountTip), got: [amount:100][cashback:50][tip:60]"},
        {110, 50, 60, 978, ""},
        {10, 0, 0, 0, "Wrong value of currency: It must be in range 1..999, got: [0]"},
        {10, 0, 0, 1000, "Wrong value of currency: It must be in range 1..999, got: [1000]"},
        {10, 0, 0, 1, ""},
        {10, 0, 0, 999, ""},
        {99999999999999, 0, 0, 978, ""},
        // the parts are checked before the currency
        {1, 1, 1, 0, "The amount parameter must be >= (amountCashback + amountTip)"},
    };
    for (const Case& c : cases) {
        Zerv_TransactionParams params = purchase();
        params.amount = c.amount;
        params.amountCashback = c.cashback;
        params.amountTip = c.tip;
        params.currency = c.currency;
        const std::string failure = failureOf<ERTR_INVALID_CALL_ERROR>([&] { validate(params); });
        if (c.expected.empty()) {
            EXPECT_EQ(failure, "") << c.amount << "/" << c.cashback << "/" << c.tip << "/" << c.currency;
        } else {
            // rfind(prefix, 0) == 0 is a starts-with test, so a message may go on past the
            // expected text.
            EXPECT_EQ(failure.rfind(c.expected, 0), 0u) << failure;
        }
    }
}

TEST(Validate, LeavesTypeAndModeAlone) {
    Zerv_TransactionParams params = purchase();
    // validate does not check the type or mode: values outside their enumerations pass.
    params.type = static_cast<Zerv_TransactionType>(77);
    params.mode = static_cast<Zerv_TransactionMode>(-3);
    EXPECT_NO_THROW(validate(params));
}

TEST(ToNexoTransactionType, MapsTheFiveTypesAndRefusesEveryOtherValue) {
    using driver_adapters::toNexoTransactionType;
    EXPECT_EQ(toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(Zerv_TransactionType_Purchase),
              nexo::TransactionType::Purchase);
    EXPECT_EQ(toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(Zerv_TransactionType_Refund), nexo::TransactionType::Refund);
    EXPECT_EQ(toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(Zerv_TransactionType_CashAdvance),
              nexo::TransactionType::CashAdvance);
    EXPECT_EQ(toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(Zerv_TransactionType_PreAuthorisation),
              nexo::TransactionType::PreAuthorisation);
    EXPECT_EQ(toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(Zerv_TransactionType_PreAuthorisationCompletion),
              nexo::TransactionType::PreAuthorisationCompletion);
    // Every value other than the five types is refused with its integer in the message. The later
    // rule cases show Undefined reaching this mapping as 5.
    for (int value : {5, -1, 6, 1000}) {
        EXPECT_EQ(failureOf<ERTR_INVALID_CALL_ERROR>([&] {
                      toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(static_cast<Zerv_TransactionType>(value));
                  }),
                  "Unexpected value of TransactionType: [" + std::to_string(value) + "]");
    }
}

TEST(ToNexoPaymentRequest, FillsEveryMemberFromTheParameters) {
    Zerv_TransactionParams params = purchase();
    params.amount = 1500;
    params.amountTip = 200;
    params.amountCashback = 300;
    params.cashierId = const_cast<char*>("cashier-7");
    params.merchantOption = const_cast<char*>("opt");
    // The second argument is the cheque data; null means no cheque, so the cheque members stay
    // empty.
    const nexo::PaymentRequest request = toNexoPaymentRequest(params, nullptr);
    EXPECT_EQ(request.transactionType, nexo::TransactionType::Purchase);
    EXPECT_EQ(request.amount.value(), 1500);
    EXPECT_EQ(request.tipAmount.value(), 200);
    EXPECT_EQ(request.cashBackAmount.value(), 300);
    EXPECT_EQ(request.ecrTransactionId, "ecr-1");
    EXPECT_EQ(request.currency, 978);
    EXPECT_EQ(request.operatorId, "cashier-7");
    EXPECT_EQ(request.merchantOption, "opt");
    EXPECT_FALSE(request.checkTrack);
    EXPECT_FALSE(request.rlmcCode);
    EXPECT_FALSE(request.saleReferenceId);
    EXPECT_FALSE(request.cardAcquisitionReference);
}

// Null cashierId and merchantOption become empty strings, not absent values; rlmcCode is carried
// only once it is non-null.
TEST(ToNexoPaymentRequest, NullTextsBecomeEmptyAndChequeDataIsCarriedWhenGiven) {
    Zerv_TransactionParams params = purchase();
    Zerv_CheckParams check{const_cast<char*>("TRACK-123456"), nullptr};
    nexo::PaymentRequest request = toNexoPaymentRequest(params, &check);
    EXPECT_EQ(request.operatorId, "");
    EXPECT_EQ(request.merchantOption, "");
    EXPECT_EQ(request.checkTrack, std::string("TRACK-123456"));
    EXPECT_FALSE(request.rlmcCode);

    check.rlmcCode = const_cast<char*>("RLMC-9");
    request = toNexoPaymentRequest(params, &check);
    EXPECT_EQ(request.rlmcCode, std::string("RLMC-9"));
}

// A pre-authorisation with no transactionReference is reserved under its ecrTransactionId; once a
// reference is given, that reference is used instead.
TEST(ToNexoPaymentRequest, PreAuthorisationIsReservedUnderItsOwnOrTheSaleIdentifier) {
    Zerv_TransactionParams params = purchase();
    params.type = Zerv_TransactionType_PreAuthorisation;
    EXPECT_EQ(toNexoPaymentRequest(params, nullptr).saleReferenceId, std::string("ecr-1"));
    params.transactionReference = const_cast<char*>("res-9");
    EXPECT_EQ(toNexoPaymentRequest(params, nullptr).saleReferenceId, std::string("res-9"));

    // A reference of a purchase is passed on with a warning.
    LogCapture log;
    params.type = Zerv_TransactionType_Purchase;
    // For a purchase the reference is still passed on, and exactly one warning is logged.
    EXPECT_EQ(toNexoPaymentRequest(params, nullptr).saleReferenceId, std::string("res-9"));
    const auto warnings = log.messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "SaleReferenceID (reservation id / transaction reference) is not used when payment type is: [Purchase]");
}

TEST(ToNexoPaymentRequest, RulesRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Zerv_TransactionType type;
        Zerv_TransactionMode mode;
        std::int64_t tip;
        const char* reference;
        const char* ecrId;
        int expectedCode;  // 110 invalid call, 109 message format
        std::string expected;
    };
    // A refund must have zero tip. A pre-authorisation must be in direct mode, and Undefined mode
    // counts as not direct. A completion needs a non-empty reference, so an empty string is
    // refused like null. A null or empty ECR id raises a message-format error (109) instead of an
    // invalid-call error.
    const std::vector<Case> cases = {
        {"undefined type", Zerv_TransactionType_Undefined, Zerv_TransactionMode_Direct, 0, nullptr, "ecr-1", 110,
         "Unexpected value of TransactionType: [5]"},
        {"refund with tip", Zerv_TransactionType_Refund, Zerv_TransactionMode_Direct, 1, nullptr, "ecr-1", 110,
         "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: [Refund]"},
        {"pre-authorisation in dual mode", Zerv_TransactionType_PreAuthorisation, Zerv_TransactionMode_Dual, 0,
         nullptr, "ecr-1", 110,
         "PaymentRequest is invalid: The payment mode must be direct, but payment type is: [PreAuthorisation]"},
        {"pre-authorisation in undefined mode", Zerv_TransactionType_PreAuthorisation, Zerv_TransactionMode_Undefined,
         0, nullptr, "ecr-1", 110,
         "PaymentRequest is invalid: The payment mode must be direct, but payment type is: [PreAuthorisation]"},
        {"completion without reference", Zerv_TransactionType_PreAuthorisationCompletion, Zerv_TransactionMode_Direct,
         0, nullptr, "ecr-1", 110,
         "SaleReferenceID (reservation id / transaction reference) is mandatory when payment type is: "
         "[PreAuthorisationCompletion]"},
        {"completion with empty reference", Zerv_TransactionType_PreAuthorisationCompletion,
         Zerv_TransactionMode_Direct, 0, "", "ecr-1", 110,
         "SaleReferenceID (reservation id / transaction reference) is mandatory"},
        {"NULL ECR id", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Direct, 0, nullptr, nullptr, 109,
         "Expecting not empty value of: [TransactionId]."},
        {"empty ECR id", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Direct, 0, nullptr, "", 109,
         "Expecting not empty value of: [TransactionId]."},
    };
    for (const Case& c : cases) {
        Zerv_TransactionParams params = purchase();
        params.type = c.type;
        params.mode = c.mode;
        params.amountTip = c.tip;
        params.transactionReference = const_cast<char*>(c.reference);
        params.ecrTransactionId = const_cast<char*>(c.ecrId);
        std::string failure;
        int code = 0;
        // Both exception types are caught so the code can be told apart. If nothing is thrown,
        // code stays 0 and failure stays "", and both checks fail.
        try {
            toNexoPaymentRequest(params, nullptr);
        } catch (const ERTR_INVALID_CALL_ERROR& e) {
            code = 110;
            failure = e.what();
        } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
            code = 109;
            failure = e.what();
        }
        EXPECT_EQ(code, c.expectedCode) << c.name;
        EXPECT_EQ(failure.rfind(c.expected, 0), 0u) << c.name << ": " << failure;
    }
}

// Unlike a pre-authorisation, a purchase in Undefined mode is accepted.
TEST(ToNexoPaymentRequest, UndefinedModeRunsAPurchaseAsDirect) {
    Zerv_TransactionParams params = purchase();
    params.mode = Zerv_TransactionMode_Undefined;
    EXPECT_NO_THROW(toNexoPaymentRequest(params, nullptr));
}

TEST(ToNexoPaymentRequest, ChequeRules) {
    Zerv_CheckParams check{const_cast<char*>("TRACK"), nullptr};
    Zerv_TransactionParams params = purchase();
    params.type = Zerv_TransactionType_Refund;
    // With cheque data, only a purchase in direct mode with a non-empty track is accepted.
    EXPECT_EQ(failureOf<ERTR_INVALID_CALL_ERROR>([&] { toNexoPaymentRequest(params, &check); }),
              "Check transaction: Only purhase transaction type is allowed, got: [Refund]");
    params = purchase();
    params.mode = Zerv_TransactionMode_Dual;
    EXPECT_EQ(failureOf<ERTR_INVALID_CALL_ERROR>([&] { toNexoPaymentRequest(params, &check); }),
              "Check transaction: Only direct transaction mode is allowed.");
    params = purchase();
    check.checkTrack = const_cast<char*>("");
    EXPECT_EQ(failureOf<ERTR_INVALID_CALL_ERROR>([&] { toNexoPaymentRequest(params, &check); }),
              "Check transaction: The checkTrack value is empty.");
    // A cheque amount below its tip is sent.
    check.checkTrack = const_cast<char*>("TRACK");
    params.amount = 100;
    params.amountTip = 200;
    // An amount of 100 with a tip of 200 is not refused, so building a cheque request does not
    // apply validate's rule that the amount must cover its parts.
    EXPECT_NO_THROW(toNexoPaymentRequest(params, &check));
}

TEST(TransactionErrorCode, MapsEveryReason) {
    using nexo::ErrorReason;
    // None, Aborted, Cancel and Refusal give 0. Busy, DeviceOut and NotAllowed give 107, LoggedOut
    // 108 and MessageFormat 109, and both unavailable reasons 101. InProgress, NotFound, Other and
    // the raw values 0 and 99 fall to 1.
    const std::vector<std::pair<ErrorReason, int>> table = {
        {ErrorReason::None, 0},
        {ErrorReason::Aborted, 0},
        {ErrorReason::Cancel, 0},
        {ErrorReason::Refusal, 0},
        {ErrorReason::Busy, 107},
        {ErrorReason::DeviceOut, 107},
        {ErrorReason::NotAllowed, 107},
        {ErrorReason::LoggedOut, 108},
        {ErrorReason::MessageFormat, 109},
        {ErrorReason::UnavailableDevice, 101},
        {ErrorReason::UnavailableService, 101},
        {ErrorReason::InProgress, 1},
        {ErrorReason::NotFound, 1},
        {ErrorReason::Other, 1},
        {static_cast<ErrorReason>(0), 1},
        {static_cast<ErrorReason>(99), 1},
    };
    for (const auto& entry : table) {
        // The reason is streamed as an integer so a failure names the raw value.
        EXPECT_EQ(driver_adapters::transactionErrorCode(entry.first), entry.second)
            << static_cast<int>(entry.first);
    }
}

// The profiler logs "<name>..." at verbose when it starts. done() adds "...done: [n]
// milliseconds." at verbose when the time is within the maximum. Otherwise it logs that line at
// warning level, followed by the tolerated maximum. The first profiler therefore gives two verbose
// lines and the second one verbose line and one warning.
TEST(CallbackTimeProfiler, TheMaximumChoosesTheLevelOfTheClosingLine) {
    LogCapture log;
    {
        CallbackTimeProfiler profiler("ITransactionHandler::onTransactionStatus", 60000);
        profiler.done();
    }
    {
        CallbackTimeProfiler profiler("ITransactionHandler::onTransactionStated", 0);
        // The 3 ms sleep makes the elapsed time surely exceed the 0 ms maximum.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        profiler.done();
    }
    const auto verbose = log.messages(LogLevel::Verbose);
    ASSERT_EQ(verbose.size(), 3u);
    EXPECT_EQ(verbose[0], "ITransactionHandler::onTransactionStatus...");
    EXPECT_EQ(verbose[1].rfind("ITransactionHandler::onTransactionStatus...done: [", 0), 0u) << verbose[1];
    EXPECT_NE(verbose[1].find("] milliseconds."), std::string::npos);
    EXPECT_EQ(verbose[2], "ITransactionHandler::onTransactionStated...");
    const auto warnings = log.messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("ITransactionHandler::onTransactionStated...done: [", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("] milliseconds. Processing took too long. Max tolerated time: [0] milliseconds."),
              std::string::npos)
        << warnings[0];
}

}  // namespace
}  // namespace quorvel::driver
