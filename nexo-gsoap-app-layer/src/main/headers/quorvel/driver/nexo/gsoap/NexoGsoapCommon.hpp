#pragma once

#include <quorvel/driver/nexo/gsoap/NexoGsoapSchema.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace quorvel::driver::nexo {

/// Ignore-element callback of every codec context: logs one Warning line
/// "Nexo gSOAP: Ignoring element: [<tag>]" and lets gSOAP skip the element.
int gsoap_unknown_tag_handler(soap* soap, const char* tag);

} // namespace quorvel::driver::nexo

namespace quorvel::driver::nexo::gsoap {

/// SOAP_C_UTFSTRING | SOAP_XML_INDENT: UTF-8 strings passed unchanged, indented output.
constexpr int GSOAP_DEFAULT_MODE = SOAP_C_UTFSTRING | SOAP_XML_INDENT;
static_assert(GSOAP_DEFAULT_MODE == 0x2002000, "codec mode");

/// SOAP_C_UTFSTRING | SOAP_XML_STRICT: the mode of the strict parse that
/// decides whether a received document is well-formed and sniffs its root.
constexpr int GSOAP_STRICT_MODE = SOAP_C_UTFSTRING | SOAP_XML_STRICT;

/// Every mode in which the decoder reads a received document: the typed read
/// and the lenient root sniff in GSOAP_DEFAULT_MODE, the well-formedness check
/// in GSOAP_STRICT_MODE.
constexpr int GSOAP_READING_MODES[] = {GSOAP_DEFAULT_MODE, GSOAP_STRICT_MODE};

/// The gSOAP context of one encode or one decode. Every schema object of the
/// document is allocated in it and dies with it. Never shared between threads,
/// never reused for a second document.
class gsoap_ctx
{
public:
    gsoap_ctx();
    explicit gsoap_ctx(int mode);
    ~gsoap_ctx();

    gsoap_ctx(const gsoap_ctx&) = delete;
    gsoap_ctx& operator=(const gsoap_ctx&) = delete;

    soap* ptr() noexcept { return &m_soap; }
    soap* operator->() noexcept { return &m_soap; }

