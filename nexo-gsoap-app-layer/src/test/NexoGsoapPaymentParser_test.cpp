// Payment, card acquisition and balance inquiry responses, read through the
// decoder from documents as the terminal sends them.

#include "DecodeTestSupport.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageParser.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/algorithm/string/replace.hpp>

#include <functional>
#include <vector>

namespace quorvel::driver::nexo::test {
namespace {

using common::LogLevel;
using common::testing::LogCapture;

// --- payment response --------------------------------------------------------

const char* const SALE_DATA =
    R"(<SaleData><SaleTransactionID TransactionID="ecr-1" TimeStamp="2021-03-05T08:09:10Z"/></SaleData>)";
// POIData with a POITransactionID, which a Payment response needs; the failure cases swap in nil
// forms of it.
const char* const POI_DATA =
    R"(<POIData><POITransactionID TransactionID="poi-1" TimeStamp="2021-03-05T08:09:12Z"/></POIData>)";
// The smallest PaymentResult this suite uses when a case needs one: just a currency and an
// authorized amount.
const char* const PAYMENT_RESULT =
    R"(<PaymentResult><AmountsResp Currency="EUR" AuthorizedAmount="12.34"/></PaymentResult>)";

// Builds a Payment response with its children in this order: Response, SaleData, POIData, then
// inner. Each default can be replaced, so a test can vary one part on its own. With every default
// the document is a Success with both data blocks present.
std::string payment(const std::string& inner, const std::string& result = R"(<Response Result="Success"/>)",
                    const std::string& saleData = SALE_DATA, const std::string& poiData = POI_DATA)
{
    // The inner text is placed after POIData, inside PaymentResponse.
    return responseDocument("Payment", "<PaymentResponse>" + result + saleData + poiData + inner + "</PaymentResponse>");
}

// Builds one PaymentReceipt with the given DocumentQualifier, OutputFormat and raw OutputText
// children. By default it holds a single line "line" in Text format.
std::string receipt(const std::string& qualifier, const std::string& lines = "<OutputText>line</OutputText>",
                    const std::string& format = "Text")
{
    return R"(<PaymentReceipt DocumentQualifier=")" + qualifier + R"("><OutputContent OutputFormat=")" + format +
           "\">" + lines + "</OutputContent></PaymentReceipt>";
}

// The defaults ICC, AccountNumber and LoyaltyCard make an account the payment parser accepts, as
// the first case of LoyaltyResultsMergeIntoTheCard shows. Tests change one attribute at a time to
// reach a rejection.
std::string loyaltyAccount(const std::string& id, const std::string& entryMode = "ICC",
                           const std::string& type = "AccountNumber", const std::string& support = "LoyaltyCard")
{
    return R"(<LoyaltyAccount><LoyaltyAccountID EntryMode=")" + entryMode + R"(" IdentificationType=")" + type +
           R"(" IdentificationSupport=")" + support + "\">" + id + "</LoyaltyAccountID></LoyaltyAccount>";
}

// extra is inserted as raw attributes inside the self-closing CardData tag.
std::string card(const std::string& entryMode, const std::string& extra = "")
{
    return R"(<PaymentInstrumentData PaymentInstrumentType="Card"><CardData EntryMode=")" + entryMode + "\" " +
           extra + "/></PaymentInstrumentData>";
}

TEST(PaymentResponseParser, GoldenDocumentFillsEveryField)
{
    // golden loads a complete document, so one decode checks every output field at once.
    const auto r = decodeAs<PaymentResponse>(golden("payment-response.xml"));
    EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
    EXPECT_EQ(r.result.getErrorReason(), ErrorReason::None);
    EXPECT_EQ(r.acquirerResponseCode, std::string("00"));
    EXPECT_FALSE(r.errorConditionText);
    EXPECT_EQ(r.poiTransaction.transactionId, "poi-555");
    EXPECT_EQ(r.poiTransaction.timestamp, 1614931752);
    EXPECT_EQ(r.transactionType, TransactionType::Purchase);
    EXPECT_EQ(r.currency, 978);
    EXPECT_EQ(r.amount, common::amount_t(1234));
    EXPECT_EQ(r.tipAmount, common::amount_t(150));
    EXPECT_EQ(r.cashBackAmount, common::amount_t(500));
    EXPECT_EQ(r.paymentInstrument.cardCapture, CardCapture::Chip);
    EXPECT_EQ(r.paymentInstrument.maskedPan, std::string("476173******0119"));
    EXPECT_EQ(r.paymentInstrument.paymentBrand, std::string("VISA"));
    EXPECT_EQ(r.paymentInstrument.applicationId, std::string("A0000000031010"));
    EXPECT_EQ(r.paymentInstrument.panSequenceNumber, std::string("01"));
    EXPECT_EQ(r.paymentInstrument.bankId, std::string("B1"));
    EXPECT_EQ(r.authorizationCode, std::string("A12345"));
    EXPECT_EQ(r.merchantId, "M-1");
    EXPECT_EQ(r.terminalId, "T-1");
    EXPECT_TRUE(r.signatureRequired);
    EXPECT_EQ(r.cashierReceipt, std::string("MERCHANT COPY\nTOTAL EUR 12.34\n"));
    EXPECT_EQ(r.customerReceipt, std::string("CUSTOMER COPY\nTOTAL EUR 12.34\n"));
    EXPECT_FALSE(r.forcedOffline);
    EXPECT_FALSE(r.dccOffered);
    EXPECT_EQ(r.ecrTransactionId, "ecr-1001");
    EXPECT_EQ(r.operatorId, "cashier-7");
    EXPECT_EQ(r.saleReferenceId, std::string("ref-1"));
    EXPECT_EQ(r.merchantOption, "mo");
    EXPECT_EQ(r.issuerOption, "io");
    // ASSERT stops the test here if the optional is empty, so the dereferences below never run on
    // nothing.
    ASSERT_TRUE(r.cardAcquisitionReference);
    EXPECT_EQ(r.cardAcquisitionReference->transactionId, "acq-9");
    EXPECT_EQ(r.cardAcquisitionReference->timestamp, 1614931680);
}

