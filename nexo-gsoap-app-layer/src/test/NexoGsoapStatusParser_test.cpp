// Login, logout, admin, reversal, transaction status, diagnosis, display
// request and event notification, read through the decoder.

#include "DecodeTestSupport.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageParser.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <vector>

namespace quorvel::driver::nexo::test {
namespace {

using common::LogLevel;
using common::testing::LogCapture;

// --- login, logout, admin ----------------------------------------------------

std::string login(const std::string& software)
{
    // Wraps the caller's POISoftware elements in a successful Login response whose POISystemData
    // has a fixed DateTime, so each case differs only in its software entries.
    return responseDocument("Login", R"(<LoginResponse><Response Result="Success"/><POISystemData><DateTime>2021-03-05T08:09:10Z</DateTime>)" +
                                         software + "</POISystemData></LoginResponse>");
}

std::string software(const std::string& name, const std::string& version)
{
    // Builds one POISoftware element with a fixed ProviderIdentification. Name and version are
    // pasted in unescaped, so callers must pass text that is already valid inside an XML
    // attribute.
    return R"(<POISoftware ProviderIdentification="p" ApplicationName=")" + name + R"(" SoftwareVersion=")" + version +
           "\"/>";
}

TEST(LoginResponseParser, ProtocolVersionOfTheFirstProtocolEntry)
{
    struct Case
    {
        std::string name;
        std::string software;
        boost::optional<Version2D> version;
        bool warning;
    };
    // Only the first entry named exactly "sale-to-poi-protocol" counts. Entries with other names
    // are skipped ("x" before it, for example). "3.1-beta" yields 3.1, so text after the digits is
    // ignored. "abc" yields no version and logs a warning, and a later valid "3.0" entry does not
    // replace it. A name that differs only in case is no match, so it logs no warning.
    const std::vector<Case> cases = {
        {"after another application", software("x", "9.9") + software("sale-to-poi-protocol", "3.1-beta"),
         Version2D(3, 1), false},
        {"version without digits", software("sale-to-poi-protocol", "abc"), boost::none, true},
        {"later entries are not looked at", software("sale-to-poi-protocol", "abc") + software("sale-to-poi-protocol", "3.0"),
         boost::none, true},
        {"name compared exactly", software("Sale-to-POI-protocol", "3.0"), boost::none, false},
        {"no protocol entry", software("terminal", "1.2"), boost::none, false},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        const auto r = decodeAs<LoginResponse>(login(c.software));
        // Each case gets its own capture because it is declared inside the loop. The warning is
        // expected only where the first matching entry has the version text "abc".
        EXPECT_EQ(r.saleToPoiProtocolVersion, c.version) << c.name;
        EXPECT_EQ(log.contains(LogLevel::Warning, "Failed to parse Sale to POI protocol compatibility version: [abc]"),
                  c.warning)
            << c.name;
    }
    const auto golden = decodeAs<LoginResponse>(test::golden("login-response.xml"));
    EXPECT_EQ(golden.saleToPoiProtocolVersion, Version2D(3, 1));
    // Without POISystemData the version stays empty and the decode still succeeds, so the protocol
    // entry is optional.
    const auto bare = decodeAs<LoginResponse>(responseDocument("Login", R"(<LoginResponse><Response Result="Success"/></LoginResponse>)"));
    EXPECT_FALSE(bare.saleToPoiProtocolVersion);
}

TEST(SimpleResponseParsers, ResultOnly)
{
    const auto logout = decodeAs<LogoutResponse>(golden("logout-response.xml"));
    // The logout golden file carries a failure, so this checks that the error reason and
    // additional text are carried through, not only the status.
    EXPECT_EQ(logout.result.getOperationStatus(), OperationStatus::Nok);
    EXPECT_EQ(logout.result.getErrorReason(), ErrorReason::Busy);
    EXPECT_EQ(logout.result.getAdditionalResponse(), std::string("busy now"));

    const auto admin = decodeAs<AdminResponse>(golden("admin-response.xml"));
    EXPECT_EQ(admin.result.getOperationStatus(), OperationStatus::Ok);
    // The extended admin response comes back as XML text rather than as separate fields.
    EXPECT_EQ(admin.decodeExtendedAdminResponse(),
              "<Response><Action>PingConfig</Action><Timeout>30000</Timeout></Response>");

    // Each entry pairs a document with the failure kind and message that decoding must raise. A
    // nil body or nil Response is a parsing error for Login and Logout, but a nil AdminResponse or
    // nil POISoftware is malformed data. An ErrorCondition value that is not a known enumerator
    // fails earlier, as a generic Exception naming the enumeration type in the form the runtime
    // reports.
    expectFailures({
        {responseDocument("Login", R"(<LoginResponse xsi:nil="true"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [LoginResponse]."}},
        {responseDocument("Login", R"(<LoginResponse><Response xsi:nil="true"/></LoginResponse>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [Response]."}},
        {login(R"(<POISoftware xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [POISystemData.POISoftware]."}},
        {responseDocument("Logout", R"(<LogoutResponse xsi:nil="true"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [LogoutResponse]."}},
        {responseDocument("Logout", R"(<LogoutResponse><Response xsi:nil="true"/></LogoutResponse>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [Response]."}},
        {responseDocument("Admin", R"(<AdminResponse xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [AdminResponse]."}},
        {responseDocument("Admin", R"(<AdminResponse><Response Result="Success" ErrorCondition="Oops"/></AdminResponse>)"),
         {"Exception", "Failed to read 25ErrorConditionEnumeration from string: [Oops]."}},
    });
}

// --- reversal ------------------------------------------------------------------

std::string reversal(const std::string& receipts)
{
    // Wraps any number of PaymentReceipt elements in a successful Reversal response.
    return responseDocument("Reversal", R"(<ReversalResponse><Response Result="Success"/>)" + receipts + "</ReversalResponse>");
}

// Builds one receipt. OutputFormat defaults to Text, the format the receipt cases expect to be
// readable.
std::string receipt(const std::string& qualifier, const std::string& text, const std::string& format = "Text")
{
    return R"(<PaymentReceipt DocumentQualifier=")" + qualifier + R"("><OutputContent OutputFormat=")" + format +
           R"("><OutputText>)" + text + "</OutputText></OutputContent></PaymentReceipt>";
}

