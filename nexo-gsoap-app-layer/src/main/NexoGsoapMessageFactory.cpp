/*
 * Builds gSOAP object trees for the sale-to-POI messages: one request per message category, plus a
 * display response. Every node is allocated in the factory's soap context through a soap_new_*
 * call, and created() checks each one. Each request method gets its root and header from
 * new_request, which calls message_header with the factory's serviceId and config IDs. It then
 * fills a body, sets the root's union discriminant and stores the body in the matching union
 * member. Timestamps come from document_time(), which reads a process-wide clock pointer that
 * set_document_clock can swap, for example to give fixed times.
 */
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageFactory.hpp>

#include <quorvel/driver/common/CurrencyCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/Validation.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <atomic>

namespace quorvel::driver::nexo::gsoap {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::ERTR_UNSUPPORTED_FEATURE_ERROR;
using common::Exception;
using common::log_param_helper;
namespace currency_code = common::currency_code;

namespace {

// Only the login request asks message_header for a ProtocolVersion, so this text appears in no
// other message built here.
constexpr const char* PROTOCOL_VERSION = "3.0";
constexpr const char* PROTOCOL_PROVIDER = "quorvel";
constexpr const char* PROTOCOL_APPLICATION = "sale-to-poi-protocol";
constexpr const char* PROTOCOL_SOFTWARE_VERSION = "1.0";
// Standalone card acquisitions have no sale transaction of their own, so their ID is this prefix
// plus the factory serviceId; serviceId 42 gives "acq-42".
constexpr const char* STANDALONE_TRANSACTION_PREFIX = "acq-";

// Default clock: the current wall-clock time in seconds, used whenever no other clock has been
// installed.
std::time_t system_time()
{
    return std::time(nullptr);
}

// Holds a function pointer, not a time. Keeping it atomic lets set_document_clock swap the clock
// while other threads stamp documents, and each stamp reads whichever clock is current.
std::atomic<document_clock> g_documentClock{&system_time};

// Every creation in the context is checked: a context that can no longer
// allocate fails the build instead of leaving a null pointer behind.
template <typename T>
T* created(T* object, const char* name)
{
    return common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(object, name);
}

// The string is allocated in the soap context and filled by copy, so it no longer depends on the
// caller's value.
std::string* new_text(soap* soap, const std::string& value)
{
    std::string* text = created(soap_new_std__string(soap), "soap_new_std__string");
    *text = value;
    return text;
}

// Tip and cash-back amounts of zero or below are treated as absent and left out of the request.
bool above_zero(const common::amount_t& amount)
{
    return amount.value() > 0;
}

} // namespace

// The current clock is loaded and called on every call, so a clock installed later affects every
// message built after the swap.
std::time_t document_time()
{
    return g_documentClock.load()();
}

// Returns the previous clock so a caller can restore it later. Passing null reinstalls
// system_time, so the stored pointer is never null and document_time can call it without a check.
document_clock set_document_clock(document_clock clock)
{
    return g_documentClock.exchange(clock != nullptr ? clock : &system_time);
}

// ---------------------------------------------------------------------------
// Conversions and helpers
// ---------------------------------------------------------------------------

PaymentTypeEnumeration toSoapPaymentType(TransactionType type)
{
    // PreAuthorisation maps to FirstReservation and PreAuthorisationCompletion to Completion. Any
    // other value, for example one produced by a cast, leaves the switch and throws
    // ERTR_UNSUPPORTED_FEATURE_ERROR with its integer value.
    switch (type)
    {
    case TransactionType::Purchase:
        return PaymentTypeEnumeration::Normal;
    case TransactionType::Refund:
        return PaymentTypeEnumeration::Refund;
    case TransactionType::CashAdvance:
        return PaymentTypeEnumeration::CashAdvance;
    case TransactionType::PreAuthorisation:
        return PaymentTypeEnumeration::FirstReservation;
    case TransactionType::PreAuthorisationCompletion:
        return PaymentTypeEnumeration::Completion;
    }
    QUORVEL_THROW(ERTR_UNSUPPORTED_FEATURE_ERROR()
                  << common::make_message_info("Unexpected TransactionType value: ",
                                               log_param_helper(static_cast<int>(type)), "."));
}

MessageCategoryEnumeration toMessageCategory(MessageCategory category)
{
    switch (category)
    {
    case MessageCategory::Payment:
        return MessageCategoryEnumeration::Payment;
    case MessageCategory::CardAcquisition:
        return MessageCategoryEnumeration::CardAcquisition;
    }
    // An unmatched category throws a plain Exception carrying the integer value, not a typed error
    // code as toSoapPaymentType does.
    QUORVEL_THROW(Exception(
        common::to_string("Unsupported MessageCategory type: ", log_param_helper(static_cast<int>(category)))));
}

// Produces the schema text for the category; createAbortRequest uses it to name the aborted
// message's category.
std::string toMessageCategoryString(soap* soap, MessageCategory category)
{
    return gsoap_to_string(soap, toMessageCategory(category));
}

QuorvelOperationEnumeration toQuorvelOperationEnumeration(QuorvelOperation operation)
{
    switch (operation)
    {
    case QuorvelOperation::PinChange:
        return QuorvelOperationEnumeration::PinChange;
    case QuorvelOperation::CardData:
        return QuorvelOperationEnumeration::CardData;
    case QuorvelOperation::DualTransaction:
        return QuorvelOperationEnumeration::DualTransaction;
    }
    // As with categories, an out-of-range operation throws a plain Exception carrying its integer
    // value.
    QUORVEL_THROW(Exception(
        common::to_string("Unsupported QuorvelOperation type: ", log_param_helper(static_cast<int>(operation)))));
}

std::string toQuorvelOperationEnumerationString(soap* soap, QuorvelOperation operation)
{
    return gsoap_to_string(soap, toQuorvelOperationEnumeration(operation));
}

// Every assign overload returns a string owned by the soap context. The optional overloads return
// nullptr when no value is present, so the gSOAP field stays null.
std::string* assign(soap* soap, const std::string& value)
{
    return new_text(soap, value);
}

std::string* assign(soap* soap, const boost::optional<std::string>& value)
{
    return value ? new_text(soap, *value) : nullptr;
}

std::string* assign(soap* soap, const boost::optional<int>& value)
{
    // Set optionals are written as decimal text, so 7 becomes "7".
    return value ? new_text(soap, std::to_string(*value)) : nullptr;
}

std::string* assign(soap* soap, std::uint64_t value)
{
    // Writes the number in decimal; a service ID of 42 becomes "42".
    return new_text(soap, std::to_string(value));
}

std::string* assign(soap* soap, const boost::optional<std::uint64_t>& value)
{
    return value ? new_text(soap, std::to_string(*value)) : nullptr;
}

std::string* assign(soap* soap, QuorvelOperation operation)
{
    // Stores the schema text of the operation, not its integer value.
    return new_text(soap, toQuorvelOperationEnumerationString(soap, operation));
}

std::string* assign(soap* soap, const common::Option<std::string, true, true>& option)
{
    // Calls get() with no is_set() check.
    return new_text(soap, option.get());
}

std::string* assign(soap* soap, const common::Option<std::string, false, true>& option)
{
    // An unset option gives nullptr. A set option is passed on to whichever assign overload
    // matches the type that try_get() returns.
    if (!option.is_set())
    {
        return nullptr;
    }
    return assign(soap, option.try_get());
}

// Copies both the ID and the timestamp from the caller's identifier, so the message repeats a
// transaction the terminal already knows.
TransactionIdentificationType* toTransactionIdentification(soap* soap, const TransactionIdentifier& identifier)
{
    auto* result =
        created(soap_new_TransactionIdentificationType(soap), "soap_new_TransactionIdentificationType()");
    result->TransactionID = identifier.transactionId;
    result->TimeStamp = identifier.timestamp;
    return result;
}

// OperatorID is set only for a non-empty operator ID. The sale transaction timestamp is the
// document clock at build time, not a time taken from the request.
SaleDataType* prepareSaleData(soap* soap, const PaymentRequest& request)
{
    auto* saleData = created(soap_new_SaleDataType(soap), "soap_new_SaleDataType()");
    if (!request.operatorId.empty())
    {
        saleData->OperatorID = assign(soap, request.operatorId);
    }
    saleData->SaleTransactionID =
        created(soap_new_TransactionIdentificationType(soap), "soap_new_TransactionIdentificationType()");
    saleData->SaleTransactionID->TransactionID = request.ecrTransactionId;
    saleData->SaleTransactionID->TimeStamp = document_time();
    saleData->SaleReferenceID = assign(soap, request.saleReferenceId);
    return saleData;
}

// Sets no operator or sale reference, only the synthetic transaction ID and the current document
// time.
SaleDataType* prepareSaleDataForStandaloneCardAcquisition(const NexoGsoapMessageFactory& factory, soap* soap)
{
    auto* saleData = created(soap_new_SaleDataType(soap), "soap_new_SaleDataType()");
    saleData->SaleTransactionID =
        created(soap_new_TransactionIdentificationType(soap), "soap_new_TransactionIdentificationType()");
    saleData->SaleTransactionID->TransactionID = STANDALONE_TRANSACTION_PREFIX + std::to_string(factory.serviceId);
    saleData->SaleTransactionID->TimeStamp = document_time();
    return saleData;
}

// The currency is looked up by its numeric code. It supplies both the alphabetic code written to
// Currency and the formatting of every amount, so all amounts in one request share the same
// format.
AmountsReqType* prepareAmountsReq(soap* soap, const PaymentRequest& request)
{
    const auto& currency = currency_code::get_by_numeric_code(request.currency);
    auto* amounts = created(soap_new_AmountsReqType(soap), "soap_new_AmountsReqType");
    amounts->Currency = currency.alphabetic_code;
    amounts->RequestedAmount = assign(soap, currency.format(request.amount));
    if (above_zero(request.tipAmount))
    {
        amounts->TipAmount = assign(soap, currency.format(request.tipAmount));
    }
    if (above_zero(request.cashBackAmount))
    {
        amounts->CashBackAmount = assign(soap, currency.format(request.cashBackAmount));
    }
    return amounts;
}

// Joins the schema names with single spaces and no trailing space: three capabilities give three
// tokens with two spaces between them, and an empty list gives an empty string. A capability
// without a text form throws.
std::string prepareSaleCapabilities(soap* soap, const std::vector<SaleCapabilitiesEnumeration>& capabilities)
{
    std::string result;
    for (const auto capability : capabilities)
    {
        const char* text =
            common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(soap_SaleCapabilitiesEnumeration2s(soap, capability),
                                                                  "soap_SaleCapabilitiesEnumeration2s(...)");
        if (!result.empty())
        {
            result += ' ';
        }
        result += text;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

NexoGsoapMessageFactory::NexoGsoapMessageFactory(const NexoConfig& config_, std::uint64_t serviceId_,
                                                 struct soap* soap_)
    : config(config_)
    , serviceId(serviceId_)
    , soap(soap_)
{
}

// ServiceID is null when headerServiceId is empty. SaleID and POIID are always copied from config,
// so every header this factory builds names the same sale system and POI.
MessageHeaderType* NexoGsoapMessageFactory::message_header(bool withProtocolVersion,
                                                           MessageClassEnumeration messageClass,
                                                           MessageCategoryEnumeration category,
                                                           MessageTypeEnumeration type,
                                                           boost::optional<std::uint64_t> headerServiceId)
{
    auto* header = created(soap_new_MessageHeaderType(soap), "soap_new_MessageHeaderType");
    if (withProtocolVersion)
    {
        header->ProtocolVersion = assign(soap, std::string(PROTOCOL_VERSION));
    }
    header->MessageClass = gsoap_to_string(soap, messageClass);
    header->MessageCategory = gsoap_to_string(soap, category);
    header->MessageType = gsoap_to_string(soap, type);
    header->ServiceID = assign(soap, headerServiceId);
    header->SaleID = config.sale_id.get();
    header->POIID = config.poi_id.get();
    return header;
}

namespace {

// Every request from one factory carries the same header ServiceID, the factory's serviceId, with
// message class Service and type Request.
SaleToPOIRequest* new_request(NexoGsoapMessageFactory& factory, MessageCategoryEnumeration category,
                              bool withProtocolVersion = false)
{
    auto* root = created(soap_new_SaleToPOIRequest(factory.soap), "soap_new_SaleToPOIRequest");
    root->MessageHeader = factory.message_header(withProtocolVersion, MessageClassEnumeration::Service, category,
                                                 MessageTypeEnumeration::Request, factory.serviceId);
    return root;
}

} // namespace

SaleToPOIRequest* NexoGsoapMessageFactory::createLoginRequest()
{
    // The login request is the only one built with a ProtocolVersion in its header.
    auto* root = new_request(*this, MessageCategoryEnumeration::Login, true);
    auto* body = created(soap_new_LoginRequestType(soap), "soap_new_LoginRequestType");

    body->OperatorLanguage = config.op_lang.get();
    body->OperatorID = assign(soap, config.op_id);

    auto* saleSoftware = created(soap_new_SaleSoftwareType(soap), "soap_new_SaleSoftwareType");
    saleSoftware->ProviderIdentification = config.sale_software.provider_id.get();
    saleSoftware->ApplicationName = config.sale_software.app_name.get();
    saleSoftware->SoftwareVersion = config.sale_software.app_version.get();
    saleSoftware->ComponentDescription = assign(soap, config.sale_software.component_description);
    // The configured sale software is pushed first and the built-in protocol identity second, so
    // the order of SaleSoftware entries is fixed.
    body->SaleSoftware.push_back(saleSoftware);

    auto* protocolSoftware = created(soap_new_SaleSoftwareType(soap), "soap_new_SaleSoftwareType");
    protocolSoftware->ProviderIdentification = PROTOCOL_PROVIDER;
    protocolSoftware->ApplicationName = PROTOCOL_APPLICATION;
    protocolSoftware->SoftwareVersion = PROTOCOL_SOFTWARE_VERSION;
    body->SaleSoftware.push_back(protocolSoftware);

    body->DateTime = document_time();

    std::vector<SaleCapabilitiesEnumeration> capabilities;
    // Without a printer the list stays empty. SaleCapabilities is still set, but to an empty
    // string, because assign on a plain string never returns null.
    if (config.sale_printer.get())
    {
        capabilities = {SaleCapabilitiesEnumeration::PrinterDocument, SaleCapabilitiesEnumeration::PrinterReceipt,
                        SaleCapabilitiesEnumeration::PrinterVoucher};
    }
    body->SaleTerminalData = created(soap_new_SaleTerminalDataType(soap), "soap_new_SaleTerminalDataType");
    body->SaleTerminalData->SaleCapabilities = assign(soap, prepareSaleCapabilities(soap, capabilities));

    // The discriminant must name the same member that the next line fills, because the union holds
    // only one body pointer and the discriminant says which one it is.
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_LoginRequest;
    root->union_SaleToPOIRequest.LoginRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createLogoutRequest(const LogoutRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Logout);
    auto* body = created(soap_new_LogoutRequestType(soap), "soap_new_LogoutRequestType");
    // Passes the caller's maintenance permission straight through.
    body->MaintenanceAllowed = request.maintenanceAllowed;
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_LogoutRequest;
    root->union_SaleToPOIRequest.LogoutRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createPaymentRequest(const PaymentRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Payment);
    auto* body = created(soap_new_PaymentRequestType(soap), "soap_new_PaymentRequestType");

    body->SaleData = prepareSaleData(soap, request);

    body->PaymentTransaction = created(soap_new_PaymentTransactionType(soap), "soap_new_PaymentTransactionType");
    body->PaymentTransaction->AmountsReq = prepareAmountsReq(soap, request);

    body->PaymentData = created(soap_new_PaymentDataType(soap), "soap_new_PaymentDataType");
    // The payment type comes from toSoapPaymentType, so an unmapped transaction type throws before
    // the request is finished.
    body->PaymentData->PaymentType = gsoap_to_string(soap, toSoapPaymentType(request.transactionType));
    if (request.cardAcquisitionReference)
    {
        // Refers the payment back to an earlier card acquisition by copying that acquisition's ID
        // and timestamp.
        body->PaymentData->CardAcquisitionReference = toTransactionIdentification(soap, *request.cardAcquisitionReference);
    }
    // A Check instrument is added when either the track or the code is present. TrackData is
    // created only when a track exists, and CheckCardNumber is left null when the code is absent.
    if (request.checkTrack || request.rlmcCode)
    {
        auto* instrument = created(soap_new_PaymentInstrumentDataType(soap), "soap_new_PaymentInstrumentDataType");
        instrument->PaymentInstrumentType = gsoap_to_string(soap, PaymentInstrumentTypeEnumeration::Check);
        instrument->CheckData = created(soap_new_CheckDataType(soap), "soap_new_CheckDataType");
        if (request.checkTrack)
        {
            instrument->CheckData->TrackData = created(soap_new_TrackDataType(soap), "soap_new_TrackDataType");
            instrument->CheckData->TrackData->__item = *request.checkTrack;
        }
        instrument->CheckData->CheckCardNumber = assign(soap, request.rlmcCode);
        body->PaymentData->PaymentInstrumentData = instrument;
    }

    // The extensions element is created only for a non-empty merchant option; otherwise it stays
    // null.
    if (!request.merchantOption.empty())
    {
        body->QuorvelPaymentExtensions =
            created(soap_new_QuorvelPaymentExtensionsType(soap), "soap_new_QuorvelPaymentExtensionsType");
        body->QuorvelPaymentExtensions->MerchantOption = assign(soap, request.merchantOption);
    }

    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_PaymentRequest;
    root->union_SaleToPOIRequest.PaymentRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::cardAcquisitionRequest(const CardAcquisitionRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::CardAcquisition);
    auto* body = created(soap_new_CardAcquisitionRequestType(soap), "soap_new_CardAcquisitionRequestType");

    // With a payment context, the acquisition carries the full sale data, totals and amounts.
    // Without one, it gets the synthetic "acq-" sale ID and an empty transaction element.
    if (request.paymentContext)
    {
        const PaymentRequest& payment = *request.paymentContext;
        body->SaleData = prepareSaleData(soap, payment);

        auto* transaction = created(soap_new_CardAcquisitionTransactionType(soap),
                                    "soap_new_CardAcquisitionTransactionType()");
        const auto& currency = currency_code::get_by_numeric_code(payment.currency);
        // The total comes from the request's getTotalAmount() but is formatted with the payment's
        // currency, the same one prepareAmountsReq uses for the amounts below.
        transaction->TotalAmount = assign(soap, currency.format(request.getTotalAmount()));
        transaction->PaymentType = assign(soap, gsoap_to_string(soap, toSoapPaymentType(payment.transactionType)));
        // CashBackFlag is a pointer field, so it needs its own allocated bool before a value can
        // be stored.
        transaction->CashBackFlag = created(soap_new_bool(soap), "soap_new_bool");
        *transaction->CashBackFlag = request.getCashBackFlag();
        body->CardAcquisitionTransaction = transaction;

        body->AmountsReq = prepareAmountsReq(soap, payment);

        if (!payment.merchantOption.empty())
        {
            body->QuorvelPaymentExtensions =
                created(soap_new_QuorvelPaymentExtensionsType(soap), "soap_new_QuorvelPaymentExtensionsType");
            body->QuorvelPaymentExtensions->MerchantOption = assign(soap, payment.merchantOption);
        }
    }
    else
    {
        body->SaleData = prepareSaleDataForStandaloneCardAcquisition(*this, soap);
        body->CardAcquisitionTransaction = created(soap_new_CardAcquisitionTransactionType(soap),
                                                   "soap_new_CardAcquisitionTransactionType()");
    }

    if (request.operation)
    {
        // Reuses the extensions element if the merchant-option branch already built one, so
        // MerchantOption and Operation sit in one element; creating a new one here would drop the
        // merchant option.
        if (body->QuorvelPaymentExtensions == nullptr)
        {
            body->QuorvelPaymentExtensions =
                created(soap_new_QuorvelPaymentExtensionsType(soap), "soap_new_QuorvelPaymentExtensionsType");
        }
        body->QuorvelPaymentExtensions->Operation = assign(soap, *request.operation);
    }

    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_CardAcquisitionRequest;
    root->union_SaleToPOIRequest.CardAcquisitionRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createAbortRequest(const AbortRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Abort);
    auto* body = created(soap_new_AbortRequestType(soap), "soap_new_AbortRequestType");

    auto* reference = created(soap_new_MessageReferenceType(soap), "soap_new_MessageReferenceType");
    // The reference points at the aborted message: its service ID and category come from the
    // request, while SaleID and POIID come from this factory's config.
    reference->ServiceID = assign(soap, request.abortedServiceId);
    reference->SaleID = assign(soap, config.sale_id);
    reference->POIID = assign(soap, config.poi_id);
    reference->MessageCategory = assign(soap, toMessageCategoryString(soap, request.abortedCategory));
    body->MessageReference = reference;
    // The abort reason text from the request is passed on unchanged.
    body->AbortReason = request.abortReason;

    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_AbortRequest;
    root->union_SaleToPOIRequest.AbortRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createReversalRequest(const ReversalRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Reversal);
    auto* body = created(soap_new_ReversalRequestType(soap), "soap_new_ReversalRequestType");

    body->SaleData = created(soap_new_SaleDataType(soap), "soap_new_SaleDataType");
    // The sale transaction is copied from the request rather than stamped with document_time, so
    // it keeps the original transaction's timestamp.
    body->SaleData->SaleTransactionID = toTransactionIdentification(soap, request.saleTransaction);
    if (!request.operatorId.empty())
    {
        body->SaleData->OperatorID = assign(soap, request.operatorId);
    }

    body->OriginalPOITransaction =
        created(soap_new_OriginalPOITransactionType(soap), "soap_new_OriginalPOITransactionType");
    body->OriginalPOITransaction->LastTransactionFlag = created(soap_new_bool(soap), "soap_new_bool");
    *body->OriginalPOITransaction->LastTransactionFlag = false;
    body->OriginalPOITransaction->POITransactionID = toTransactionIdentification(soap, request.poiTransaction);

    const auto& currency = currency_code::get_by_numeric_code(request.currency);
    // The reversed amount uses the request's own currency, and the reason is fixed at
    // MerchantCancel for every reversal built here.
    body->ReversedAmount = assign(soap, currency.format(request.amount));
    body->ReversalReason = gsoap_to_string(soap, ReversalReasonEnumeration::MerchantCancel);

    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_ReversalRequest;
    root->union_SaleToPOIRequest.ReversalRequest = body;
    return root;
}

// The request argument is not read; the message is just a header and an empty TransactionStatus
// body.
SaleToPOIRequest* NexoGsoapMessageFactory::createTransactionStatusRequest(const LastTransactionRequest& /*request*/)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::TransactionStatus);
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_TransactionStatusRequest;
    root->union_SaleToPOIRequest.TransactionStatusRequest =
        created(soap_new_TransactionStatusRequestType(soap), "soap_new_TransactionStatusRequestType");
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createDiagnosisRequest(const DiagnosisRequest& /*request*/)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Diagnosis);
    auto* body = created(soap_new_DiagnosisRequestType(soap), "soap_new_DiagnosisRequestType");
    // The POI to diagnose is always the configured one.
    body->POIID = assign(soap, config.poi_id);
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_DiagnosisRequest;
    root->union_SaleToPOIRequest.DiagnosisRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createAdminRequest(const AdminRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::Admin);
    auto* body = created(soap_new_AdminRequestType(soap), "soap_new_AdminRequestType");
    // Passes the caller's service identification through whichever assign overload matches its
    // type.
    body->ServiceIdentification = assign(soap, request.serviceIdentification);
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_AdminRequest;
    root->union_SaleToPOIRequest.AdminRequest = body;
    return root;
}

