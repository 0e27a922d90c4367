#pragma once

// The driver's picture of the nexo exchanges: enumerations, results, requests,
// responses, terminal notifications, the two message variants, the read
// predicates, service identifiers, protocol versions and the extended admin data.
// Plain value types; the XML codec maps them to and from documents.

#include <quorvel/driver/common/Amount.hpp>
#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/Validation.hpp>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/variant2/variant.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

enum class OperationStatus : std::int32_t {
    Ok = 1,
    Nok = 2,
    Partial = 3,
    Undefined = 4,
};

enum class ErrorReason : std::int32_t {
    None = 1,
    Aborted = 2,
    Busy = 3,
    Cancel = 4,
    DeviceOut = 5,
    InProgress = 6,
    LoggedOut = 7,
    MessageFormat = 8,
    NotAllowed = 9,
    NotFound = 10,
    Refusal = 11,
    UnavailableDevice = 12,
    UnavailableService = 13,
    Other = 14,
};

enum class AdminAction : std::int32_t {
    Activation = 1,
    Update = 2,
    PingConfig = 3,
    DualTransactionAborted = 4,
};

enum class TransactionType : std::int32_t {
    Purchase = 1,
    Refund = 2,
    CashAdvance = 3,
    PreAuthorisation = 4,
    PreAuthorisationCompletion = 5,
};

enum class CardCapture : std::int32_t {
    Chip = 1,
    Contactless = 2,
    MagneticStripe = 3,
    TapPhone = 4,
};

// Written into the extension element of a card acquisition request; no name table.
enum class QuorvelOperation : std::int32_t {
    PinChange = 1,
    CardData = 2,
    DualTransaction = 3,
};

// Category of the exchange that an abort request aborts; no name table.
enum class MessageCategory : std::int32_t {
    Payment = 1,
    CardAcquisition = 2,
};

namespace OperationStatus_metadata {
static constexpr common::details::enum_entry<OperationStatus> arr[] = {
    {OperationStatus::Ok, "Ok"},
    {OperationStatus::Nok, "Nok"},
    {OperationStatus::Partial, "Partial"},
    {OperationStatus::Undefined, "Undefined"},
};
} // namespace OperationStatus_metadata
QUORVEL_ENUM_TABLE(OperationStatus)

namespace ErrorReason_metadata {
static constexpr common::details::enum_entry<ErrorReason> arr[] = {
    {ErrorReason::None, "None"},
    {ErrorReason::Aborted, "Aborted"},
    {ErrorReason::Busy, "Busy"},
    {ErrorReason::Cancel, "Cancel"},
    {ErrorReason::DeviceOut, "DeviceOut"},
    {ErrorReason::InProgress, "InProgress"},
    {ErrorReason::LoggedOut, "LoggedOut"},
    {ErrorReason::MessageFormat, "MessageFormat"},
    {ErrorReason::NotAllowed, "NotAllowed"},
    {ErrorReason::NotFound, "NotFound"},
    {ErrorReason::Refusal, "Refusal"},
    {ErrorReason::UnavailableDevice, "UnavailableDevice"},
    {ErrorReason::UnavailableService, "UnavailableService"},
    {ErrorReason::Other, "Other"},
};
} // namespace ErrorReason_metadata
QUORVEL_ENUM_TABLE(ErrorReason)

namespace AdminAction_metadata {
static constexpr common::details::enum_entry<AdminAction> arr[] = {
    {AdminAction::Activation, "Activation"},
    {AdminAction::Update, "Update"},
    {AdminAction::PingConfig, "PingConfig"},
    {AdminAction::DualTransactionAborted, "DualTransactionAborted"},
};
} // namespace AdminAction_metadata
QUORVEL_ENUM_TABLE(AdminAction)

namespace TransactionType_metadata {
static constexpr common::details::enum_entry<TransactionType> arr[] = {
    {TransactionType::Purchase, "Purchase"},
    {TransactionType::Refund, "Refund"},
    {TransactionType::CashAdvance, "CashAdvance"},
    {TransactionType::PreAuthorisation, "PreAuthorisation"},
    {TransactionType::PreAuthorisationCompletion, "PreAuthorisationCompletion"},
};
} // namespace TransactionType_metadata
QUORVEL_ENUM_TABLE(TransactionType)