TEST(PaymentResponseParser, FailureWithoutPaymentResultKeepsDefaults)
{
    // A Failure response with no PaymentResult is accepted, unlike Success and Partial in the
    // Failures test. The AdditionalResponse text "05" becomes acquirerResponseCode.
    const auto r = decodeAs<PaymentResponse>(
        payment("", R"(<Response Result="Failure" ErrorCondition="Refusal"><AdditionalResponse>05</AdditionalResponse></Response>)"));
    EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Nok);
    EXPECT_EQ(r.result.getErrorReason(), ErrorReason::Refusal);
    // The ErrorCondition text is kept word for word alongside the mapped reason.
    EXPECT_EQ(r.errorConditionText, std::string("Refusal"));
    EXPECT_EQ(r.acquirerResponseCode, std::string("05"));
    // -1 is the unset default and has no named TransactionType, so the value is cast to int to
    // compare it. Currency uses the same -1 default.
    EXPECT_EQ(static_cast<int>(r.transactionType), -1);
    EXPECT_EQ(r.currency, -1);
    EXPECT_EQ(r.amount, common::amount_t(0));
    EXPECT_EQ(r.tipAmount, common::amount_t(0));
    EXPECT_EQ(r.cashBackAmount, common::amount_t(0));
}

TEST(PaymentResponseParser, PaymentTypes)
{
    // Each supported PaymentType maps to one TransactionType; FirstReservation and Completion give
    // the pre-authorisation pair. Unsupported values and values outside the list are tested in
    // Failures.
    const std::vector<std::pair<std::string, TransactionType>> cases = {
        {"", TransactionType::Purchase}, // absent: the schema default "Normal"
        {R"(PaymentType="Normal")", TransactionType::Purchase},
        {R"(PaymentType="Refund")", TransactionType::Refund},
        {R"(PaymentType="CashAdvance")", TransactionType::CashAdvance},
        {R"(PaymentType="FirstReservation")", TransactionType::PreAuthorisation},
        {R"(PaymentType="Completion")", TransactionType::PreAuthorisationCompletion},
    };
    for (const auto& [attribute, expected] : cases)
    {
        const auto r = decodeAs<PaymentResponse>(
            payment("<PaymentResult " + attribute + R"(><AmountsResp Currency="EUR" AuthorizedAmount="1"/></PaymentResult>)"));
        EXPECT_EQ(r.transactionType, expected) << attribute;
    }
}

TEST(PaymentResponseParser, AmountsDccAndOfflineFlags)
{
    // " 12.34 " with spaces still parses. Amounts are held in minor units of the currency, so
    // 12.34 EUR gives 1234 and TipAmount 1.5 gives 150. EUR reads as its numeric ISO 4217 code,
    // 978. An absent CashBackAmount is 0.
    const auto amounts = decodeAs<PaymentResponse>(
        payment(R"(<PaymentResult><AmountsResp Currency="EUR" AuthorizedAmount=" 12.34 " TipAmount="1.5"/></PaymentResult>)"));
    EXPECT_EQ(amounts.currency, 978);
    EXPECT_EQ(amounts.amount, common::amount_t(1234));
    EXPECT_EQ(amounts.tipAmount, common::amount_t(150));
    EXPECT_EQ(amounts.cashBackAmount, common::amount_t(0));

    // CustomerApprovedFlag="false" means the conversion was offered but not used. In that case
    // dccCurrency and dccAmount stay 0 even though the document carries USD 10.00.
    const auto declined = decodeAs<PaymentResponse>(payment(
        R"(<PaymentResult><CurrencyConversion CustomerApprovedFlag="false"><ConvertedAmount Currency="USD">10.00</ConvertedAmount></CurrencyConversion></PaymentResult>)"));
    EXPECT_TRUE(declined.dccOffered);
    EXPECT_FALSE(declined.dccUsed);
    EXPECT_EQ(declined.dccCurrency, 0);
    EXPECT_EQ(declined.dccAmount, common::amount_t(0));

    // Without the flag the conversion counts as approved: USD gives 840 and 10.00 gives 1000 minor
    // units.
    const auto approved = decodeAs<PaymentResponse>(payment(
        R"(<PaymentResult><CurrencyConversion><ConvertedAmount Currency="USD">10.00</ConvertedAmount></CurrencyConversion></PaymentResult>)"));
    EXPECT_TRUE(approved.dccOffered);
    EXPECT_TRUE(approved.dccUsed);
    EXPECT_EQ(approved.dccCurrency, 840);
    EXPECT_EQ(approved.dccAmount, common::amount_t(1000));

    // forcedOffline is true only when OnlineFlag is false and MerchantOverrideFlag is true; one
    // flag alone, or neither, gives false.
    const std::vector<std::tuple<std::string, bool>> offline = {
        {R"(OnlineFlag="false" MerchantOverrideFlag="true")", true},
        {R"(OnlineFlag="true" MerchantOverrideFlag="true")", false},
        {R"(OnlineFlag="false")", false},
        {"", false},
    };
    for (const auto& [attributes, expected] : offline)
    {
        const auto r = decodeAs<PaymentResponse>(payment("<PaymentResult " + attributes + "/>"));
        EXPECT_EQ(r.forcedOffline, expected) << attributes;
    }
}