SaleToPOIRequest* NexoGsoapMessageFactory::createBalanceInquiryRequest(const BalanceInquiryRequest& request)
{
    auto* root = new_request(*this, MessageCategoryEnumeration::BalanceInquiry);
    auto* body = created(soap_new_BalanceInquiryRequestType(soap), "soap_new_BalanceInquiryRequestType");
    // A loyalty account ID makes this a loyalty inquiry, marked as a scanned barcode. Without one,
    // the inquiry targets the default payment account.
    if (request.loyaltyAccountId)
    {
        auto* loyalty = created(soap_new_LoyaltyAccountReqType(soap), "soap_new_LoyaltyAccountReqType");
        loyalty->LoyaltyAccountID = created(soap_new_LoyaltyAccountIDType(soap), "soap_new_LoyaltyAccountIDType");
        loyalty->LoyaltyAccountID->__item = *request.loyaltyAccountId;
        loyalty->LoyaltyAccountID->EntryMode = gsoap_to_string(soap, EntryModeEnumeration::Scanned);
        loyalty->LoyaltyAccountID->IdentificationType = gsoap_to_string(soap, IdentificationTypeEnumeration::BarCode);
        body->LoyaltyAccountReq = loyalty;
    }
    else
    {
        body->PaymentAccountReq = created(soap_new_PaymentAccountReqType(soap), "soap_new_PaymentAccountReqType");
        body->PaymentAccountReq->AccountType = gsoap_to_string(soap, AccountTypeEnumeration::Default);
    }
    root->__union_SaleToPOIRequest = SOAP_UNION_union_SaleToPOIRequest_BalanceInquiryRequest;
    root->union_SaleToPOIRequest.BalanceInquiryRequest = body;
    return root;
}