namespace CardCapture_metadata {
static constexpr common::details::enum_entry<CardCapture> arr[] = {
    {CardCapture::Chip, "Chip"},
    {CardCapture::Contactless, "Contactless"},
    {CardCapture::MagneticStripe, "MagneticStripe"},
    {CardCapture::TapPhone, "TapPhone"},
};
} // namespace CardCapture_metadata
QUORVEL_ENUM_TABLE(CardCapture)

// Error detail: the error reason that the terminal returned (failed login or logout).
QUORVEL_ERROR_DETAIL(tag_nexo_error_reason, ErrorReason)

// ---------------------------------------------------------------------------
// Result
// ---------------------------------------------------------------------------

// Outcome carried by every response.
class Result {
public:
    Result() = default;
    Result(OperationStatus operationStatus, ErrorReason errorReason,
           boost::optional<std::string> additionalResponse = boost::none);

    OperationStatus getOperationStatus() const { return m_operationStatus; }
    ErrorReason getErrorReason() const { return m_errorReason; }
    const boost::optional<std::string>& getAdditionalResponse() const { return m_additionalResponse; }
    bool hasAdditionalResponse() const { return m_additionalResponse && !m_additionalResponse->empty(); }
    void setAdditionalResponse(boost::optional<std::string> additionalResponse) {
        m_additionalResponse = std::move(additionalResponse);
    }

    // Returns *this when the status is Ok or Nok, raises E otherwise.
    template <typename E>
    const Result& verifyBoolean() const;

    // The additional response decoded from base64 (extended data).
    std::string decodeExtendedData() const;
    // The extended data read as an XML document.
    boost::property_tree::ptree decodeExtendedDataXml() const;

private:
    OperationStatus m_operationStatus = OperationStatus::Undefined;
    ErrorReason m_errorReason = ErrorReason::None;
    boost::optional<std::string> m_additionalResponse;
};

bool operator==(const Result& a, const Result& b);
inline bool operator!=(const Result& a, const Result& b) { return !(a == b); }

// ---------------------------------------------------------------------------
// Pseudo-messages (never written to or read from the wire)
// ---------------------------------------------------------------------------

// No message.
struct None {};

// Wakes the thread that runs a transaction so that it writes an abort.
struct TransactionTick {
    std::uint64_t transactionServiceId = 0; // service identifier of the transaction the tick belongs to
    const char* reason = "";     // static text
};

// Ends a transaction's read loop.
struct OperationEnd {
    bool aborted = false;
};

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------

// Two-part version number read out of a free text.
class Version2D {
public:
    Version2D(int major, int minor) : m_major(major), m_minor(minor) {}

    // (Parenthesised: the system headers may define function-like macros with these names.)
    int(major)() const { return m_major; }
    int(minor)() const { return m_minor; }

    // The first "<digits>.<digits>" found anywhere in the text; absent when there is none.
    static boost::optional<Version2D> try_parse(const std::string& text);

    // As try_parse, raising E "Failed to parse version: [text]" when the text holds no version.
    template <typename E>
    static Version2D parse(const std::string& text);

private:
    int m_major;
    int m_minor;
};

inline bool operator==(const Version2D& a, const Version2D& b) {
    return (a.major)() == (b.major)() && (a.minor)() == (b.minor)();
}
inline bool operator!=(const Version2D& a, const Version2D& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const Version2D& version);

// ---------------------------------------------------------------------------
// Shared parts of requests and responses
// ---------------------------------------------------------------------------

// Identification of one transaction on either side.
struct TransactionIdentifier {
    std::string transactionId;
    std::time_t timestamp = std::time(nullptr); // seconds since 1970, defaults to the construction time
};

bool operator==(const TransactionIdentifier& a, const TransactionIdentifier& b);
inline bool operator!=(const TransactionIdentifier& a, const TransactionIdentifier& b) { return !(a == b); }