TEST(PaymentResponseParser, ReceiptsJoinLinesAndTheLastOfAKindWins)
{
    // Two CustomerReceipts are given and the second replaces the first. Each line ends with "\n",
    // except a line with EndOfLineFlag="false", which runs into the next: A, B, C gives "AB\nC\n".
    // An empty CashierReceipt gives "" rather than no receipt.
    const auto r = decodeAs<PaymentResponse>(payment(
        PAYMENT_RESULT + receipt("CustomerReceipt", "<OutputText>first</OutputText>") +
        receipt("CustomerReceipt",
                R"(<OutputText EndOfLineFlag="false">A</OutputText><OutputText>B</OutputText><OutputText>C</OutputText>)") +
        receipt("CashierReceipt", "")));
    EXPECT_EQ(r.customerReceipt, std::string("AB\nC\n"));
    EXPECT_EQ(r.cashierReceipt, std::string(""));
    EXPECT_FALSE(r.signatureRequired);
}

TEST(PaymentResponseParser, MissingSaleDataOnlyWarns)
{
    LogCapture log;
    // A nil SaleData is tolerated. The parser logs a warning and leaves the sale-side fields
    // empty.
    const auto r = decodeAs<PaymentResponse>(payment(PAYMENT_RESULT, R"(<Response Result="Success"/>)",
                                                     R"(<SaleData xsi:nil="true"/>)"));
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "[NexoGsoapMessageParser]SaleData is missing! Cannot obtain OperatorID (cashierId)."));
    EXPECT_EQ(r.ecrTransactionId, "");
    EXPECT_EQ(r.operatorId, "");
    EXPECT_FALSE(r.saleReferenceId);
}

TEST(PaymentResponseParser, LoyaltyResultsMergeIntoTheCard)
{
    // Each case holds the PaymentResult card and loyalty results, the expected capture and loyalty
    // ID, and the warnings that must appear in the log.
    struct Case
    {
        std::string name;
        std::string inner;
        boost::optional<CardCapture> capture;
        boost::optional<std::string> loyaltyId;
        std::vector<std::string> warnings;
    };
    // Wraps one account in a LoyaltyResult; cases put several of these side by side to test the
    // first-match rule.
    const auto result = [](const std::string& account) { return "<LoyaltyResult>" + account + "</LoyaltyResult>"; };
    // The loyalty account's entry mode fills cardCapture only when the card left it empty: Keyed
    // gives none, so ICC gives Chip. A capture the card already set wins, with a warning. Only
    // AccountNumber identification with LoyaltyCard support qualifies. When there are several
    // results, the first one that qualifies is used: in the fourth case HybridCard rejects L1, so
    // L2 supplies both the ID and MagneticStripe. A result whose account is nil is skipped without
    // a warning; L9 then comes in through Scanned, which gives no capture.
    const std::vector<Case> cases = {
        {"loyalty chip fills an empty capture",
         "<PaymentResult>" + card("Keyed") + "</PaymentResult>" + result(loyaltyAccount("L1")), CardCapture::Chip,
         std::string("L1"), {}},
        {"the card's own capture wins",
         "<PaymentResult>" + card("Contactless") + "</PaymentResult>" + result(loyaltyAccount("L1")),
         CardCapture::Contactless, std::string("L1"),
         {"[NexoGsoapMessageParser]Different type of card capture in payment instrument [Contactless] and in loyalty "
          "account info: [Chip]. Using first one."}},
        {"unsupported identification type is ignored",
         "<PaymentResult>" + card("Mobile") + "</PaymentResult>" + result(loyaltyAccount("L1", "ICC", "PAN")),
         CardCapture::TapPhone, boost::none,
         {"[NexoGsoapMessageParser]Ignoring LoyaltyAccount entry because of unsupported IdentificationType: [PAN].",
          "[NexoGsoapMessageParser]Some loyalty accounts occured but none mets the requirements. No loyalty account "
          "provided."}},
        {"second of three qualifies",
         "<PaymentResult/>" + result(loyaltyAccount("L1", "ICC", "AccountNumber", "HybridCard")) +
             result(loyaltyAccount("L2", "MagStripe")) + result(loyaltyAccount("L3")),
         CardCapture::MagneticStripe, std::string("L2"),
         {"[NexoGsoapMessageParser]There is more than single loyalty results: [3], ignoring all but the fist matching "
          "loyalty account.",
          "[NexoGsoapMessageParser]Ignoring LoyaltyAccount entry because of unsupported IdentificationSupport: "
          "[HybridCard]."}},
        {"result without account is skipped",
         "<PaymentResult/>" + std::string(R"(<LoyaltyResult><LoyaltyAccount xsi:nil="true"/></LoyaltyResult>)") +
             result(loyaltyAccount("L9", "Scanned")),
         boost::none, std::string("L9"), {}},
    };
    for (const auto& c : cases)
    {
        // A new LogCapture for each case keeps warnings from earlier cases out of this case's
        // checks.
        LogCapture log;
        const auto r = decodeAs<PaymentResponse>(payment(c.inner));
        EXPECT_EQ(r.paymentInstrument.cardCapture, c.capture) << c.name;
        EXPECT_EQ(r.paymentInstrument.loyaltyAccountId, c.loyaltyId) << c.name;
        for (const auto& warning : c.warnings)
        {
            EXPECT_TRUE(log.contains(LogLevel::Warning, warning)) << c.name << ": " << warning;
        }
    }
}

