/*
 * Converts between nexo protocol values and the exported C structures. apply() copies non-null ECR
 * settings into a NexoConfig, and errorReasonToErrorCode(), currentExceptionToErrorCode() and
 * toErrorCode() turn failures into Zerv error codes. toDriverTransactionResult() fills a
 * Zerv_TransactionResult from a PaymentResponse through the update() helpers, which skip empty
 * values and log each replaced text, masking fields that may hold a card number. ClearingVisitor
 * and clearOutput() reset an output structure field by field, logging each value they clear.
 */
#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/common/LogText.hpp>
#include <quorvel/driver/common/String.hpp>

#include <boost/exception/get_error_info.hpp>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace quorvel {
namespace driver {

namespace api_c {

std::ostream& operator<<(std::ostream& out, error_format value) {
    // Prints the code's name followed by its number in parentheses.
    return out << Zerv_Error_toString(static_cast<Zerv_Error>(value.code)) << '(' << value.code << ')';
}

}  // namespace api_c

namespace driver_adapters {

using namespace common;

namespace {

// Prefix of the adapters' log lines.
const log_param_helper<const char*> ADAPTER_TAG("NexoApicAdapter");

// The values of fields that may hold a card number are masked in logs.
std::string loggable(const char* name, const char* text) {
    // Which field names count as card numbers is decided by holds_card_number(); other values are
    // logged as given.
    return api_c::holds_card_number(name) ? maskCardNumber(text) : std::string(text);
}

}  // namespace

void apply(nexo::NexoConfig& config, const Zerv_EcrConfiguration& ecr) {
    // Each setter ignores null, so only fields the caller filled override what the config already
    // holds.
    config.sale_id.set_if_not_null(ecr.saleId);
    config.poi_id.set_if_not_null(ecr.poiId);
    config.op_id.set_if_not_null(ecr.opId);
    config.sale_software.provider_id.set_if_not_null(ecr.providerId);
    config.sale_software.app_name.set_if_not_null(ecr.appName);
    config.sale_software.app_version.set_if_not_null(ecr.appVersion);
    config.sale_software.component_description.set_if_not_null(ecr.componentDescription);
    config.op_lang.set_if_not_null(ecr.opLang);
}

// ------------------------------------------------------------------ error codes

int errorReasonToErrorCode(nexo::ErrorReason reason) {
    // Zerv_Error_NONE here means no mapping, not success; callers fall back to another code when
    // they get it.
    switch (reason) {
        case nexo::ErrorReason::Busy:
        case nexo::ErrorReason::DeviceOut:
        case nexo::ErrorReason::NotAllowed:
            return Zerv_Error_POI_IS_BUSY;
        case nexo::ErrorReason::LoggedOut:
            return Zerv_Error_DRIVER_NOT_OPEN;
        case nexo::ErrorReason::MessageFormat:
            return Zerv_Error_MESSAGE_FORMAT;
        case nexo::ErrorReason::UnavailableDevice:
        case nexo::ErrorReason::UnavailableService:
            return Zerv_Error_NOT_IMPLEMENTED;
        default:
            return Zerv_Error_NONE;
    }
}

// Must run inside a catch handler: the bare throw rethrows the exception being handled, and with
// none active the program terminates.
int currentExceptionToErrorCode() {
    // Every failure class derives directly from Exception: the first match wins.
    try {
        throw;
    } catch (const ERTR01&) {
        return Zerv_Error_TRANSPORT_CONNECT_FAILURE;
    } catch (const ERTR02&) {
        return Zerv_Error_TRANSPORT_CONNECTION_BROKEN;
    } catch (const ERTR03&) {
        return Zerv_Error_TRANSPORT_CONNECTION_BROKEN;
    } catch (const ERTR_RECEIVE_TIMEOUT&) {
        return Zerv_Error_TRANSPORT_RECEIVE_TIMEOUT;
    } catch (const ERTR_MALFORMED_DATA&) {
        return Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA;
    } catch (const ERTR_TRANSPORT_DISCONNECT_ERROR&) {
        return Zerv_Error_TRANSPORT_DISCONNECT_FAILURE;
    } catch (const ERTR_UNSUPPORTED_FEATURE_ERROR&) {
        return Zerv_Error_NOT_IMPLEMENTED;
    } catch (const ERTR_MESSAGE_PARSING_ERROR&) {
        return Zerv_Error_MESSAGE_FORMAT;
    } catch (const ERTR_INVALID_CALL_ERROR&) {
        return Zerv_Error_INVALID_CALL;
    } catch (const ERTR_DRIVER_IS_BUSY_ERROR&) {
        return Zerv_Error_POI_IS_BUSY;
    } catch (const Exception& e) {
        // A generic Exception may carry a nexo error reason; a mapped reason wins, while an
        // unmapped one or none gives INTERNAL.
        if (const nexo::ErrorReason* reason = boost::get_error_info<nexo::tag_nexo_error_reason>(e)) {
            const int code = errorReasonToErrorCode(*reason);
            if (code != Zerv_Error_NONE) {
                return code;
            }
        }
        return Zerv_Error_INTERNAL;
    } catch (...) {
        return Zerv_Error_INTERNAL;
    }
}

int toErrorCode(const nexo::Result& result, int defaultCode) {
    const nexo::OperationStatus status = result.getOperationStatus();
    // Partial counts as success, just like Ok.
    if (status == nexo::OperationStatus::Ok || status == nexo::OperationStatus::Partial) {
        return Zerv_Error_NONE;
    }
    const int code = errorReasonToErrorCode(result.getErrorReason());
    // Example: Nok with reason Busy gives POI_IS_BUSY; Nok with an unmapped reason gives
    // defaultCode.
    return code != Zerv_Error_NONE ? code : defaultCode;
}

// ----------------------------------------------------------------------- UTF-8

boost::optional<std::size_t> findInvalidUtf8Byte(const char* text) {
    // Null has no bytes to reject, so it counts as valid.
    if (text == nullptr) {
        return boost::none;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (bytes[i] != 0) {
        const unsigned char lead = bytes[i];
        std::size_t continuations = 0;
        // A byte below 0x80 stands alone and needs no continuation.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            continuations = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            continuations = 3;
        } else {
            // A continuation byte without its lead, or 0xF8 to 0xFF.
            return i;
        }
        // Each expected continuation must match 10xxxxxx. Example: bytes C3 28; lead C3 wants one,
        // 28 & C0 is 00, so index 1 is returned.
        for (std::size_t k = 1; k <= continuations; ++k) {
            // The terminator is not a continuation byte, so the walk never reads past it.
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return i + k;
            }
        }
        // Moves past the lead and all its continuations to the next sequence.
        i += continuations + 1;
    }
    return boost::none;
}

// -------------------------------------------------------------- log helpers

std::string maskCardNumber(const char* text) {
    // Null is masked as an empty text.
    return mask_card_number(text == nullptr ? "" : text);
}

// ----------------------------------------------------------- output clearing

void ClearingVisitor::logClearing(const char* name, const std::string& from, const std::string& to) {
    QLOG(Verbose) << ADAPTER_TAG << "Clearing param: " << log_param_helper(name) << " from: "
                  << log_param_helper(from) << " to: " << log_param_helper(to);
}

void ClearingVisitor::visit(const char* name, char*& field) {
    // Empty fields are skipped so that only real changes are logged.
    if (field == nullptr) {
        return;
    }
    logClearing(name, loggable(name, field), "nullptr");
    // The field must hold malloc-allocated memory, since it is freed with std::free.
    std::free(field);
    field = nullptr;
}

// Integer fields count 0 as already clear.
void ClearingVisitor::visit(const char* name, std::int32_t& field) {
    if (field == 0) {
        return;
    }
    logClearing(name, std::to_string(field), "0");
    field = 0;
}

void ClearingVisitor::visit(const char* name, std::int64_t& field) {
    if (field == 0) {
        return;
    }
    logClearing(name, std::to_string(field), "0");
    field = 0;
}

// Clears every field the traits visit reaches, freeing texts and zeroing integers.
void clearOutput(Zerv_TransactionResult& value) {
    ClearingVisitor visitor;
    api_c::api_c_traits<Zerv_TransactionResult>::visit(value, visitor);
    // Cleared explicitly besides the traits visit; if that visit already freed it, the field is
    // null and this call does nothing.
    visitor.visit("terminalTransactionId", value.terminalTransactionId);
}

// ------------------------------------------------------------ update helpers

void update(char*& field, const char* value, const char* name) {
    // An empty source never overwrites an existing value.
    if (common::empty(value)) {
        return;
    }
    // Logs only a real change of an existing value; filling a null field or writing the same text
    // is silent.
    if (field != nullptr && std::strcmp(field, value) != 0) {
        QLOG(Verbose) << ADAPTER_TAG << "Updating value of data element: [" << name << "]: Destination value: ["
                      << loggable(name, field) << "], replaced by: [" << loggable(name, value) << "].";
    }
    strupdate_if_not_empty(field, value);
}

void update(char*& field, const boost::optional<std::string>& value, const char* name) {
    // An absent optional leaves the field untouched.
    if (value) {
        update(field, value->c_str(), name);
    }
}

void update(char*& field, const std::string& value, const char* name) {
    update(field, value.c_str(), name);
}

namespace details {

// Takes both values already converted to text and logs them at Debug level.
void logNumberUpdate(const char* name, const std::string& from, const std::string& to) {
    QLOG(Debug) << ADAPTER_TAG << "Updating value of data element: " << log_param_helper(name)
                << ", Destination value: " << log_param_helper(from) << ", replaced by: " << log_param_helper(to)
                << ".";
}

}  // namespace details

// ---------------------------------------------------------------- conversions

Zerv_CardCapture toDriverCardCapture(nexo::CardCapture capture) {
    // Maps each nexo capture method to its Zerv counterpart one to one.
    switch (capture) {
        case nexo::CardCapture::Chip:
            return Zerv_CardCapture_Chip;
        case nexo::CardCapture::Contactless:
            return Zerv_CardCapture_Contactless;
        case nexo::CardCapture::MagneticStripe:
            return Zerv_CardCapture_MagneticStripe;
        case nexo::CardCapture::TapPhone:
            return Zerv_CardCapture_TapPhone;
    }
    // Reached only for a value outside the four handled enumerators.
    QUORVEL_THROW(Exception("Unexpected value of nexo::CardCapture: " + std::to_string(static_cast<int>(capture))));
}

// Texts follow update()'s rules, so values the instrument lacks keep what out held.
void toDriverCardData(Zerv_CardData& out, const nexo::PaymentInstrument& in) {
    const Zerv_CardCapture capture =
        in.cardCapture ? toDriverCardCapture(*in.cardCapture) : Zerv_CardCapture_Undefined;
    update(out.cardCapture, capture, "CardCapture");
    update(out.extractedPan, in.maskedPan, "ExtractedPan(PartialPan)");
    update(out.panSequenceNumber, in.panSequenceNumber, "PANSequenceNumber");
    update(out.bankId, in.bankId, "BankId");
    update(out.schema, in.paymentBrand, "Schema");
    update(out.applicationId, in.applicationId, "ApplicationId");
    update(out.loyaltyId, in.loyaltyAccountId, "LoyaltyId");
    // Unlike the texts, the flag is written every time, so a false flag overwrites an earlier 1.
    out.loyaltyErrorFlag = in.loyaltyErrorFlag ? 1 : 0;
}

Zerv_Status toDriverStatus(nexo::OperationStatus status) {
    switch (status) {
        case nexo::OperationStatus::Ok:
            return Zerv_Status_Ok;
        case nexo::OperationStatus::Nok:
            return Zerv_Status_Nok;
        case nexo::OperationStatus::Partial:
            return Zerv_Status_Partial;
        default:
            // Any other status, including values outside the enum, becomes Undefined.
            return Zerv_Status_Undefined;
    }
}

namespace {

Zerv_TransactionType toDriverTransactionType(nexo::TransactionType type) {
    const int value = static_cast<int>(type);
    // Underlying values 1 to 5 shift down by one, e.g. 3 becomes 2; any other value becomes
    // Undefined.
    if (value >= 1 && value <= 5) {
        return static_cast<Zerv_TransactionType>(value - 1);
    }
    return Zerv_TransactionType_Undefined;
}

}  // namespace

void toDriverTransactionResult(Zerv_TransactionResult& out, const nexo::PaymentResponse& in) {
    // Texts are replaced only by non-empty values, so fields the response lacks keep what the
    // caller had.
    update(out.terminalTransactionId, in.poiTransaction.transactionId, "TerminalTransactionID");
    toDriverCardData(out.cardData, in.paymentInstrument);
    update(out.status, toDriverStatus(in.result.getOperationStatus()), "PaymentResponseStatus");
    update(out.responseCode, in.result.getAdditionalResponse(), "AcquirerResponseCode");
    update(out.authorizationCode, in.authorizationCode, "AuthorizationCode");
    // The booleans and DCC details below are overwritten unconditionally, unlike the fields passed
    // through update().
    out.signatureRequired = in.signatureRequired ? 1 : 0;
    out.forcedOffline = in.forcedOffline ? 1 : 0;

    out.dccDetails.dccOffered = in.dccOffered ? 1 : 0;
    out.dccDetails.dccUsed = in.dccUsed ? 1 : 0;
    out.dccDetails.dccAmount = in.dccAmount.value();
    out.dccDetails.dccCurrency = in.dccCurrency;

    update(out.cashierReceipt, in.cashierReceipt, "CashierReceipt");
    update(out.customerReceipt, in.customerReceipt, "CustomerReceipt");

    Zerv_TransactionParams& params = out.finalTransactionParams;
    update(params.type, toDriverTransactionType(in.transactionType), "FinalTransactionParams.TransactionType");
    // Dual when the response refers to a card acquisition, Direct otherwise.
    update(params.mode, in.cardAcquisitionReference ? Zerv_TransactionMode_Dual : Zerv_TransactionMode_Direct,
           "FinalTransactionParams.TransactionMode");
    // Zero or negative numbers count as missing and keep the caller's value; e.g. a tip of 0
    // leaves amountTip as it was.
    if (in.currency > 0) {
        update(params.currency, static_cast<std::int32_t>(in.currency), "Currency");
    }
    if (in.amount.value() > 0) {
        update(params.amount, static_cast<std::int64_t>(in.amount.value()), "Amount");
    }
    if (in.tipAmount.value() > 0) {
        update(params.amountTip, static_cast<std::int64_t>(in.tipAmount.value()), "AmountTip");
    }
    if (in.cashBackAmount.value() > 0) {
        update(params.amountCashback, static_cast<std::int64_t>(in.cashBackAmount.value()), "AmountCashback");
    }
    update(params.ecrTransactionId, in.ecrTransactionId, "EcrTransactionId");
    update(params.cashierId, in.operatorId, "OperatorId(CashierId)");

    update(out.merchantId, in.merchantId, "MerchantId");
    update(out.terminalId, in.terminalId, "TerminalId");
    update(params.merchantOption, in.merchantOption, "MerchantOption");
    update(out.issuerOption, in.issuerOption, "IssuerOption");
}

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