// The card of a response.
struct PaymentInstrument {
    boost::optional<CardCapture> cardCapture;
    boost::optional<std::string> maskedPan;
    boost::optional<std::string> panSequenceNumber;
    boost::optional<std::string> bankId;
    boost::optional<std::string> paymentBrand;
    boost::optional<std::string> applicationId;
    boost::optional<std::string> loyaltyAccountId;
    bool loyaltyErrorFlag = false;
};

bool operator==(const PaymentInstrument& a, const PaymentInstrument& b);
inline bool operator!=(const PaymentInstrument& a, const PaymentInstrument& b) { return !(a == b); }

// A loyalty account accepted from a response, before it is merged into a PaymentInstrument.
struct LoyaltyAccountInfo {
    std::string loyaltyAccountId;
    boost::optional<CardCapture> cardCapture;
};

// ---------------------------------------------------------------------------
// Responses and terminal-initiated messages
// ---------------------------------------------------------------------------

struct LoginResponse {
    Result result;
    boost::optional<Version2D> saleToPoiProtocolVersion;
};

struct LogoutResponse {
    Result result;
};

struct PaymentResponse {
    Result result;
    boost::optional<std::string> errorConditionText;
    PaymentInstrument paymentInstrument;
    boost::optional<std::string> acquirerResponseCode;
    boost::optional<std::string> authorizationCode;
    bool signatureRequired = false;
    boost::optional<std::string> cashierReceipt;
    boost::optional<std::string> customerReceipt;
    bool forcedOffline = false;
    bool dccOffered = false;
    bool dccUsed = false;
    common::amount_t dccAmount{0};
    int dccCurrency = 0;
    std::string issuerOption;
    std::string merchantId;
    std::string terminalId;
    TransactionIdentifier poiTransaction;
    TransactionType transactionType = static_cast<TransactionType>(-1);
    common::amount_t amount{0};
    common::amount_t tipAmount{0};
    common::amount_t cashBackAmount{0};
    std::string ecrTransactionId;
    int currency = -1;
    std::string operatorId;
    std::string merchantOption;
    boost::optional<TransactionIdentifier> cardAcquisitionReference;
    boost::optional<std::string> saleReferenceId;
};

bool operator==(const PaymentResponse& a, const PaymentResponse& b);
inline bool operator!=(const PaymentResponse& a, const PaymentResponse& b) { return !(a == b); }

struct CardAcquisitionResponse {
    Result result;
    TransactionIdentifier poiTransaction;
    PaymentInstrument paymentInstrument;
    boost::optional<std::string> customerReceipt;
};

struct BalanceInquiryResponse {
    Result result;
    common::amount_t balance{0};
    int currency = -1;
    boost::optional<std::string> loyaltyAccountId;
    PaymentInstrument paymentInstrument;
};

struct ReversalResponse {
    Result result;
    std::string cashierReceipt;
    std::string customerReceipt;
};

// Answer to the last-transaction inquiry; at most one of the optionals is filled.
struct LastTransactionResponse {
    Result result;
    boost::optional<PaymentResponse> paymentResponse;
    boost::optional<ReversalResponse> reversalResponse;
};

struct DiagnosisResponse {
    Result result;
    std::string poiSerialNumber;
    int pendingTransactionsCount = 0;
};

struct UpdateResponse;
struct ActivationData;

// Answer to an admin request; its additional response carries the extended admin data.
struct AdminResponse {
    Result result;

    // The extended admin data decoded from base64.
    std::string decodeExtendedAdminResponse() const;
    // The extended admin data read as an XML document.
    boost::property_tree::ptree decodeExtendedAdminResponseXml() const;
    // (action text, copy of the Response element) of a current-form document.
    static std::pair<std::string, boost::property_tree::ptree>
    decodeExtendedAdminResponseXmlBody(const boost::property_tree::ptree& document);

    UpdateResponse asUpdateResponse() const;
    ActivationData asActivationData() const;
};

// One display output of a display request.
struct DisplayRequestOutput {
    std::string device;
    std::string infoQualify;
    int referenceId = 0;
    bool responseRequired = true;
};

// Progress display sent by the terminal.
struct DisplayRequest {
    boost::optional<std::uint64_t> serviceId;
    std::vector<DisplayRequestOutput> outputs;
};

