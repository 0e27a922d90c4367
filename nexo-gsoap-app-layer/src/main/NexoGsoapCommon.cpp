/*
 * Converts SaleToPOIRequest and SaleToPOIResponse objects to and from XML through gSOAP contexts,
 * and adds the well-formedness checks that gSOAP's lenient reader leaves out. Writing goes through
 * write_root, which serializes into a local stream and, on success, turns "<Name/>" into a start
 * and end tag pair. Reading instantiates the root in the context, reads it with the typed reader,
 * and then check_well_formed requires only misc content after the root and a strict DOM parse with
 * entity checks. is_request can record that strict parse in a well_formedness, so that a later
 * read of the same text reuses it. Contexts made by gsoap_ctx and make_gsoap_ptr get one mode for
 * input and output, the namespace table and a handler that logs and skips unknown elements;
 * failures are thrown as common::Exception carrying gSOAP's fault text.
 */
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <cctype>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

// The XML namespace table of every codec context: the four SOAP 1.1 prefixes
// (SOAP-ENV, SOAP-ENC, xsi, xsd) declared on each document root.
#include "soap.nsmap"

// The tag object the gSOAP runtime archive uses in place of std::nothrow (see
// PrepareGsoapRuntime.cmake); hidden like everything else of ours.
extern "C" {
extern const std::nothrow_t quorvel_gsoap_nothrow;
// Defined with C linkage so that the runtime archive's references to this symbol resolve to this
// object.
const std::nothrow_t quorvel_gsoap_nothrow{};
}

namespace quorvel::driver::nexo {

// Installed as fignore by init_context, so gSOAP calls it for an element it cannot map; returning
// SOAP_OK makes the reader skip the element instead of failing. A null tag is logged as an empty
// name.
int gsoap_unknown_tag_handler(soap* /*soap*/, const char* tag)
{
    QLOG(Warning) << "Nexo gSOAP: Ignoring element: " << common::log_param_helper(tag ? tag : "");
    return SOAP_OK;
}

} // namespace quorvel::driver::nexo

