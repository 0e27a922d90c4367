/*
 * Checks the nexo gSOAP message factory by building messages and comparing their serialized XML
 * with stored expected documents byte for byte, under a fixed document clock. Each case starts
 * from configure(), applies its own setup, builds a factory from that config, a service id and a
 * gsoap context, and lets a builder lambda return a Built. build() then serializes whichever
 * pointer is set. Other tests cover an empty operator id, the real clock, the exact exception
 * class and message for each rejected input, and the conversion and assign helpers.
 */
#include "GsoapTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageFactory.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::driver::nexo::gsoap {
namespace {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::ERTR_UNSUPPORTED_FEATURE_ERROR;
using common::Exception;
using testing::gsoap_test_data;

constexpr std::time_t FIXED_NOW = 1614931750; // 2021-03-05T08:09:10Z
constexpr int EUR = 978;
constexpr int JPY = 392;

// Fixes the document clock for one test.
class FixedDocumentClock
{
public:
    // The unary plus turns the captureless lambda into a plain function pointer for
    // set_document_clock. The clock it returns is kept so the destructor can restore it, which
    // leaves later tests such as TimeFieldsComeFromTheDocumentClock on the real clock.
    FixedDocumentClock() : m_previous(set_document_clock(+[] { return FIXED_NOW; })) {}
    ~FixedDocumentClock() { set_document_clock(m_previous); }

private:
    document_clock m_previous;
};

// The provider's "&" shows the escaping in every expected document.
void configure(NexoConfig& config)
{
    testing::configure_sale(config, "Shop & Co");
}

// Builds the identifier used for a card acquisition reference and for the sale and POI sides of a
// reversal.
TransactionIdentifier identifier(const std::string& id, std::time_t timestamp)
{
    TransactionIdentifier result;
    result.transactionId = id;
    result.timestamp = timestamp;
    return result;
}

// Base payment shared by most cases. Variants copy it and change only the fields under test, so
// any difference between expected documents comes from those fields.
PaymentRequest purchase()
{
    PaymentRequest payment;
    payment.transactionType = TransactionType::Purchase;
    payment.amount = common::amount_t(12345);
    payment.ecrTransactionId = "ecr-1";
    payment.currency = EUR;
    return payment;
}

// build() serializes the request when it is non-null and the response otherwise, so each builder
// sets exactly one of the two.
struct Built
{
    SaleToPOIRequest* request = nullptr;
    SaleToPOIResponse* response = nullptr;
};

using Builder = std::function<Built(NexoGsoapMessageFactory&)>;

// The context and factory exist only inside this call. The builder's messages are serialized
// before they go out of scope, and the returned string is all that outlives them.
std::string build(const NexoConfig& config, std::uint64_t serviceId, const Builder& builder)
{
    gsoap_ctx ctx;
    NexoGsoapMessageFactory factory(config, serviceId, ctx.ptr());
    const Built built = builder(factory);
    std::stringstream out;
    if (built.request != nullptr)
    {
        ctx.request_to_xml(built.request, out);
    }
    else
    {
        ctx.response_to_xml(built.response, out);
    }
    return out.str();
}

Built request(SaleToPOIRequest* r)
{
    return Built{r, nullptr};
}

// file is looked up under "requests/" in the test data. serviceId goes to the factory constructor,
// and setup runs after configure() so it can override the base settings.
struct GoldenCase
{
    const char* file;
    std::uint64_t serviceId;
    std::function<void(NexoConfig&)> setup;
    Builder builder;
};

// Each request kind with its content variants, against the expected document text.
TEST(NexoGsoapMessageFactory, DocumentsMatchExpectedTextByteForByte)
{
    // With the clock fixed, every DateTime and TimeStamp the factory writes is FIXED_NOW, so the
    // expected files can hold literal times.
    FixedDocumentClock clock;
    const auto none = [](NexoConfig&) {};
    const GoldenCase cases[] = {
        {"login.xml", 42, none, [](auto& f) { return request(f.createLoginRequest()); }},
        {"login-printer-operator.xml", 42,
         [](NexoConfig& c) {
             // The angle brackets and quotes in these values check attribute escaping alongside
             // the printer and operator options.
             c.sale_printer.set(true);
             c.op_id.set("cashier<1>");
             c.sale_software.component_description.set("front \"desk\"");
         },
         [](auto& f) { return request(f.createLoginRequest()); }},
        {"logout.xml", 42, none, [](auto& f) { return request(f.createLogoutRequest(LogoutRequest{})); }},
        {"logout-maintenance.xml", 43, none,
         [](auto& f) {
             LogoutRequest logout;
             logout.maintenanceAllowed = true;
             return request(f.createLogoutRequest(logout));
         }},
        {"payment-purchase.xml", 5, none, [](auto& f) { return request(f.createPaymentRequest(purchase())); }},
        {"payment-purchase-tip-cashback.xml", 6, none,
         [](auto& f) {
             PaymentRequest p = purchase();
             p.tipAmount = common::amount_t(100);
             p.cashBackAmount = common::amount_t(500);
             p.operatorId = "op1";
             // An engaged but empty saleReferenceId is distinct from an unset one, and the
             // expected document shows how it is written.
             p.saleReferenceId = std::string();
             // The "&" here checks escaping inside payment content as well as in the provider
             // name.
             p.merchantOption = "MO=1&2";
             return request(f.createPaymentRequest(p));
         }},
        {"payment-refund-dual.xml", 7, none,
         [](auto& f) {
             PaymentRequest p = purchase();
             p.transactionType = TransactionType::Refund;
             p.cardAcquisitionReference = identifier("poi-77", 1614931000);
             return request(f.createPaymentRequest(p));
         }},
        {"payment-preauth-completion.xml", 8, none,
         [](auto& f) {
             PaymentRequest p = purchase();
             p.transactionType = TransactionType::PreAuthorisationCompletion;
             // A second currency with a smaller amount checks that the currency mapping follows
             // the request rather than the base purchase.
             p.currency = JPY;
             p.amount = common::amount_t(500);
             p.saleReferenceId = std::string("RES-1");
             return request(f.createPaymentRequest(p));
         }},
        {"payment-cheque.xml", 9, none,
         [](auto& f) {
             PaymentRequest p = purchase();
             // The angle brackets in the check track must be escaped in the cheque document.
             p.checkTrack = std::string("0123456789<12>");
             p.rlmcCode = std::string("RLMC-99");
             return request(f.createPaymentRequest(p));
         }},
        {"card-acquisition-payment.xml", 10, none,
         [](auto& f) {
             CardAcquisitionRequest r;
             r.paymentContext = purchase();
             return request(f.cardAcquisitionRequest(r));
         }},
        {"card-acquisition-payment-cashback-operation.xml", 11, none,
         [](auto& f) {
             CardAcquisitionRequest r;
             PaymentRequest p = purchase();
             p.transactionType = TransactionType::CashAdvance;
             p.cashBackAmount = common::amount_t(45);
             p.merchantOption = "MO";
             r.paymentContext = p;
             r.operation = QuorvelOperation::DualTransaction;
             return request(f.cardAcquisitionRequest(r));
         }},
        {"card-acquisition-standalone.xml", 7, none,
         [](auto& f) {
             // No paymentContext is given, so the acquisition is built from the operation alone.
             CardAcquisitionRequest r;
             r.operation = QuorvelOperation::PinChange;
             return request(f.cardAcquisitionRequest(r));
         }},
        {"abort.xml", 12, none,
         [](auto& f) {
             AbortRequest a;
             a.abortedServiceId = 11;
             a.abortedCategory = MessageCategory::CardAcquisition;
             a.abortReason = "Abort called by API";
             return request(f.createAbortRequest(a));
         }},
        {"abort-empty-reason.xml", 13, none,
         [](auto& f) {
             AbortRequest a;
             // 9999999999 is above 4294967295, so the aborted service id must be written without
             // 32-bit truncation, and abortReason is left empty.
             a.abortedServiceId = 9999999999;
             a.abortedCategory = MessageCategory::Payment;
             return request(f.createAbortRequest(a));
         }},
        {"reversal.xml", 14, none,
         [](auto& f) {
             ReversalRequest v;
             v.saleTransaction = identifier("ecr-1", 1614931000);
             v.poiTransaction = identifier("poi-77", 1614931001);
             v.currency = EUR;
             v.amount = common::amount_t(1050);
             v.operatorId = "op1";
             return request(f.createReversalRequest(v));
         }},
        {"reversal-no-operator.xml", 15, none,
         [](auto& f) {
             ReversalRequest v;
             // Zero timestamps, and no amount or operator, give the minimal reversal.
             v.saleTransaction = identifier("ecr-1", 0);
             v.poiTransaction = identifier("poi-77", 0);
             v.currency = EUR;
             return request(f.createReversalRequest(v));
         }},
        {"last-transaction.xml", 16, none,
         [](auto& f) { return request(f.createTransactionStatusRequest(LastTransactionRequest{})); }},
        {"diagnosis.xml", 17, [](NexoConfig& c) { c.poi_id.set(""); },
         [](auto& f) { return request(f.createDiagnosisRequest(DiagnosisRequest{})); }},
        {"admin.xml", 18, none,
         [](auto& f) {
             AdminRequest a;
             a.serviceIdentification = std::string("PFJlcXVlc3Q+PC9SZXF1ZXN0Pg==");
             return request(f.createAdminRequest(a));
         }},
        {"admin-empty.xml", 19, none, [](auto& f) { return request(f.createAdminRequest(AdminRequest{})); }},
        {"balance-inquiry-loyalty.xml", 20, none,
         [](auto& f) {
             BalanceInquiryRequest b;
             b.loyaltyAccountId = std::string("LOY-1");
             return request(f.createBalanceInquiryRequest(b));
         }},
        {"balance-inquiry-payment.xml", 21, none,
         [](auto& f) { return request(f.createBalanceInquiryRequest(BalanceInquiryRequest{})); }},
        {"display-response.xml", 22, none,
         [](auto& f) {
             DisplayResponse d;
             d.serviceId = 31;
             // Two output results check that entries are written in the given order.
             d.outputResults = {{"CashierDisplay", "Status"}, {"CustomerDisplay", "Error"}};
             return Built{nullptr, f.createDisplayResponse(d)};
         }},
        {"display-response-empty.xml", 23, none,
         [](auto& f) { return Built{nullptr, f.createDisplayResponse(DisplayResponse{})}; }},
    };
    // Each case gets a fresh config, so one case's setup cannot leak into the next.
    for (const auto& c : cases)
    {
        // Puts the expected file name into every failure message from this iteration.
        SCOPED_TRACE(c.file);
        NexoConfig config;
        configure(config);
        c.setup(config);
        const std::string actual = build(config, c.serviceId, c.builder);
        const std::string expected = gsoap_test_data(std::string("requests/") + c.file);
        // Reports a missing or empty data file on its own, rather than only as a text mismatch.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(actual, expected);
    }
}

TEST(NexoGsoapMessageFactory, LoginOperatorIdSetEmptyIsWrittenEmpty)
{
    FixedDocumentClock clock;
    NexoConfig config;
    configure(config);
    // An option set to "" counts as set. OperatorID is therefore written with an empty value
    // instead of being left out, unlike the unset case checked with assign below.
    config.op_id.set("");
    const std::string document = build(config, 1, [](auto& f) { return request(f.createLoginRequest()); });
    EXPECT_NE(document.find("<LoginRequest OperatorLanguage=\"en\" OperatorID=\"\">"), std::string::npos)
        << document;
}

// No FixedDocumentClock is used here, so the factory must read the default clock. Both times are
// bracketed by std::time calls made before and after building.
TEST(NexoGsoapMessageFactory, TimeFieldsComeFromTheDocumentClock)
{
    NexoConfig config;
    configure(config);
    const std::time_t before = std::time(nullptr);
    gsoap_ctx ctx;
    NexoGsoapMessageFactory factory(config, 1, ctx.ptr());
    SaleToPOIRequest* login = factory.createLoginRequest();
    SaleToPOIRequest* payment = factory.createPaymentRequest(purchase());
    const std::time_t after = std::time(nullptr);
    // The values are read straight from the built structures instead of from XML, so the check
    // does not depend on text formatting.
    const std::time_t loginTime = login->union_SaleToPOIRequest.LoginRequest->DateTime;
    const std::time_t paymentTime =
        payment->union_SaleToPOIRequest.PaymentRequest->SaleData->SaleTransactionID->TimeStamp;
    EXPECT_TRUE(before <= loginTime && loginTime <= after);
    EXPECT_TRUE(before <= paymentTime && paymentTime <= after);
}

// Fails when the action returns normally, compares the message exactly when E is thrown, and fails
// on any other std::exception. The E handler must come before the std::exception handler or it
// would never be reached. Exceptions not derived from std::exception pass through.
template <typename E>
void expectFailure(const std::function<void()>& action, const std::string& message)
{
    try
    {
        action();
        ADD_FAILURE() << "expected a failure: " << message;
    }
    catch (const E& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "unexpected failure class, message: " << e.what();
    }
}

TEST(NexoGsoapMessageFactory, FailureTable)
{
    gsoap_ctx ctx;
    NexoConfig config;
    configure(config);
    NexoGsoapMessageFactory factory(config, 1, ctx.ptr());

    PaymentRequest noType = purchase();
    // -1 is not a valid TransactionType, so conversion rejects it.
    noType.transactionType = static_cast<TransactionType>(-1);
    PaymentRequest noTypeNoCurrency = noType;
    // Both the type and the currency are invalid, yet the expected error is about the currency.
    // The currency mapping is therefore resolved before the transaction type.
    noTypeNoCurrency.currency = 0;
    CardAcquisitionRequest acquisition;
    acquisition.paymentContext = noType;
    CardAcquisitionRequest acquisitionNoCurrency;
    acquisitionNoCurrency.paymentContext = noTypeNoCurrency;
    CardAcquisitionRequest badOperation;
    // These out-of-range enum values have no string conversion, so the factory rejects them with
    // the messages asserted below.
    badOperation.operation = static_cast<QuorvelOperation>(4);
    AbortRequest badAbort;
    badAbort.abortedCategory = static_cast<MessageCategory>(3);
    ReversalRequest reversal;
    // Currency code 1 has no mapping, so the reversal fails before anything else is checked.
    reversal.currency = 1;

    expectFailure<ERTR_UNSUPPORTED_FEATURE_ERROR>([&] { factory.createPaymentRequest(noType); },
                                                  "Unexpected TransactionType value: [-1].");
    expectFailure<Exception>([&] { factory.createPaymentRequest(noTypeNoCurrency); },
                             "Failed to get currency code mapping for given numeric code: [0]: No such mapping.");
    expectFailure<ERTR_UNSUPPORTED_FEATURE_ERROR>([&] { factory.cardAcquisitionRequest(acquisition); },
                                                  "Unexpected TransactionType value: [-1].");
    expectFailure<Exception>([&] { factory.cardAcquisitionRequest(acquisitionNoCurrency); },
                             "Failed to get currency code mapping for given numeric code: [0]: No such mapping.");
    expectFailure<Exception>([&] { factory.cardAcquisitionRequest(badOperation); },
                             "Unsupported QuorvelOperation type: [4]");
    expectFailure<Exception>([&] { factory.createAbortRequest(badAbort); }, "Unsupported MessageCategory type: [3]");
    expectFailure<Exception>([&] { factory.createReversalRequest(reversal); },
                             "Failed to get currency code mapping for given numeric code: [1]: No such mapping.");

    // Required options without value.
    struct Missing
    {
        const char* path;
        std::function<void(NexoConfig&)> setup;
    };
    // Each entry sets every option that comes before the missing one. Together the entries pin the
    // order in which login reads its required options: sale_id, op_lang, provider_id, app_name,
    // then app_version.
    const Missing missing[] = {
        {"sale_id", [](NexoConfig&) {}},
        {"op_lang", [](NexoConfig& c) { c.sale_id.set("S1"); }},
        {"sale_software.provider_id", [](NexoConfig& c) { c.sale_id.set("S1"), c.op_lang.set("en"); }},
        {"sale_software.app_name",
         [](NexoConfig& c) { c.sale_id.set("S1"), c.op_lang.set("en"), c.sale_software.provider_id.set("p"); }},
        {"sale_software.app_version",
         [](NexoConfig& c) {
             // The comma operator chains the set calls into one expression statement.
             c.sale_id.set("S1"), c.op_lang.set("en"), c.sale_software.provider_id.set("p");
             c.sale_software.app_name.set("a");
         }},
    };
    for (const auto& m : missing)
    {
        NexoConfig partial;
        m.setup(partial);
        gsoap_ctx local;
        // A new context and factory per entry keep each failure separate from the messages built
        // earlier.
        NexoGsoapMessageFactory loginFactory(partial, 1, local.ptr());
        expectFailure<Exception>([&] { loginFactory.createLoginRequest(); },
                                 std::string("Cannot get option value: [") + m.path +
                                     "]: value not set and default value is missing.");
    }
    // The header comes first: without sale_id every builder fails there.
    NexoConfig empty;
    gsoap_ctx local;
    NexoGsoapMessageFactory headerless(empty, 1, local.ptr());
    // Logout needs none of the login options, but it still fails on sale_id because the header is
    // built before the body.
    expectFailure<Exception>([&] { headerless.createLogoutRequest(LogoutRequest{}); },
                             "Cannot get option value: [sale_id]: value not set and default value is missing.");
}

TEST(NexoGsoapMessageFactory, ConversionTables)
{
    EXPECT_EQ(toSoapPaymentType(TransactionType::Purchase), PaymentTypeEnumeration::Normal);
    EXPECT_EQ(toSoapPaymentType(TransactionType::Refund), PaymentTypeEnumeration::Refund);
    EXPECT_EQ(toSoapPaymentType(TransactionType::CashAdvance), PaymentTypeEnumeration::CashAdvance);
    EXPECT_EQ(toSoapPaymentType(TransactionType::PreAuthorisation), PaymentTypeEnumeration::FirstReservation);
    EXPECT_EQ(toSoapPaymentType(TransactionType::PreAuthorisationCompletion), PaymentTypeEnumeration::Completion);
    // 6 is past the mapped TransactionType values, so the conversion throws the
    // unsupported-feature error.
    EXPECT_THROW(toSoapPaymentType(static_cast<TransactionType>(6)), ERTR_UNSUPPORTED_FEATURE_ERROR);

    gsoap_ctx ctx;
    EXPECT_EQ(toMessageCategoryString(ctx.ptr(), MessageCategory::Payment), "Payment");
    EXPECT_EQ(toQuorvelOperationEnumerationString(ctx.ptr(), QuorvelOperation::CardData), "CardData");
    // An empty capability list yields an empty string. Otherwise the names are joined with single
    // spaces in the order given.
    EXPECT_EQ(prepareSaleCapabilities(ctx.ptr(), {}), "");
    EXPECT_EQ(prepareSaleCapabilities(ctx.ptr(), {SaleCapabilitiesEnumeration::PrinterDocument,
                                                  SaleCapabilitiesEnumeration::PrinterReceipt,
                                                  SaleCapabilitiesEnumeration::PrinterVoucher}),
              "PrinterDocument PrinterReceipt PrinterVoucher");

    // assign returns nullptr for an empty optional and otherwise a string pointer. Integers are
    // written in decimal, including negative values and 64-bit values above the 32-bit range.
    EXPECT_EQ(assign(ctx.ptr(), boost::optional<std::string>()), nullptr);
    EXPECT_EQ(*assign(ctx.ptr(), boost::optional<std::string>("")), "");
    EXPECT_EQ(*assign(ctx.ptr(), boost::optional<int>(-5)), "-5");
    EXPECT_EQ(assign(ctx.ptr(), boost::optional<std::uint64_t>()), nullptr);
    EXPECT_EQ(*assign(ctx.ptr(), 9999999999ul), "9999999999");
    NexoConfig config;
    // An unset option yields nullptr. poi_id is never set here yet yields an empty string, unlike
    // op_id.
    EXPECT_EQ(assign(ctx.ptr(), config.op_id), nullptr);
    config.op_id.set("x");
    EXPECT_EQ(*assign(ctx.ptr(), config.op_id), "x");
    EXPECT_EQ(*assign(ctx.ptr(), config.poi_id), "");
}

} // namespace
} // namespace quorvel::driver::nexo::gsoap
