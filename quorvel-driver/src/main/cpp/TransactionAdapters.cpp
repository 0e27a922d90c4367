/*
 * Checks the sale system's transaction parameters, turns them into a nexo payment request, and
 * maps nexo error reasons to the driver's transaction error codes. validate runs the amount and
 * currency checks. toNexoPaymentRequest copies fields, fills empty texts for absent ones and has
 * the request verify itself. transactionErrorCode decides which error reasons count as ordinary
 * outcomes of a transaction rather than errors.
 */
#include <quorvel/driver/TransactionAdapters.hpp>

#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/common/Amount.hpp>
#include <quorvel/driver/common/CurrencyCode.hpp>
#include <quorvel/driver/common/Errors.hpp>

namespace quorvel {
namespace driver {
namespace driver_adapters {

using common::ERTR_INVALID_CALL_ERROR;
using common::log_param_helper_2;

// Each amount is validated on its own before the sum is formed, which the bound in the comment
// below relies on. For example, amount 1000 with cashback 300 and tip 200 passes, since 1000 >=
// 500; amount 400 with the same parts throws an invalid-call error.
void validate(const Zerv_TransactionParams& params) {
    common::amount_t::validate(params.amount);
    common::amount_t::validate(params.amountCashback);
    common::amount_t::validate(params.amountTip);
    // Each part is at most 99999999999999 here, so the sum cannot overflow.
    const std::int64_t parts = params.amountTip + params.amountCashback;
    if (params.amount < parts) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("The amount parameter must be >= (amountCashback + amountTip), got: ",
                                              log_param_helper_2("amount", params.amount),
                                              log_param_helper_2("cashback", params.amountCashback),
                                              log_param_helper_2("tip", params.amountTip)));
    }
    common::validate_currency_or_throw<ERTR_INVALID_CALL_ERROR>(params.currency);
}

namespace {

// A null pointer and an empty text both give an empty string, so the request cannot tell them
// apart.
std::string textOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

nexo::PaymentRequest toNexoPaymentRequest(const Zerv_TransactionParams& params, const Zerv_CheckParams* checkParams) {
    nexo::PaymentRequest request;
    request.transactionType = toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(params.type);
    request.amount = common::amount_t(params.amount);
    request.tipAmount = common::amount_t(params.amountTip);
    request.cashBackAmount = common::amount_t(params.amountCashback);
    request.ecrTransactionId = textOrEmpty(params.ecrTransactionId);
    request.currency = params.currency;
    request.operatorId = textOrEmpty(params.cashierId);
    request.merchantOption = textOrEmpty(params.merchantOption);
    // The check parameters are optional as a whole and field by field; an absent field leaves the
    // request's own value for it unchanged.
    if (checkParams != nullptr) {
        if (checkParams->checkTrack != nullptr) {
            request.checkTrack = std::string(checkParams->checkTrack);
        }
        if (checkParams->rlmcCode != nullptr) {
            request.rlmcCode = std::string(checkParams->rlmcCode);
        }
    }
    if (params.transactionReference != nullptr) {
        request.saleReferenceId = std::string(params.transactionReference);
    }
    // Only an absent reference is filled in; an explicit transactionReference, even an empty one,
    // is kept.
    if (request.transactionType == nexo::TransactionType::PreAuthorisation && !request.saleReferenceId) {
        // A pre-authorisation without its own reservation identifier is reserved
        // under the sale system's transaction identifier.
        request.saleReferenceId = request.ecrTransactionId;
    }
    // The request checks itself against the mode and throws an invalid-call error on failure; only
    // the Direct mode passes true.
    request.verify<ERTR_INVALID_CALL_ERROR>(params.mode == Zerv_TransactionMode_Direct);
    return request;
}

// Aborted, Cancel and Refusal count as outcomes of the transaction itself and return NONE. For
// other reasons, a mapping that gives NONE is turned into INTERNAL, so an unexpected reason never
// passes as success.
int transactionErrorCode(nexo::ErrorReason reason) {
    switch (reason) {
        case nexo::ErrorReason::None:
        case nexo::ErrorReason::Aborted:
        case nexo::ErrorReason::Cancel:
        case nexo::ErrorReason::Refusal:
            return Zerv_Error_NONE;
        default: {
            const int code = errorReasonToErrorCode(reason);
            return code != Zerv_Error_NONE ? code : Zerv_Error_INTERNAL;
        }
    }
}

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