TEST(ReversalResponseParser, ReceiptsByQualifier)
{
    const auto r = decodeAs<ReversalResponse>(golden("reversal-response.xml"));
    // Each receipt's text comes back with a trailing newline, and the qualifier picks the field it
    // goes to.
    EXPECT_EQ(r.cashierReceipt, "REVERSAL MERCHANT\n");
    EXPECT_EQ(r.customerReceipt, "REVERSAL CUSTOMER\n");

    // Two customer receipts: the later one replaces the earlier ("2\n", not "1\n2\n"). A qualifier
    // that never appears leaves its field as an empty string.
    const auto later = decodeAs<ReversalResponse>(reversal(receipt("CustomerReceipt", "1") + receipt("CustomerReceipt", "2")));
    EXPECT_EQ(later.customerReceipt, "2\n");
    EXPECT_EQ(later.cashierReceipt, "");

    // Only the customer and cashier qualifiers are accepted. A nil OutputContent is malformed data
    // reported with its dotted path, as is a nil receipt or a nil ReversalResponse.
    expectFailures({
        {reversal(receipt("SaleReceipt", "x")),
         {"ERTR_MESSAGE_PARSING_ERROR", "Unexpected value of DocumentQualifier: [SaleReceipt]."}},
        // The text is prepared before the qualifier is looked at.
        {reversal(receipt("SaleReceipt", "x", "BarCode")),
         {"ERTR_MESSAGE_PARSING_ERROR", "Failed to prepare receipt: Unexpected output format: [BarCode]."}},
        {reversal(R"(<PaymentReceipt DocumentQualifier="CashierReceipt"><OutputContent xsi:nil="true"/></PaymentReceipt>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [PaymentReceipt.OutputContent]."}},
        {reversal(R"(<PaymentReceipt xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [PaymentReceipt]."}},
        {responseDocument("Reversal", R"(<ReversalResponse xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [ReversalResponse]."}},
    });
}

// --- transaction status ------------------------------------------------------

const char* const REPEATED_PAYMENT =
    R"(<PaymentResponse><Response Result="Success"/><SaleData><SaleTransactionID TransactionID="e" TimeStamp="2021-03-05T08:09:10Z"/></SaleData><POIData><POITransactionID TransactionID="p" TimeStamp="2021-03-05T08:09:10Z"/></POIData><PaymentResult><AmountsResp Currency="EUR" AuthorizedAmount="2"/></PaymentResult></PaymentResponse>)";
