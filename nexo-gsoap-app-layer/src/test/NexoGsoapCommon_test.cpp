/*
 * Exercises the gSOAP layer below the decoder: hand-built schema objects written to text by
 * gsoap_ctx, documents read back by request_from_xml and response_from_xml with the schema's
 * checks, root sniffing with is_request, the name tables of the body union and the enumeration
 * conversions. Objects are made with soap_new_* and gsoap_text in one context and written by that
 * same context; each test or case makes fresh contexts so nothing carries over. Written documents
 * are compared byte for byte, while read failures are matched by prefix and by a substring of the
 * reader's reason.
 */
#include "GsoapTestSupport.hpp"

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <gtest/gtest.h>

#include <climits>

namespace quorvel::driver::nexo::gsoap {
namespace {

using common::Exception;
using common::LogLevel;
using testing::gsoap_root_namespaces;
using testing::gsoap_text;
using testing::GsoapLogCapture;


// Builds a Service/Request header in the given context with ServiceID "42"; only the category
// varies, and the timestamp test shows the writer accepts a Logout header over a Reversal body.
MessageHeaderType* header(soap* soap, const char* category)
{
    auto* h = soap_new_MessageHeaderType(soap);
    h->MessageClass = "Service";
    h->MessageCategory = category;
    h->MessageType = "Request";
    h->ServiceID = gsoap_text(soap, "42");
    h->SaleID = "S1";
    h->POIID = "P1";
    return h;
}

// The discriminator and the member are set together; the discriminator picks which union member
// the writer emits.
SaleToPOIRequest* logout(soap* soap)
{
    auto* request = soap_new_SaleToPOIRequest(soap);
    request->MessageHeader = header(soap, "Logout");
    request->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_LogoutRequest;
    request->union_SaleToPOIRequest.LogoutRequest = soap_new_LogoutRequestType(soap);
    return request;
}

// Expected writer output: the XML declaration, a newline, the root with the four namespace
// declarations, the body, then a newline before the end tag; the body text supplies its own
// newlines and tabs.
std::string expectedDocument(const std::string& root, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + gsoap_root_namespaces() + ">" + body + "\n</" +
           root + ">";
}

TEST(NexoGsoapWriter, LogoutDocumentIsByteExact)
{
    gsoap_ctx ctx;
    std::stringstream out;
    ctx.request_to_xml(logout(ctx.ptr()), out);
    // Pins the exact bytes: one tab per level, attributes in schema order, and empty elements
    // written with a separate end tag rather than self-closed.
    EXPECT_EQ(out.str(), expectedDocument("SaleToPOIRequest",
                                          "\n\t<MessageHeader MessageClass=\"Service\" MessageCategory=\"Logout\" "
                                          "MessageType=\"Request\" ServiceID=\"42\" SaleID=\"S1\" "
                                          "POIID=\"P1\"></MessageHeader>\n\t<LogoutRequest></LogoutRequest>"));
    // The text overloads give the same bytes.
    gsoap_ctx other;
    // A second context builds its own objects; the text overload must give the stream overload's
    // bytes.
    EXPECT_EQ(other.request_to_xml(logout(other.ptr())), out.str());
}

TEST(NexoGsoapWriter, MissingRequiredChildIsWrittenNil)
{
    gsoap_ctx ctx;
    auto* request = logout(ctx.ptr());
    // A required child set to null is not dropped: the writer emits it self-closed with xsi:nil.
    request->MessageHeader = nullptr;
    EXPECT_EQ(ctx.request_to_xml(request),
              expectedDocument("SaleToPOIRequest",
                               "\n\t<MessageHeader xsi:nil=\"true\"/>\n\t<LogoutRequest></LogoutRequest>"));
}

TEST(NexoGsoapWriter, EscapesAttributesAndElementText)
{
    struct Case
    {
        std::string value;
        std::string attribute;
        std::string element;
    };
    // Each row gives a value and how it must appear in an attribute and in element text. The quote
    // is escaped only in attributes and '>' only in element text; tab and newline become
    // references only in attributes; carriage return, DEL and other control bytes become
    // hexadecimal references in both; UTF-8 passes unchanged; an embedded NUL ends the value, so
    // the five bytes "ab\0cd" write as "ab".
    const Case cases[] = {
        {"\"<>&", "&quot;&lt;>&amp;", "\"&lt;&gt;&amp;"},
        {"a\tb\nc", "a&#x9;b&#xA;c", "a\tb\nc"},
        {"\r", "&#xD;", "&#xD;"},
        {"\x7f", "&#x7F;", "&#x7F;"},
        {"\x01\x1f", "&#x1;&#x1F;", "&#x1;&#x1F;"},
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {std::string("ab\0cd", 5), "ab", "ab"},
    };
    for (const auto& c : cases)
    {
        gsoap_ctx ctx;
        auto* request = soap_new_SaleToPOIRequest(ctx.ptr());
        request->MessageHeader = header(ctx.ptr(), "Abort");
        auto* abort = soap_new_AbortRequestType(ctx.ptr());
        abort->MessageReference = soap_new_MessageReferenceType(ctx.ptr());
        // SaleID is an attribute and AbortReason element text, so one value is checked in both
        // positions.
        abort->MessageReference->SaleID = gsoap_text(ctx.ptr(), c.value);
        abort->AbortReason = c.value;
        request->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_AbortRequest;
        request->union_SaleToPOIRequest.AbortRequest = abort;
        const std::string document = ctx.request_to_xml(request);
        EXPECT_NE(document.find("<MessageReference SaleID=\"" + c.attribute + "\"></MessageReference>"),
                  std::string::npos)
            << document;
        EXPECT_NE(document.find("<AbortReason>" + c.element + "</AbortReason>"), std::string::npos) << document;
    }
}

TEST(NexoGsoapWriter, IndentationStopsAtNineteenTabs)
{
    gsoap_ctx ctx;
    auto* request = logout(ctx.ptr());
    // A DOM tree below the root: element n is nested n levels below the root.
    soap_dom_element top(ctx.ptr(), nullptr, "L1"); // nodes allocated in the context
    soap_dom_element* current = &top;
    // Adds L2 to L25, each as the only child of the one before, giving 25 levels.
    for (int level = 2; level <= 25; ++level)
    {
        current = &current->elt(("L" + std::to_string(level)).c_str());
    }
    // The DOM chain is hung under SecurityTrailer so the writer indents it as part of the request.
    request->SecurityTrailer = &top;
    const std::string document = ctx.request_to_xml(request);
    EXPECT_NE(document.find("\n" + std::string(1, '\t') + "<L1>"), std::string::npos) << document;
    // Depth n gets n tabs up to 19; from L20 on the indentation stays at 19.
    EXPECT_NE(document.find("\n" + std::string(19, '\t') + "<L19>"), std::string::npos) << document;
    EXPECT_NE(document.find("\n" + std::string(19, '\t') + "<L20>"), std::string::npos) << document;
    // The deepest element is empty and keeps its end tag on the same line.
    EXPECT_NE(document.find("\n" + std::string(19, '\t') + "<L25></L25>"), std::string::npos) << document;
    // No line anywhere carries 20 tabs.
    EXPECT_EQ(document.find(std::string(20, '\t')), std::string::npos);
}

TEST(NexoGsoapWriter, TimeStampsAreUtc)
{
    struct Case
    {
        time_t time;
        const char* text;
    };
    // Times are written as UTC with a Z suffix; 0 is the epoch itself.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1614931750, "2021-03-05T08:09:10Z"},
        {std::numeric_limits<time_t>::max(), "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
    {
        gsoap_ctx ctx;
        auto* request = logout(ctx.ptr());
        auto* reversal = soap_new_ReversalRequestType(ctx.ptr());
        reversal->ReversalReason = "MerchantCancel";
        reversal->OriginalPOITransaction = soap_new_OriginalPOITransactionType(ctx.ptr());
        reversal->OriginalPOITransaction->POITransactionID = soap_new_TransactionIdentificationType(ctx.ptr());
        reversal->OriginalPOITransaction->POITransactionID->TransactionID = "T";
        reversal->OriginalPOITransaction->POITransactionID->TimeStamp = c.time;
        // Replaces the Logout member set by logout(); the header category still says Logout, and
        // only the TimeStamp attribute is checked.
        request->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_ReversalRequest;
        request->union_SaleToPOIRequest.ReversalRequest = reversal;
        const std::string document = ctx.request_to_xml(request);
        EXPECT_NE(document.find(std::string("TimeStamp=\"") + c.text + "\""), std::string::npos) << document;
    }
}

// A null root makes both writers throw; the prefixes differ, the request text ending in a colon
// and the response text naming the soap error.
TEST(NexoGsoapWriter, NullRootFailsWithFaultText)
{
    gsoap_ctx ctx;
    std::stringstream out;
    try
    {
        ctx.request_to_xml(nullptr, out);
        FAIL() << "expected a failure";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to convert SaleToPOIRequest to XML: ", 0), 0u) << e.what();
    }
    // The same context is used again after the first failure.
    try
    {
        ctx.response_to_xml(nullptr, out);
        FAIL() << "expected a failure";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to convert SaleToPOIResponse to XML. Soap error: ", 0), 0u)
            << e.what();
    }
}

// Writes a payment request in one context and reads it in another, so nothing read can point into
// the writer's objects.
TEST(NexoGsoapReader, RoundTripOfAWrittenRequest)
{
    gsoap_ctx writer;
    auto* request = soap_new_SaleToPOIRequest(writer.ptr());
    request->MessageHeader = header(writer.ptr(), "Payment");
    auto* payment = soap_new_PaymentRequestType(writer.ptr());
    payment->SaleData = soap_new_SaleDataType(writer.ptr());
    payment->SaleData->SaleTransactionID = soap_new_TransactionIdentificationType(writer.ptr());
    // The '<' in the ID checks that escaping survives the round trip.
    payment->SaleData->SaleTransactionID->TransactionID = "ecr <1>";
    payment->SaleData->SaleTransactionID->TimeStamp = 1614931750;
    payment->PaymentTransaction = soap_new_PaymentTransactionType(writer.ptr());
    payment->PaymentTransaction->AmountsReq = soap_new_AmountsReqType(writer.ptr());
    payment->PaymentTransaction->AmountsReq->Currency = "EUR";
    // RequestedAmount is text, so "123.45" must come back as the same text.
    payment->PaymentTransaction->AmountsReq->RequestedAmount = gsoap_text(writer.ptr(), "123.45");
    payment->PaymentData = soap_new_PaymentDataType(writer.ptr());
    payment->PaymentData->PaymentType = "Refund";
    request->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_PaymentRequest;
    request->union_SaleToPOIRequest.PaymentRequest = payment;
    const std::string document = writer.request_to_xml(request);

    gsoap_ctx reader;
    std::stringstream in(document);
    // The stream overload of the reader; the result is allocated in the reader context.
    SaleToPOIRequest* read = request_from_xml(reader, in);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->MessageHeader, nullptr);
    EXPECT_EQ(read->MessageHeader->MessageCategory, "Payment");
    ASSERT_NE(read->MessageHeader->ServiceID, nullptr);
    EXPECT_EQ(*read->MessageHeader->ServiceID, "42");
    ASSERT_EQ(read->__union_SaleToPOIRequest, SOAP_UNION_union_SaleToPOIRequest_PaymentRequest);
    const PaymentRequestType* back = read->union_SaleToPOIRequest.PaymentRequest;
    EXPECT_EQ(back->SaleData->SaleTransactionID->TransactionID, "ecr <1>");
    EXPECT_EQ(back->SaleData->SaleTransactionID->TimeStamp, 1614931750);
    EXPECT_EQ(*back->PaymentTransaction->AmountsReq->RequestedAmount, "123.45");
    EXPECT_EQ(back->PaymentData->PaymentType, "Refund");
    // A child that was never set is not written, so it reads back as null.
    EXPECT_EQ(back->PaymentData->PaymentInstrumentData, nullptr);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(reader.request_to_xml(read), document);
}

// A payment response header with every required attribute and ServiceID 7, the baseline for the
// reader cases.
const std::string HEADER = "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Payment\" "
                           "MessageType=\"Response\" ServiceID=\"7\" SaleID=\"S1\" POIID=\"P1\"/>";

// Builds a payment response: Response, SaleData, then inner (where POIData goes) and last the
// result element, an empty PaymentResult by default. The root declares xsi so inner may use
// xsi:nil.
std::string paymentResponse(const std::string& header, const std::string& inner,
                            const std::string& result = "<PaymentResult/>")
{
    return "<SaleToPOIResponse xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + header +
           "<PaymentResponse><Response Result=\"Success\"/>"
           "<SaleData><SaleTransactionID TransactionID=\"1\" TimeStamp=\"2023-08-24T17:03:37+02:00\"/></SaleData>" +
           inner + result + "</PaymentResponse></SaleToPOIResponse>";
}

// The POIData child the payment response requires; leaving it out is the "missing required child"
// case.
const std::string POI_DATA =
    "<POIData><POITransactionID TransactionID=\"2\" TimeStamp=\"2023-08-24T15:04:00.498Z\"/></POIData>";

TEST(NexoGsoapReader, ValidationTable)
{
    struct Case
    {
        const char* name;
        std::string document;
        const char* fault; // nullptr: the document reads
    };
    // Header without POIID, for the missing required attribute case.
    const std::string noPoiId = "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Payment\" "
                                "MessageType=\"Response\" ServiceID=\"7\" SaleID=\"S1\"/>";
    // ServiceID of zero characters; the empty POIID here and below is accepted on its own, as the
    // 10-character case shows by reading.
    const std::string sid0 = "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Payment\" "
                             "MessageType=\"Response\" ServiceID=\"\" SaleID=\"S1\" POIID=\"\"/>";
    const std::string sid11 = "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Payment\" "
                              "MessageType=\"Response\" ServiceID=\"12345678901\" SaleID=\"S1\" POIID=\"\"/>";
    // Five two-byte UTF-8 sequences and five digits: 15 bytes but 10 characters, which reads,
    // while 11 digits fail, so the length limit counts characters.
    const std::string sid10 = "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Payment\" "
                              "MessageType=\"Response\" ServiceID=\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                              "12345\" SaleID=\"S1\" POIID=\"\"/>";
    // "0" reads as a boolean while "yes" and "" fail; a nil required child reads, unlike a missing
    // one; unknown elements and attributes are skipped; the last cases reach the reader's
    // well-formedness and end-of-file checks.
    const Case cases[] = {
        {"complete", paymentResponse(HEADER, POI_DATA), nullptr},
        {"missing required attribute", paymentResponse(noPoiId, POI_DATA), "missing required attribute"},
        {"ServiceID of 0 characters", paymentResponse(sid0, POI_DATA), "content length violation"},
        {"ServiceID of 11 characters", paymentResponse(sid11, POI_DATA), "content length violation"},
        {"ServiceID of 10 characters, counted as characters", paymentResponse(sid10, POI_DATA), nullptr},
        {"bad boolean", paymentResponse(HEADER, POI_DATA, "<PaymentResult OnlineFlag=\"yes\"/>"), "invalid value"},
        {"empty boolean", paymentResponse(HEADER, POI_DATA, "<PaymentResult OnlineFlag=\"\"/>"), "empty value"},
        {"boolean digit", paymentResponse(HEADER, POI_DATA, "<PaymentResult OnlineFlag=\"0\"/>"), nullptr},
        {"bad date",
         paymentResponse(HEADER,
                         "<POIData><POITransactionID TransactionID=\"2\" TimeStamp=\"yesterday\"/></POIData>"),
         "invalid value"},
        {"missing required child", paymentResponse(HEADER, ""), "occurrence constraint violation"},
        {"nil required child", paymentResponse(HEADER, "<POIData xsi:nil=\"true\"/>"), nullptr},
        {"unknown element", paymentResponse(HEADER, POI_DATA + "<Unknown a=\"1\"><Deep/></Unknown>"), nullptr},
        {"unknown attribute", paymentResponse(HEADER, POI_DATA, "<PaymentResult Bogus=\"1\"/>"), nullptr},
        {"mismatched end tag",
         "<SaleToPOIResponse>" + HEADER + "<LogoutResponse><Response Result=\"Success\"/></Logout>"
                                          "</SaleToPOIResponse>",
         "Not well-formed XML"},
        {"unquoted attribute",
         "<SaleToPOIResponse>" + HEADER +
             "<LogoutResponse><Response Result=Success /></LogoutResponse></SaleToPOIResponse>",
         "Not well-formed XML"},
        {"element after the root", paymentResponse(HEADER, POI_DATA) + "<Extra/>", "Not well-formed XML"},
        {"text after the root", paymentResponse(HEADER, POI_DATA) + "junk", "Not well-formed XML"},
        {"comment and white space after the root", paymentResponse(HEADER, POI_DATA) + "\n<!-- end -->\n", nullptr},
        {"unclosed root", "<SaleToPOIResponse>" + HEADER + "<LogoutResponse>", "End of file"},
        {"empty text", "", "End of file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        gsoap_ctx ctx;
        std::stringstream in(c.document);
        // A null reason means the document must read and give a non-null root.
        if (c.fault == nullptr)
        {
            SaleToPOIResponse* response = nullptr;
            EXPECT_NO_THROW(response = response_from_xml(ctx, in));
            EXPECT_NE(response, nullptr);
            continue;
        }
        try
        {
            response_from_xml(ctx, in);
            ADD_FAILURE() << "expected a failure";
        }
        catch (const Exception& e)
        {
            const std::string what = e.what();
            // Every read failure starts with this prefix, followed by the soap error, and must
            // contain the case's reason.
            EXPECT_EQ(what.rfind("soap_read_SaleToPOIResponse has failed. Soap error: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
    }
}

// A header without attributes; the request reader has its own prefix, unlike the response reader's
// soap_read text.
TEST(NexoGsoapReader, RequestReaderFailsWithItsOwnText)
{
    gsoap_ctx ctx;
    try
    {
        // The soap pointer and std::string overload of the reader.
        request_from_xml(ctx.ptr(), std::string("<SaleToPOIRequest><MessageHeader/></SaleToPOIRequest>"));
        FAIL() << "expected a failure";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to convert XML to SaleToPOIRequest. Soap error: ", 0), 0u)
            << e.what();
    }
}

TEST(NexoGsoapReader, NilChildReadsAsAbsentAndDefaultsApply)
{
    gsoap_ctx ctx;
    const std::string document = paymentResponse(HEADER, "<POIData xsi:nil=\"true\"/>");
    // The byte-vector overload of the reader.
    SaleToPOIResponse* response = response_from_xml(ctx.ptr(), std::vector<unsigned char>(document.begin(), document.end()));
    const PaymentResponseType* payment = response->union_SaleToPOIResponse.PaymentResponse;
    ASSERT_NE(payment, nullptr);
    // A nil child reads as null, not as an empty object.
    EXPECT_EQ(payment->POIData, nullptr);
    ASSERT_NE(payment->PaymentResult, nullptr);
    // Attributes left out of PaymentResult take the schema defaults: PaymentType Normal,
    // OnlineFlag true, MerchantOverrideFlag false.
    EXPECT_EQ(payment->PaymentResult->PaymentType, "Normal");
    EXPECT_TRUE(payment->PaymentResult->OnlineFlag);
    EXPECT_FALSE(payment->PaymentResult->MerchantOverrideFlag);
}

TEST(NexoGsoapReader, UnknownElementIsSkippedWithOneWarning)
{
    GsoapLogCapture log;
    gsoap_ctx ctx;
    // The unknown element sits after SaleData and holds a Response with Result Failure.
    SaleToPOIResponse* response = response_from_xml(
        ctx.ptr(), paymentResponse(HEADER, "<Unknown><Response Result=\"Failure\"/></Unknown>" + POI_DATA));
    // The skipped element's children are not read, so the real Response keeps Success and the
    // POIData after it still reads.
    EXPECT_EQ(response->union_SaleToPOIResponse.PaymentResponse->Response->Result, "Success");
    EXPECT_EQ(response->union_SaleToPOIResponse.PaymentResponse->POIData->POITransactionID->TransactionID, "2");
    // Exactly one warning, for the unknown element only and not for its children.
    EXPECT_EQ(log.messages(LogLevel::Warning), std::vector<std::string>{"Nexo gSOAP: Ignoring element: [Unknown]"});
}

TEST(NexoGsoapReader, DocumentWithoutBodyReadsAsMemberZero)
{
    gsoap_ctx ctx;
    SaleToPOIResponse* response = response_from_xml(ctx.ptr(), "<SaleToPOIResponse>" + HEADER + "</SaleToPOIResponse>");
    // With no body the reader succeeds and leaves the discriminator 0; the decoder reports that as
    // member UNKNOWN.(0).
    EXPECT_EQ(response->__union_SaleToPOIResponse, 0);
}

TEST(NexoGsoapReader, InteropResponsesRead)
{
    for (const char* name : {"login-response.xml", "payment-response-approved.xml", "reversal-response.xml"})
    {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(QUORVEL_INTEROP_DIR) + "/" + name, std::ios::binary);
        std::stringstream in;
        in << file.rdbuf();
        ASSERT_FALSE(in.str().empty());
        // is_request leaves the stream at its start, so the same stream is read whole next.
        EXPECT_FALSE(is_request(in));
        gsoap_ctx ctx;
        SaleToPOIResponse* response = nullptr;
        EXPECT_NO_THROW(response = response_from_xml(ctx, in));
        ASSERT_NE(response, nullptr);
        // Every sample has a body member, so the discriminator is not 0.
        EXPECT_NE(response->__union_SaleToPOIResponse, 0);
    }
}

TEST(NexoGsoapReader, InteropRequestsRead)
{
    for (const char* name : {"login-request.xml", "reversal-request.xml", "transaction-status-request.xml"})
    {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(QUORVEL_INTEROP_DIR) + "/" + name, std::ios::binary);
        std::stringstream in;
        in << file.rdbuf();
        ASSERT_FALSE(in.str().empty());
        EXPECT_TRUE(is_request(in));
        gsoap_ctx ctx;
        SaleToPOIRequest* request = nullptr;
        EXPECT_NO_THROW(request = request_from_xml(ctx, in));
        ASSERT_NE(request, nullptr);
        EXPECT_NE(request->__union_SaleToPOIRequest, 0);
        ASSERT_NE(request->MessageHeader, nullptr);
        // The login sample carries ServiceID 5 and the other two carry 7.
        EXPECT_EQ(*request->MessageHeader->ServiceID, std::string(name) == "login-request.xml" ? "5" : "7");
    }
}

TEST(NexoGsoapReader, TruncatedAndDeeplyNestedDocumentsFailCleanly)
{
    const std::string document =
        paymentResponse(HEADER, POI_DATA,
                        "<PaymentResult PaymentType=\"Refund\"><AmountsResp Currency=\"EUR\" AuthorizedAmount=\"1.00\"/>"
                        "</PaymentResult><PaymentReceipt DocumentQualifier=\"CustomerReceipt\">"
                        "<OutputContent OutputFormat=\"Text\"><OutputText>a &amp; b</OutputText></OutputContent>"
                        "</PaymentReceipt>");
    {
        gsoap_ctx ctx;
        // The complete document must read, so the failures below come only from the cut.
        ASSERT_NO_THROW(response_from_xml(ctx.ptr(), document));
    }
    // Every cut before the root's end tag is complete.
    for (std::size_t size = 0; size <= document.rfind('>'); ++size)
    {
        // Sizes run up to the position of the last '>', so every prefix lacks at least the root's
        // closing '>'.
        std::stringstream in(document.substr(0, size));
        gsoap_ctx ctx;
        try
        {
            // is_request may throw on short prefixes, such as the empty one; that counts as a
            // failure of the cut document just as the reader's does.
            is_request(in);
            response_from_xml(ctx, in);
            ADD_FAILURE() << "a document cut at " << size << " bytes was read";
        }
        catch (const Exception&)
        {
        }
    }

    // The nesting sits inside LogoutResponse; 9990 levels read, while 10001 and 50000 throw, so
    // the reader's depth limit lies between them.
    for (int depth : {9990, 10001, 50000})
    {
        std::string nested = "<SaleToPOIResponse>" + HEADER + "<LogoutResponse><Response Result=\"Success\"/>";
        for (int i = 0; i < depth; ++i)
        {
            nested += "<a>";
        }
        for (int i = 0; i < depth; ++i)
        {
            nested += "</a>";
        }
        nested += "</LogoutResponse></SaleToPOIResponse>";
        std::stringstream in(nested);
        // The sniff is not affected by depth.
        EXPECT_FALSE(is_request(in));
        gsoap_ctx ctx;
        if (depth < 10000)
        {
            EXPECT_NO_THROW(response_from_xml(ctx, in)) << depth;
        }
        else
        {
            EXPECT_THROW(response_from_xml(ctx, in), Exception) << depth;
        }
    }
}

TEST(NexoGsoapRootSniffing, RootNames)
{
    struct Case
    {
        std::string document;
        int expected; // 1 request, 0 response, -1 failure
        const char* message;
    };
    // A truncated document still sniffs by its root start tag; names are case-sensitive and must
    // be unprefixed; empty or element-less text gives "Unknown name", any other root "Unexpected
    // root tag".
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<SaleToPOIRequest><MessageHeader/></SaleToPOIRequest>", 1, nullptr},
        {"<SaleToPOIResponse/>", 0, nullptr},
        {"<SaleToPOIResponse><broken", 0, nullptr},
        {"", -1, "Decoding error: Unknown name of root dom element."},
        {"just text", -1, "Decoding error: Unknown name of root dom element."},
        {"<Foo/>", -1, "Decoding error: Unexpected root tag of XML message: [Foo]."},
        {"<saletopoirequest/>", -1, "Decoding error: Unexpected root tag of XML message: [saletopoirequest]."},
        {"<n:SaleToPOIRequest xmlns:n=\"urn:x\"/>", -1,
         "Decoding error: Unexpected root tag of XML message: [n:SaleToPOIRequest]."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.document);
        std::stringstream in(c.document);
        if (c.expected >= 0)
        {
            EXPECT_EQ(is_request(in), c.expected == 1);
            // The sniff must leave the read position at the start.
            EXPECT_EQ(in.tellg(), 0); // not consumed
            continue;
        }
        try
        {
            is_request(in);
            ADD_FAILURE() << "expected a failure";
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(NexoGsoapNames, BodyChoiceMembers)
{
    EXPECT_STREQ(SaleToPOIRequest_union_type_to_string(1), "SOAP_UNION_union_SaleToPOIRequest_AbortRequest");
    EXPECT_STREQ(SaleToPOIRequest_union_type_to_string(13), "SOAP_UNION_union_SaleToPOIRequest_LoginRequest");
    EXPECT_STREQ(SaleToPOIRequest_union_type_to_string(28), "SOAP_UNION_union_SaleToPOIRequest_TransmitRequest");
    EXPECT_STREQ(SaleToPOIResponse_union_type_to_string(10), "SOAP_UNION_union_SaleToPOIResponse_LoginResponse");
    EXPECT_STREQ(SaleToPOIResponse_union_type_to_string(25), "SOAP_UNION_union_SaleToPOIResponse_TransmitResponse");
    // Values outside the request members, below 1 or past 28, give the UNKNOWN text.
    for (int outside : {0, -1, 29, 1000})
    {
        EXPECT_STREQ(SaleToPOIRequest_union_type_to_string(outside), "SOAP_UNION_union_SaleToPOIRequest_UNKNOWN.");
    }
    // For responses, 0 and 26, one past TransmitResponse at 25, are unknown.
    for (int outside : {0, 26})
    {
        EXPECT_STREQ(SaleToPOIResponse_union_type_to_string(outside), "SOAP_UNION_union_SaleToPOIResponse_UNKNOWN.");
    }
}

TEST(NexoGsoapNames, EnumerationTexts)
{
    gsoap_ctx ctx;
    EXPECT_EQ(gsoap_to_string(ctx, MessageCategoryEnumeration::Payment), "Payment");
    // A value outside the enumeration is written as its number.
    EXPECT_EQ(gsoap_to_string(ctx, static_cast<MessageCategoryEnumeration>(99)), "99");
    EXPECT_EQ(gsoap_to_string(ctx, QuorvelOperationEnumeration::DualTransaction), "DualTransaction");
    EXPECT_EQ(gsoap_string_to<ResultEnumeration>(ctx, "Partial"), ResultEnumeration::Partial);
    EXPECT_EQ(gsoap_string_to<ErrorConditionEnumeration>(ctx, "WrongPIN"), ErrorConditionEnumeration::WrongPIN);
    EXPECT_EQ(gsoap_string_to<MessageClassEnumeration>(ctx, "Service"), MessageClassEnumeration::Service);

    struct Case
    {
        std::string text;
        std::string message;
    };
    // Reading is exact: wrong case, empty text, a leading space and a digit are refused; the
    // message names the type prefixed by its length, 17 for ResultEnumeration.
    const Case failures[] = {
        {"success", "Failed to read 17ResultEnumeration from string: [success]."},
        {"", "Failed to read 17ResultEnumeration from string: []."},
        {" Success", "Failed to read 17ResultEnumeration from string: [ Success]."},
        {"0", "Failed to read 17ResultEnumeration from string: [0]."},
    };
    for (const auto& c : failures)
    {
        try
        {
            gsoap_string_to<ResultEnumeration>(ctx, c.text);
            ADD_FAILURE() << "expected a failure for [" << c.text << "]";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Lowercase "device" is refused for MessageClassEnumeration as well.
    EXPECT_THROW(gsoap_string_to<MessageClassEnumeration>(ctx, "device"), Exception);
}

TEST(NexoGsoapContext, HeapContextOwnsItsObjects)
{
    // A context made on the heap and held by gsoap_ptr.
    gsoap_ptr context = make_gsoap_ptr();
    ASSERT_TRUE(context);
    // Its input mode is GSOAP_DEFAULT_MODE.
    EXPECT_EQ(context->imode, GSOAP_DEFAULT_MODE);
    // The free request_to_xml takes the raw soap pointer; the logout objects are built in that
    // same context.
    EXPECT_EQ(request_to_xml(context.get(), logout(context.get())).rfind("<?xml", 0), 0u);
}

} // namespace
} // namespace quorvel::driver::nexo::gsoap