namespace quorvel::driver::nexo::gsoap {

using common::Exception;

namespace {

// Shared by gsoap_ctx and make_gsoap_ptr, so both kinds of context read and write with the same
// mode, namespace table and unknown-element handler.
void init_context(soap* soap, int mode)
{
    soap_set_imode(soap, mode);
    soap_set_omode(soap, mode);
    soap_set_namespaces(soap, namespaces);
    soap->fignore = &gsoap_unknown_tag_handler;
}

bool is_xml_space(char c)
{
    // Only the four XML white-space characters; std::isspace would also accept '\v' and '\f',
    // which XML does not allow here.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// After the root element XML allows only white space, comments and processing
// instructions.
bool only_misc_content(const std::string& text)
{
    std::size_t i = 0;
    // Empty text passes; an unterminated comment or processing instruction fails.
    while (i < text.size())
    {
        if (is_xml_space(text[i]))
        {
            ++i;
        }
        else if (text.compare(i, 4, "<!--") == 0)
        {
            // The search starts after the four opening bytes, so "<!-->" does not count as a
            // closed comment.
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
            {
                return false;
            }
            i = end + 3;
        }
        else if (text.compare(i, 2, "<?") == 0)
        {
            const std::size_t end = text.find("?>", i + 2);
            if (end == std::string::npos)
            {
                return false;
            }
            i = end + 2;
        }
        else
        {
            // Any other byte, such as a second start tag or stray text, is not misc content.
            return false;
        }
    }
    return true;
}

void set_not_well_formed(soap* soap, const std::string& reason)
{
    // The message is copied into the context's memory with soap_strdup, so the fault outlives the
    // local string; SOAP_SYNTAX_ERROR becomes the context error that the callers test.
    soap_set_sender_error(soap, soap_strdup(soap, ("Not well-formed XML: " + reason).c_str()), nullptr,
                          SOAP_SYNTAX_ERROR);
}

// One parse of `text` into a DOM in a context of `mode`: the root element's
// name (empty when no element was read) and whether the parse succeeded.
struct dom_parse
{
    std::string root;
    bool ok = false;
    // gSOAP's fault string when ok is false; empty otherwise.
    std::string fault;
};

dom_parse parse_dom(const std::string& text, int mode)
{
    dom_parse out;
    // A fresh context for each parse, so the DOM and its fault go away on return; the root name
    // and fault are copied into std::string first.
    gsoap_ctx ctx(mode);
    soap_dom_element dom(ctx.ptr());
    out.ok = read_dom(ctx, text, dom);
    // The name stays null when the reader failed before reading any element.
    if (dom.name != nullptr)
    {
        out.root = dom.name;
    }
    if (!out.ok)
    {
        const char** faultString = soap_faultstring(ctx.ptr());
        // Falls back to a fixed text when gSOAP left no fault string.
        out.fault = faultString && *faultString ? *faultString : "unreadable document";
    }
    return out;
}

// gSOAP's reader replaces a reference to an entity it does not know with
// nothing (or with the character of an HTML entity name) and skips a document
// type declaration, entity definitions included. Neither is well-formed in a
// nexo document: the only entity references allowed are the five predefined
// ones and character references. Returns why the text breaks that rule, or
// an empty text. Comments, CDATA sections and processing instructions are
// passed over: a '&' in them is no reference.
std::string reference_fault(const std::string& text)
{
    static const char* const predefined[] = {"amp", "lt", "gt", "quot", "apos"};
    std::size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '<')
        {
            const char* end = nullptr;
            if (text.compare(i, 4, "<!--") == 0)
            {
                end = "-->";
            }
            else if (text.compare(i, 9, "<![CDATA[") == 0)
            {
                end = "]]>";
            }
            else if (text.compare(i, 2, "<?") == 0)
            {
                end = "?>";
            }
            else if (text.compare(i, 2, "<!") == 0)
            {
                // Any other "<!" markup, such as "<!DOCTYPE", is refused outright.
                return "document type declaration";
            }
            if (end != nullptr)
            {
                const std::size_t close = text.find(end, i + 2);
                if (close == std::string::npos)
                {
                    return {}; // unterminated: the strict parse reports it
                }
                i = close + std::strlen(end);
                continue;
            }
            // A plain tag moves on by one byte; the rest of the tag is scanned like text, so a '&'
            // in an attribute value is checked as well.
            ++i;
            continue;
        }
        if (c != '&')
        {
            ++i;
            continue;
        }
        // Without a ';' the name is empty, which never matches, so the fault is "'&' that starts
        // no reference".
        const std::size_t semicolon = text.find(';', i + 1);
        const std::string name =
            semicolon == std::string::npos ? std::string() : text.substr(i + 1, semicolon - i - 1);
        bool valid = false;
        // "#" with decimal digits, or "#x" with hex digits. For "&#x41;" the name is "#x41", first
        // is 2, and '4' and '1' pass. "&#x;" fails because the name has no digits after "#x". An
        // uppercase 'X' is not taken as hex, so "&#X41;" fails at the 'X'.
        if (name.size() > 1 && name[0] == '#')
        {
            const bool hex = name[1] == 'x';
            const std::size_t first = hex ? 2 : 1;
            valid = name.size() > first;
            for (std::size_t k = first; k < name.size() && valid; ++k)
            {
                const unsigned char digit = static_cast<unsigned char>(name[k]);
                valid = hex ? std::isxdigit(digit) != 0 : std::isdigit(digit) != 0;
            }
        }
        else
        {
            for (const char* entity : predefined)
            {
                valid = valid || name == entity;
            }
        }
        if (!valid)
        {
            // Up to the ';' when it follows a plausible name, otherwise only the '&'.
            const bool named = !name.empty() && name.size() <= 32 &&
                               name.find_first_of(" \t\r\n<>&\"'") == std::string::npos;
            return named ? "undefined entity reference: &" + name + ";" : "'&' that starts no reference";
        }
        // The semicolon was found here, since a missing one makes the name empty and so invalid.
        i = semicolon + 1;
    }
    return {};
}

// The strict parse of `text`, failing as well when the text refers to an
// entity that is not predefined or declares a document type.
dom_parse parse_strict(const std::string& text)
{
    // References are only checked after the DOM parse succeeds, so a DOM fault wins over a
    // reference fault.
    dom_parse out = parse_dom(text, GSOAP_STRICT_MODE);
    if (out.ok)
    {
        std::string fault = reference_fault(text);
        if (!fault.empty())
        {
            out.ok = false;
            out.fault = std::move(fault);
        }
    }
    return out;
}

// gSOAP's typed reader is lenient about mismatched end tags and unquoted
// attribute values, and stops at the root's end tag. After a successful typed
// read the rest of the input must be XML "misc" content, and the whole text
// must parse as a DOM under strict checking (done here, unless `checked`
// holds that parse of the same text); otherwise the read fails.
void check_well_formed(soap* soap, std::istream& in, const std::string& text, const well_formedness* checked)
{
    // Collects the bytes the reader buffered but did not consume, then everything still unread in
    // the stream.
    std::string rest;
    if (soap->bufidx < soap->buflen)
    {
        rest.assign(soap->buf + soap->bufidx, soap->buflen - soap->bufidx);
    }
    rest.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!only_misc_content(rest))
    {
        set_not_well_formed(soap, "content after the root element");
        return;
    }

