#pragma once

#include <quorvel/driver/common/Option.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapSchema.hpp>

#include <boost/optional.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quorvel::driver::nexo::gsoap {

/// The clock of the time fields of built documents (login DateTime,
/// SaleTransactionID TimeStamp): seconds since 1970.
using document_clock = std::time_t (*)();
/// The current document time (the system clock unless a test replaced it).
std::time_t document_time();
/// Replaces the document clock process-wide and returns the previous one;
/// nullptr restores the system clock. Meant for tests.
document_clock set_document_clock(document_clock clock);

/// Builds the object tree of one nexo document in a codec context. Made for
/// one message and used once; every object it creates is owned by `soap`.
class NexoGsoapMessageFactory
{
public:
    NexoGsoapMessageFactory(const NexoConfig& config, std::uint64_t serviceId, struct soap* soap);

    SaleToPOIRequest* createLoginRequest();
    SaleToPOIRequest* createLogoutRequest(const LogoutRequest& request);
    SaleToPOIRequest* createPaymentRequest(const PaymentRequest& request);
    SaleToPOIRequest* cardAcquisitionRequest(const CardAcquisitionRequest& request);
    SaleToPOIRequest* createAbortRequest(const AbortRequest& request);
    SaleToPOIRequest* createReversalRequest(const ReversalRequest& request);
    SaleToPOIRequest* createTransactionStatusRequest(const LastTransactionRequest& request);
    SaleToPOIRequest* createDiagnosisRequest(const DiagnosisRequest& request);
    SaleToPOIRequest* createAdminRequest(const AdminRequest& request);
    SaleToPOIRequest* createBalanceInquiryRequest(const BalanceInquiryRequest& request);
    SaleToPOIResponse* createDisplayResponse(const DisplayResponse& response);

    MessageHeaderType* message_header(bool withProtocolVersion, MessageClassEnumeration messageClass,
                                      MessageCategoryEnumeration category, MessageTypeEnumeration type,
                                      boost::optional<std::uint64_t> serviceId);

    const NexoConfig& config;
    const std::uint64_t serviceId;
    struct soap* const soap;
};

SaleDataType* prepareSaleData(soap* soap, const PaymentRequest& request);
SaleDataType* prepareSaleDataForStandaloneCardAcquisition(const NexoGsoapMessageFactory& factory, soap* soap);
AmountsReqType* prepareAmountsReq(soap* soap, const PaymentRequest& request);
std::string prepareSaleCapabilities(soap* soap, const std::vector<SaleCapabilitiesEnumeration>& capabilities);
TransactionIdentificationType* toTransactionIdentification(soap* soap, const TransactionIdentifier& identifier);

/// Payment type of a transaction type (Purchase -> Normal, Refund, CashAdvance,
/// PreAuthorisation -> FirstReservation, PreAuthorisationCompletion -> Completion);
/// other values throw ERTR_UNSUPPORTED_FEATURE_ERROR.
PaymentTypeEnumeration toSoapPaymentType(TransactionType type);
MessageCategoryEnumeration toMessageCategory(MessageCategory category);
std::string toMessageCategoryString(soap* soap, MessageCategory category);
QuorvelOperationEnumeration toQuorvelOperationEnumeration(QuorvelOperation operation);
std::string toQuorvelOperationEnumerationString(soap* soap, QuorvelOperation operation);

/// Optional text members of schema objects: a text owned by the context, or
/// null (member absent).
std::string* assign(soap* soap, const std::string& value);
std::string* assign(soap* soap, const boost::optional<std::string>& value);
std::string* assign(soap* soap, const boost::optional<int>& value);
std::string* assign(soap* soap, std::uint64_t value);
std::string* assign(soap* soap, const boost::optional<std::uint64_t>& value);
std::string* assign(soap* soap, QuorvelOperation operation);
std::string* assign(soap* soap, const common::Option<std::string, true, true>& option);
std::string* assign(soap* soap, const common::Option<std::string, false, true>& option);

} // namespace quorvel::driver::nexo::gsoap
