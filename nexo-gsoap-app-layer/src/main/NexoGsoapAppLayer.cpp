/*
 * Turns received nexo documents into an InputMessage, and outgoing OutputMessages into XML text,
 * through gSOAP. decode sniffs whether the text is a SaleToPOIRequest or a SaleToPOIResponse and
 * hands the sniff's well-formedness result to the matching decoder. Each decoder then reads the
 * document into a context, takes the service id and category from its header, and checks that the
 * body's union member fits that category before the body is parsed. encode builds one gSOAP
 * document per call through NexoGsoapMessageFactory and writes it out. Every check reads
 * enumerations through a soap context: the decoder's own one, or the one found from the document
 * itself.
 */
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageFactory.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageParser.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageWrappers.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/Validation.hpp>

namespace quorvel::driver::nexo {

using common::ERTR_MALFORMED_DATA;
using common::ERTR_MESSAGE_PARSING_ERROR;
using common::log_param_helper;
using common::not_null_or_throw;
using namespace quorvel::driver::nexo::gsoap;

namespace {

// "<number>(<text>)" of a header category, as the consistency failures print it.
std::string categoryText(soap* soap, MessageCategoryEnumeration category)
{
    return common::to_string(static_cast<int>(category), "(", gsoap_to_string(soap, category), ")");
}

// Always throws a malformed-data error. It names the root element, the header category, and the
// expected and actual union members, each with its name and number.
[[noreturn]] void throwInconsistentBody(const char* root, soap* soap, MessageCategoryEnumeration category,
                                        const char* expectedName, int expected, const char* actualName, int actual)
{
    QUORVEL_THROW(ERTR_MALFORMED_DATA(root,
                                      ": Decoding error: Message body (Union type) is inconsistent with header "
                                      "message category: [",
                                      categoryText(soap, category), "], Expected union type: [", expectedName, "(",
                                      expected, ")], got: [", actualName, "(", actual, ")]."));
}

// The checks below in the given context: the decoder passes the document's
// own, so that no context is made for them.
template <typename T>
void verifyMessageClassIn(soap* soap, T* document, MessageClassEnumeration expected)
{
    const std::string& text = document->MessageHeader->MessageClass;
    if (gsoap_string_to<MessageClassEnumeration>(soap, text) != expected)
    {
        QUORVEL_THROW(ERTR_MALFORMED_DATA("Decoding error: Message header class ", log_param_helper(text),
                                          " is inconsistent with expected message class: ",
                                          log_param_helper(gsoap_to_string(soap, expected))));
    }
}

template <typename T>
void verifyMessageTypeIn(soap* soap, T* document, MessageTypeEnumeration expected)
{
    const std::string& text = document->MessageHeader->MessageType;
    if (gsoap_string_to<MessageTypeEnumeration>(soap, text) != expected)
    {
        QUORVEL_THROW(ERTR_MALFORMED_DATA("Decoding error: Message header type ", log_param_helper(text),
                                          " is inconsistent with expected message type: ",
                                          log_param_helper(gsoap_to_string(soap, expected))));
    }
}

// The union member is checked first, then the class, then the type. A body of the wrong kind is
// therefore reported as inconsistent with the category even when the header's class or type is
// also off.
void checkResponseTypeIn(soap* soap, SaleToPOIResponse* document, int member, MessageClassEnumeration messageClass,
                         MessageCategoryEnumeration category, MessageTypeEnumeration messageType)
{
    const int actual = document->__union_SaleToPOIResponse;
    if (actual != member)
    {
        throwInconsistentBody("SaleToPOIResponse", soap, category, SaleToPOIResponse_union_type_to_string(member),
                              member, SaleToPOIResponse_union_type_to_string(actual), actual);
    }
    verifyMessageClassIn(soap, document, messageClass);
    verifyMessageTypeIn(soap, document, messageType);
}

} // namespace

// The context is looked up from the document itself, and the temporary holding it lives until the
// check returns.
template <typename T>
void verifyMessageClass(T* document, MessageClassEnumeration expected)
{
    verifyMessageClassIn(gsoap::details::object_context(document).get(), document, expected);
}

template <typename T>
void verifyMessageType(T* document, MessageTypeEnumeration expected)
{
    verifyMessageTypeIn(gsoap::details::object_context(document).get(), document, expected);
}

// Instantiated here for SaleToPOIResponse, the document type these checks are used with in this
// file.
template void verifyMessageClass<SaleToPOIResponse>(SaleToPOIResponse*, MessageClassEnumeration);
template void verifyMessageType<SaleToPOIResponse>(SaleToPOIResponse*, MessageTypeEnumeration);

void checkResponseType(SaleToPOIResponse* document, int member, MessageClassEnumeration messageClass,
                       MessageCategoryEnumeration category, MessageTypeEnumeration messageType)
{
    checkResponseTypeIn(gsoap::details::object_context(document).get(), document, member, messageClass, category,
                        messageType);
}

void checkRequestType(SaleToPOIRequest* document, int member, MessageClassEnumeration /*messageClass*/,
                      MessageCategoryEnumeration category, MessageTypeEnumeration /*messageType*/)
{
    // Terminal-initiated documents are accepted whatever class and type their
    // header names: only the body has to match the category.
    const int actual = document->__union_SaleToPOIRequest;
    if (actual != member)
    {
        // No context is passed in, so the one belonging to the document is used for the category
        // text in the error.
        throwInconsistentBody("SaleToPOIRequest", gsoap::details::object_context(document).get(), category,
                                                SaleToPOIRequest_union_type_to_string(member), member,
                                                SaleToPOIRequest_union_type_to_string(actual), actual);
    }
}

void decodeSaleToPOIResponse(gsoap_ctx& ctx, InputMessage& out, std::stringstream& in)
{
    // Passes no earlier well-formedness result, so response_from_xml gets nullptr for it.
    decodeSaleToPOIResponse(ctx, out, in, nullptr);
}

void decodeSaleToPOIResponse(gsoap_ctx& ctx, InputMessage& out, std::stringstream& in,
                             const gsoap::well_formedness* checked)
{
    SaleToPOIResponse* document = response_from_xml(ctx.ptr(), in, checked);
    // A response without a header fails here as a parsing error naming the missing path, before
    // any header field is read.
    MessageHeaderType* header =
        not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(document->MessageHeader, "SaleToPOIResponse.MessageHeader");
    const MessageHeaderWrapper wrapper(ctx.ptr(), header);
    // The service id is stored before any consistency check. A document that later throws may
    // therefore leave out with its serviceId already set.
    out.serviceId = wrapper.serviceId();
    const MessageCategoryEnumeration category = wrapper.messageCategory();

    soap* soap = ctx.ptr();
    auto& body = document->union_SaleToPOIResponse;
    // For every response category the header must say class Service and type Response; only the
    // expected union member differs between cases.
    const auto check = [&](int member) {
        checkResponseTypeIn(soap, document, member, MessageClassEnumeration::Service, category,
                            MessageTypeEnumeration::Response);
    };
    // Each case checks the union member before parsing it. Reading a member the union does not
    // hold would treat its storage as the wrong type.
    switch (category)
    {
    case MessageCategoryEnumeration::Admin:
        check(SOAP_UNION_union_SaleToPOIResponse_AdminResponse);
        out.message = parseAdminResponse(soap, body.AdminResponse);
        break;
    case MessageCategoryEnumeration::BalanceInquiry:
        check(SOAP_UNION_union_SaleToPOIResponse_BalanceInquiryResponse);
        out.message = parseBalanceInquiryResponse(soap, body.BalanceInquiryResponse);
        break;
    case MessageCategoryEnumeration::CardAcquisition:
        check(SOAP_UNION_union_SaleToPOIResponse_CardAcquisitionResponse);
        out.message = parseCardAcquisitionResponse(soap, body.CardAcquisitionResponse);
        break;
    case MessageCategoryEnumeration::Diagnosis:
        check(SOAP_UNION_union_SaleToPOIResponse_DiagnosisResponse);
        out.message = parseDiagnosisResponse(soap, body.DiagnosisResponse);
        break;
    case MessageCategoryEnumeration::Login:
        check(SOAP_UNION_union_SaleToPOIResponse_LoginResponse);
        out.message = parseLoginResponse(soap, body.LoginResponse);
        break;
    case MessageCategoryEnumeration::Logout:
        check(SOAP_UNION_union_SaleToPOIResponse_LogoutResponse);
        out.message = parseLogoutResponse(soap, body.LogoutResponse);
        break;
    case MessageCategoryEnumeration::Payment:
        check(SOAP_UNION_union_SaleToPOIResponse_PaymentResponse);
        out.message = parsePaymentResponse(soap, body.PaymentResponse);
        break;
    case MessageCategoryEnumeration::Reversal:
        check(SOAP_UNION_union_SaleToPOIResponse_ReversalResponse);
        out.message = parseReversalResponse(soap, body.ReversalResponse);
        break;
    case MessageCategoryEnumeration::TransactionStatus:
        check(SOAP_UNION_union_SaleToPOIResponse_TransactionStatusResponse);
        out.message = parseTransactionStatus(soap, body.TransactionStatusResponse);
        break;
    // Categories not listed here, such as Display or Event in a response, end as a parsing error
    // quoting the header's raw category text.
    default:
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Failed to decode SaleToPOIResponse: Unsupported message category: ",
                                                 log_param_helper(header->MessageCategory)));
    }
}

