/*
 * Exercises Zerv_processCheckTransaction through the fixture's scripted terminal: the order of its
 * null checks, the refusals that send no PaymentRequest, a successful cheque payment with a
 * display that needs an answer, the masking of the cheque track and RLMC code in the log, and a
 * Nok payment turned into a driver error. The helper check builds Zerv_CheckParams from a track
 * and an optional RLMC code and writes into one result wrapper kept by the fixture, so several
 * calls in one test share that result.
 */
#include "DriverFixture.hpp"
#include "TransactionRecorder.hpp"

#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

class ProcessCheckTransaction : public DriverFixture {
protected:
    // The const_cast is needed because Zerv_CheckParams holds plain char pointers; rlmc defaults
    // to nullptr, which the log shows as [nullptr].
    int32_t check(Zerv_TransactionParams params, const char* track, const char* rlmc = nullptr) {
        Zerv_CheckParams cheque{const_cast<char*>(track), const_cast<char*>(rlmc)};
        return Zerv_processCheckTransaction(handle, &params, &cheque, &result.get());
    }

    // Shared by every check call of a test; tests read it through result-> after the call.
    wrapper<Zerv_TransactionResult> result;
};

TEST_F(ProcessCheckTransaction, NullParametersInTheirOrder) {
    Zerv_TransactionParams params = purchaseParams();
    Zerv_CheckParams cheque{nullptr, nullptr};
    // A handle that is no driver instance is enough here, because each call returns PARAM_IS_NULL
    // before the handle matters.
    int unknown = 0;
    common::testing::LogCapture capture;
    // Each call supplies one more argument, so the four logged errors show the checks run in the
    // order transactionParams, checkParams, checkTrack, outTransactionResult.
    EXPECT_EQ(Zerv_processCheckTransaction(&unknown, nullptr, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_processCheckTransaction(&unknown, &params, nullptr, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_processCheckTransaction(&unknown, &params, &cheque, nullptr), Zerv_Error_PARAM_IS_NULL);
    // With a track set, the fourth call gets past the checkTrack test and fails only on the
    // missing result.
    cheque.checkTrack = const_cast<char*>("TRACK");
    EXPECT_EQ(Zerv_processCheckTransaction(&unknown, &params, &cheque, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(capture.messages(LogLevel::Error),
              (std::vector<std::string>{"The param: [transactionParams] cannot be nullptr.",
                                        "The param: [checkParams] cannot be nullptr.",
                                        "The param: [checkParams->checkTrack] cannot be nullptr.",
                                        "The param: [outTransactionResult] cannot be nullptr."}));
    // No Info line at all: the parameter checks fail before the call logs its parameters.
    EXPECT_TRUE(capture.messages(LogLevel::Info).empty());
}

TEST_F(ProcessCheckTransaction, RefusedRequestsSendNothing) {
    struct Case {
        const char* name;
        Zerv_TransactionType type;
        Zerv_TransactionMode mode;
        const char* track;
        const char* expected;
    };
    // Only one rule is broken per case; the refund text ends before the type it reports, so it
    // matches only a part of the logged line.
    const std::vector<Case> cases = {
        {"empty track", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Direct, "",
         "Check transaction: The checkTrack value is empty."},
        {"refund", Zerv_TransactionType_Refund, Zerv_TransactionMode_Direct, "TRACK",
         "Check transaction: Only purhase transaction type is allowed, got: "},
        {"dual", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Dual, "TRACK",
         "Check transaction: Only direct transaction mode is allowed."},
        {"undefined mode", Zerv_TransactionType_Purchase, Zerv_TransactionMode_Undefined, "TRACK",
         "Check transaction: Only direct transaction mode is allowed."},
    };
    for (const Case& c : cases) {
        // The mode goes through purchaseParams and the type is overwritten afterwards, so the
        // empty-track case keeps a valid purchase in direct mode.
        Zerv_TransactionParams params = purchaseParams(c.mode);
        params.type = c.type;
        EXPECT_EQ(check(params, c.track), Zerv_Error_INVALID_CALL) << c.name;
        EXPECT_FALSE(linesWith(LogLevel::Error, c.expected).empty()) << c.name;
    }
    EXPECT_TRUE(sent("PaymentRequest").empty());
}

TEST_F(ProcessCheckTransaction, AmountAndTipAsSentAndDisplaysAnsweredWithoutCallback) {
    // The script answers the payment with a display that needs a response, then a card acquisition
    // response that the check transaction ignores and logs at Debug, then the payment response.
    terminal.on("PaymentRequest",
                {Step::send("display-request.xml", {{"DisplayReference", "9"}, {"ResponseRequired", "true"}}),
                 Step::send("card-acquisition-response.xml"), Step::send("payment-response.xml")});
    // Preset so the test can show that a successful check transaction leaves this field as it was.
    result.assign(&Zerv_TransactionResult::issuerOption, "kept");
    Zerv_TransactionParams params = purchaseParams();
    params.amount = 100;
    params.amountTip = 200;  // below its tip: sent as it is
    // A tip of 200 on an amount of 100 is accepted here, while processTransaction refuses an
    // amount below tip plus cashback.
    ASSERT_EQ(check(params, "CHEQUE-TRACK-123456", "RLMC-7788"), Zerv_Error_NONE);

    const auto payments = sent("PaymentRequest");
    ASSERT_EQ(payments.size(), 1u);
    // Only the first digit of each amount attribute is matched, so the test does not fix how the
    // amount is formatted.
    EXPECT_NE(payments[0].xml.find("RequestedAmount=\"1"), std::string::npos) << payments[0].xml;
    EXPECT_NE(payments[0].xml.find("TipAmount=\"2"), std::string::npos) << payments[0].xml;
    EXPECT_NE(payments[0].xml.find("CHEQUE-TRACK-123456"), std::string::npos) << payments[0].xml;
    EXPECT_NE(payments[0].xml.find("RLMC-7788"), std::string::npos) << payments[0].xml;
    // The DisplayResponse is sent for reference 9 although the check transaction has no callbacks.
    ASSERT_TRUE(terminal.waitForDocument("DisplayResponse"));

    EXPECT_EQ(result->status, Zerv_Status_Ok);
    EXPECT_STREQ(result->issuerOption, "kept");
    EXPECT_FALSE(
        linesWith(LogLevel::Debug, "processCheckTransaction: Message ignored: [CardAcquisitionResponse]").empty());
}

TEST_F(ProcessCheckTransaction, ChequeTrackIsNeverLoggedInTheClear) {
    Zerv_TransactionParams params = purchaseParams();
    ASSERT_EQ(check(params, "CHEQUE-TRACK-123456", "RLMC-7788"), Zerv_Error_NONE);
    ASSERT_EQ(check(params, "CHEQUE-TRACK-123456"), Zerv_Error_NONE);
    // Every captured log line is searched, whatever its level, for the clear track or code.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("CHEQUE-TRACK"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("RLMC-"), std::string::npos) << line.message;
    }
    const auto called = linesWith(LogLevel::Info, "Check transaction called with params: \n");
    ASSERT_EQ(called.size(), 2u);
    // The track "CHEQUE-TRACK-123456" has 19 characters and is logged as 15 asterisks and its last
    // four, 3456; "RLMC-7788" has 9 and becomes 5 asterisks and 7788.
    EXPECT_NE(called[0].find("checkTrack: ***************3456\n"), std::string::npos) << called[0];
    EXPECT_NE(called[0].find("rlmcCode: *****7788\n"), std::string::npos) << called[0];
    EXPECT_NE(called[1].find("rlmcCode: [nullptr]\n"), std::string::npos) << called[1];
}

TEST_F(ProcessCheckTransaction, NokPaymentResponse) {
    // A Nok payment with ErrorCondition LoggedOut makes the call return DRIVER_NOT_OPEN while the
    // result still carries status Nok.
    terminal.on("PaymentRequest", {Step::send("payment-response-failure.xml", {{"ErrorCondition", "LoggedOut"}})});
    EXPECT_EQ(check(purchaseParams(), "TRACK"), Zerv_Error_DRIVER_NOT_OPEN);
    EXPECT_EQ(result->status, Zerv_Status_Nok);
}

}  // namespace
}  // namespace quorvel::driver::testing
