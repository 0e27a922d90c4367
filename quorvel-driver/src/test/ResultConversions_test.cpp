/*
 * Unit tests of the driver_adapters functions that copy nexo responses into the C result structs,
 * and of clearOutput, which empties them again. approvedPayment builds a fully filled response
 * whose fields the first test traces one by one into the output. Later tests convert twice into
 * the same output to check the merge rules, check that card numbers appear in logs only masked,
 * check the card capture enum mapping, and check that clearing logs each non-empty field once and
 * leaves already-empty fields silent.
 */
#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using namespace common;
using api_c::wrapper;
using testing::LogCapture;

// Every field set here has a matching output field checked below, such as poi-5001 becoming
// terminalTransactionId and 1234 becoming the amount.
nexo::PaymentResponse approvedPayment() {
    nexo::PaymentResponse response;
    response.result = nexo::Result(nexo::OperationStatus::Ok, nexo::ErrorReason::None);
    response.poiTransaction.transactionId = "poi-5001";
    response.paymentInstrument.cardCapture = nexo::CardCapture::Contactless;
    response.paymentInstrument.maskedPan = "476173******0119";
    response.paymentInstrument.paymentBrand = "VISA";
    response.authorizationCode = "A12345";
    response.customerReceipt = "CUSTOMER COPY";
    response.cashierReceipt = "MERCHANT COPY";
    response.transactionType = nexo::TransactionType::Purchase;
    response.currency = 978;
    response.amount = amount_t(1234);
    response.ecrTransactionId = "ecr-1001";
    response.operatorId = "cashier-7";
    response.merchantId = "M-1001";
    response.terminalId = "T-2002";
    return response;
}

// Besides the mapped fields, mode comes out Direct although the response sets none. The fields
// with no source in the response (privateData, parBank, transactionReference) stay null.
TEST(ToDriverTransactionResult, FillsTheResultFromAnApprovedPayment) {
    wrapper<Zerv_TransactionResult> out;
    driver_adapters::toDriverTransactionResult(*out, approvedPayment());
    EXPECT_STREQ(out->terminalTransactionId, "poi-5001");
    EXPECT_EQ(out->status, Zerv_Status_Ok);
    EXPECT_EQ(out->cardData.cardCapture, Zerv_CardCapture_Contactless);
    EXPECT_STREQ(out->cardData.extractedPan, "476173******0119");
    EXPECT_STREQ(out->cardData.schema, "VISA");
    EXPECT_STREQ(out->authorizationCode, "A12345");
    EXPECT_STREQ(out->customerReceipt, "CUSTOMER COPY");
    EXPECT_STREQ(out->cashierReceipt, "MERCHANT COPY");
    EXPECT_EQ(out->finalTransactionParams.type, Zerv_TransactionType_Purchase);
    EXPECT_EQ(out->finalTransactionParams.mode, Zerv_TransactionMode_Direct);
    EXPECT_EQ(out->finalTransactionParams.currency, 978);
    EXPECT_EQ(out->finalTransactionParams.amount, 1234);
    EXPECT_STREQ(out->finalTransactionParams.ecrTransactionId, "ecr-1001");
    EXPECT_STREQ(out->finalTransactionParams.cashierId, "cashier-7");
    EXPECT_STREQ(out->merchantId, "M-1001");
    EXPECT_STREQ(out->terminalId, "T-2002");
    EXPECT_EQ(out->privateData, nullptr);
    EXPECT_EQ(out->parBank, nullptr);
    EXPECT_EQ(out->finalTransactionParams.transactionReference, nullptr);
}

// An empty text and a zero amount keep the values from the first conversion, while a new value
// replaces the old one.
TEST(ToDriverTransactionResult, ALaterResponseAddsToWhatAnEarlierOneSet) {
    wrapper<Zerv_TransactionResult> out;
    driver_adapters::toDriverTransactionResult(*out, approvedPayment());

    nexo::PaymentResponse later = approvedPayment();
    later.customerReceipt = std::string();  // empty: keeps the first receipt
    later.amount = amount_t(0);             // zero: keeps the first amount
    later.authorizationCode = "B67890";
    LogCapture log;
    driver_adapters::toDriverTransactionResult(*out, later);

    EXPECT_STREQ(out->customerReceipt, "CUSTOMER COPY");
    EXPECT_EQ(out->finalTransactionParams.amount, 1234);
    EXPECT_STREQ(out->authorizationCode, "B67890");
    // A replacement is logged at Verbose with both the old value and the new one.
    EXPECT_EQ(log.messages(LogLevel::Verbose),
              std::vector<std::string>{"[NexoApicAdapter]Updating value of data element: [AuthorizationCode]: "
                                       "Destination value: [A12345], replaced by: [B67890]."});
}