void decodeSaleToPOIRequest(gsoap_ctx& ctx, InputMessage& out, std::stringstream& in)
{
    decodeSaleToPOIRequest(ctx, out, in, nullptr);
}

void decodeSaleToPOIRequest(gsoap_ctx& ctx, InputMessage& out, std::stringstream& in,
                            const gsoap::well_formedness* checked)
{
    SaleToPOIRequest* document = request_from_xml(ctx.ptr(), in, checked);
    MessageHeaderType* header =
        not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(document->MessageHeader, "SaleToPOIRequest.MessageHeader");
    const MessageHeaderWrapper wrapper(ctx.ptr(), header);
    out.serviceId = wrapper.serviceId();
    const MessageCategoryEnumeration category = wrapper.messageCategory();

    soap* soap = ctx.ptr();
    // Unlike responses, the class and type named here are passed but ignored by checkRequestType,
    // so only the union member is enforced.
    switch (category)
    {
    case MessageCategoryEnumeration::Display:
        checkRequestType(document, SOAP_UNION_union_SaleToPOIRequest_DisplayRequest, MessageClassEnumeration::Device,
                         category, MessageTypeEnumeration::Request);
        // The display parser receives the whole document, while the event parser below receives
        // only the union member.
        out.message = parseDisplayRequest(soap, document);
        break;
    case MessageCategoryEnumeration::Event:
        checkRequestType(document, SOAP_UNION_union_SaleToPOIRequest_EventNotification,
                         MessageClassEnumeration::Event, category, MessageTypeEnumeration::Notification);
        out.message = parseEventNotification(soap, document->union_SaleToPOIRequest.EventNotification);
        break;
    default:
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Failed to decode SaleToPOIRequest: Unsupported message category: ",
                                                 log_param_helper(header->MessageCategory)));
    }
}

} // namespace quorvel::driver::nexo

