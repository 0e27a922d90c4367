// encode and decode: root sniffing, header checks, category and body
// consistency, the documents of real terminals and the inputs the fuzzer found.

#include "DecodeTestSupport.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <vector>

namespace quorvel::driver::nexo::test {
namespace {

using common::LogLevel;
using common::testing::LogCapture;

// Opening tag of a response root that declares only the xsi prefix, so a case can put xsi:nil on a
// child; callers append the children and the end tag themselves.
const char* const XSI_ROOT = R"(<SaleToPOIResponse xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";

// All 27 category texts in alphabetical order; a category's position in this list is the number
// the decoder prints beside it, e.g. Display is 9, Login 15 and Payment 18 in the expected
// messages below.
const std::vector<std::string> CATEGORIES = {
    "Abort", "Admin", "BalanceInquiry", "Batch", "CardAcquisition", "CardReaderAPDU", "CardReaderInit",
    "CardReaderPowerOff", "Diagnosis", "Display", "EnableService", "Event", "GetTotals", "Input", "InputUpdate",
    "Login", "Logout", "Loyalty", "Payment", "PIN", "Print", "Reconciliation", "Reversal", "Sound", "StoredValue",
    "TransactionStatus", "Transmit"};

// The body member that each decodable category expects, with its number.
const std::vector<std::tuple<std::string, std::string, int>> RESPONSE_BODIES = {
    {"Admin", "AdminResponse", 4},          {"BalanceInquiry", "BalanceInquiryResponse", 1},
    {"CardAcquisition", "CardAcquisitionResponse", 3}, {"Diagnosis", "DiagnosisResponse", 5},
    {"Login", "LoginResponse", 10},         {"Logout", "LogoutResponse", 11},
    {"Payment", "PaymentResponse", 13},     {"Reversal", "ReversalResponse", 20},
    {"TransactionStatus", "TransactionStatusResponse", 24}};

// Each golden file must decode to the named InputMessage alternative with the ServiceID it
// carries; the transaction-status file comes out as LastTransactionResponse, and the display and
// event files are the two terminal-initiated requests.
TEST(Decode, GoldenDocumentsOfEveryCategory)
{
    const std::vector<std::tuple<std::string, std::string, std::uint64_t>> cases = {
        {"payment-response.xml", "PaymentResponse", 42},
        {"card-acquisition-response.xml", "CardAcquisitionResponse", 43},
        {"balance-inquiry-response.xml", "BalanceInquiryResponse", 44},
        {"login-response.xml", "LoginResponse", 1},
        {"logout-response.xml", "LogoutResponse", 2},
        {"reversal-response.xml", "ReversalResponse", 45},
        {"transaction-status-response.xml", "LastTransactionResponse", 46},
        {"diagnosis-response.xml", "DiagnosisResponse", 47},
        {"admin-response.xml", "AdminResponse", 48},
        {"display-request.xml", "DisplayRequest", 49},
        {"event-notification.xml", "EventNotification", 50},
    };
    for (const auto& [file, alternative, serviceId] : cases)
    {
        const InputMessage message = decodeText(golden(file));
        // Failures are streamed with the file name so a broken case can be told apart inside the
        // loop.
        EXPECT_STREQ(message.variantName(), alternative.c_str()) << file;
        EXPECT_EQ(message.serviceId, serviceId) << file;
    }
}

// Every category text under both roots: only the nine response categories and
// the two terminal-initiated ones decode; the others name the category, and a
// decodable category with another body names both members.
TEST(Decode, EveryCategoryUnderBothRoots)
{
    for (const auto& category : CATEGORIES)
    {
        // The body is LogoutResponse for every category, so header and body agree only for Logout;
        // every other category shows how a mismatch or an unknown category is reported.
        const Failure response = decodeFailure(
            responseDocument(category, R"(<LogoutResponse><Response Result="Success"/></LogoutResponse>)"));
        // Looks up the row of a decodable response category; end() means the decoder refuses the
        // category outright.
        const auto body = std::find_if(RESPONSE_BODIES.begin(), RESPONSE_BODIES.end(),
                                       [&](const auto& row) { return std::get<0>(row) == category; });
        if (category == "Logout")
        {
            EXPECT_EQ(response.kind, "none") << response.message;
        }
        else if (body != RESPONSE_BODIES.end())
        {
            // A decodable category with a wrong body names the member it expected with its number,
            // and the member it found, LogoutResponse with number 11.
            EXPECT_EQ(response.kind, "ERTR_MALFORMED_DATA") << category;
            EXPECT_NE(response.message.find("Expected union type: [SOAP_UNION_union_SaleToPOIResponse_" +
                                            std::get<1>(*body) + "(" + std::to_string(std::get<2>(*body)) +
                                            ")], got: [SOAP_UNION_union_SaleToPOIResponse_LogoutResponse(11)]."),
                      std::string::npos)
                << response.message;
        }
        else
        {
            // Categories outside the nine are refused by name before the body is examined, so the
            // Logout body never appears in the message.
            EXPECT_EQ(response.kind, "ERTR_MESSAGE_PARSING_ERROR") << category;
            EXPECT_EQ(response.message,
                      "Failed to decode SaleToPOIResponse: Unsupported message category: [" + category + "]");
        }

        // The same sweep under the request root with an EventNotification body; of the request
        // categories only Event and Display are decodable.
        const Failure request = decodeFailure(requestDocument(
            category, R"(<EventNotification TimeStamp="2021-03-05T08:09:10Z" EventToNotify="Shutdown"/>)"));
        if (category == "Event")
        {
            EXPECT_EQ(request.kind, "none") << request.message;
        }
        else if (category == "Display")
        {
            // Display expects member 7, DisplayRequest, and reports the event body as member 9;
            // the header number 9 is Display's position in CATEGORIES.
            EXPECT_EQ(request.kind, "ERTR_MALFORMED_DATA");
            EXPECT_EQ(request.message,
                      "SaleToPOIRequest: Decoding error: Message body (Union type) is inconsistent with header message "
                      "category: [9(Display)], Expected union type: [SOAP_UNION_union_SaleToPOIRequest_DisplayRequest(7)]"
                      ", got: [SOAP_UNION_union_SaleToPOIRequest_EventNotification(9)].");
        }
        else
        {
            EXPECT_EQ(request.kind, "ERTR_MESSAGE_PARSING_ERROR") << category;
            EXPECT_EQ(request.message,
                      "Failed to decode SaleToPOIRequest: Unsupported message category: [" + category + "]");
        }
    }
}

TEST(Decode, RootAndHeaderFailures)
{
    // A valid login body, so each header case below fails only because of its header attributes.
    const std::string login = R"(<LoginResponse><Response Result="Success"/></LoginResponse>)";
    // Builds a response whose MessageHeader takes the given class, category and type attributes
    // ahead of fixed SaleID and POIID values.
    const auto header = [&](const std::string& attributes) {
        return "<SaleToPOIResponse><MessageHeader " + attributes + R"( SaleID="S1" POIID="P1"/>)" + login +
               "</SaleToPOIResponse>";
    };
    // Root failures come first: empty text and text with no element give the same unknown-root
    // message, and a prefixed root is refused under its full qualified name. A valid enumeration
    // value that is wrong for the message ("Device", "Notification") is malformed data, while a
    // text that is no value at all ("device", "login", "12x") fails while reading; the 23 before
    // MessageClassEnumeration is that name's length. A nil header is a parsing error, and an empty
    // body reports member 0 as UNKNOWN.
    const std::vector<std::pair<std::string, Failure>> cases = {
        {"", {"Exception", "Decoding error: Unknown name of root dom element."}},
        {"not xml at all", {"Exception", "Decoding error: Unknown name of root dom element."}},
        {"<Foo/>", {"Exception", "Decoding error: Unexpected root tag of XML message: [Foo]."}},
        {R"(<n:SaleToPOIResponse xmlns:n="urn:x"/>)",
         {"Exception", "Decoding error: Unexpected root tag of XML message: [n:SaleToPOIResponse]."}},
        {responseDocument("Payment", login),
         {"ERTR_MALFORMED_DATA",
          "SaleToPOIResponse: Decoding error: Message body (Union type) is inconsistent with header message category: "
          "[18(Payment)], Expected union type: [SOAP_UNION_union_SaleToPOIResponse_PaymentResponse(13)], got: "
          "[SOAP_UNION_union_SaleToPOIResponse_LoginResponse(10)]."}},
        {header(R"(MessageClass="Device" MessageCategory="Login" MessageType="Response")"),
         {"ERTR_MALFORMED_DATA", "Decoding error: Message header class [Device] is inconsistent with expected message "
                                 "class: [Service]"}},
        {header(R"(MessageClass="device" MessageCategory="Login" MessageType="Response")"),
         {"Exception", "Failed to read 23MessageClassEnumeration from string: [device]."}},
        {header(R"(MessageClass="Service" MessageCategory="Login" MessageType="Notification")"),
         {"ERTR_MALFORMED_DATA", "Decoding error: Message header type [Notification] is inconsistent with expected "
                                 "message type: [Response]"}},
        {header(R"(MessageClass="Service" MessageCategory="login" MessageType="Response")"),
         {"Exception", "Failed to read message category from message header."}},
        {header(R"(MessageClass="Service" MessageCategory="Login" MessageType="Response" ServiceID="12x")"),
         {"Exception", "Failed to convert given string [12x]: std::strto_t has finished not at string end."}},
        {std::string(XSI_ROOT) + "<MessageHeader xsi:nil=\"true\"/>" + login + "</SaleToPOIResponse>",
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [SaleToPOIResponse.MessageHeader]."}},
        {R"(<SaleToPOIRequest xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><MessageHeader xsi:nil="true"/><EventNotification TimeStamp="2021-03-05T08:09:10Z" EventToNotify="Reject"/></SaleToPOIRequest>)",
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [SaleToPOIRequest.MessageHeader]."}},
        {responseDocument("Login", ""),
         {"ERTR_MALFORMED_DATA",
          "SaleToPOIResponse: Decoding error: Message body (Union type) is inconsistent with header message category: "
          "[15(Login)], Expected union type: [SOAP_UNION_union_SaleToPOIResponse_LoginResponse(10)], got: "
          "[SOAP_UNION_union_SaleToPOIResponse_UNKNOWN.(0)]."}},
    };
    for (const auto& [document, expected] : cases)
    {
        const Failure failure = decodeFailure(document);
        // The document is streamed with the message so the failing case shows in the output.
        EXPECT_EQ(failure.kind, expected.kind) << document << "\n" << failure.message;
        EXPECT_EQ(failure.message, expected.message) << document;
    }
    // A document that does not read by the schema fails in the reader.
    const Failure unreadable = decodeFailure(header(R"(MessageClass="Service" MessageCategory="Login")"));
    // Without MessageType the header does not satisfy the schema, so the reader fails before any
    // header check; only the prefix is compared because the text after it comes from the reader.
    EXPECT_EQ(unreadable.kind, "Exception");
    EXPECT_EQ(unreadable.message.rfind("soap_read_SaleToPOIResponse has failed. Soap error: ", 0), 0u)
        << unreadable.message;
}

TEST(Decode, ServiceIdentifierAndTargetReplacement)
{
    // The capture must exist before the decode so the debug entry about the missing ServiceID is
    // recorded.
    LogCapture log;
    // The target starts as a PaymentResponse so the next decode shows that an existing alternative
    // is replaced.
    InputMessage out = decodeText(golden("payment-response.xml"));
    ASSERT_TRUE(out.is<PaymentResponse>());

    // The empty third argument leaves out the ServiceID attribute, so the decoded serviceId falls
    // back to 0 and a debug entry is logged.
    std::stringstream in(responseDocument("Logout", R"(<LogoutResponse><Response Result="Success"/></LogoutResponse>)", ""));
    gsoap::decode(out, in);
    EXPECT_TRUE(out.is<LogoutResponse>());
    EXPECT_EQ(out.serviceId, 0u);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Cannot obtain ServiceID: Field is missing."));

    // A failed decode never delivers a partial message: the old alternative stays.
    std::stringstream bad(responseDocument("Logout", R"(<LogoutResponse><Response Result="Maybe"/></LogoutResponse>)", "ServiceID=\"7\""));
    // "Maybe" is not a Result value, so the decode throws even though header and body categories
    // agree.
    EXPECT_THROW(gsoap::decode(out, bad), common::Exception);
    // The alternative is still the LogoutResponse of the previous successful decode, not a default
    // one or the earlier PaymentResponse.
    EXPECT_TRUE(out.is<LogoutResponse>());
}

// Documents as a deployed terminal of another maker sends them.
TEST(Decode, InteroperabilitySamples)
{
    // Directory of documents captured from a terminal of another maker, fixed at build time.
    const std::string dir = QUORVEL_INTEROP_DIR;
    {
        const auto r = decodeAs<LoginResponse>(readFile(dir + "/login-response.xml"));
        EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
        // That terminal names no "sale-to-poi-protocol" software: compatibility stays undetermined.
        EXPECT_FALSE(r.saleToPoiProtocolVersion);
    }
    {
        const InputMessage message = decodeText(readFile(dir + "/payment-response-approved.xml"));
        ASSERT_TRUE(message.is<PaymentResponse>());
        // This sample carries ServiceID 3.
        EXPECT_EQ(message.serviceId, 3u);
        const auto& r = message.get<PaymentResponse>();
        EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
        EXPECT_EQ(r.transactionType, TransactionType::Purchase);
        // Fields are compared as the decoder maps them: currency as a number, amounts in amount_t
        // units, the brand text kept whole with its leading code, and the POI timestamp as seconds
        // since the epoch.
        EXPECT_EQ(r.currency, 752);
        EXPECT_EQ(r.amount, common::amount_t(5600));
        EXPECT_EQ(r.cashBackAmount, common::amount_t(0));
        EXPECT_EQ(r.paymentInstrument.cardCapture, CardCapture::Contactless);
        EXPECT_EQ(r.paymentInstrument.paymentBrand, std::string("01,Mastercard Debit"));
        EXPECT_EQ(r.paymentInstrument.maskedPan, std::string("516815******9659"));
        EXPECT_EQ(r.authorizationCode, std::string("611506"));
        EXPECT_EQ(r.merchantId, "10020001");
        EXPECT_EQ(r.terminalId, "877888");
        EXPECT_EQ(r.ecrTransactionId, "1703372");
        EXPECT_EQ(r.poiTransaction.transactionId, "8778880185");
        EXPECT_EQ(r.poiTransaction.timestamp, 1692889440);
        ASSERT_TRUE(r.customerReceipt);
        // The customer receipt text ends in a newline; the sample holds no cashier receipt, so
        // that optional stays empty.
        EXPECT_EQ(r.customerReceipt->back(), '\n');
        EXPECT_FALSE(r.cashierReceipt);
    }
    {
        const auto r = decodeAs<ReversalResponse>(readFile(dir + "/reversal-response.xml"));
        EXPECT_EQ(r.result.getOperationStatus(), OperationStatus::Ok);
        // The reversal sample's customer receipt decodes to empty text.
        EXPECT_EQ(r.customerReceipt, "");
    }
    // The sale system's own requests of that guide are not documents the
    // terminal sends: their categories are refused by name.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"login-request.xml", "Login"}, {"reversal-request.xml", "Reversal"},
        {"transaction-status-request.xml", "TransactionStatus"}};
    // The sale system's own requests reach the request root, where only Event and Display are
    // decodable, so each fails with its category named.
    for (const auto& [file, category] : requests)
    {
        const Failure failure = decodeFailure(readFile(dir + "/" + file));
        EXPECT_EQ(failure.kind, "ERTR_MESSAGE_PARSING_ERROR") << file << ": " << failure.message;
        EXPECT_EQ(failure.message, "Failed to decode SaleToPOIRequest: Unsupported message category: [" + category + "]");
    }
}

// A document read the long way: the root sniffed, then the reader checking
// well-formedness with a strict parse of its own.
Failure decodeWithReadersOwnCheck(const std::string& text)
{
    // Does what decode() does but by hand: a fresh context, the root sniffed on the stream, then
    // the decoder for that root, which checks well-formedness itself; outcomes become a Failure
    // shaped like those of decodeFailure.
    try
    {
        std::stringstream in(text);
        gsoap::gsoap_ctx ctx;
        InputMessage out;
        // The sniff leaves the stream at its start, so the chosen decoder reads the whole
        // document.
        if (gsoap::is_request(in))
        {
            decodeSaleToPOIRequest(ctx, out, in);
        }
        else
        {
            decodeSaleToPOIResponse(ctx, out, in);
        }
    }
    catch (const common::Exception& e)
    {
        // The library's exception is caught first so its class, as failureClass names it, becomes
        // the kind; any other standard exception gets one fixed kind.
        return {failureClass(e), e.what()};
    }
    catch (const std::exception& e)
    {
        return {"std::exception", e.what()};
    }
    // Reaching here means the document decoded: kind "none" with no message.
    return {"none", ""};
}

// decode() lets the root sniff's strict parse stand for the reader's
// well-formedness check; every document must come out exactly as when the
// reader parses it again.
void expectSameAsReadersOwnCheck(const std::string& text, const std::string& context)
{
    // Both paths must give the same kind and the same text, so a document cannot pass one check
    // and fail the other.
    const Failure shared = decodeFailure(text);
    const Failure own = decodeWithReadersOwnCheck(text);
    EXPECT_EQ(shared.kind, own.kind) << context;
    EXPECT_EQ(shared.message, own.message) << context;
}

TEST(Decode, DocumentsThatAreNotWellFormed)
{
    // A complete Logout header; each case edits only the rest of the document.
    const std::string header = R"(<MessageHeader MessageClass="Service" MessageCategory="Logout" MessageType="Response" ServiceID="1" SaleID="S1" POIID="P1"/>)";
    const std::string logout = R"(<LogoutResponse><Response Result="Success"/></LogoutResponse>)";
    // A well-formed event request that decodes on its own, as checked at the end; the request
    // cases are built from it.
    const std::string event = R"(<SaleToPOIRequest><MessageHeader MessageClass="Event" MessageCategory="Event" MessageType="Notification" SaleID="S1" POIID="P1"/><EventNotification TimeStamp="2021-03-05T08:09:10Z" EventToNotify="Reject"/></SaleToPOIRequest>)";
    // Each case breaks well-formedness in one place: tags, attribute quoting, content after the
    // root, entity references, or a document type declaration, which is refused even with no
    // entity in it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mismatched end tag",
         "<SaleToPOIResponse>" + header + R"(<LogoutResponse><Response Result="Success"/></Logout></SaleToPOIResponse>)"},
        {"unquoted attribute",
         "<SaleToPOIResponse>" + header + "<LogoutResponse><Response Result=Success /></LogoutResponse></SaleToPOIResponse>"},
        {"element after the root", "<SaleToPOIResponse>" + header + logout + "</SaleToPOIResponse><Extra/>"},
        {"text after the root", "<SaleToPOIResponse>" + header + logout + "</SaleToPOIResponse>junk"},
        {"mismatched end tag in a request", boost::replace_first_copy(event, "</SaleToPOIRequest>", "</Sale>")},
        {"text after a request", event + "junk"},
        // The reader would drop these references, or put an HTML character in
        // their place, and decode a changed value.
        {"undefined entity in element text",
         "<SaleToPOIResponse>" + header +
             R"(<LogoutResponse><Response Result="Success"><AdditionalResponse>a&foo;b</AdditionalResponse></Response></LogoutResponse></SaleToPOIResponse>)"},
        {"HTML entity in an attribute", boost::replace_first_copy("<SaleToPOIResponse>" + header + logout + "</SaleToPOIResponse>",
                                                                  R"(SaleID="S1")", R"(SaleID="S&nbsp;1")")},
        {"ampersand that starts no reference",
         "<SaleToPOIResponse>" + header +
             R"(<LogoutResponse><Response Result="Success"><AdditionalResponse>a &amp b;</AdditionalResponse></Response></LogoutResponse></SaleToPOIResponse>)"},
        {"document type with an internal entity",
         R"(<!DOCTYPE SaleToPOIResponse [<!ENTITY id "S1">]><SaleToPOIResponse>)" +
             boost::replace_first_copy(header, R"(SaleID="S1")", R"(SaleID="&id;")") + logout + "</SaleToPOIResponse>"},
        {"document type alone", "<!DOCTYPE SaleToPOIRequest>" + event},
    };
    for (const auto& [name, text] : cases)
    {
        // Each must fail as a common exception carrying both the reader's soap error and the
        // well-formedness reason, and agree with the reader's own check.
        const Failure failure = decodeFailure(text);
        EXPECT_EQ(failure.kind, "Exception") << name;
        EXPECT_NE(failure.message.find("Soap error: "), std::string::npos) << name << ": " << failure.message;
        EXPECT_NE(failure.message.find("Not well-formed XML: "), std::string::npos) << name << ": " << failure.message;
        expectSameAsReadersOwnCheck(text, name);
    }
    // Finds a case by name and returns its failure text; an unknown name gives empty text, which
    // makes the find below fail.
    const auto reason = [&cases](const std::string& wanted) {
        for (const auto& [name, text] : cases)
        {
            if (name == wanted)
            {
                return decodeFailure(text).message;
            }
        }
        return std::string();
    };
    EXPECT_NE(reason("undefined entity in element text").find("Not well-formed XML: undefined entity reference: &foo;"),
              std::string::npos);
    EXPECT_NE(reason("HTML entity in an attribute").find("Not well-formed XML: undefined entity reference: &nbsp;"),
              std::string::npos);
    EXPECT_NE(reason("document type alone").find("Not well-formed XML: document type declaration"), std::string::npos);
    // A comment and white space after the root end tag are allowed, unlike the element or text
    // cases above.
    const std::string fine = "<SaleToPOIResponse>" + header + logout + "</SaleToPOIResponse>\n<!-- end -->\n";
    EXPECT_EQ(decodeFailure(fine).kind, "none");
    // The predefined entities and character references stay readable; a '&'
    // inside a comment, a CDATA section or a processing instruction is none.
    const std::string references =
        R"(<?xml version="1.0"?><?note a & b?><!-- & --><SaleToPOIResponse>)" +
        boost::replace_first_copy(header, R"(SaleID="S1")", R"(SaleID="S&amp;&lt;&gt;&quot;&apos;&#49;&#x31;")") +
        R"(<LogoutResponse><Response Result="Success"><AdditionalResponse><![CDATA[&cdata;]]></AdditionalResponse></Response></LogoutResponse></SaleToPOIResponse>)";
    // The five predefined entities and decimal and hexadecimal character references are accepted,
    // as is a bare '&' inside a processing instruction, a comment or a CDATA section.
    const Failure readable = decodeFailure(references);
    EXPECT_EQ(readable.kind, "none") << readable.message;
    // The unedited event request decodes, so the request cases fail only through their edits.
    EXPECT_EQ(decodeFailure(event).kind, "none");
}

// Inputs that the fuzzer kept as interesting: each decodes or fails with an
// exception; none may crash, hang or leak (the sanitizer build checks the
// last). Each comes out as when the reader checks well-formedness itself.
TEST(Decode, FuzzCorpusRegression)
{
    // Each file in this directory is one saved input; iteration order does not matter since each
    // is checked alone.
    const boost::filesystem::path dir = boost::filesystem::path(QUORVEL_TEST_DATA_DIR) / "fuzz-corpus";
    std::size_t count = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
    {
        const std::string text = readFile(entry.path().string());
        // The file name serves as context so a mismatch names the input.
        expectSameAsReadersOwnCheck(text, entry.path().filename().string());
        ++count;
    }
    // Keeps an empty or misplaced directory from letting the test pass with no input checked.
    EXPECT_GT(count, 0u);
}

} // namespace
} // namespace quorvel::driver::nexo::test
