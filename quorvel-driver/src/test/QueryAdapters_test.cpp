/*
 * Unit tests of the driver_adapters functions that translate between the C API structs and nexo
 * messages. They cover building a reversal request, with its null checks in order, and converting
 * a last-transaction response for every error reason, including which nested results are replaced,
 * kept or left null. They also convert admin responses into terminal update results and activation
 * data into activation results. The helpers payment, lastTransaction and adminResponse build
 * minimal responses; adminResponse base64-encodes its XML into the result as the extended data.
 */
#include <quorvel/driver/QueryAdapters.hpp>

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/common/Errors.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using namespace common;
using api_c::wrapper;
using driver_adapters::toDriverLastTransactionResult;
using nexo::ErrorReason;
using nexo::OperationStatus;

// A minimal Ok purchase response carrying the given terminal transaction id and a customer
// receipt.
nexo::PaymentResponse payment(const char* terminalId) {
    nexo::PaymentResponse response;
    response.result = nexo::Result(OperationStatus::Ok, ErrorReason::None);
    response.poiTransaction.transactionId = terminalId;
    response.transactionType = nexo::TransactionType::Purchase;
    response.customerReceipt = std::string("CUSTOMER COPY");
    return response;
}

// The status is Ok only for ErrorReason::None and Nok for every other reason.
nexo::LastTransactionResponse lastTransaction(ErrorReason reason) {
    nexo::LastTransactionResponse response;
    response.result = nexo::Result(reason == ErrorReason::None ? OperationStatus::Ok : OperationStatus::Nok, reason);
    return response;
}

TEST(ToNexoReversalRequest, CopiesIdentifiersAmountCurrencyAndCashier) {
    // Positional fields: ECR transaction id, terminal transaction id, amount, currency and cashier
    // id, matching the checks below.
    Zerv_CancellationParams params{const_cast<char*>("ecr-7"), const_cast<char*>("poi-9"), 250, 978,
                                   const_cast<char*>("cashier-1")};
    nexo::ReversalRequest request = driver_adapters::toNexoReversalRequest(&params);
    EXPECT_EQ(request.saleTransaction.transactionId, "ecr-7");
    EXPECT_EQ(request.poiTransaction.transactionId, "poi-9");
    EXPECT_EQ(request.amount.value(), 250);
    EXPECT_EQ(request.currency, 978);
    EXPECT_EQ(request.operatorId, "cashier-1");

    // A null cashier id is no error; it becomes an empty operator id.
    params.cashierId = nullptr;
    EXPECT_EQ(driver_adapters::toNexoReversalRequest(&params).operatorId, "");
}

TEST(ToNexoReversalRequest, NullIdentifiersAreNamedTerminalFirst) {
    // With both ids null the terminal id is reported first; once it is set, the ECR id is
    // reported.
    Zerv_CancellationParams params{nullptr, nullptr, 1, 978, nullptr};
    try {
        driver_adapters::toNexoReversalRequest(&params);
        FAIL();
    } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
        EXPECT_STREQ(e.what(), "Expecting not null value of: [TerminalTransactionId].");
    }
    params.terminalTransactionId = const_cast<char*>("poi-1");
    try {
        driver_adapters::toNexoReversalRequest(&params);
        FAIL();
    } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
        EXPECT_STREQ(e.what(), "Expecting not null value of: [EcrTransactionId].");
    }
}

TEST(ToDriverLastTransactionResult, EveryReason) {
    struct Case {
        ErrorReason reason;
        Zerv_LastTransactionState state;
        bool throws;
    };
    // Only NotFound and InProgress map to a state; every other reason throws an error naming the
    // reason and leaves the state Undefined.
    const std::vector<Case> cases = {
        {ErrorReason::NotFound, Zerv_LastTransactionState_NotFound, false},
        {ErrorReason::InProgress, Zerv_LastTransactionState_InProgress, false},
        {ErrorReason::Aborted, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::Busy, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::Cancel, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::DeviceOut, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::LoggedOut, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::MessageFormat, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::NotAllowed, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::Refusal, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::UnavailableDevice, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::UnavailableService, Zerv_LastTransactionState_Undefined, true},
        {ErrorReason::Other, Zerv_LastTransactionState_Undefined, true},
    };
    for (const Case& c : cases) {
        wrapper<Zerv_LastTransactionResult> out;
        nexo::LastTransactionResponse response = lastTransaction(c.reason);
        response.paymentResponse = payment("poi-1");  // ignored unless the reason is None
        if (c.throws) {
            try {
                toDriverLastTransactionResult(*out, response);
                ADD_FAILURE() << static_cast<int>(c.reason);
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), "Unexpected value of result error reason: [" +
                                                     std::string(common::details::enum_to_string(c.reason)) + "].");
            }
        } else {
            toDriverLastTransactionResult(*out, response);
        }
        EXPECT_EQ(out->lastTransactionState, c.state) << static_cast<int>(c.reason);
        // The attached payment response never fills transactionResult for these reasons, and no
        // cancellation result appears.
        EXPECT_EQ(out->transactionResult, nullptr);
        EXPECT_EQ(out->cancellationResult, nullptr);
    }
}