// A default PaymentInstrument resets the capture to Undefined and logs that at Debug, but leaves
// the schema text as it was.
TEST(ToDriverCardData, AnAbsentCaptureResetsItAndAbsentTextsKeepTheirValues) {
    wrapper<Zerv_CardData> card;
    card->cardCapture = Zerv_CardCapture_Chip;
    card.assign(&Zerv_CardData::schema, "MASTERCARD");
    LogCapture log;
    driver_adapters::toDriverCardData(*card, nexo::PaymentInstrument{});
    EXPECT_EQ(card->cardCapture, Zerv_CardCapture_Undefined);
    EXPECT_STREQ(card->schema, "MASTERCARD");
    EXPECT_EQ(log.messages(LogLevel::Debug),
              std::vector<std::string>{"[NexoApicAdapter]Updating value of data element: [CardCapture], Destination "
                                       "value: [Chip], replaced by: [Undefined]."});
}

// Only the last four digits survive in the log lines: the 16 digits of 5168155124569659 become 12
// stars followed by 9659. Both the update line and the clearing line use the masked form.
TEST(ToDriverCardData, ACardNumberNeverReachesALogLineWhole) {
    wrapper<Zerv_CardData> card;
    card.assign(&Zerv_CardData::extractedPan, "4761739001010119");
    nexo::PaymentInstrument instrument;
    instrument.maskedPan = "5168155124569659";
    LogCapture log;
    driver_adapters::toDriverCardData(*card, instrument);
    // The clearing of the new number is logged masked as well.
    driver_adapters::clearOutput(*card);

    EXPECT_EQ(log.count("4761739001010119"), 0u);
    EXPECT_EQ(log.count("5168155124569659"), 0u);
    EXPECT_EQ(log.count("Destination value: [************0119], replaced by: [************9659]."), 1u);
    EXPECT_EQ(log.count("Clearing param: [extractedPan] from: [************9659] to: [nullptr]"), 1u);
}

TEST(ToDriverCardCapture, MapsTheFourCapturesAndRefusesOthers) {
    EXPECT_EQ(driver_adapters::toDriverCardCapture(nexo::CardCapture::Chip), Zerv_CardCapture_Chip);
    EXPECT_EQ(driver_adapters::toDriverCardCapture(nexo::CardCapture::Contactless), Zerv_CardCapture_Contactless);
    EXPECT_EQ(driver_adapters::toDriverCardCapture(nexo::CardCapture::MagneticStripe),
              Zerv_CardCapture_MagneticStripe);
    EXPECT_EQ(driver_adapters::toDriverCardCapture(nexo::CardCapture::TapPhone), Zerv_CardCapture_TapPhone);
    // A value outside the four captures throws Exception with the number in its message.
    try {
        driver_adapters::toDriverCardCapture(static_cast<nexo::CardCapture>(9));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unexpected value of nexo::CardCapture: 9");
    }
}

// clearOutput resets every field, including the terminal transaction id.
TEST(ClearingVisitor, EmptiesEveryFieldTerminalTransactionIdIncluded) {
    wrapper<Zerv_TransactionResult> out;
    driver_adapters::toDriverTransactionResult(*out, approvedPayment());
    // Already at its empty value, so the clear must write no line for it.
    out->status = Zerv_Status_Undefined;
    LogCapture log;
    driver_adapters::clearOutput(*out);

    EXPECT_EQ(out->terminalTransactionId, nullptr) << "a failed payment must not hand back an earlier identifier";
    EXPECT_EQ(out->authorizationCode, nullptr);
    EXPECT_EQ(out->cardData.cardCapture, Zerv_CardCapture_Undefined);
    EXPECT_EQ(out->finalTransactionParams.type, Zerv_TransactionType_Undefined);
    EXPECT_EQ(out->finalTransactionParams.amount, 0);
    EXPECT_EQ(out->finalTransactionParams.currency, 0);
    EXPECT_EQ(log.count("Clearing param: [status]"), 0u) << "an Undefined status logs nothing";
    EXPECT_EQ(log.count("Clearing param: [amount] from: [1234] to: [0]"), 1u);
    EXPECT_EQ(log.count("Clearing param: [type] from: [Purchase] to: [Undefined]"), 1u);
    EXPECT_EQ(log.count("Clearing param: [terminalTransactionId] from: [poi-5001] to: [nullptr]"), 1u);

    // A second clear finds every field empty and logs nothing.
    log.clear();
    driver_adapters::clearOutput(*out);
    EXPECT_TRUE(log.lines().empty()) << "empty fields are left alone";
}

}  // namespace
}  // namespace quorvel::driver