// Event sent by the terminal: 15 for "Reject", 100 for every other event.
struct EventNotification {
    int event = 0;
};

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

struct LoginRequest {};

struct LogoutRequest {
    bool maintenanceAllowed = false;
};

// One payment, refund, cash advance, pre-authorisation or completion.
struct PaymentRequest {
    TransactionType transactionType = static_cast<TransactionType>(-1);
    common::amount_t amount{0};         // total, tip and cashback included
    common::amount_t tipAmount{0};
    common::amount_t cashBackAmount{0};
    std::string ecrTransactionId;
    int currency = -1;                  // ISO 4217 numeric code
    std::string operatorId;
    std::string merchantOption;
    boost::optional<TransactionIdentifier> cardAcquisitionReference;
    boost::optional<std::string> checkTrack;
    boost::optional<std::string> rlmcCode;
    boost::optional<std::string> saleReferenceId;

    // Checks the request before anything is written; raises on the first broken rule.
    template <typename E>
    void verify(bool directMode) const;
};

bool operator==(const PaymentRequest& a, const PaymentRequest& b);
inline bool operator!=(const PaymentRequest& a, const PaymentRequest& b) { return !(a == b); }

// One answered display output.
struct DisplayOutputResult {
    std::string device;
    std::string infoQualify;
};

// Answer to a display request of the terminal.
struct DisplayResponse {
    boost::optional<std::uint64_t> serviceId;
    std::vector<DisplayOutputResult> outputResults;

    DisplayResponse() = default;
    // Echoes every output of the request that asks for a response (none when respond is false).
    DisplayResponse(const DisplayRequest& request, bool respond);
};

struct BalanceInquiryRequest {
    boost::optional<std::string> loyaltyAccountId;
};

struct AbortRequest {
    std::uint64_t abortedServiceId = 0;
    MessageCategory abortedCategory = MessageCategory::Payment;
    std::string abortReason;
};

struct CardAcquisitionRequest {
    boost::optional<PaymentRequest> paymentContext; // the payment that follows, in dual mode
    boost::optional<QuorvelOperation> operation;

    common::amount_t getTotalAmount() const;
    bool getCashBackFlag() const;
};

struct LastTransactionRequest {};

struct DiagnosisRequest {};

struct AdminRequest {
    boost::optional<std::string> serviceIdentification; // base64 extended admin request
};

struct ReversalRequest {
    TransactionIdentifier saleTransaction;
    TransactionIdentifier poiTransaction;
    int currency = -1;
    common::amount_t amount{0};
    std::string operatorId;
};

// ---------------------------------------------------------------------------
// Message variants
// ---------------------------------------------------------------------------

namespace details {

template <typename T>
struct message_name;

#define QUORVEL_NEXO_MESSAGE_NAME(T)                  \
    template <>                                       \
    struct message_name<T> {                          \
        static constexpr const char* value = #T;      \
    }

QUORVEL_NEXO_MESSAGE_NAME(None);
QUORVEL_NEXO_MESSAGE_NAME(TransactionTick);
QUORVEL_NEXO_MESSAGE_NAME(OperationEnd);
QUORVEL_NEXO_MESSAGE_NAME(LoginRequest);
QUORVEL_NEXO_MESSAGE_NAME(LogoutRequest);
QUORVEL_NEXO_MESSAGE_NAME(PaymentRequest);
QUORVEL_NEXO_MESSAGE_NAME(DisplayResponse);
QUORVEL_NEXO_MESSAGE_NAME(BalanceInquiryRequest);
QUORVEL_NEXO_MESSAGE_NAME(AbortRequest);
QUORVEL_NEXO_MESSAGE_NAME(CardAcquisitionRequest);
QUORVEL_NEXO_MESSAGE_NAME(LastTransactionRequest);
QUORVEL_NEXO_MESSAGE_NAME(DiagnosisRequest);
QUORVEL_NEXO_MESSAGE_NAME(AdminRequest);
QUORVEL_NEXO_MESSAGE_NAME(ReversalRequest);
QUORVEL_NEXO_MESSAGE_NAME(LoginResponse);
QUORVEL_NEXO_MESSAGE_NAME(LogoutResponse);
QUORVEL_NEXO_MESSAGE_NAME(PaymentResponse);
QUORVEL_NEXO_MESSAGE_NAME(DisplayRequest);
QUORVEL_NEXO_MESSAGE_NAME(BalanceInquiryResponse);
QUORVEL_NEXO_MESSAGE_NAME(CardAcquisitionResponse);
QUORVEL_NEXO_MESSAGE_NAME(EventNotification);
QUORVEL_NEXO_MESSAGE_NAME(LastTransactionResponse);
QUORVEL_NEXO_MESSAGE_NAME(DiagnosisResponse);
QUORVEL_NEXO_MESSAGE_NAME(AdminResponse);
QUORVEL_NEXO_MESSAGE_NAME(ReversalResponse);

#undef QUORVEL_NEXO_MESSAGE_NAME

} // namespace details

