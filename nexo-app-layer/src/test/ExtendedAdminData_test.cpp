/*
 * Tests the extended admin data of the nexo message model: building request documents, reading
 * response documents, and two small response helpers. Request cases are compared byte for byte,
 * both as XML text and as the base64 of that same text. Each response document is wrapped as
 * base64 in an Ok result and read through the update or the activation view. Every case records
 * the failure type and message, any deprecation warning, and that reading leaves the result
 * unchanged. The decoding steps are then tested one at a time: a missing field, the decoded text
 * with its debug line, and body extraction.
 */
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <quorvel/driver/common/Chunk.hpp>

#include <boost/property_tree/exceptions.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel::driver::nexo {
namespace {

using common::ERTR_MALFORMED_DATA;
using common::LogLevel;

// ---------------------------------------------------------------------------
// Request documents
// ---------------------------------------------------------------------------

struct RequestCase {
    // Holds the trace title, the data to encode, and the exact XML expected, including four-space
    // indentation and a newline after each line.
    const char* title;
    ExtendedData data;
    std::string document;
};

// Children appear in the order Action, Timeout, ServiceID, and an unset optional writes no
// element. A negative timeout is written as it stands, and &, < and > in the reference are
// escaped. The base64 form is checked against the encoding of the very text the plain builder
// returns, so the two builders cannot drift apart.
TEST(ExtendedAdminRequest, DocumentsAreByteExact) {
    const RequestCase cases[] = {
        {"ping configuration with watchdog", {AdminAction::PingConfig, 5000, boost::none},
         "<Request>\n    <Action>PingConfig</Action>\n    <Timeout>5000</Timeout>\n</Request>\n"},
        {"activation with watchdog", {AdminAction::Activation, 5000, boost::none},
         "<Request>\n    <Action>Activation</Action>\n    <Timeout>5000</Timeout>\n</Request>\n"},
        {"aborted dual transaction, reference escaped", {AdminAction::DualTransactionAborted, boost::none,
                                                        std::string("A&B")},
         "<Request>\n    <Action>DualTransactionAborted</Action>\n    <ServiceID>A&amp;B</ServiceID>\n</Request>\n"},
        {"action only", {AdminAction::Update, boost::none, boost::none},
         "<Request>\n    <Action>Update</Action>\n</Request>\n"},
        {"all three children in order", {AdminAction::Update, -1, std::string("<x>")},
         "<Request>\n    <Action>Update</Action>\n    <Timeout>-1</Timeout>\n    <ServiceID>&lt;x&gt;</ServiceID>\n"
         "</Request>\n"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(createExtendedAdminRequestAction(c.data), c.document);
        const boost::optional<std::string> encoded = createExtendedAdminRequest(c.data);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, common::base64::encode(c.document));
    }
    // The ping configuration request, as the terminal receives it.
    EXPECT_EQ(*createExtendedAdminRequest({AdminAction::PingConfig, 5000, boost::none}),
              "PFJlcXVlc3Q+CiAgICA8QWN0aW9uPlBpbmdDb25maWc8L0FjdGlvbj4KICAgIDxUaW1lb3V0PjUwMDA8L1RpbWVvdXQ+"
              "CjwvUmVxdWVzdD4K");
}

// ---------------------------------------------------------------------------
// Response documents
// ---------------------------------------------------------------------------

AdminResponse responseWith(const std::string& document) {
    // Puts the document where both views read it: base64 text in the additional response of an Ok
    // result.
    AdminResponse response;
    response.result = Result(OperationStatus::Ok, ErrorReason::None, common::base64::encode(document));
    return response;
}

// Selects the reader, asUpdateResponse or asActivationData, for a case.
enum class View { Update, Activation };

// PropertyTree stands for a boost ptree_error, which escapes the reader when Success is missing or
// not a value boost reads as a bool.
enum class Outcome { Ok, Malformed, PropertyTree };

struct ResponseCase {
    const char* title;
    std::string document;
    View view;
    Outcome outcome;
    std::string message; // failure text, or for Ok the expected success flag and error message "success|error"
    // When set, exactly one warning about the older ActivationData root must appear; otherwise
    // there must be no warning at all.
    bool deprecationWarning;
};

// Used twice: read as an update it succeeds, read as an activation it fails on the action name.
const std::string DOC_UPDATE_OK = "<Response><Action>Update</Action><Success>true</Success></Response>";

// For the Response root, Action must equal the view's name exactly, so " Update " fails. Extra
// elements and an XML declaration are ignored. Success accepts " 0 " but rejects "True". When both
// roots are present, the Response root wins. The older ActivationData root skips the action check
// and logs a deprecation warning; with neither root, even an empty document, the reader reports
// that no tag was found.
TEST(ExtendedAdminResponse, CurrentAndOlderForms) {
    const ResponseCase cases[] = {
        {"update, current form", DOC_UPDATE_OK, View::Update, Outcome::Ok, "1|", false},
        {"update read as activation", DOC_UPDATE_OK, View::Activation, Outcome::Malformed,
         "Unexpected action name. Expecting: Activation, got: Update.", false},
        {"update with error, declaration present",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Action>Update</Action><Success> 0 </Success>"
         "<ErrorMessage>No space</ErrorMessage><Extra>x</Extra></Response>",
         View::Update, Outcome::Ok, "0|No space", false},
        {"activation, older form", "<ActivationData><Success>0</Success><ErrorMessage>Denied</ErrorMessage></ActivationData>",
         View::Activation, Outcome::Ok, "0|Denied", true},
        {"update, older form: no action checked",
         "<ActivationData><Success>1</Success></ActivationData>", View::Update, Outcome::Ok, "1|", true},
        {"both forms: the current one is read",
         "<Response><Action>Update</Action><Success>false</Success></Response><ActivationData><Success>1</Success>"
         "</ActivationData>",
         View::Update, Outcome::Ok, "0|", false},
        {"action missing", "<Response><Success>true</Success></Response>", View::Update, Outcome::Malformed,
         "The extended data response XML exists but the: Action tag is missing.", false},
        {"action empty", "<Response><Action></Action></Response>", View::Activation, Outcome::Malformed,
         "The extended data response XML exists but the: Action tag contains empty string. Cannot determine action "
         "type.",
         false},
        {"action with blanks", "<Response><Action> Update </Action><Success>true</Success></Response>", View::Update,
         Outcome::Malformed, "Unexpected action name. Expecting: Update, got:  Update .", false},
        {"neither root", "<Other/>", View::Update, Outcome::Malformed,
         "Cannot obtain extended data node: There is no Response nor ActivationData tags in extended data XML.", false},
        {"empty document", "", View::Activation, Outcome::Malformed,
         "Cannot obtain extended data node: There is no Response nor ActivationData tags in extended data XML.", false},
        {"not XML", "<Response><Action>", View::Update, Outcome::Malformed, "Failed to decode XML.", false},
        {"success not boolean", "<Response><Action>Update</Action><Success>True</Success></Response>", View::Update,
         Outcome::PropertyTree, "", false},
        {"success missing", "<Response><Action>Activation</Action></Response>", View::Activation,
         Outcome::PropertyTree, "", false},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.title);
        const AdminResponse response = responseWith(c.document);
        const AdminResponse before = response;
        // A fresh capture for each case, so warnings from an earlier case are never counted.
        common::testing::LogCapture log;
        std::string result;
        Outcome outcome = Outcome::Ok;
        try {
            if (c.view == View::Update) {
                const UpdateResponse update = response.asUpdateResponse();
                result = std::string(update.success ? "1" : "0") + "|" + update.errorMessage;
            } else {
                const ActivationData activation = response.asActivationData();
                result = std::string(activation.success ? "1" : "0") + "|" + activation.errorMessage;
                // Runs only when reading succeeded; none of these activation documents carries
                // merchant, terminal or location data, so the joined fields are empty.
                EXPECT_EQ(activation.merchantId + activation.terminalId + activation.merchantName +
                              activation.location + activation.serialNumber,
                          "");
            }
        } catch (const ERTR_MALFORMED_DATA& e) {
            outcome = Outcome::Malformed;
            result = e.what();
        } catch (const boost::property_tree::ptree_error&) {
            outcome = Outcome::PropertyTree;
        }
        EXPECT_EQ(outcome, c.outcome);
        // The text of a ptree_error comes from boost rather than the driver, so it is not
        // compared.
        if (c.outcome != Outcome::PropertyTree) {
            EXPECT_EQ(result, c.message);
        }
        const auto warnings = log.messages(LogLevel::Warning);
        if (c.deprecationWarning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "Deprecated tag used: [ActivationData] in [AdminResponse]");
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        // Reading is const: the view must not change the stored result.
        EXPECT_EQ(response.result, before.result);
    }
}