    // The parse recorded by is_request is reused only when its text equals this text exactly; any
    // other text is parsed again.
    if (checked != nullptr && checked->text == text)
    {
        if (!checked->wellFormed)
        {
            set_not_well_formed(soap, checked->fault);
        }
        return;
    }
    const dom_parse strict = parse_strict(text);
    if (!strict.ok)
    {
        set_not_well_formed(soap, strict.fault);
    }
}

std::string remaining_text(std::stringstream& in)
{
    // tellg gives -1 on a failed stream and 0 at its start; in both cases the whole buffer is
    // kept.
    const auto position = in.tellg();
    std::string text = in.str();
    if (position > 0 && static_cast<std::size_t>(position) <= text.size())
    {
        text.erase(0, static_cast<std::size_t>(position));
    }
    return text;
}

// Position just after the '>' closing the tag that starts at `begin` (quoted
// attribute values may hold a raw '>'), or npos.
std::size_t tag_end(const std::string& text, std::size_t begin)
{
    // The quote character of the attribute value being scanned, or 0 outside any value.
    char quote = 0;
    for (std::size_t i = begin; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            quote = c == quote ? 0 : quote;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            return i + 1;
        }
    }
    return std::string::npos;
}

// gSOAP writes an element whose text is empty as "<Name/>"; documents carry
// it as "<Name></Name>", like every other element without children. Only a
// nil element keeps the short form.
std::string expand_empty_elements(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string::npos)
        {
            out.append(text, i, std::string::npos);
            break;
        }
        out.append(text, i, lt - i);
        const std::size_t end = tag_end(text, lt);
        if (end == std::string::npos)
        {
            out.append(text, lt, std::string::npos);
            break;
        }
        // Leaves out end tags, processing instructions, comments and declarations.
        const bool startTag = lt + 1 < text.size() && text[lt + 1] != '/' && text[lt + 1] != '?' && text[lt + 1] != '!';
        // At least three bytes with '/' just before the '>': for "<a/>", end - lt is 4 and
        // text[end - 2] is '/'.
        const bool shortForm = end - lt >= 3 && text[end - 2] == '/';
        // Only the exact text ` xsi:nil="true"` inside the tag keeps the short form.
        if (startTag && shortForm && std::string_view(text).substr(lt, end - lt).find(" xsi:nil=\"true\"") == std::string_view::npos)
        {
            // The name ends at the first blank or at the '/'. For example, "<Amount/>" becomes
            // "<Amount></Amount>" and "<A x=\"1\"/>" becomes "<A x=\"1\"></A>".
            std::size_t nameEnd = lt + 1;
            while (nameEnd < end - 2 && !std::isspace(static_cast<unsigned char>(text[nameEnd])))
            {
                ++nameEnd;
            }
            // Copies the tag without its "/>".
            out.append(text, lt, end - 2 - lt);
            out += "></";
            out.append(text, lt + 1, nameEnd - lt - 1);
            out += '>';
        }
        else
        {
            out.append(text, lt, end - lt);
        }
        i = end;
    }
    return out;
}