// One message together with the service identifier of its exchange.
template <typename... T>
class MessageVariant {
public:
    using variant_type = boost::variant2::variant<T...>;

    // The ServiceID of the message header; 0 when there is none or for pseudo-messages.
    std::uint64_t serviceId = 0;
    // Exactly one alternative; None by default.
    variant_type message;

    MessageVariant() = default;

    template <typename M,
              typename = std::enable_if_t<!std::is_same<std::decay_t<M>, MessageVariant>::value &&
                                          std::is_constructible<variant_type, M&&>::value>>
    MessageVariant(M&& msg, std::uint64_t serviceId_ = 0) // NOLINT: implicit by design
        : serviceId(serviceId_), message(std::forward<M>(msg)) {}

    // Index of the held alternative (0 is None).
    std::size_t index() const noexcept { return message.index(); }

    template <typename M>
    bool is() const noexcept {
        return boost::variant2::holds_alternative<M>(message);
    }

    // Access by type; raises boost::variant2::bad_variant_access for another alternative.
    template <typename M>
    M& get() {
        return boost::variant2::get<M>(message);
    }
    template <typename M>
    const M& get() const {
        return boost::variant2::get<M>(message);
    }

    // Access by type; null for another alternative.
    template <typename M>
    M* get_if() noexcept {
        return boost::variant2::get_if<M>(&message);
    }
    template <typename M>
    const M* get_if() const noexcept {
        return boost::variant2::get_if<M>(&message);
    }

    // Name of the held alternative's type, as static text.
    const char* variantName() const noexcept {
        static constexpr const char* names[] = {details::message_name<T>::value...};
        return names[message.index()];
    }
};

// Written to the terminal; the index of each alternative is fixed.
using OutputMessage = MessageVariant<None,                   // 0
                                     LoginRequest,           // 1
                                     LogoutRequest,          // 2
                                     PaymentRequest,         // 3
                                     DisplayResponse,        // 4
                                     BalanceInquiryRequest,  // 5
                                     AbortRequest,           // 6
                                     CardAcquisitionRequest, // 7
                                     LastTransactionRequest, // 8
                                     DiagnosisRequest,       // 9
                                     AdminRequest,           // 10
                                     ReversalRequest,        // 11
                                     TransactionTick>;       // 12

// Received from the terminal; the index of each alternative is fixed.
using InputMessage = MessageVariant<None,                    // 0
                                    LoginResponse,           // 1
                                    LogoutResponse,          // 2
                                    PaymentResponse,         // 3
                                    DisplayRequest,          // 4
                                    BalanceInquiryResponse,  // 5
                                    CardAcquisitionResponse, // 6
                                    EventNotification,       // 7
                                    OperationEnd,            // 8
                                    LastTransactionResponse, // 9
                                    DiagnosisResponse,       // 10
                                    AdminResponse,           // 11
                                    ReversalResponse,        // 12
                                    TransactionTick>;        // 13

// ---------------------------------------------------------------------------
// Message predicates (used under the received-message cache lock; never block)
// ---------------------------------------------------------------------------

// Accepts every message.
bool AnyMessagePredicate(const InputMessage& message);

// Accepts a message when either identifier is 0 or both are equal.
struct ServiceIdInputMessagePredicate {
    std::uint64_t expectedServiceId = 0;

