// encode: every outgoing alternative becomes one document of its root and
// category, the pseudo-messages write nothing; the parser's entry points
// refuse missing bodies by name.

#include "DecodeTestSupport.hpp"
#include "GsoapTestSupport.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageParser.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::driver::nexo::test {
namespace {

// Each call builds a fresh sale configuration, so no test depends on state left in a configuration
// by another.
NexoConfig configured()
{
    NexoConfig config;
    gsoap::testing::configure_sale(config);
    return config;
}

PaymentRequest purchase()
{
    PaymentRequest payment;
    payment.transactionType = TransactionType::Purchase;
    payment.amount = common::amount_t(12345);
    payment.ecrTransactionId = "ecr-1";
    payment.currency = 978;
    return payment;
}

// The default service identifier 42 is the one the header strings in the table expect, e.g.
// ServiceID="42" for LoginRequest.
std::string encoded(const OutputMessage& message, std::uint64_t serviceId = 42)
{
    const NexoConfig config = configured();
    std::stringstream out;
    gsoap::encode(config, serviceId, message, out);
    return out.str();
}

TEST(Encode, EveryAlternativeGivesItsDocument)
{
    DisplayRequest display;
    display.serviceId = 9;
    display.outputs.push_back(DisplayRequestOutput{"CashierDisplay", "Status", 1, true});
    CardAcquisitionRequest acquisition;
    acquisition.operation = QuorvelOperation::CardData;
    ReversalRequest reversal;
    reversal.currency = 978;
    reversal.amount = common::amount_t(100);

    // root names the document element, while header and body are fragments that only need to occur
    // somewhere in the text.
    struct Case
    {
        OutputMessage message;
        std::string root;
        std::string header;
        std::string body;
    };
    // The DisplayResponse row expects ServiceID="9", taken from the display request it answers
    // rather than the 42 passed to encode; the later rows check only the category.
    const std::vector<Case> cases = {
        {LoginRequest{}, "SaleToPOIRequest", R"(MessageCategory="Login" MessageType="Request" ServiceID="42")", "<LoginRequest"},
        {LogoutRequest{}, "SaleToPOIRequest", R"(MessageCategory="Logout" MessageType="Request" ServiceID="42")", "<LogoutRequest"},
        {purchase(), "SaleToPOIRequest", R"(MessageCategory="Payment" MessageType="Request" ServiceID="42")", "<PaymentRequest"},
        {DisplayResponse(display, true), "SaleToPOIResponse",
         R"(MessageClass="Device" MessageCategory="Display" MessageType="Response" ServiceID="9")", "<DisplayResponse"},
        {BalanceInquiryRequest{}, "SaleToPOIRequest", R"(MessageCategory="BalanceInquiry")", "<BalanceInquiryRequest"},
        {AbortRequest{}, "SaleToPOIRequest", R"(MessageCategory="Abort")", "<AbortRequest"},
        {acquisition, "SaleToPOIRequest", R"(MessageCategory="CardAcquisition")", "<CardAcquisitionRequest"},
        {LastTransactionRequest{}, "SaleToPOIRequest", R"(MessageCategory="TransactionStatus")", "<TransactionStatusRequest"},
        {DiagnosisRequest{}, "SaleToPOIRequest", R"(MessageCategory="Diagnosis")", "<DiagnosisRequest"},
        {AdminRequest{}, "SaleToPOIRequest", R"(MessageCategory="Admin")", "<AdminRequest"},
        {reversal, "SaleToPOIRequest", R"(MessageCategory="Reversal")", "<ReversalRequest"},
    };
    for (const auto& c : cases)
    {
        const std::string text = encoded(c.message);
        // rfind with position 0 is a prefix test: the XML declaration, a newline, then the root
        // name followed by a space, so attributes must follow the name.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + c.root + " ", 0), 0u) << text;
        EXPECT_NE(text.find(c.header), std::string::npos) << c.message.variantName() << "\n" << text;
        EXPECT_NE(text.find(c.body), std::string::npos) << c.message.variantName();
        // The closing tag is the root name plus three characters, e.g. "SaleToPOIRequest" (16)
        // gives the last 19 characters; this proves nothing, not even a newline, follows it.
        EXPECT_EQ(text.substr(text.size() - c.root.size() - 3), "</" + c.root + ">") << c.message.variantName();
    }
}

// Service identifiers are 64-bit in the model; nothing on the way to the
// document may cut them to the width of a platform's long.
TEST(Encode, ServiceIdentifiersAbove32Bits)
{
    // 4294967296 is 2^32, so big is 4294967303, and big+1 and big+2 appear below as 4294967304 and
    // 4294967305, values that fail if any step narrows to 32 bits.
    const std::uint64_t big = 4294967296ULL + 7;
    EXPECT_NE(encoded(LoginRequest{}, big).find(R"(ServiceID="4294967303")"), std::string::npos);

    AbortRequest abort;
    abort.abortedServiceId = big + 1;
    const std::string aborting = encoded(abort, big);
    // The reference is expected to name the Payment category although the test sets no category on
    // the abort.
    EXPECT_NE(aborting.find(R"(<MessageReference MessageCategory="Payment" ServiceID="4294967304")"), std::string::npos)
        << aborting;

    DisplayRequest display;
    display.serviceId = big + 2;
    display.outputs.push_back(DisplayRequestOutput{"CashierDisplay", "Status", 1, true});
    // The response carries the display request's identifier (big+2), not the big passed to encode,
    // so both paths are checked separately.
    const std::string answer = encoded(DisplayResponse(display, true), big);
    EXPECT_NE(answer.find(R"(MessageType="Response" ServiceID="4294967305")"), std::string::npos) << answer;
}

TEST(Encode, PseudoMessagesAreRefusedAndWriteNothing)
{
    const NexoConfig config = configured();
    // A default-constructed OutputMessage reports its variant as None; both entries must be
    // rejected with the exact text given.
    const std::vector<std::pair<OutputMessage, std::string>> cases = {
        {OutputMessage{}, "Failed to encode message. Unsupported message type [None]."},
        {TransactionTick{7, "Abort called by API"}, "Failed to encode message. Unsupported message type [TransactionTick]."},
    };
    for (const auto& [message, text] : cases)
    {
        std::stringstream out;
        try
        {
            gsoap::encode(config, 1, message, out);
            // Reaching this line means encode returned instead of throwing.
            ADD_FAILURE() << "encoded " << message.variantName();
        }
        catch (const common::Exception& e)
        {
            EXPECT_EQ(failureClass(e), "Exception");
            EXPECT_EQ(e.what(), text);
        }
        // Checked on both paths: encode must refuse before writing a single byte to the stream.
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(Encode, BuilderFailurePropagates)
{
    PaymentRequest payment = purchase();
    // purchase() sets 978; replacing it with 1 makes the payment builder throw, and encode must
    // pass that common::Exception through.
    payment.currency = 1;
    const NexoConfig config = configured();
    std::stringstream out;
    EXPECT_THROW(gsoap::encode(config, 1, payment, out), common::Exception);
}

TEST(Encode, ProtocolVersion)
{
    // The protocol version is expected as the string "8", not as a number.
    EXPECT_EQ(gsoap::protocol_version(), "8");
}

// The parse functions as the decoder's neighbours call them, without a
// context: a missing body is refused by name, never dereferenced. A body the
// message requires is a missing required element; any other null pointer is
// malformed data.
TEST(ParserEntryPoints, MissingBodiesAreRefusedByName)
{
    const std::string parsing = "ERTR_MESSAGE_PARSING_ERROR";
    const std::string malformed = "ERTR_MALFORMED_DATA";
    struct Case
    {
        std::function<void()> call;
        std::string kind;
        std::string name;
    };
    const std::vector<Case> cases = {
        {[] { gsoap::parsePaymentResponse(nullptr); }, parsing, "PaymentResponse"},
        {[] { gsoap::parseCardAcquisitionResponse(nullptr); }, malformed, "CardAcquisitionResponse"},
        {[] { gsoap::parseBalanceInquiryResponse(nullptr); }, malformed, "BalanceInquiryResponse"},
        {[] { gsoap::parseLoginResponse(nullptr); }, parsing, "LoginResponse"},
        {[] { gsoap::parseLogoutResponse(nullptr); }, parsing, "LogoutResponse"},
        {[] { gsoap::parseReversalResponse(nullptr); }, malformed, "ReversalResponse"},
        {[] { gsoap::parseTransactionStatus(nullptr); }, malformed, "TransactionStatusResponse"},
        {[] { gsoap::parseDiagnosisResponse(nullptr); }, malformed, "DiagnosisResponse"},
        {[] { gsoap::parseAdminResponse(nullptr); }, malformed, "AdminResponse"},
        {[] { gsoap::parseDisplayRequest(nullptr); }, malformed, "SaleToPOIRequest"},
        {[] { gsoap::parseEventNotification(nullptr); }, malformed, "EventNotification"},
        {[] {
             // Unlike the other entry points, prepareReceipt takes a context, so this case creates
             // one just to pass a null content.
             gsoap::gsoap_ctx ctx;
             prepareReceipt(ctx.ptr(), nullptr);
         },
         malformed, "OutputContent"},
    };
    for (const auto& c : cases)
    {
        // The "none" class stays when a call does not throw, so expectFailure then reports the
        // missing exception.
        Failure failure{"none", ""};
        try
        {
            c.call();
        }
        catch (const common::Exception& e)
        {
            // get_error_info yields null when no tag_name is attached, and the name is then
            // compared as empty.
            const std::string* name = boost::get_error_info<common::tag_name>(e);
            failure = {failureClass(e), e.what(), name != nullptr ? *name : std::string()};
        }
        // The expected message embeds the body name, e.g. "Expecting not null value of:
        // [PaymentResponse]."; the kind is the parsing error for the payment, login and logout
        // bodies and malformed data for the rest.
        expectFailure(failure, {c.kind, "Expecting not null value of: [" + c.name + "]."}, c.name);
    }

    // A body read in its own context: the one-argument form reads it like the decoder.
    gsoap::gsoap_ctx ctx;
    std::stringstream in(golden("event-notification.xml"));
    // The document is read through the same ctx, and its EventNotification member is then handed
    // to the one-argument parse, which must yield event 15 from the golden file.
    const SaleToPOIRequest* document = gsoap::request_from_xml(ctx, in);
    EXPECT_EQ(gsoap::parseEventNotification(document->union_SaleToPOIRequest.EventNotification).event, 15);
}

} // namespace
} // namespace quorvel::driver::nexo::test