template <typename Root>
void write_root(soap* soap, const Root* root, const char* tag, std::stringstream& result)
{
    // Written to a local stream first, so that expansion runs over the whole document and only on
    // success; failed output is passed on unchanged for the caller's error check.
    std::stringstream out;
    soap->os = &out;
    // Clears the temporary data of the context's previous operation before this one starts.
    soap_free_temp(soap);
    if (soap_begin_send(soap) == SOAP_OK)
    {
        if (root != nullptr)
        {
            // gSOAP's serialize pass runs before soap_put writes the element.
            root->soap_serialize(soap);
            if (root->soap_put(soap, tag, "") == SOAP_OK)
            {
                soap_end_send(soap);
            }
        }
        else
        {
            // A null root sets SOAP_NULL, so the caller's error check throws.
            soap->error = SOAP_NULL;
        }
    }
    // Reset so that the context keeps no pointer to the local stream.
    soap->os = nullptr;
    result << (soap->error == SOAP_OK ? expand_empty_elements(out.str()) : out.str());
}

} // namespace

gsoap_ctx::gsoap_ctx() : gsoap_ctx(GSOAP_DEFAULT_MODE) {}

// The same mode is given for input and output, as init_context sets them again.
gsoap_ctx::gsoap_ctx(int mode) : m_soap(mode, mode)
{
    init_context(&m_soap, mode);
}

gsoap_ctx::~gsoap_ctx()
{
    soap_destroy(&m_soap); // every object allocated in the context
    soap_end(&m_soap);     // temporary data; soap_done runs in ~soap
}

std::string gsoap_ctx::request_to_xml(const SaleToPOIRequest* request)
{
    return gsoap::request_to_xml(&m_soap, request);
}

void gsoap_ctx::request_to_xml(const SaleToPOIRequest* request, std::stringstream& out)
{
    gsoap::request_to_xml(&m_soap, request, out);
}

void gsoap_ctx::response_to_xml(const SaleToPOIResponse* response, std::stringstream& out)
{
    gsoap::response_to_xml(&m_soap, response, out);
}

void gsoap_deleter::operator()(soap* soap) const noexcept
{
    // A null pointer is ignored; otherwise objects, temporary data and the context itself are
    // released in that order.
    if (soap != nullptr)
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
}

gsoap_ptr make_gsoap_ptr()
{
    return make_gsoap_ptr(GSOAP_DEFAULT_MODE);
}

gsoap_ptr make_gsoap_ptr(int mode)
{
    // soap_new2 gives null when the context cannot be allocated, which is thrown as an Exception.
    gsoap_ptr context(soap_new2(mode, mode));
    if (!context)
    {
        QUORVEL_THROW(Exception("Failed to create gSOAP context."));
    }
    init_context(context.get(), mode);
    return context;
}

std::string gsoap_get_error(soap* soap)
{
    std::stringstream text;
    // Renders the context's current fault as text for exception messages.
    soap_stream_fault(soap, text);
    return text.str();
}

void request_to_xml(soap* soap, const SaleToPOIRequest* request, std::stringstream& out)
{
    write_root(soap, request, "SaleToPOIRequest", out);
    // soap->error holds the failure from write_root, including SOAP_NULL for a null request.
    if (soap->error != SOAP_OK)
    {
        QUORVEL_THROW(Exception("Failed to convert SaleToPOIRequest to XML: " + gsoap_get_error(soap)));
    }
}

std::string request_to_xml(soap* soap, const SaleToPOIRequest* request)
{
    std::stringstream out;
    request_to_xml(soap, request, out);
    return out.str();
}