// Minimal reversal body with one customer receipt "R". Like the payment body above, it is placed
// inside RepeatedMessageResponse by status().
const char* const REPEATED_REVERSAL =
    R"(<ReversalResponse><Response Result="Success"/><PaymentReceipt DocumentQualifier="CustomerReceipt"><OutputContent OutputFormat="Text"><OutputText>R</OutputText></OutputContent></PaymentReceipt></ReversalResponse>)";

// Builds a TransactionStatus response around a repeated message. The header defaults to a payment
// response with ServiceID 18, and SaleID S1 and POIID P1 are always appended. The optional
// MessageReference goes between Response and RepeatedMessageResponse. The result defaults to
// Success.
std::string status(const std::string& repeatedBody, const std::string& header = R"(MessageClass="Service" MessageCategory="Payment" MessageType="Response" ServiceID="18")",
                   const std::string& reference = "", const std::string& result = "Success")
{
    return responseDocument("TransactionStatus",
                            R"(<TransactionStatusResponse><Response Result=")" + result + "\"/>" + reference +
                                "<RepeatedMessageResponse><MessageHeader " + header + R"( SaleID="S1" POIID="P1"/>)" +
                                repeatedBody + "</RepeatedMessageResponse></TransactionStatusResponse>");
}

// Reversal response header without a ServiceID. The body it is paired with must also be a reversal
// for validation to pass.
const char* const REVERSAL_HEADER = R"(MessageClass="Service" MessageCategory="Reversal" MessageType="Response")";

TEST(TransactionStatusParser, RepeatedPaymentOrReversal)
{
    const auto golden = decodeAs<LastTransactionResponse>(test::golden("transaction-status-response.xml"));
    ASSERT_TRUE(golden.paymentResponse);
    EXPECT_FALSE(golden.reversalResponse);
    EXPECT_EQ(golden.paymentResponse->amount, common::amount_t(1234));
    EXPECT_EQ(golden.paymentResponse->ecrTransactionId, "ecr-1001");

    // With a reversal header and body, only reversalResponse is set. The receipt "R" becomes
    // "R\n", as in the reversal parser.
    const auto reversed = decodeAs<LastTransactionResponse>(status(REPEATED_REVERSAL, REVERSAL_HEADER));
    ASSERT_TRUE(reversed.reversalResponse);
    EXPECT_FALSE(reversed.paymentResponse);
    EXPECT_EQ(reversed.reversalResponse->customerReceipt, "R\n");

    // With Result="Failure" the repeated message is not read at all. Even an Event-class header,
    // which fails validation under Success, is accepted here, and both optional responses stay
    // empty.
    const auto failed = decodeAs<LastTransactionResponse>(status(REPEATED_PAYMENT, R"(MessageClass="Event" MessageCategory="Payment" MessageType="Response")", "", "Failure"));
    EXPECT_EQ(failed.result.getOperationStatus(), OperationStatus::Nok);
    EXPECT_FALSE(failed.paymentResponse);
    EXPECT_FALSE(failed.reversalResponse);
    // A failed status may omit RepeatedMessageResponse entirely. The Failures test shows that
    // under Partial the same omission is an error.
    const auto noRepeat = decodeAs<LastTransactionResponse>(responseDocument(
        "TransactionStatus", R"(<TransactionStatusResponse><Response Result="Failure" ErrorCondition="NotFound"/></TransactionStatusResponse>)"));
    EXPECT_EQ(noRepeat.result.getErrorReason(), ErrorReason::NotFound);

    // Reference attributes are compared only where the reference (and, for
    // ServiceID and DeviceID, the header too) carries them.
    const std::vector<std::string> matchingReferences = {
        R"(<MessageReference ServiceID="17"/>)",
        R"(<MessageReference MessageCategory="Payment" ServiceID="18" DeviceID="D1" SaleID="S1" POIID="P1"/>)",
        R"(<MessageReference/>)",
    };
    // Every reference here must match. ServiceID 17 is ignored because this header has no
    // ServiceID. DeviceID D1 is ignored because the header has no DeviceID. Category, SaleID and
    // POIID agree with the header, and an empty reference compares nothing.
    for (const auto& reference : matchingReferences)
    {
        const auto r = decodeAs<LastTransactionResponse>(
            status(REPEATED_PAYMENT, R"(MessageClass="Service" MessageCategory="Payment" MessageType="Response")", reference));
        EXPECT_TRUE(r.paymentResponse) << reference;
    }
}