TEST(PaymentResponseParser, CardCaptureOfEveryEntryMode)
{
    // RFID, Keyed, Manual, File and Scanned give no capture. ICC and SynchronousICC give Chip,
    // Tapped and Contactless give Contactless, and Mobile gives TapPhone.
    const std::vector<std::pair<EntryModeEnumeration, boost::optional<CardCapture>>> cases = {
        {EntryModeEnumeration::RFID, boost::none},
        {EntryModeEnumeration::Keyed, boost::none},
        {EntryModeEnumeration::Manual, boost::none},
        {EntryModeEnumeration::File, boost::none},
        {EntryModeEnumeration::Scanned, boost::none},
        {EntryModeEnumeration::MagStripe, CardCapture::MagneticStripe},
        {EntryModeEnumeration::ICC, CardCapture::Chip},
        {EntryModeEnumeration::SynchronousICC, CardCapture::Chip},
        {EntryModeEnumeration::Tapped, CardCapture::Contactless},
        {EntryModeEnumeration::Contactless, CardCapture::Contactless},
        {EntryModeEnumeration::Mobile, CardCapture::TapPhone},
    };
    for (const auto& [mode, expected] : cases)
    {
        // The mode is printed as a number in the failure output.
        EXPECT_EQ(gsoap::resolveCardCapture(mode), expected) << static_cast<int>(mode);
    }
    // Instruments other than a card contribute nothing, not even a card without data.
    const auto cheque = decodeAs<PaymentResponse>(
        payment(R"(<PaymentResult><PaymentInstrumentData PaymentInstrumentType="Check"/></PaymentResult>)"));
    EXPECT_EQ(cheque.paymentInstrument, PaymentInstrument{});
}