void response_to_xml(soap* soap, const SaleToPOIResponse* response, std::stringstream& out)
{
    write_root(soap, response, "SaleToPOIResponse", out);
    if (soap->error != SOAP_OK)
    {
        QUORVEL_THROW(
            Exception("Failed to convert SaleToPOIResponse to XML. Soap error: " + gsoap_get_error(soap)));
    }
}

SaleToPOIRequest* request_from_xml(soap* soap, std::stringstream& in)
{
    return request_from_xml(soap, in, nullptr);
}

SaleToPOIRequest* request_from_xml(soap* soap, std::stringstream& in, const well_formedness* checked)
{
    // Captured before reading, because the reader consumes the stream; check_well_formed parses
    // this copy.
    const std::string text = remaining_text(in);
    // A single object allocated in the context's memory; null when that allocation fails.
    SaleToPOIRequest* request = soap_instantiate_SaleToPOIRequest(soap, -1, nullptr, nullptr, nullptr);
    if (request == nullptr)
    {
        QUORVEL_THROW(Exception("Failed to convert XML to SaleToPOIRequest. Soap error: " + gsoap_get_error(soap)));
    }
    soap_begin(soap);
    soap->is = &in;
    // Fields get their default values before the read fills them.
    request->soap_default(soap);
    // The well-formedness check runs only after the typed read and soap_end_recv succeed; an
    // earlier failure keeps its own error.
    if (soap_begin_recv(soap) == SOAP_OK && soap_get_SaleToPOIRequest(soap, request, nullptr, nullptr) != nullptr &&
        soap_end_recv(soap) == SOAP_OK)
    {
        check_well_formed(soap, in, text, checked);
    }
    soap->is = nullptr;
    // Both reader faults and faults from check_well_formed reach this throw.
    if (soap->error != SOAP_OK)
    {
        QUORVEL_THROW(Exception("Failed to convert XML to SaleToPOIRequest. Soap error: " + gsoap_get_error(soap)));
    }
    return request;
}

SaleToPOIRequest* request_from_xml(soap* soap, const std::string& in)
{
    std::stringstream stream(in);
    return request_from_xml(soap, stream);
}

SaleToPOIRequest* request_from_xml(soap* soap, const std::vector<unsigned char>& in)
{
    // The bytes are copied unchanged into a string, and the string into the stream.
    std::stringstream stream(std::string(in.begin(), in.end()));
    return request_from_xml(soap, stream);
}

SaleToPOIResponse* response_from_xml(soap* soap, std::stringstream& in)
{
    return response_from_xml(soap, in, nullptr);
}

SaleToPOIResponse* response_from_xml(soap* soap, std::stringstream& in, const well_formedness* checked)
{
    // The same steps as request_from_xml, for the response root.
    const std::string text = remaining_text(in);
    SaleToPOIResponse* response = soap_instantiate_SaleToPOIResponse(soap, -1, nullptr, nullptr, nullptr);
    if (response == nullptr)
    {
        QUORVEL_THROW(Exception("soap_read_SaleToPOIResponse has failed. Soap error: " + gsoap_get_error(soap)));
    }
    soap_begin(soap);
    soap->is = &in;
    response->soap_default(soap);
    if (soap_begin_recv(soap) == SOAP_OK &&
        soap_get_SaleToPOIResponse(soap, response, nullptr, nullptr) != nullptr && soap_end_recv(soap) == SOAP_OK)
    {
        check_well_formed(soap, in, text, checked);
    }
    soap->is = nullptr;
    if (soap->error != SOAP_OK)
    {
        QUORVEL_THROW(Exception("soap_read_SaleToPOIResponse has failed. Soap error: " + gsoap_get_error(soap)));
    }
    return response;
}

SaleToPOIResponse* response_from_xml(soap* soap, const std::string& in)
{
    std::stringstream stream(in);
    return response_from_xml(soap, stream);
}

SaleToPOIResponse* response_from_xml(soap* soap, const std::vector<unsigned char>& in)
{
    std::stringstream stream(std::string(in.begin(), in.end()));
    return response_from_xml(soap, stream);
}