TEST(TransactionStatusParser, Failures)
{
    const std::string payment = R"(MessageClass="Service" MessageCategory="Payment" MessageType="Response")";
    // Expected message for a reference mismatch: the reference's value comes first as "expected",
    // then the header's value.
    const auto reference = [&](const std::string& attribute, const std::string& expected, const std::string& got) {
        return "Error while validating: [TransactionStatus] / [" + attribute +
               "]: Nexo message validation failed: MessageReference: [" + expected + "], MessageHeader: [" + got + "]";
    };
    // Class, category and type of the header are checked first, under the label TransactionStatus.
    // The body then chooses the label and the allowed category, so a payment body under a reversal
    // header fails as TransactionStatus-Payment. Any other body, including none, is rejected with
    // the union type number the decoder reports. A nil payment or reversal body, a missing
    // repeated message under Partial, or a nil header is reported by path.
    expectFailures({
        {status(REPEATED_PAYMENT, R"(MessageClass="Event" MessageCategory="Payment" MessageType="Response")"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Error while validating: [TransactionStatus]: Nexo message header validation "
                                        "failed: Unexpected MessageClass: [Event]"}},
        {status(REPEATED_PAYMENT, R"(MessageClass="Service" MessageCategory="Login" MessageType="Response")"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Error while validating: [TransactionStatus]: Nexo message header validation "
                                        "failed: Unexpected MessageCategory is not expected: [Login]"}},
        {status(REPEATED_PAYMENT, R"(MessageClass="Service" MessageCategory="Payment" MessageType="Request")"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Error while validating: [TransactionStatus]: Nexo message header validation "
                                        "failed: Unexpected MessageType is not expected: [Request]"}},
        {status(REPEATED_PAYMENT, REVERSAL_HEADER),
         {"ERTR_MESSAGE_PARSING_ERROR", "Error while validating: [TransactionStatus-Payment]: Nexo message header "
                                        "validation failed: Unexpected MessageCategory is not expected: [Reversal]"}},
        {status(REPEATED_REVERSAL, payment),
         {"ERTR_MESSAGE_PARSING_ERROR", "Error while validating: [TransactionStatus-Reversal]: Nexo message header "
                                        "validation failed: Unexpected MessageCategory is not expected: [Payment]"}},
        {status(REPEATED_PAYMENT, payment + R"( ServiceID="18")", R"(<MessageReference ServiceID="17"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", reference("ServiceID", "17", "18")}},
        {status(REPEATED_PAYMENT, payment, R"(<MessageReference MessageCategory="Reversal"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", reference("MessageCategory", "Reversal", "Payment")}},
        {status(REPEATED_PAYMENT, payment + R"( DeviceID="D2")", R"(<MessageReference DeviceID="D1"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", reference("DeviceID", "D1", "D2")}},
        {status(REPEATED_PAYMENT, payment, R"(<MessageReference SaleID="S2"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", reference("SaleID", "S2", "S1")}},
        {status(REPEATED_PAYMENT, payment, R"(<MessageReference POIID="P2"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", reference("POIID", "P2", "P1")}},
        {status(R"(<CardAcquisitionResponse xsi:nil="true"/>)", payment),
         {"ERTR_MESSAGE_PARSING_ERROR", "TransactionStatus parsing failure: Unexpected RepeatedMessageResponseType:[5]"}},
        {status("", payment),
         {"ERTR_MESSAGE_PARSING_ERROR", "TransactionStatus parsing failure: Unexpected RepeatedMessageResponseType:[0]"}},
        {status(R"(<PaymentResponse xsi:nil="true"/>)", payment),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [RepeatedMessageResponseType.PaymentResponse]."}},
        {status(R"(<ReversalResponse xsi:nil="true"/>)", REVERSAL_HEADER),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [RepeatedMessageResponseType.ReversalResponse]."}},
        {responseDocument("TransactionStatus", R"(<TransactionStatusResponse><Response Result="Partial"/></TransactionStatusResponse>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [TransactionStatusResponse.RepeatedMessageResponse]."}},
        {responseDocument("TransactionStatus",
                          R"(<TransactionStatusResponse><Response Result="Success"/><RepeatedMessageResponse><MessageHeader xsi:nil="true"/></RepeatedMessageResponse></TransactionStatusResponse>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [RepeatedMessageResponse.MessageHeader]."}},
        {responseDocument("TransactionStatus", R"(<TransactionStatusResponse xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [TransactionStatusResponse]."}},
    });
}

// --- diagnosis -----------------------------------------------------------------

TEST(DiagnosisResponseParser, PendingCountAndSerialNumber)
{
    const auto golden = decodeAs<DiagnosisResponse>(test::golden("diagnosis-response.xml"));
    // The golden file has both the pending count and the serial number.
    EXPECT_EQ(golden.pendingTransactionsCount, 3);
    EXPECT_EQ(golden.poiSerialNumber, "SN-123");

    const auto diagnosis = [](const std::string& inner) {
        return responseDocument("Diagnosis",
                                R"(<DiagnosisResponse><Response Result="Success"/>)" + inner + "</DiagnosisResponse>");
    };
    // Without POISerialNumber the serial comes back as an empty string, not as an error.
    const auto bare = decodeAs<DiagnosisResponse>(diagnosis("<PendingTransactionsCount>3</PendingTransactionsCount>"));
    EXPECT_EQ(bare.pendingTransactionsCount, 3);
    EXPECT_EQ(bare.poiSerialNumber, "");

    // Trailing non-digits make the count conversion fail as a generic Exception. A value with no
    // leading digit gives a different message, as the display test shows.
    const Failure failure = decodeFailure(diagnosis("<PendingTransactionsCount>12a</PendingTransactionsCount>"));
    EXPECT_EQ(failure.kind, "Exception");
    EXPECT_EQ(failure.message, "Failed to convert given string [12a]: std::strto_t has finished not at string end.");
    expectFailures({{responseDocument("Diagnosis", R"(<DiagnosisResponse xsi:nil="true"/>)"),
                     {"ERTR_MALFORMED_DATA", "Expecting not null value of: [DiagnosisResponse]."}}});
    // 99999999999 is above the 32-bit ranges (4294967295 unsigned, 2147483647 signed), so the
    // count must be refused. The thrown exception must name the field through its tag_name error
    // info. If no exception is thrown, ADD_FAILURE records it. An exception of another type is not
    // caught, so it also fails the test.
    try
    {
        decodeText(diagnosis("<PendingTransactionsCount>99999999999</PendingTransactionsCount>"));
        ADD_FAILURE() << "a count beyond 32 bits was accepted";
    }
    catch (const common::Exception& e)
    {
        const std::string* name = boost::get_error_info<common::tag_name>(e);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(*name, "PendingTransactionsCount");
    }
}

// --- display request and event notification ----------------------------------

std::string display(const std::string& outputs, const std::string& header = R"(MessageClass="Device" MessageType="Request" ServiceID="49")")
{
    // Wraps display outputs in a Display request. The default header is a device request with
    // ServiceID 49.
    return requestDocument("Display", "<DisplayRequest>" + outputs + "</DisplayRequest>", header);
}

std::string output(const std::string& attributes, const std::string& format = "MessageRef",
                   const std::string& content = R"(<PredefinedContent ReferenceID="1"/>)")
{
    // Builds one DisplayOutput. The defaults are a MessageRef format with predefined content
    // ReferenceID 1, the only combination the parser accepts.
    return "<DisplayOutput " + attributes + R"(><OutputContent OutputFormat=")" + format + "\">" + content +
           "</OutputContent></DisplayOutput>";
}

TEST(DisplayRequestParser, OutputsInDocumentOrder)
{
    // decodeText returns the general message holder. The service id appears both on it and, as an
    // optional, on the display request itself.
    const InputMessage message = decodeText(golden("display-request.xml"));
    ASSERT_TRUE(message.is<DisplayRequest>());
    EXPECT_EQ(message.serviceId, 49u);
    const auto& r = message.get<DisplayRequest>();
    EXPECT_EQ(r.serviceId, boost::optional<std::uint64_t>(49));
    // Outputs keep document order, each with its own reference id, response flag, device and info
    // qualifier.
    ASSERT_EQ(r.outputs.size(), 2u);
    EXPECT_EQ(r.outputs[0].referenceId, 1);
    EXPECT_TRUE(r.outputs[0].responseRequired);
    EXPECT_EQ(r.outputs[0].device, "CashierDisplay");
    EXPECT_EQ(r.outputs[0].infoQualify, "Status");
    EXPECT_EQ(r.outputs[1].referenceId, 2);
    EXPECT_FALSE(r.outputs[1].responseRequired);
    EXPECT_EQ(r.outputs[1].device, "CustomerDisplay");

    // Class and type of a terminal-initiated header are not compared.
    const auto anyHeader = decodeAs<DisplayRequest>(
        display(output(R"(Device="CashierDisplay" InfoQualify="Status")"),
                R"(MessageClass="Service" MessageType="Notification")"));
    // A header without ServiceID leaves the request's serviceId empty.
    EXPECT_FALSE(anyHeader.serviceId);
    ASSERT_EQ(anyHeader.outputs.size(), 1u);

    const std::string status = R"(Device="CashierDisplay" InfoQualify="Status")";
    // InfoQualify "Display" is a known value the parser does not support, which is a parsing
    // error. "Beep" is not a value of the enumeration, which is a generic Exception. Only
    // MessageRef output with PredefinedContent is accepted. A nil output after a valid one still
    // fails, so every output is checked.
    expectFailures({
        {display(output(R"(Device="CashierDisplay" InfoQualify="Display")")),
         {"ERTR_MESSAGE_PARSING_ERROR", "Unsupported value of InfoQualify: [Display]."}},
        {display(output(R"(Device="CashierDisplay" InfoQualify="Beep")")),
         {"Exception", "Failed to read 22InfoQualifyEnumeration from string: [Beep]."}},
        {display(output(status, "Text")), {"ERTR_MESSAGE_PARSING_ERROR", "Unsupported value of OutputFormat: [Text]."}},
        {display(output(status, "MessageRef", "")),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [PredefinedContent]."}},
        {display(output(status, "MessageRef", R"(<PredefinedContent ReferenceID="one"/>)")),
         {"Exception", "Failed to convert given string [one]: std::strto_t has set str_end to the string begin."}},
        {display(R"(<DisplayOutput Device="CashierDisplay" InfoQualify="Status"><OutputContent xsi:nil="true"/></DisplayOutput>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [DisplayOutput.OutputContent]."}},
        {display(output(status) + R"(<DisplayOutput xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [DisplayRequest.DisplayOutput]."}},
        {requestDocument("Display", R"(<DisplayRequest xsi:nil="true"/>)"),
         {"ERTR_MESSAGE_PARSING_ERROR", "Expecting not null value of: [DisplayRequest]."}},
    });
}

TEST(DisplayRequestParser, RejectsADocumentOfAnotherBody)
{
    const std::string text = requestDocument("Event", R"(<EventNotification TimeStamp="2021-03-05T08:09:10Z" EventToNotify="Reject"/>)");
    gsoap::gsoap_ctx ctx;
    std::stringstream in(text);
    // The document is parsed directly, not through the decoder, so parseDisplayRequest gets an
    // Event body. This checks its own guard against a body of another kind.
    const SaleToPOIRequest* document = gsoap::request_from_xml(ctx, in);
    try
    {
        gsoap::parseDisplayRequest(ctx.ptr(), document);
        ADD_FAILURE() << "an event notification was read as a display request";
    }
    catch (const common::ERTR_MESSAGE_PARSING_ERROR& e)
    {
        // The guard reports the body's union type and the one expected for the Display category,
        // as the numbers the decoder uses.
        EXPECT_STREQ(e.what(), "Decoding error: Union type is inconsistent with message category. Union type: [9], "
                               "expecting: [7], message category: [Display].");
    }
}

TEST(EventNotificationParser, RejectAndOtherEvents)
{
    // Builds an event notification with a fixed time stamp, the given EventToNotify name and an
    // Event notification header.
    const auto event = [](const std::string& name) {
        return requestDocument("Event",
                               R"(<EventNotification TimeStamp="2021-03-05T08:09:10Z" EventToNotify=")" + name + "\"/>",
                               R"(MessageClass="Event" MessageType="Notification")");
    };
    EXPECT_EQ(decodeAs<EventNotification>(golden("event-notification.xml")).event, 15);
    // Reject maps to its own event value. Every other event tried here, CardRemoved or
    // BeginMaintenance, maps to the same shared value.
    EXPECT_EQ(decodeAs<EventNotification>(event("Reject")).event, 15);
    EXPECT_EQ(decodeAs<EventNotification>(event("CardRemoved")).event, 100);
    EXPECT_EQ(decodeAs<EventNotification>(event("BeginMaintenance")).event, 100);
    // Event names are matched case-sensitively: "reject" is not a value of the enumeration and
    // fails as a generic Exception. A nil notification is malformed data.
    expectFailures({
        {event("reject"), {"Exception", "Failed to read 24EventToNotifyEnumeration from string: [reject]."}},
        {requestDocument("Event", R"(<EventNotification xsi:nil="true"/>)"),
         {"ERTR_MALFORMED_DATA", "Expecting not null value of: [EventNotification]."}},
    });
}

} // namespace
} // namespace quorvel::driver::nexo::test