    std::string request_to_xml(const SaleToPOIRequest* request);
    void request_to_xml(const SaleToPOIRequest* request, std::stringstream& out);
    void response_to_xml(const SaleToPOIResponse* response, std::stringstream& out);

private:
    soap m_soap;
};

/// The same context on the heap (the driver's own paths use gsoap_ctx).
struct gsoap_deleter
{
    void operator()(soap* soap) const noexcept;
};
using gsoap_ptr = std::unique_ptr<soap, gsoap_deleter>;
gsoap_ptr make_gsoap_ptr();
gsoap_ptr make_gsoap_ptr(int mode);

/// gSOAP's fault report of the context (what soap_stream_fault writes).
std::string gsoap_get_error(soap* soap);

/// Writers: the declaration, the root with the four SOAP 1.1 namespace
/// declarations, indented elements, no final line feed. Failures throw
/// Exception with gSOAP's fault text.
void request_to_xml(soap* soap, const SaleToPOIRequest* request, std::stringstream& out);
std::string request_to_xml(soap* soap, const SaleToPOIRequest* request);
void response_to_xml(soap* soap, const SaleToPOIResponse* response, std::stringstream& out);

/// The outcome of one strict parse of a whole document text: whether it is
/// well-formed XML and, when it is not, the parser's fault text. The root
/// sniff records it so that the reader of the same text need not parse it a
/// second time; a reader given the outcome of another text parses for itself.
struct well_formedness
{
    std::string text;        // the text that was parsed
    bool wellFormed = false; // whether the strict parse succeeded
    std::string fault;       // the parser's fault when it did not
};

/// Readers: the returned root is owned by the context. A document that does
/// not read by the schema, or is not well-formed XML, throws Exception.
/// `checked`, when given, is the strict parse of the same text (is_request's).
SaleToPOIRequest* request_from_xml(soap* soap, std::stringstream& in);
SaleToPOIRequest* request_from_xml(soap* soap, const std::string& in);
SaleToPOIRequest* request_from_xml(soap* soap, const std::vector<unsigned char>& in);
SaleToPOIResponse* response_from_xml(soap* soap, std::stringstream& in);
SaleToPOIResponse* response_from_xml(soap* soap, const std::string& in);
SaleToPOIResponse* response_from_xml(soap* soap, const std::vector<unsigned char>& in);

SaleToPOIRequest* request_from_xml(soap* soap, std::stringstream& in, const well_formedness* checked);
SaleToPOIResponse* response_from_xml(soap* soap, std::stringstream& in, const well_formedness* checked);

inline SaleToPOIRequest* request_from_xml(gsoap_ctx& ctx, std::stringstream& in)
{
    return request_from_xml(ctx.ptr(), in);
}
inline SaleToPOIResponse* response_from_xml(gsoap_ctx& ctx, std::stringstream& in)
{
    return response_from_xml(ctx.ptr(), in);
}

/// Reads `text` into `dom` (allocated in `ctx`) as the decoder's root sniff
/// and well-formedness check do, in the mode `ctx` was made with. Returns
/// whether the whole document was read; what was read before a failure stays
/// in `dom`, and `ctx` holds the fault.
bool read_dom(gsoap_ctx& ctx, const std::string& text, soap_dom_element& dom);

/// Root sniffing: true for a SaleToPOIRequest root, false for SaleToPOIResponse;
/// throws Exception for anything else. The caller's stream is not consumed.
/// The second form also records the outcome of its strict parse of the text.
bool is_request(std::stringstream& in);
bool is_request(std::stringstream& in, well_formedness& checked);

/// Names of the body choice members ("SOAP_UNION_union_SaleToPOIRequest_<member>"),
/// or the "..._UNKNOWN." text for a number outside the choice.
const char* SaleToPOIRequest_union_type_to_string(int member);
const char* SaleToPOIResponse_union_type_to_string(int member);

namespace details {

template <typename E>
struct gsoap_enum_traits;

#define QUORVEL_GSOAP_ENUM_TRAITS(E)                                                                \
    template <>                                                                                     \
    struct gsoap_enum_traits<::E>                                                                   \
    {                                                                                               \
        static const char* to_text(soap* soap, ::E value) { return soap_##E##2s(soap, value); }     \
    };

QUORVEL_GSOAP_ENUM_TRAITS(MessageClassEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(MessageTypeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(MessageCategoryEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(ResultEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(ErrorConditionEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(PaymentTypeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(PaymentInstrumentTypeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(EntryModeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(IdentificationTypeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(IdentificationSupportEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(AccountTypeEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(ReversalReasonEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(DocumentQualifierEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(OutputFormatEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(InfoQualifyEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(DeviceEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(EventToNotifyEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(SaleCapabilitiesEnumeration)
QUORVEL_GSOAP_ENUM_TRAITS(QuorvelOperationEnumeration)

#undef QUORVEL_GSOAP_ENUM_TRAITS

[[noreturn]] void throw_enum_read_failure(const char* typeName, const std::string& text);

} // namespace details

/// The schema text of `value`; a value outside the list gives its decimal digits.
template <typename E>
std::string gsoap_to_string(soap* soap, E value)
{
    const char* text = details::gsoap_enum_traits<E>::to_text(soap, value);
    return text ? std::string(text) : std::string();
}

template <typename E>
std::string gsoap_to_string(gsoap_ctx& ctx, E value)
{
    return gsoap_to_string<E>(ctx.ptr(), value);
}

/// The value whose schema text equals `text` exactly (case-sensitive, no
/// trimming). Throws Exception "Failed to read <type> from string: [<text>]."
template <typename E>
E gsoap_string_to(soap* soap, const std::string& text)
{
    using U = std::underlying_type_t<E>;
    // The values are the positions 0..n-1 of the list; past its end the
    // generated conversion answers with the number's own digits.
    for (U position = 0; !text.empty(); ++position)
    {
        const E value = static_cast<E>(position);
        const char* name = details::gsoap_enum_traits<E>::to_text(soap, value);
        if (name == nullptr || std::to_string(position) == name)
        {
            break;
        }
        if (text == name)
        {
            return value;
        }
    }
    details::throw_enum_read_failure(typeid(E).name(), text);
}

template <typename E>
E gsoap_string_to(gsoap_ctx& ctx, const std::string& text)
{
    return gsoap_string_to<E>(ctx.ptr(), text);
}

} // namespace quorvel::driver::nexo::gsoap