bool read_dom(gsoap_ctx& ctx, const std::string& text, soap_dom_element& dom)
{
    // The reader consumes a copy, so the caller's text is untouched; the DOM lives in ctx's
    // memory.
    std::stringstream copy(text);
    ctx->is = &copy;
    if (soap_begin_recv(ctx.ptr()) == SOAP_OK && soap_in_xsd__anyType(ctx.ptr(), nullptr, &dom, nullptr))
    {
        // The result of soap_end_recv is not tested on its own; ctx->error decides the return
        // value.
        soap_end_recv(ctx.ptr());
    }
    ctx->is = nullptr;
    return ctx->error == SOAP_OK;
}

bool is_request(std::stringstream& in)
{
    well_formedness checked;
    return is_request(in, checked);
}

// The root is read by the strict parse that also decides whether the text is
// well-formed. Only when that parse ends before it has read the root's name
// does a lenient parse look for the name, so any text whose root the lenient
// reader finds is sniffed as before.
bool is_request(std::stringstream& in, well_formedness& checked)
{
    // The text and the verdict are kept in checked, so a following request_from_xml or
    // response_from_xml of the same text can skip the strict parse.
    checked.text = in.str();
    dom_parse strict = parse_strict(checked.text);
    checked.wellFormed = strict.ok;
    checked.fault = std::move(strict.fault);
    std::string name = std::move(strict.root);
    if (name.empty())
    {
        // Used only when the strict parse read no root name.
        name = parse_dom(checked.text, GSOAP_DEFAULT_MODE).root;
    }
    if (name.empty())
    {
        // Neither parse read a root element.
        QUORVEL_THROW(Exception("Decoding error: Unknown name of root dom element."));
    }
    if (name == "SaleToPOIRequest")
    {
        return true;
    }
    if (name == "SaleToPOIResponse")
    {
        return false;
    }
    QUORVEL_THROW(Exception(common::to_string("Decoding error: Unexpected root tag of XML message: [", name, "].")));
}

const char* SaleToPOIRequest_union_type_to_string(int member)
{
    // Indexed by the union member number; slot 0 is null and is never returned.
    static const char* const names[] = {
        nullptr,
        "SOAP_UNION_union_SaleToPOIRequest_AbortRequest",
        "SOAP_UNION_union_SaleToPOIRequest_BalanceInquiryRequest",
        "SOAP_UNION_union_SaleToPOIRequest_BatchRequest",
        "SOAP_UNION_union_SaleToPOIRequest_CardAcquisitionRequest",
        "SOAP_UNION_union_SaleToPOIRequest_AdminRequest",
        "SOAP_UNION_union_SaleToPOIRequest_DiagnosisRequest",
        "SOAP_UNION_union_SaleToPOIRequest_DisplayRequest",
        "SOAP_UNION_union_SaleToPOIRequest_EnableServiceRequest",
        "SOAP_UNION_union_SaleToPOIRequest_EventNotification",
        "SOAP_UNION_union_SaleToPOIRequest_GetTotalsRequest",
        "SOAP_UNION_union_SaleToPOIRequest_InputRequest",
        "SOAP_UNION_union_SaleToPOIRequest_InputUpdate",
        "SOAP_UNION_union_SaleToPOIRequest_LoginRequest",
        "SOAP_UNION_union_SaleToPOIRequest_LogoutRequest",
        "SOAP_UNION_union_SaleToPOIRequest_LoyaltyRequest",
        "SOAP_UNION_union_SaleToPOIRequest_PaymentRequest",
        "SOAP_UNION_union_SaleToPOIRequest_PINRequest",
        "SOAP_UNION_union_SaleToPOIRequest_PrintRequest",
        "SOAP_UNION_union_SaleToPOIRequest_CardReaderInitRequest",
        "SOAP_UNION_union_SaleToPOIRequest_CardReaderAPDURequest",
        "SOAP_UNION_union_SaleToPOIRequest_CardReaderPowerOffRequest",
        "SOAP_UNION_union_SaleToPOIRequest_ReconciliationRequest",
        "SOAP_UNION_union_SaleToPOIRequest_ReversalRequest",
        "SOAP_UNION_union_SaleToPOIRequest_SoundRequest",
        "SOAP_UNION_union_SaleToPOIRequest_StoredValueRequest",
        "SOAP_UNION_union_SaleToPOIRequest_TransactionReportRequest",
        "SOAP_UNION_union_SaleToPOIRequest_TransactionStatusRequest",
        "SOAP_UNION_union_SaleToPOIRequest_TransmitRequest",
    };
    // The build fails if the generated numbering no longer ends at 28, so the table and the
    // numbering stay in step.
    static_assert(SOAP_UNION_union_SaleToPOIRequest_TransmitRequest == 28, "request body choice numbering");
    // Zero, negative and too-large numbers all give the UNKNOWN text.
    if (member < 1 || member >= static_cast<int>(std::size(names)))
    {
        return "SOAP_UNION_union_SaleToPOIRequest_UNKNOWN.";
    }
    return names[member];
}