namespace quorvel::driver::nexo::gsoap {

// The version text comes from a default-constructed QuorvelRetailerConstants.
std::string protocol_version()
{
    const QuorvelRetailerConstants constants;
    return constants.Version;
}

void encode(const NexoConfig& config, std::uint64_t serviceId, const OutputMessage& message, std::stringstream& out)
{
    // Each call uses a fresh context, so documents built by the factory belong to this call and
    // are written before it ends.
    gsoap_ctx ctx;
    NexoGsoapMessageFactory factory(config, serviceId, ctx.ptr());
    soap* soap = ctx.ptr();

    // LoginRequest is matched with is<> because createLoginRequest takes no payload; every other
    // branch passes the held alternative. The first matching alternative is encoded and the
    // function returns.
    if (message.is<LoginRequest>())
    {
        request_to_xml(soap, factory.createLoginRequest(), out);
        return;
    }
    if (const auto* logout = message.get_if<LogoutRequest>())
    {
        request_to_xml(soap, factory.createLogoutRequest(*logout), out);
        return;
    }
    if (const auto* payment = message.get_if<PaymentRequest>())
    {
        request_to_xml(soap, factory.createPaymentRequest(*payment), out);
        return;
    }
    if (const auto* display = message.get_if<DisplayResponse>())
    {
        // DisplayResponse is the one answer the sale side sends to a terminal-initiated request,
        // so it is written as a response; every other branch writes a request.
        response_to_xml(soap, factory.createDisplayResponse(*display), out);
        return;
    }
    if (const auto* balance = message.get_if<BalanceInquiryRequest>())
    {
        request_to_xml(soap, factory.createBalanceInquiryRequest(*balance), out);
        return;
    }
    if (const auto* abort = message.get_if<AbortRequest>())
    {
        request_to_xml(soap, factory.createAbortRequest(*abort), out);
        return;
    }
    if (const auto* acquisition = message.get_if<CardAcquisitionRequest>())
    {
        request_to_xml(soap, factory.cardAcquisitionRequest(*acquisition), out);
        return;
    }
    if (const auto* last = message.get_if<LastTransactionRequest>())
    {
        // A LastTransactionRequest goes out as a TransactionStatusRequest document.
        request_to_xml(soap, factory.createTransactionStatusRequest(*last), out);
        return;
    }
    if (const auto* diagnosis = message.get_if<DiagnosisRequest>())
    {
        request_to_xml(soap, factory.createDiagnosisRequest(*diagnosis), out);
        return;
    }
    if (const auto* admin = message.get_if<AdminRequest>())
    {
        request_to_xml(soap, factory.createAdminRequest(*admin), out);
        return;
    }
    if (const auto* reversal = message.get_if<ReversalRequest>())
    {
        request_to_xml(soap, factory.createReversalRequest(*reversal), out);
        return;
    }
    // None and TransactionTick never reach the wire.
    QUORVEL_THROW(common::Exception(common::to_string("Failed to encode message. Unsupported message type [",
                                                      message.variantName(), "].")));
}

// Each decode uses a fresh context. Any text that the sniff does not classify as a request is
// decoded as a response, so an unknown root element is reported by the response path.
void decode(InputMessage& out, std::stringstream& in)
{
    gsoap_ctx ctx;
    // The sniff's strict parse of the text is also the reader's
    // well-formedness check: the text is parsed strictly once, not twice.
    well_formedness checked;
    // The same stream and the same well_formedness result go from the sniff to the decoder, which
    // relies on is_request having filled checked.
    if (is_request(in, checked))
    {
        decodeSaleToPOIRequest(ctx, out, in, &checked);
    }
    else
    {
        decodeSaleToPOIResponse(ctx, out, in, &checked);
    }
}

} // namespace quorvel::driver::nexo::gsoap
