// Extended admin data: small XML documents carried in base64 inside the admin
// request (ServiceIdentification) and the admin response (AdditionalResponse).

#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Chunk.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

using boost::property_tree::ptree;

// ---------------------------------------------------------------------------
// Request document
// ---------------------------------------------------------------------------

std::string createExtendedAdminRequestAction(const ExtendedData& data) {
    // Builds a Request root with Action and then the optional Timeout and ServiceID children, in
    // that order; with action Update and timeout 30000 it yields a Request holding Action "Update"
    // and Timeout "30000".
    ptree document;
    ptree& request = document.add_child("Request", ptree());
    // The action is written by its name from the AdminAction table, not by its number.
    request.add("Action", common::details::enum_to_string(data.action, "AdminAction"));
    if (data.timeout) {
        request.add("Timeout", common::to_string(*data.timeout));
    }
    if (data.serviceId) {
        request.add("ServiceID", *data.serviceId);
    }
    // Output is indented and has no XML declaration, so the text starts at the Request element.
    common::XmlSettings settings;
    settings.pretty = true;
    settings.omitDeclaration = true;
    return common::ptree_to_xml(document, settings);
}

boost::optional<std::string> createExtendedAdminRequest(const ExtendedData& data) {
    // Base64 of the XML text; the optional holds a value on every return from here.
    return common::base64::encode(createExtendedAdminRequestAction(data));
}

// ---------------------------------------------------------------------------
// Response document
// ---------------------------------------------------------------------------

std::string Result::decodeExtendedData() const {
    // A missing additional response raises malformed data; a present but empty one goes on to
    // decoding.
    if (!m_additionalResponse) {
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA(
            "Cannot parse Result.AdditionalResponse as base64 data: The AdditionalResponse field is missing."));
    }
    std::string decoded;
    common::base64::decode(decoded, *m_additionalResponse);
    return decoded;
}

ptree Result::decodeExtendedDataXml() const {
    const std::string decoded = decodeExtendedData();
    // The decoded text is logged before parsing, so it still shows up when parsing then fails.
    QLOG(Debug) << "Extended data decoded: " << "\n" << decoded;
    ptree document;
    // Parse failures come out of ptree_from_xml; nothing is caught here.
    common::ptree_from_xml(document, decoded);
    return document;
}

std::string AdminResponse::decodeExtendedAdminResponse() const { return result.decodeExtendedData(); }

ptree AdminResponse::decodeExtendedAdminResponseXml() const { return result.decodeExtendedDataXml(); }

std::pair<std::string, ptree> AdminResponse::decodeExtendedAdminResponseXmlBody(const ptree& document) {
    // Only the first Response child at the top of the document is looked at.
    const auto response = document.find("Response");
    if (response == document.not_found()) {
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA(
            "Cannot obtain extended data response: There is no Response root tag in extended data XML."));
    }
    // The Response element is copied, so the returned pair does not refer into the caller's
    // document.
    ptree body = response->second;
    const auto action = body.find("Action");
    if (action == body.not_found()) {
        QUORVEL_THROW(
            common::ERTR_MALFORMED_DATA("The extended data response XML exists but the: Action tag is missing."));
    }
    std::string actionText = action->second.data();
    // An Action element with empty text is rejected like a missing one; for a Response holding
    // Action "Update" the result is the pair ("Update", that Response subtree).
    if (actionText.empty()) {
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA("The extended data response XML exists but the: Action tag "
                                                  "contains empty string. Cannot determine action type."));
    }
    return {std::move(actionText), std::move(body)};
}

namespace {

// The text of the first child with the given key, when there is one.
void read_optional_text(const ptree& node, const char* key, std::string& out) {
    // When the key is absent, out keeps whatever it held, which for a freshly built result is an
    // empty string.
    const auto child = node.find(key);
    if (child != node.not_found()) {
        out = child->second.data();
    }
}

} // namespace

void from_ptree(const ptree& node, UpdateResponse& out) {
    // Success is mandatory: ptree get throws when it is missing or cannot be read as bool;
    // ErrorMessage is optional.
    out.success = node.get<bool>("Success");
    read_optional_text(node, "ErrorMessage", out.errorMessage);
}

void from_ptree(const ptree& node, ActivationData& out) {
    // Only Success is mandatory; each other field stays as it was when its element is absent.
    out.success = node.get<bool>("Success");
    read_optional_text(node, "MerchantID", out.merchantId);
    read_optional_text(node, "TerminalID", out.terminalId);
    read_optional_text(node, "MerchantName", out.merchantName);
    read_optional_text(node, "Location", out.location);
    read_optional_text(node, "SerialNumber", out.serialNumber);
    read_optional_text(node, "ErrorMessage", out.errorMessage);
}

// Accepts a Response whose Action is "Update", or the older ActivationData form.
UpdateResponse AdminResponse::asUpdateResponse() const {
    return extractExtendedDataLegacy<UpdateResponse>(*this, "Update");
}

ActivationData AdminResponse::asActivationData() const {
    return extractExtendedDataLegacy<ActivationData>(*this, "Activation");
}

// ---------------------------------------------------------------------------
// Small helpers of the response model
// ---------------------------------------------------------------------------

std::string resolveParialPan(const std::string& text) {
    // Keeps only the characters '0' to '9' in order, so "****1234" gives "1234" and text with no
    // digits gives an empty string.
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    return digits;
}

// Of the four input combinations only online false with merchantOverride true gives true.
bool resolveForcedOffline(bool online, bool merchantOverride) { return merchantOverride && !online; }

} // namespace nexo

template <typename T>
T extractExtendedDataLegacy(const nexo::AdminResponse& response, boost::string_view expectedAction) {
    // Decoding raises first when the admin response carries no additional response.
    const boost::property_tree::ptree document = response.decodeExtendedAdminResponseXml();
    T result;
    // A Response root takes precedence; the ActivationData form is read only when there is no
    // Response.
    if (document.find("Response") != document.not_found()) {
        const auto actionAndBody = nexo::AdminResponse::decodeExtendedAdminResponseXmlBody(document);
        // The action must match exactly, case included; an "Update" document asked for as
        // Activation raises malformed data.
        if (boost::string_view(actionAndBody.first) != expectedAction) {
            QUORVEL_THROW(common::ERTR_MALFORMED_DATA("Unexpected action name. Expecting: ", expectedAction,
                                                      ", got: ", actionAndBody.first, "."));
        }
        nexo::from_ptree(actionAndBody.second, result);
        return result;
    }
    // The older form has no Action, so it is read for either target type with no action check; an
    // UpdateResponse takes only Success and ErrorMessage from it.
    const auto legacy = document.find("ActivationData");
    if (legacy != document.not_found()) {
        QLOG(Warning) << "Deprecated tag used: [ActivationData] in [AdminResponse]";
        nexo::from_ptree(legacy->second, result);
        return result;
    }
    // Reached only when neither root element exists.
    QUORVEL_THROW(common::ERTR_MALFORMED_DATA(
        "Cannot obtain extended data node: There is no Response nor ActivationData tags in extended data XML."));
}

// Explicit instantiations matching the extern declarations, so the template body compiled here
// serves both result types.
template nexo::UpdateResponse extractExtendedDataLegacy<nexo::UpdateResponse>(const nexo::AdminResponse&,
                                                                             boost::string_view);
template nexo::ActivationData extractExtendedDataLegacy<nexo::ActivationData>(const nexo::AdminResponse&,
                                                                             boost::string_view);

} // namespace driver
} // namespace quorvel