SaleToPOIResponse* NexoGsoapMessageFactory::createDisplayResponse(const DisplayResponse& response)
{
    auto* root = created(soap_new_SaleToPOIResponse(soap), "soap_new_SaleToPOIResponse");
    // The header echoes the response's own serviceId rather than the factory's, so the reply
    // matches the display request it answers; when that serviceId is empty, ServiceID stays null.
    const boost::optional<std::uint64_t> headerServiceId = response.serviceId;
    // Uses the Device class and Response type and no ProtocolVersion, unlike the requests, which
    // all go through new_request.
    root->MessageHeader = message_header(false, MessageClassEnumeration::Device, MessageCategoryEnumeration::Display,
                                         MessageTypeEnumeration::Response, headerServiceId);
    auto* body = created(soap_new_DisplayResponseType(soap), "soap_new_DisplayResponseType");
    // Each output in the response becomes one OutputResult with its device and info qualifier
    // copied over, and each one is reported as Success whatever the output was.
    for (const auto& output : response.outputResults)
    {
        auto* result = created(soap_new_OutputResultType(soap), "soap_new_OutputResultType");
        result->Device = output.device;
        result->InfoQualify = output.infoQualify;
        result->Response = created(soap_new_ResponseType(soap), "soap_new_ResponseType");
        result->Response->Result = gsoap_to_string(soap, ResultEnumeration::Success);
        body->OutputResult.push_back(result);
    }
    root->__union_SaleToPOIResponse = SOAP_UNION_union_SaleToPOIResponse_DisplayResponse;
    root->union_SaleToPOIResponse.DisplayResponse = body;
    return root;
}

} // namespace quorvel::driver::nexo::gsoap