const char* SaleToPOIResponse_union_type_to_string(int member)
{
    static const char* const names[] = {
        nullptr,
        "SOAP_UNION_union_SaleToPOIResponse_BalanceInquiryResponse",
        "SOAP_UNION_union_SaleToPOIResponse_BatchResponse",
        "SOAP_UNION_union_SaleToPOIResponse_CardAcquisitionResponse",
        "SOAP_UNION_union_SaleToPOIResponse_AdminResponse",
        "SOAP_UNION_union_SaleToPOIResponse_DiagnosisResponse",
        "SOAP_UNION_union_SaleToPOIResponse_DisplayResponse",
        "SOAP_UNION_union_SaleToPOIResponse_EnableServiceResponse",
        "SOAP_UNION_union_SaleToPOIResponse_GetTotalsResponse",
        "SOAP_UNION_union_SaleToPOIResponse_InputResponse",
        "SOAP_UNION_union_SaleToPOIResponse_LoginResponse",
        "SOAP_UNION_union_SaleToPOIResponse_LogoutResponse",
        "SOAP_UNION_union_SaleToPOIResponse_LoyaltyResponse",
        "SOAP_UNION_union_SaleToPOIResponse_PaymentResponse",
        "SOAP_UNION_union_SaleToPOIResponse_PINResponse",
        "SOAP_UNION_union_SaleToPOIResponse_PrintResponse",
        "SOAP_UNION_union_SaleToPOIResponse_CardReaderInitResponse",
        "SOAP_UNION_union_SaleToPOIResponse_CardReaderAPDUResponse",
        "SOAP_UNION_union_SaleToPOIResponse_CardReaderPowerOffResponse",
        "SOAP_UNION_union_SaleToPOIResponse_ReconciliationResponse",
        "SOAP_UNION_union_SaleToPOIResponse_ReversalResponse",
        "SOAP_UNION_union_SaleToPOIResponse_SoundResponse",
        "SOAP_UNION_union_SaleToPOIResponse_StoredValueResponse",
        "SOAP_UNION_union_SaleToPOIResponse_TransactionReportResponse",
        "SOAP_UNION_union_SaleToPOIResponse_TransactionStatusResponse",
        "SOAP_UNION_union_SaleToPOIResponse_TransmitResponse",
    };
    // The build fails if the generated numbering no longer ends at 25.
    static_assert(SOAP_UNION_union_SaleToPOIResponse_TransmitResponse == 25, "response body choice numbering");
    if (member < 1 || member >= static_cast<int>(std::size(names)))
    {
        return "SOAP_UNION_union_SaleToPOIResponse_UNKNOWN.";
    }
    return names[member];
}

namespace details {

void throw_enum_read_failure(const char* typeName, const std::string& text)
{
    // The type name and the offending text go into the message; the text is not masked.
    QUORVEL_THROW(Exception(common::to_string("Failed to read ", typeName, " from string: [", text, "].")));
}

} // namespace details

} // namespace quorvel::driver::nexo::gsoap