TEST(ToDriverLastTransactionResult, APaymentReplacesTheEarlierResultAndLeavesTheCancellation) {
    wrapper<Zerv_LastTransactionResult> out;
    nexo::LastTransactionResponse reversal = lastTransaction(ErrorReason::None);
    // A Nok reversal fills the cancellation result; its empty customer receipt becomes nullptr,
    // and the cancellation parameters stay unset.
    reversal.reversalResponse = nexo::ReversalResponse{nexo::Result(OperationStatus::Nok, ErrorReason::Refusal),
                                                       "MERCHANT", ""};
    toDriverLastTransactionResult(*out, reversal);
    ASSERT_NE(out->cancellationResult, nullptr);
    EXPECT_EQ(out->cancellationResult->status, Zerv_Status_Nok);
    EXPECT_STREQ(out->cancellationResult->cashierReceipt, "MERCHANT");
    EXPECT_EQ(out->cancellationResult->customerReceipt, nullptr);
    EXPECT_EQ(out->cancellationResult->cancellationParams.ecrTransactionId, nullptr);
    // The pointer is kept to show that later payment conversions leave this cancellation result in
    // place.
    Zerv_CancellationResult* const cancellation = out->cancellationResult;

    nexo::LastTransactionResponse first = lastTransaction(ErrorReason::None);
    first.paymentResponse = payment("poi-1");
    toDriverLastTransactionResult(*out, first);
    nexo::LastTransactionResponse second = lastTransaction(ErrorReason::None);
    second.paymentResponse = payment("poi-2");
    toDriverLastTransactionResult(*out, second);  // the first result is released (leak check)

    EXPECT_EQ(out->lastTransactionState, Zerv_LastTransactionState_Finished);
    ASSERT_NE(out->transactionResult, nullptr);
    // The second payment's data replaces the first, so the terminal id is poi-2.
    EXPECT_STREQ(out->transactionResult->terminalTransactionId, "poi-2");
    EXPECT_STREQ(out->transactionResult->customerReceipt, "CUSTOMER COPY");
    EXPECT_EQ(out->cancellationResult, cancellation);
}

TEST(ToDriverLastTransactionResult, NoErrorWithoutAResponseIsAFailure) {
    wrapper<Zerv_LastTransactionResult> out;
    try {
        toDriverLastTransactionResult(*out, lastTransaction(ErrorReason::None));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to process last transaction result: There is no error but last operation response node "
                     "is missing or node type is not supported.");
    }
    // The state is set to Finished before the missing response is detected, so it stays set after
    // the throw.
    EXPECT_EQ(out->lastTransactionState, Zerv_LastTransactionState_Finished);
}

nexo::AdminResponse adminResponse(OperationStatus status, ErrorReason reason, const std::string& extendedXml) {
    nexo::AdminResponse response;
    response.result = nexo::Result(status, reason, base64::encode(extendedXml));
    return response;
}

TEST(ToTerminalUpdateResult, ANokAnswerKeepsItsReasonWhenTheDataHasNoMessage) {
    const std::string xml = "<Response><Action>Update</Action><Success>false</Success></Response>";
    wrapper<Zerv_TerminalUpdateResult> out;
    out->success = 1;
    driver_adapters::toTerminalUpdateResult(*out, adminResponse(OperationStatus::Nok, ErrorReason::Busy, xml));
    EXPECT_EQ(out->success, 0);
    // success is preset to 1 and must drop to 0; with no ErrorMessage in the data, the message is
    // built from the reason name and the base64 text, here "Error reason: [Busy], details: [...]".
    EXPECT_EQ(std::string(out->errorMessage), "Error reason: [Busy], details: [" + base64::encode(xml) + "]");

    const std::string withMessage =
        "<Response><Action>Update</Action><Success>true</Success><ErrorMessage>later</ErrorMessage></Response>";
    driver_adapters::toTerminalUpdateResult(*out, adminResponse(OperationStatus::Ok, ErrorReason::None, withMessage));
    EXPECT_EQ(out->success, 1);
    // An ErrorMessage present in the data replaces the earlier message, whatever the status.
    EXPECT_STREQ(out->errorMessage, "later");
}

TEST(ToTerminalUpdateResult, RefusesAPartialAnswerAndAnotherAction) {
    wrapper<Zerv_TerminalUpdateResult> out;
    // A Partial status is refused as a parsing error, and an action other than Update as malformed
    // data.
    EXPECT_THROW(driver_adapters::toTerminalUpdateResult(
                     *out, adminResponse(OperationStatus::Partial, ErrorReason::None,
                                         "<Response><Action>Update</Action><Success>true</Success></Response>")),
                 ERTR_MESSAGE_PARSING_ERROR);
    EXPECT_THROW(driver_adapters::toTerminalUpdateResult(
                     *out, adminResponse(OperationStatus::Ok, ErrorReason::None,
                                         "<Response><Action>Activation</Action><Success>true</Success></Response>")),
                 ERTR_MALFORMED_DATA);
}

TEST(ToTerminalActivationResult, AnEmptyTextKeepsTheFieldsValue) {
    wrapper<Zerv_TerminalActivationResult> out;
    // Preset so the test can show that a merchant name left empty in the data keeps the old value,
    // while the unset location stays nullptr.
    out.assign(&Zerv_TerminalActivationResult::merchantName, "Old Name");
    nexo::ActivationData data;
    data.success = true;
    data.merchantId = "M-1";
    data.terminalId = "T-1";
    data.serialNumber = "SN-1";
    driver_adapters::toTerminalActivationResult(*out, data);
    EXPECT_EQ(out->success, 1);
    EXPECT_STREQ(out->merchantId, "M-1");
    EXPECT_STREQ(out->terminalId, "T-1");
    EXPECT_STREQ(out->merchantName, "Old Name");
    EXPECT_EQ(out->location, nullptr);
    EXPECT_STREQ(out->serialNumber, "SN-1");
    EXPECT_EQ(out->errorMessage, nullptr);
}

}  // namespace
}  // namespace quorvel::driver
