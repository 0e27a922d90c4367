#pragma once

// Turns the schema objects of a received nexo document into the driver's
// message model. The decoder hands each function the body member of a
// document whose header it has already checked; every function copies what
// it needs, keeps no state and fails by exception (no partial message).
// A required element that is missing fails with ERTR_MESSAGE_PARSING_ERROR;
// a nil body, a nil child the schema makes mandatory, a nil list entry or an
// amount outside the model's range fails with ERTR_MALFORMED_DATA.
//
// Every function that takes a schema object alone reads enumeration texts in
// that object's own codec context; the overloads with an explicit `soap*`
// are what the decoder calls, passing the context of the document.

#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapSchema.hpp>

#include <boost/optional.hpp>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::driver::nexo::gsoap {

namespace details {

template <typename T, typename = void>
struct has_context : std::false_type
{
};
template <typename T>
struct has_context<T, std::void_t<decltype(std::declval<const T&>().soap)>> : std::true_type
{
};

/// The codec context that owns `object`, or one of its own for the time of a
/// call, which lends its scratch buffer to the enumeration conversions of an
/// object made without a context. It lives no longer than the call, so that
/// no thread keeps a context beyond it.
class object_context
{
public:
    template <typename T>
    explicit object_context(const T* object)
    {
        if constexpr (has_context<T>::value)
        {
            if (object != nullptr && object->soap != nullptr)
            {
                m_soap = object->soap;
                return;
            }
        }
        m_own = make_gsoap_ptr();
        m_soap = m_own.get();
    }

    soap* get() const noexcept { return m_soap; }

private:
    gsoap_ptr m_own;
    soap* m_soap = nullptr;
};

} // namespace details

PaymentResponse parsePaymentResponse(const PaymentResponseType* response);
CardAcquisitionResponse parseCardAcquisitionResponse(const CardAcquisitionResponseType* response);
BalanceInquiryResponse parseBalanceInquiryResponse(const BalanceInquiryResponseType* response);

LoginResponse parseLoginResponse(const LoginResponseType* response);
LogoutResponse parseLogoutResponse(const LogoutResponseType* response);
ReversalResponse parseReversalResponse(const ReversalResponseType* response);
LastTransactionResponse parseTransactionStatus(const TransactionStatusResponseType* response);
DiagnosisResponse parseDiagnosisResponse(const DiagnosisResponseType* response);
AdminResponse parseAdminResponse(const AdminResponseType* response);
DisplayRequest parseDisplayRequest(const SaleToPOIRequest* request);
EventNotification parseEventNotification(const EventNotificationType* notification);

PaymentResponse parsePaymentResponse(soap* soap, const PaymentResponseType* response);
CardAcquisitionResponse parseCardAcquisitionResponse(soap* soap, const CardAcquisitionResponseType* response);
BalanceInquiryResponse parseBalanceInquiryResponse(soap* soap, const BalanceInquiryResponseType* response);
LoginResponse parseLoginResponse(soap* soap, const LoginResponseType* response);
LogoutResponse parseLogoutResponse(soap* soap, const LogoutResponseType* response);
ReversalResponse parseReversalResponse(soap* soap, const ReversalResponseType* response);
LastTransactionResponse parseTransactionStatus(soap* soap, const TransactionStatusResponseType* response);
DiagnosisResponse parseDiagnosisResponse(soap* soap, const DiagnosisResponseType* response);
AdminResponse parseAdminResponse(soap* soap, const AdminResponseType* response);
DisplayRequest parseDisplayRequest(soap* soap, const SaleToPOIRequest* request);
EventNotification parseEventNotification(soap* soap, const EventNotificationType* notification);

TransactionIdentifier parseTransactionIdentifier(const TransactionIdentificationType& identification);

/// Card capture of a schema entry mode; empty for the modes that name no card reader.
boost::optional<CardCapture> resolveCardCapture(EntryModeEnumeration entryMode);

} // namespace quorvel::driver::nexo::gsoap

namespace quorvel::driver::nexo {

/// Card data of a response: the card (when the instrument is a card) and the
/// extension's application identifier, PAN sequence number and bank.
PaymentInstrument parsePaymentInstrumentData(soap* soap, const PaymentInstrumentDataType* instrument,
                                             const QuorvelPaymentExtensionsType* extension);

/// The account when it is an account number on a loyalty card; empty (with a
/// warning) for any other identification.
boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const LoyaltyAccountType& account);
/// The first acceptable account of the list.
boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const std::vector<LoyaltyAccountType*>& accounts);
/// The first acceptable account among the loyalty results.
boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const std::vector<LoyaltyResultType*>& results);

/// Merges an accepted loyalty account into the card data.
void updateLoyaltyAccount(boost::optional<LoyaltyAccountInfo> info, PaymentInstrument& instrument);

/// The text lines of a receipt joined into one text.
std::string prepareReceipt(soap* soap, const OutputContentType* content);

} // namespace quorvel::driver::nexo