    explicit ServiceIdInputMessagePredicate(std::uint64_t expectedServiceId_ = 0)
        : expectedServiceId(expectedServiceId_) {}

    bool operator()(const InputMessage& message) const {
        return expectedServiceId == 0 || message.serviceId == 0 || message.serviceId == expectedServiceId;
    }
};

// Accepts a message whose alternative is one of T...
template <typename... T>
struct TypeOfInputMessagePredicate {
    bool operator()(const InputMessage& message) const { return (message.template is<T>() || ...); }
};

// Accepts a message of one of the types T... that belongs to the expected exchange.
template <typename... T>
struct StrictInputMessagePredicate : ServiceIdInputMessagePredicate, TypeOfInputMessagePredicate<T...> {
    explicit StrictInputMessagePredicate(std::uint64_t expectedServiceId_ = 0)
        : ServiceIdInputMessagePredicate(expectedServiceId_) {}

    bool operator()(const InputMessage& message) const {
        return ServiceIdInputMessagePredicate::operator()(message) &&
               TypeOfInputMessagePredicate<T...>::operator()(message);
    }
};

// ---------------------------------------------------------------------------
// Service identifiers
// ---------------------------------------------------------------------------

// Issues the ServiceID of every exchange that the driver starts.
class NexoSession {
public:
    // Largest identifier issued in sequence; the counter continues at 1 after it.
    static constexpr std::uint64_t MAX_SERVICE_ID = 9999999999ULL;
    // Range of the random start.
    static constexpr std::uint64_t RANDOM_START_MIN = 1;
    static constexpr std::uint64_t RANDOM_START_MAX = 10000;

    // Starts at initial, or at a random number from 1 to 10000 when initial is 0.
    explicit NexoSession(std::uint64_t initial);

    NexoSession(const NexoSession&) = delete;
    NexoSession& operator=(const NexoSession&) = delete;

    // The current value; the counter advances in the same atomic step.
    std::uint64_t nextServiceId();

private:
    std::atomic<std::uint64_t> m_counter;
};

// ---------------------------------------------------------------------------
// Extended admin data
// ---------------------------------------------------------------------------

// Input of an extended admin request document.
struct ExtendedData {
    AdminAction action = AdminAction::Activation;
    boost::optional<std::int32_t> timeout; // ms
    boost::optional<std::string> serviceId;
};

struct UpdateResponse {
    bool success = false;
    std::string errorMessage;
};

struct ActivationData {
    bool success = false;
    std::string merchantId;
    std::string terminalId;
    std::string merchantName;
    std::string location;
    std::string serialNumber;
    std::string errorMessage;
};

// The request document (XML without declaration).
std::string createExtendedAdminRequestAction(const ExtendedData& data);
// The request document in base64; always present.
boost::optional<std::string> createExtendedAdminRequest(const ExtendedData& data);

void from_ptree(const boost::property_tree::ptree& node, UpdateResponse& out);
void from_ptree(const boost::property_tree::ptree& node, ActivationData& out);

// The decimal digits of the text, in order.
std::string resolveParialPan(const std::string& text);
// True exactly when the merchant overrode and the transaction was not online.
bool resolveForcedOffline(bool online, bool merchantOverride);

} // namespace nexo
} // namespace driver
} // namespace quorvel

QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::nexo::tag_nexo_error_reason)

namespace quorvel {
namespace driver {

// Typed view of an admin response: reads the current form (Response with Action)
// or the older ActivationData form. Instantiated for UpdateResponse and ActivationData.
template <typename T>
T extractExtendedDataLegacy(const nexo::AdminResponse& response, boost::string_view expectedAction);

extern template nexo::UpdateResponse extractExtendedDataLegacy<nexo::UpdateResponse>(const nexo::AdminResponse&,
                                                                                    boost::string_view);
extern template nexo::ActivationData extractExtendedDataLegacy<nexo::ActivationData>(const nexo::AdminResponse&,
                                                                                    boost::string_view);

} // namespace driver
} // namespace quorvel

#include <quorvel/driver/nexo/NexoAppLayerTemplates.hpp>
