/*
 * Implements the out-of-line parts of the nexo value types: named output of transaction types, the
 * Result consistency warning, version parsing from free text, field-by-field equality of the
 * larger messages, display response echoing, card acquisition amount accessors and the service
 * identifier counter. Requests and responses stay plain values that these functions only read,
 * except DisplayResponse, which builds its outputs from a DisplayRequest. NexoSession holds the
 * one piece of shared state, an atomic counter that several threads may advance, each successful
 * call receiving its own value.
 */
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Chunk.hpp>

#include <boost/regex.hpp>

#include <random>

namespace quorvel {
namespace driver {
namespace nexo {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

namespace details {

std::ostream& operator<<(std::ostream& out, const transaction_type_param& param) {
    // Linear search of the name table; Purchase prints as "[Purchase]".
    for (const auto& entry : TransactionType_metadata::arr) {
        if (entry.value == param.type) {
            return out << "[" << entry.name << "]";
        }
    }
    // A value outside the table, such as the default -1 of PaymentRequest, prints as its number,
    // "[-1]".
    return out << "[" << static_cast<std::int32_t>(param.type) << "]";
}

} // namespace details

// ---------------------------------------------------------------------------
// Result
// ---------------------------------------------------------------------------

Result::Result(OperationStatus operationStatus, ErrorReason errorReason,
               boost::optional<std::string> additionalResponse)
    : m_operationStatus(operationStatus),
      m_errorReason(errorReason),
      m_additionalResponse(std::move(additionalResponse)) {
    // Ok with a reason other than None is only logged as a warning; the object keeps both values
    // as given.
    if (m_operationStatus == OperationStatus::Ok && m_errorReason != ErrorReason::None) {
        QLOG(Warning) << "Nexo result is success (Ok) but error reason is set: "
                      << common::log_param_helper<ErrorReason>(m_errorReason);
    }
}

// Additional responses compare as optionals, so an absent one differs from a present empty string.
bool operator==(const Result& a, const Result& b) {
    return a.getOperationStatus() == b.getOperationStatus() && a.getErrorReason() == b.getErrorReason() &&
           a.getAdditionalResponse() == b.getAdditionalResponse();
}

// ---------------------------------------------------------------------------
// Version2D
// ---------------------------------------------------------------------------

boost::optional<Version2D> Version2D::try_parse(const std::string& text) {
    // regex_search looks anywhere in the text: "build 7 v3.4.1" passes over the lone 7 and yields
    // 3 and 4; the trailing .* only consumes the rest.
    static const boost::regex VERSION_REGEX(R"((\d+)\.(\d+).*)", boost::regex::perl);
    boost::smatch match;
    // Text with no "<digits>.<digits>" gives none rather than an error.
    if (!boost::regex_search(text, match, VERSION_REGEX)) {
        return boost::none;
    }
    const std::string majorText = match[1].str();
    const std::string minorText = match[2].str();
    int majorValue = 0;
    int minorValue = 0;
    // Both parts start at 0 and are filled by from_string from captures that hold digits only.
    common::from_string(majorText, majorValue);
    common::from_string(minorText, minorValue);
    return Version2D(majorValue, minorValue);
}

std::ostream& operator<<(std::ostream& out, const Version2D& version) {
    // Prints major.minor, e.g. 3.4; further parts of the parsed text are not kept.
    return out << (version.major)() << "." << (version.minor)();
}

// ---------------------------------------------------------------------------
// Value comparisons
// ---------------------------------------------------------------------------

bool operator==(const TransactionIdentifier& a, const TransactionIdentifier& b) {
    // Both the identifier and the timestamp must match; two default-built identifiers with empty
    // ids differ when they were created in different seconds.
    return a.transactionId == b.transactionId && a.timestamp == b.timestamp;
}

bool operator==(const PaymentInstrument& a, const PaymentInstrument& b) {
    return a.cardCapture == b.cardCapture && a.maskedPan == b.maskedPan && a.panSequenceNumber == b.panSequenceNumber &&
           a.bankId == b.bankId && a.paymentBrand == b.paymentBrand && a.applicationId == b.applicationId &&
           a.loyaltyAccountId == b.loyaltyAccountId && a.loyaltyErrorFlag == b.loyaltyErrorFlag;
}

bool operator==(const PaymentResponse& a, const PaymentResponse& b) {
    // Every field takes part; amounts compare through value(), and poiTransaction and
    // cardAcquisitionReference use the TransactionIdentifier equality, timestamps included.
    return a.result == b.result && a.errorConditionText == b.errorConditionText &&
           a.paymentInstrument == b.paymentInstrument && a.acquirerResponseCode == b.acquirerResponseCode &&
           a.authorizationCode == b.authorizationCode && a.signatureRequired == b.signatureRequired &&
           a.cashierReceipt == b.cashierReceipt && a.customerReceipt == b.customerReceipt &&
           a.forcedOffline == b.forcedOffline && a.dccOffered == b.dccOffered && a.dccUsed == b.dccUsed &&
           a.dccAmount.value() == b.dccAmount.value() && a.dccCurrency == b.dccCurrency &&
           a.issuerOption == b.issuerOption && a.merchantId == b.merchantId && a.terminalId == b.terminalId &&
           a.poiTransaction == b.poiTransaction && a.transactionType == b.transactionType &&
           a.amount.value() == b.amount.value() && a.tipAmount.value() == b.tipAmount.value() &&
           a.cashBackAmount.value() == b.cashBackAmount.value() && a.ecrTransactionId == b.ecrTransactionId &&
           a.currency == b.currency && a.operatorId == b.operatorId && a.merchantOption == b.merchantOption &&
           a.cardAcquisitionReference == b.cardAcquisitionReference && a.saleReferenceId == b.saleReferenceId;
}

bool operator==(const PaymentRequest& a, const PaymentRequest& b) {
    // Compares every request field, including the optional checkTrack, rlmcCode and
    // saleReferenceId.
    return a.transactionType == b.transactionType && a.amount.value() == b.amount.value() &&
           a.tipAmount.value() == b.tipAmount.value() && a.cashBackAmount.value() == b.cashBackAmount.value() &&
           a.ecrTransactionId == b.ecrTransactionId && a.currency == b.currency && a.operatorId == b.operatorId &&
           a.merchantOption == b.merchantOption && a.cardAcquisitionReference == b.cardAcquisitionReference &&
           a.checkTrack == b.checkTrack && a.rlmcCode == b.rlmcCode && a.saleReferenceId == b.saleReferenceId;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

DisplayResponse::DisplayResponse(const DisplayRequest& request, bool respond) : serviceId(request.serviceId) {
    // With respond false the response carries only the serviceId and no output results.
    if (!respond) {
        return;
    }
    // Results keep request order and skip outputs with responseRequired false, so two outputs of
    // which one asks give one result.
    for (const DisplayRequestOutput& output : request.outputs) {
        if (output.responseRequired) {
            outputResults.push_back(DisplayOutputResult{output.device, output.infoQualify});
        }
    }
}

common::amount_t CardAcquisitionRequest::getTotalAmount() const {
    // Both accessors need the payment context and raise a generic Exception without it.
    if (!paymentContext) {
        QUORVEL_THROW(common::Exception(
            "Cannot obtain total amount from card acquisition request: Payment context is not initialized."));
    }
    return paymentContext->amount;
}

bool CardAcquisitionRequest::getCashBackFlag() const {
    if (!paymentContext) {
        QUORVEL_THROW(common::Exception(
            "Cannot obtain cashback from card acquisition request: Payment context is not initialized."));
    }
    // Cashback counts only when strictly positive; a zero cashBackAmount gives false.
    return paymentContext->cashBackAmount.value() > 0;
}

// ---------------------------------------------------------------------------
// Predicates
// ---------------------------------------------------------------------------

bool AnyMessagePredicate(const InputMessage&) { return true; }

// ---------------------------------------------------------------------------
// NexoSession
// ---------------------------------------------------------------------------

namespace {

std::uint64_t random_service_id_start() {
    std::random_device device("default");
    // One draw from the random device seeds the generator, which then gives one value from
    // RANDOM_START_MIN to RANDOM_START_MAX inclusive.
    std::mt19937 generator(static_cast<std::uint32_t>(device()));
    std::uniform_int_distribution<std::uint64_t> distribution(NexoSession::RANDOM_START_MIN,
                                                              NexoSession::RANDOM_START_MAX);
    return distribution(generator);
}

} // namespace

// 0 selects a random start between 1 and 10000; any other value is used as it is.
NexoSession::NexoSession(std::uint64_t initial)
    : m_counter(initial != 0 ? initial : random_service_id_start()) {}

std::uint64_t NexoSession::nextServiceId() {
    // Lock-free advance: a failed compare_exchange_weak reloads current, so the loop retries from
    // the value another thread stored.
    std::uint64_t current = m_counter.load();
    for (;;) {
        // At or above MAX_SERVICE_ID the counter goes to 1, never 0: a counter at 9999999999 hands
        // out 9999999999 and then 1, and a start above the maximum is handed out once before the
        // counter drops to 1.
        const std::uint64_t successor = current >= MAX_SERVICE_ID ? 1 : current + 1;
        if (m_counter.compare_exchange_weak(current, successor)) {
            // Returns the value from before the advance, so the first call after construction
            // yields the start value itself.
            return current;
        }
    }
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