// Fields come from the same-named elements under Response. Entities are unescaped, blanks are
// kept, an empty ErrorMessage gives an empty string, and of two MerchantID elements the first is
// taken.
TEST(ExtendedAdminResponse, ActivationCurrentFormFillsEveryField) {
    const AdminResponse response = responseWith(
        "<Response><Action>Activation</Action><Success>1</Success><MerchantID>M-1</MerchantID>"
        "<TerminalID>T-2</TerminalID><MerchantName>Shop &amp; Co</MerchantName><Location> Main St </Location>"
        "<SerialNumber>SN3</SerialNumber><ErrorMessage></ErrorMessage><MerchantID>second</MerchantID></Response>");
    const ActivationData data = response.asActivationData();
    EXPECT_TRUE(data.success);
    EXPECT_EQ(data.merchantId, "M-1");
    EXPECT_EQ(data.terminalId, "T-2");
    EXPECT_EQ(data.merchantName, "Shop & Co");
    EXPECT_EQ(data.location, " Main St "); // element texts are taken as they stand
    EXPECT_EQ(data.serialNumber, "SN3");
    EXPECT_EQ(data.errorMessage, "");
}

TEST(ExtendedAdminResponse, DecodingSteps) {
    // No additional response at all.
    AdminResponse missing;
    // A result without an additional response fails before any base64 or XML decoding starts.
    missing.result = Result(OperationStatus::Ok, ErrorReason::None);
    try {
        missing.decodeExtendedAdminResponse();
        ADD_FAILURE() << "no failure";
    } catch (const ERTR_MALFORMED_DATA& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot parse Result.AdditionalResponse as base64 data: The AdditionalResponse field is missing.");
    }

    // The decoded text and the ping configuration body, as the core reads them.
    const std::string ping = "<Response><Action>PingConfig</Action><Timeout>15000</Timeout></Response>";
    const AdminResponse response = responseWith(ping);
    EXPECT_EQ(response.decodeExtendedAdminResponse(), ping);
    // Started only after the text step, so the single debug line counted belongs to the XML step.
    common::testing::LogCapture log;
    const auto document = response.decodeExtendedAdminResponseXml();
    const auto debug = log.messages(LogLevel::Debug);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], "Extended data decoded: \n" + ping);
    // Returns the action name together with the Response subtree, from which the core reads
    // Timeout as a number.
    const auto body = AdminResponse::decodeExtendedAdminResponseXmlBody(document);
    EXPECT_EQ(body.first, "PingConfig");
    EXPECT_EQ(body.second.get<int>("Timeout"), 15000);

    // A hand-built tree with only ActivationData: body extraction, unlike the two views, accepts
    // only the Response root.
    boost::property_tree::ptree noResponse;
    noResponse.put("ActivationData.Success", "1");
    try {
        AdminResponse::decodeExtendedAdminResponseXmlBody(noResponse);
        ADD_FAILURE() << "no failure";
    } catch (const ERTR_MALFORMED_DATA& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot obtain extended data response: There is no Response root tag in extended data XML.");
    }
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

TEST(ResponseHelpers, PartialPanAndForcedOffline) {
    // The cases show that only digits are kept: the 6 leading and 4 trailing digits of the masked
    // number give "4970101234". Input with no digits, empty input included, yields an empty
    // string.
    EXPECT_EQ(resolveParialPan("4970 10** **** 1234"), "4970101234");
    EXPECT_EQ(resolveParialPan(""), "");
    EXPECT_EQ(resolveParialPan("ab-/:"), "");
    // Of the four argument pairs, only (false, true) yields true.
    EXPECT_TRUE(resolveForcedOffline(false, true));
    EXPECT_FALSE(resolveForcedOffline(true, true));
    EXPECT_FALSE(resolveForcedOffline(false, false));
    EXPECT_FALSE(resolveForcedOffline(true, false));
}

} // namespace
} // namespace quorvel::driver::nexo