// Every malformed payment response fails with the failure class and message
// the decoder promises; none may crash or deliver a half-read message.
TEST(PaymentResponseParser, Failures)
{
    // kind is the failure class name as decodeFailure reports it; message is the exact text
    // expected.
    struct Case
    {
        std::string name;
        std::string document;
        std::string kind;
        std::string message;
    };
    const std::string success = R"(<Response Result="Success"/>)";
    // Wraps raw AmountsResp attributes in a PaymentResult, so each case can drop or empty one
    // attribute.
    const auto amounts = [](const std::string& attributes) {
        return "<PaymentResult><AmountsResp " + attributes + "/></PaymentResult>";
    };
    // Success and Partial both require a PaymentResult. A PaymentType the schema knows but the
    // parser does not support fails as ERTR_UNSUPPORTED_FEATURE_ERROR. A string outside the
    // enumeration fails earlier, as a plain Exception from string conversion. An absent Currency
    // and an empty one give different messages. EUR allows two fraction digits (D2), so 12.345
    // fails. More than one CurrencyConversion is rejected, and so are receipt qualifiers and
    // formats other than the two receipt kinds and Text. The loyalty checks here run even though
    // the account would qualify.
    const std::vector<Case> cases = {
        {"success without result", payment(""), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not null value of: [PaymentResult]."},
        {"partial without result", payment("", R"(<Response Result="Partial"/>)"), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not null value of: [PaymentResult]."},
        {"unsupported payment type", payment(R"(<PaymentResult PaymentType="OneTimeReservation"/>)"),
         "ERTR_UNSUPPORTED_FEATURE_ERROR", "Unexpected PaymentType value: [OneTimeReservation:2]"},
        {"payment type outside the list", payment(R"(<PaymentResult PaymentType="normal"/>)"), "Exception",
         "Failed to read 22PaymentTypeEnumeration from string: [normal]."},
        {"currency absent", payment(amounts(R"(AuthorizedAmount="1")")), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not null value of: [PaymentResult.AmountsResp.Currency]."},
        {"currency empty", payment(amounts(R"(Currency="" AuthorizedAmount="1")")), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not empty value of: [PaymentResult.AmountsResp.Currency]."},
        {"authorized amount empty", payment(amounts(R"(Currency="EUR" AuthorizedAmount="")")),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not empty value of: [PaymentResult.AmountsResp.AuthorizedAmount]."},
        {"unknown currency", payment(amounts(R"(Currency="XYZ" AuthorizedAmount="1")")), "Exception",
         "Failed to find currency code mapping for given alphabetic code: [XYZ]: No such mapping."},
        {"too many fraction digits", payment(amounts(R"(Currency="EUR" AuthorizedAmount="12.345")")), "Exception",
         "Failed to parse amount string: [12.345]: Fractional part: [345] is bigger than possible fractional digits "
         "of currency: [EUR(978)D2]."},
        {"two currency conversions",
         payment(R"(<PaymentResult><CurrencyConversion><ConvertedAmount Currency="USD">1</ConvertedAmount></CurrencyConversion><CurrencyConversion><ConvertedAmount Currency="USD">1</ConvertedAmount></CurrencyConversion></PaymentResult>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Unexpected count of CurrencyConversion entries. [0..1] are allowed, got: 2"},
        {"approved conversion without currency",
         payment(R"(<PaymentResult><CurrencyConversion><ConvertedAmount>1</ConvertedAmount></CurrencyConversion></PaymentResult>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [ConvertedAmount::Currency]."},
        {"journal receipt", payment(PAYMENT_RESULT + receipt("Journal")), "ERTR_MESSAGE_PARSING_ERROR",
         "Unexpected value of DocumentQualifier: [Journal]."},
        {"qualifier outside the list", payment(PAYMENT_RESULT + receipt("Receipt")), "Exception",
         "Failed to read 28DocumentQualifierEnumeration from string: [Receipt]."},
        {"xhtml receipt", payment(PAYMENT_RESULT + receipt("CustomerReceipt", "", "XHTML")),
         "ERTR_MESSAGE_PARSING_ERROR", "Failed to prepare receipt: Unexpected output format: [XHTML]."},
        {"card without card data", payment(R"(<PaymentResult><PaymentInstrumentData PaymentInstrumentType="Card"/></PaymentResult>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [CardData]."},
        {"card without entry mode",
         payment(R"(<PaymentResult><PaymentInstrumentData PaymentInstrumentType="Card"><CardData MaskedPAN="1"/></PaymentInstrumentData></PaymentResult>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [EntryMode]."},
        {"entry mode outside the list", payment("<PaymentResult>" + card("Swiped") + "</PaymentResult>"), "Exception",
         "Failed to read 20EntryModeEnumeration from string: [Swiped]."},
        {"loyalty account without identification support",
         payment("<PaymentResult/><LoyaltyResult>" +
                 std::string(R"(<LoyaltyAccount><LoyaltyAccountID EntryMode="ICC" IdentificationType="AccountNumber">L</LoyaltyAccountID></LoyaltyAccount>)") +
                 "</LoyaltyResult>"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [LoyaltyAccountId.IdentificationSupport]."},
        {"loyalty account with empty identifier", payment("<PaymentResult/><LoyaltyResult>" + loyaltyAccount("") + "</LoyaltyResult>"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not empty value of: [LoyaltyAccountId.text]."},
        // Required elements given as nil elements read as absent and fail by name
        // as missing required elements.
        {"nil body", responseDocument("Payment", R"(<PaymentResponse xsi:nil="true"/>)"), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not null value of: [PaymentResponse]."},
        {"nil response", payment(PAYMENT_RESULT, R"(<Response xsi:nil="true"/>)"), "ERTR_MESSAGE_PARSING_ERROR",
         "Expecting not null value of: [Response]."},
        {"nil POI data", payment(PAYMENT_RESULT, success, SALE_DATA, R"(<POIData xsi:nil="true"/>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [PaymentResponse.POIData]."},
        {"nil POI transaction", payment(PAYMENT_RESULT, success, SALE_DATA, R"(<POIData><POITransactionID xsi:nil="true"/></POIData>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [PaymentResponse.POIData.POITransactionID]."},
        {"nil receipt content",
         payment(PAYMENT_RESULT + std::string(R"(<PaymentReceipt DocumentQualifier="CustomerReceipt"><OutputContent xsi:nil="true"/></PaymentReceipt>)")),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [PaymentReceipt.[CustomerReceipt]OutputContent]."},
        {"nil loyalty account identifier",
         payment(R"(<PaymentResult/><LoyaltyResult><LoyaltyAccount><LoyaltyAccountID xsi:nil="true"/></LoyaltyAccount></LoyaltyResult>)"),
         "ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [LoyaltyAccount.LoyaltyAccountID]."},
        // Other children the schema makes mandatory, given as nil elements, are
        // malformed data.
        {"nil sale transaction", payment(PAYMENT_RESULT, success, R"(<SaleData><SaleTransactionID xsi:nil="true"/></SaleData>)"),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [SaleData.SaleTransactionID]."},
        {"nil converted amount",
         payment(R"(<PaymentResult><CurrencyConversion><ConvertedAmount xsi:nil="true"/></CurrencyConversion></PaymentResult>)"),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [CurrencyConversion.ConvertedAmount]."},
        // Nil entries of repeated elements are null pointers in the lists: malformed data.
        {"nil receipt entry", payment(PAYMENT_RESULT + std::string(R"(<PaymentReceipt xsi:nil="true"/>)")),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [PaymentReceipt]."},
        {"nil receipt line", payment(PAYMENT_RESULT + receipt("CashierReceipt", R"(<OutputText>a</OutputText><OutputText xsi:nil="true"/>)")),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [OutputContent.OutputText]."},
        {"nil loyalty result entry", payment(R"(<PaymentResult/><LoyaltyResult xsi:nil="true"/>)"),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [LoyaltyResult]."},
        {"nil currency conversion entry", payment(R"(<PaymentResult><CurrencyConversion xsi:nil="true"/></PaymentResult>)"),
         "ERTR_MALFORMED_DATA", "Expecting not null value of: [PaymentResult.CurrencyConversion]."},
    };
    for (const auto& c : cases)
    {
        // Each case is decoded on its own; the case name labels any mismatch in kind or message.
        expectFailure(decodeFailure(c.document), {c.kind, c.message}, c.name);
    }
}

// An amount the model cannot hold is the terminal's error, not an invalid call
// of the application: malformed data, with the amount's own message and the
// name of the field that carried it.
TEST(PaymentResponseParser, AmountOutOfRangeIsMalformedData)
{
    const std::string negative = "Cannot create amount from negative value: [-1]";
    // The maximum is 99999999999999 minor units. A TipAmount of 1000000000000.00 EUR is
    // 100000000000000 minor units, which is one above the maximum.
    const std::string aboveMax =
        "Cannot create amount from value: [100000000000000], it exceeds max amount value: [99999999999999]";
    const auto amounts = [](const std::string& attributes) {
        return payment("<PaymentResult><AmountsResp Currency=\"EUR\" " + attributes + "/></PaymentResult>");
    };
    struct Case
    {
        std::string document;
        std::string message;
        std::string field;
    };
    // The same text is expected for "-1.00" and "-1". field is the path reported in failure.name;
    // for the balance inquiry it is just "CurrentBalance". The CurrentBalance 1000000000000 EUR is
    // also 100000000000000 minor units.
    const std::vector<Case> cases = {
        {amounts(R"(AuthorizedAmount="-1.00")"), negative, "PaymentResult.AmountsResp.AuthorizedAmount"},
        {amounts(R"(AuthorizedAmount="1" TipAmount="1000000000000.00")"), aboveMax,
         "PaymentResult.AmountsResp.TipAmount"},
        {amounts(R"(AuthorizedAmount="1" CashBackAmount="-1")"), negative, "PaymentResult.AmountsResp.CashBackAmount"},
        {payment(R"(<PaymentResult><CurrencyConversion><ConvertedAmount Currency="USD">-1</ConvertedAmount></CurrencyConversion></PaymentResult>)"),
         negative, "CurrencyConversion.ConvertedAmount"},
        {responseDocument("BalanceInquiry",
                          R"(<BalanceInquiryResponse><Response Result="Success"/><PaymentAccountStatus Currency="EUR" CurrentBalance="1000000000000"/></BalanceInquiryResponse>)"),
         aboveMax, "CurrentBalance"},
    };
    for (const auto& c : cases)
    {
        const Failure failure = decodeFailure(c.document);
        // The kind is checked first, and the field and message are printed to explain a mismatch.
        EXPECT_EQ(failure.kind, "ERTR_MALFORMED_DATA") << c.field << ": " << failure.message;
        EXPECT_EQ(failure.message, c.message) << c.field;
        EXPECT_EQ(failure.name, c.field);
    }
}

// --- card acquisition response -----------------------------------------------

std::string cardAcquisition(const std::string& inner, const std::string& result = R"(<Response Result="Success"/>)",
                            const std::string& poiData = POI_DATA)
{
    // Unlike payment, SaleData is always present here; only the result, POIData and inner vary.
    return responseDocument("CardAcquisition",
                            "<CardAcquisitionResponse>" + result + SALE_DATA + poiData + inner + "</CardAcquisitionResponse>");
}

std::string withAdditional(const std::string& text)
{
    // A Success response carrying the given AdditionalResponse text, which the card acquisition
    // parser also tries to read as extended data.
    return R"(<Response Result="Success"><AdditionalResponse>)" + text + "</AdditionalResponse></Response>";
}

TEST(CardAcquisitionResponseParser, GoldenDocument)
{
    LogCapture log;
    // The golden document holds two PaymentBrand entries, so one warning is logged and the first
    // brand is used. Because the loyalty error flag is found, neither the inconsistency warning
    // nor the not-found debug line appears.
    const auto r = decodeAs<CardAcquisitionResponse>(golden("card-acquisition-response.xml"));
    EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
    EXPECT_EQ(r.poiTransaction.transactionId, "poi-777");
    EXPECT_EQ(r.paymentInstrument.cardCapture, CardCapture::Contactless);
    EXPECT_EQ(r.paymentInstrument.maskedPan, std::string("541333******0010"));
    EXPECT_EQ(r.paymentInstrument.paymentBrand, std::string("MasterCard"));
    EXPECT_EQ(r.paymentInstrument.applicationId, std::string("A0000000041010"));
    EXPECT_EQ(r.paymentInstrument.loyaltyAccountId, std::string("LOY-1"));
    EXPECT_TRUE(r.paymentInstrument.loyaltyErrorFlag);
    EXPECT_EQ(r.result.getAdditionalResponse(), std::string("x"));
    EXPECT_EQ(r.customerReceipt, std::string("CARD READ\n"));
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "[NexoGsoapMessageParser]CardAcquisitionResponse.PaymentBrand size is: [2], ignoring all "
                             "values but the first one and using it as card schema."));
    EXPECT_FALSE(log.contains(LogLevel::Warning, "Inconsistent data"));
    EXPECT_FALSE(log.contains(LogLevel::Debug, "The LoyaltyErrorFlag not found"));
}

TEST(CardAcquisitionResponseParser, LoyaltyErrorFlagFromExtendedData)
{
    // This debug line is expected whenever no LoyaltyErrorFlag is found, whatever the reason.
    const std::string notFound = "The LoyaltyErrorFlag not found in extended data at "
                                 "CardAcquisitionResponse.Result.AdditionalResponse. Setting it to false by default.";
    struct Case
    {
        std::string name;
        std::string result;
        bool flag;
        boost::optional<std::string> additional;
        bool debugLine;
    };
    // base64 of <Response><LoyaltyErrorFlag>1</LoyaltyErrorFlag></Response>
    const std::string flagOnly = "PFJlc3BvbnNlPjxMb3lhbHR5RXJyb3JGbGFnPjE8L0xveWFsdHlFcnJvckZsYWc+PC9SZXNwb25zZT4=";
    // base64 of <Response><Description>y</Description></Response>
    const std::string descriptionOnly = "PFJlc3BvbnNlPjxEZXNjcmlwdGlvbj55PC9EZXNjcmlwdGlvbj48L1Jlc3BvbnNlPg==";
    // base64 of <Other/>
    const std::string otherRoot = "PE90aGVyLz4=";
    // With no AdditionalResponse, the result gets a default text. Empty or non-decodable text is
    // kept as given. A flag-only document sets the flag and keeps the encoded text. A
    // Description-only document replaces the additional response with its text, "y". A different
    // root leaves the text as it is.
    const std::vector<Case> cases = {
        {"no additional response", R"(<Response Result="Success"/>)", false,
         std::string("Zerv core: The loyalty error flag not found. Setting it to false by default."), true},
        {"empty additional response", withAdditional(""), false, std::string(""), true},
        {"plain comment", withAdditional("not extended data"), false, std::string("not extended data"), true},
        {"flag only", withAdditional(flagOnly), true, flagOnly, false},
        {"description only", withAdditional(descriptionOnly), false, std::string("y"), true},
        {"other root", withAdditional(otherRoot), false, otherRoot, true},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        // An empty inner part means the card acquisition carries nothing but the data blocks, so
        // only the AdditionalResponse affects the flag.
        const auto r = decodeAs<CardAcquisitionResponse>(cardAcquisition("", c.result));
        EXPECT_EQ(r.paymentInstrument.loyaltyErrorFlag, c.flag) << c.name;
        EXPECT_EQ(r.result.getAdditionalResponse(), c.additional) << c.name;
        EXPECT_EQ(log.contains(LogLevel::Debug, notFound), c.debugLine) << c.name;
    }
    LogCapture log;
    // Text that cannot be decoded is logged at Verbose level and treated as a comment.
    decodeAs<CardAcquisitionResponse>(cardAcquisition("", withAdditional("not extended data")));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[NexoGsoapMessageParser]Failed to decode extended data. Treating it "
                                                "as a comment. Cannot obtain LoyaltyErrorFlag."));
    // Clearing the log keeps the first decode's lines from satisfying the next check.
    log.clear();
    decodeAs<CardAcquisitionResponse>(cardAcquisition("", withAdditional(otherRoot)));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "CardAcquisitionResponse contains AdditionalResponse, but decoded XML "
                                                "doesn't contain: [Response]"));

    // base64 of <Response><LoyaltyErrorFlag>maybe</LoyaltyErrorFlag></Response>: not a boolean.
    const Failure failure = decodeFailure(cardAcquisition(
        "", withAdditional("PFJlc3BvbnNlPjxMb3lhbHR5RXJyb3JGbGFnPm1heWJlPC9Mb3lhbHR5RXJyb3JGbGFnPjwvUmVzcG9uc2U+")));
    // A flag value that is not a boolean comes out as std::exception rather than as one of the
    // driver's named failure kinds.
    EXPECT_EQ(failure.kind, "std::exception") << failure.message;
}

TEST(CardAcquisitionResponseParser, BrandsReceiptsAndReferenceChecks)
{
    {
        LogCapture log;
        // The PaymentBrand on CardData is read before the top-level PaymentBrand elements, so A
        // and B do not replace C. The warning names only A, the first one it skipped.
        const auto r = decodeAs<CardAcquisitionResponse>(
            cardAcquisition("<PaymentBrand>A</PaymentBrand><PaymentBrand>B</PaymentBrand>" +
                            card("ICC", R"(PaymentBrand="C")")));
        EXPECT_EQ(r.paymentInstrument.paymentBrand, std::string("C"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "[NexoGsoapMessageParser]Card schema already initialized: [C] "
                                                    "keeping the value and skipping overriding by: [A]"));
    }
    {
        LogCapture log;
        // Two receipts in the extensions produce a count warning. A CashierReceipt is not
        // supported in this response, so customerReceipt stays empty. A CardAcquisitionReference
        // that differs from POITransactionID is only warned about, for both the ID and the time
        // stamp.
        const auto r = decodeAs<CardAcquisitionResponse>(cardAcquisition(
            "<QuorvelPaymentExtensions>" + receipt("CashierReceipt") + receipt("CashierReceipt") +
            R"(<CardAcquisitionReference TransactionID="other" TimeStamp="2021-03-05T08:09:13Z"/></QuorvelPaymentExtensions>)"));
        EXPECT_FALSE(r.customerReceipt);
        EXPECT_TRUE(log.contains(LogLevel::Warning, "Unexpected count of receipts in QuorvelPaymentExtensions: [2]"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "CashierReceipt is not supported in CardAcquisitionResponse."));
        EXPECT_TRUE(log.contains(LogLevel::Warning,
                                 "Inconsistent data: [POIData.POITransactionID.TransactionID:poi-1]"
                                 "[QuorvelPaymentExtensions.CardAcquisitionReference.TransactionID:other]"));
        // Only the field names around the rendered time stamps are matched, not the values
        // themselves.
        EXPECT_TRUE(log.contains(LogLevel::Warning, "Inconsistent data: [POIData.POITransactionID.TimeStamp:"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "][QuorvelPaymentExtensions.CardAcquisitionReference.TimeStamp:"));
    }
    {
        // A time stamp beyond the calendar's years is still only a warning.
        LogCapture log;
        const auto r = decodeAs<CardAcquisitionResponse>(cardAcquisition(
            R"(<QuorvelPaymentExtensions><CardAcquisitionReference TransactionID="poi-1" TimeStamp="20013520-01-01T00:00:00Z"/></QuorvelPaymentExtensions>)"));
        EXPECT_EQ(r.poiTransaction.transactionId, "poi-1");
        const auto warnings = log.lines(LogLevel::Warning);
        // The transaction IDs match, so the time stamp mismatch is the one and only warning.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].message.find("[QuorvelPaymentExtensions.CardAcquisitionReference.TimeStamp:6"),
                  std::string::npos)
            << warnings[0].message;
    }
    const std::string parsing = "ERTR_MESSAGE_PARSING_ERROR";
    const std::string malformed = "ERTR_MALFORMED_DATA";
    // Nil required single children are parsing errors. A nil receipt entry, a nil LoyaltyAccount
    // and a nil CardAcquisitionResponse body are malformed data here.
    const std::vector<std::pair<std::string, Failure>> failures = {
        {cardAcquisition("<QuorvelPaymentExtensions>" + receipt("Voucher") + "</QuorvelPaymentExtensions>"),
         {parsing, "Unexpected value of DocumentQualifier: [Voucher]."}},
        {cardAcquisition(R"(<QuorvelPaymentExtensions><PaymentReceipt DocumentQualifier="CustomerReceipt"><OutputContent xsi:nil="true"/></PaymentReceipt></QuorvelPaymentExtensions>)"),
         {parsing, "Expecting not null value of: [PaymentReceipt.[CustomerReceipt]OutputContent]."}},
        {cardAcquisition("", R"(<Response Result="Success"/>)", R"(<POIData xsi:nil="true"/>)"),
         {parsing, "Expecting not null value of: [CardAcquisitionResponse.POIData]."}},
        {cardAcquisition("", R"(<Response Result="Success"/>)", R"(<POIData><POITransactionID xsi:nil="true"/></POIData>)"),
         {parsing, "Expecting not null value of: [CardAcquisitionResponse.POIData.POITransactionID]."}},
        {cardAcquisition(R"(<QuorvelPaymentExtensions><PaymentReceipt xsi:nil="true"/></QuorvelPaymentExtensions>)"),
         {malformed, "Expecting not null value of: [PaymentReceipt]."}},
        {cardAcquisition(R"(<LoyaltyAccount xsi:nil="true"/>)"),
         {malformed, "Expecting not null value of: [LoyaltyAccount]."}},
        {responseDocument("CardAcquisition", R"(<CardAcquisitionResponse xsi:nil="true"/>)"),
         {malformed, "Expecting not null value of: [CardAcquisitionResponse]."}},
    };
    // Each document is decoded, and its kind and message are compared with the expected Failure.
    expectFailures(failures);
}

// --- balance inquiry response ------------------------------------------------

std::string balance(const std::string& inner)
{
    // A Success BalanceInquiryResponse with inner placed after the Response.
    return responseDocument("BalanceInquiry",
                            R"(<BalanceInquiryResponse><Response Result="Success"/>)" + inner + "</BalanceInquiryResponse>");
}

TEST(BalanceInquiryResponseParser, PaymentAndLoyaltyAccounts)
{
    {
        LogCapture log;
        // The loyalty account found on the card goes to paymentInstrument.loyaltyAccountId, not to
        // the top-level loyaltyAccountId, and the capture conflict is logged as a warning.
        const auto r = decodeAs<BalanceInquiryResponse>(golden("balance-inquiry-response.xml"));
        EXPECT_EQ(r.currency, 985);
        EXPECT_EQ(r.balance, common::amount_t(25050));
        EXPECT_FALSE(r.loyaltyAccountId);
        EXPECT_EQ(r.paymentInstrument.cardCapture, CardCapture::Contactless);
        EXPECT_EQ(r.paymentInstrument.maskedPan, std::string("476173******0119"));
        EXPECT_EQ(r.paymentInstrument.panSequenceNumber, std::string("02"));
        EXPECT_EQ(r.paymentInstrument.loyaltyAccountId, std::string("LOY-2"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "[Contactless] and in loyalty account info: [Chip]"));
    }
    {
        // Without a Currency, CurrentBalance is not read: balance stays 0 and currency -1.
        const auto r = decodeAs<BalanceInquiryResponse>(balance(R"(<PaymentAccountStatus CurrentBalance="5"/>)"));
        EXPECT_EQ(r.balance, common::amount_t(0));
        EXPECT_EQ(r.currency, -1);
    }
    {
        LogCapture log;
        // A LoyaltyAccountStatus account is accepted even with ICC and PAN; only warnings
        // expecting Scanned and BarCode are logged. Its ID goes to r.loyaltyAccountId and the
        // paymentInstrument stays at its default. JPY has no minor unit in ISO 4217, so 7 stays 7.
        const auto r = decodeAs<BalanceInquiryResponse>(
            balance(R"(<LoyaltyAccountStatus CurrentBalance="7" Currency="JPY">)" + loyaltyAccount("BAR-1", "ICC", "PAN") +
                    "</LoyaltyAccountStatus>"));
        EXPECT_EQ(r.balance, common::amount_t(7));
        EXPECT_EQ(r.currency, 392);
        EXPECT_EQ(r.loyaltyAccountId, std::string("BAR-1"));
        EXPECT_EQ(r.paymentInstrument, PaymentInstrument{});
        EXPECT_TRUE(log.contains(LogLevel::Warning, "Expected EntryMode: [Scanned], got: [ICC]"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "Expected IdentificationType: [BarCode], got: [PAN]"));
    }
    {
        LogCapture log;
        // Scanned with BarCode is the expected combination, so no warnings are logged. A missing
        // Currency still leaves currency at -1.
        const auto r = decodeAs<BalanceInquiryResponse>(
            balance("<LoyaltyAccountStatus>" + loyaltyAccount("BAR-2", "Scanned", "BarCode") + "</LoyaltyAccountStatus>"));
        EXPECT_EQ(r.loyaltyAccountId, std::string("BAR-2"));
        EXPECT_EQ(r.currency, -1);
        EXPECT_TRUE(log.lines(LogLevel::Warning).empty());
    }
    {
        // An empty body still decodes as Ok, with every default in place.
        const auto r = decodeAs<BalanceInquiryResponse>(balance(""));
        EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
        EXPECT_EQ(r.currency, -1);
        EXPECT_FALSE(r.loyaltyAccountId);
    }
    // A nil body is malformed data. An entry mode outside the enumeration and a balance with three
    // fraction digits in EUR both fail as plain Exception.
    const std::vector<std::pair<std::string, Failure>> failures = {
        {responseDocument("BalanceInquiry", R"(<BalanceInquiryResponse xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [BalanceInquiryResponse]."}},
        {balance(R"(<LoyaltyAccountStatus>)" + loyaltyAccount("B", "Typed") + "</LoyaltyAccountStatus>"),
         {"Exception", "Failed to read 20EntryModeEnumeration from string: [Typed]."}},
        {balance(R"(<PaymentAccountStatus Currency="EUR" CurrentBalance="1.234"/>)"),
         {"Exception", "Failed to parse amount string: [1.234]: Fractional part: [234] is bigger than possible "
                       "fractional digits of currency: [EUR(978)D2]."}},
    };
    expectFailures(failures);
}

} // namespace
} // namespace quorvel::driver::nexo::test
