/*
 * Converts between the driver's C interface structures and the nexo message types for queries. A
 * cancellation's parameters become a reversal request, and last-transaction, terminal-update and
 * activation responses fill C result structures. Nested results live in malloc'ed memory that the
 * C traits set up with init and tear down with fini, so any result already present is released
 * before a new one replaces it. Bad input surfaces as exceptions thrown through the project's
 * error helpers, not as return codes.
 */
#include <quorvel/driver/QueryAdapters.hpp>

#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/common/Amount.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Validation.hpp>

#include <cstdlib>
#include <new>

namespace quorvel {
namespace driver {
namespace driver_adapters {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::log_param_helper;

// params is dereferenced without a check, so it must not be null. A null cashier identifier
// becomes an empty text, while a null terminal or sale transaction identifier throws a
// message-parsing error.
nexo::ReversalRequest toNexoReversalRequest(const Zerv_CancellationParams* params) {
    nexo::ReversalRequest request;
    request.operatorId = params->cashierId != nullptr ? params->cashierId : "";
    request.amount = common::amount_t(params->amount);
    request.poiTransaction.transactionId =
        common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(params->terminalTransactionId, "TerminalTransactionId");
    request.saleTransaction.transactionId =
        common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(params->ecrTransactionId, "EcrTransactionId");
    request.currency = params->currency;
    return request;
}

namespace {

// A structure of the C interface in malloc'ed memory, prepared by its _init.
template <typename T>
T* allocateResult() {
    T* value = static_cast<T*>(std::malloc(sizeof(T)));
    if (value == nullptr) {
        throw std::bad_alloc();
    }
    api_c::api_c_traits<T>::init(value);
    return value;
}

// The pointer is taken by reference so it can be reset to null after freeing; calling this again,
// or on a null pointer, does nothing.
template <typename T>
void releaseResult(T*& value) {
    if (value != nullptr) {
        api_c::api_c_traits<T>::fini(value);
        std::free(value);
        value = nullptr;
    }
}

}  // namespace

// Only the error reason None goes on to read a response. NotFound and InProgress set the state and
// leave both result pointers untouched, and any other reason throws.
void toDriverLastTransactionResult(Zerv_LastTransactionResult& out, const nexo::LastTransactionResponse& in) {
    const nexo::ErrorReason reason = in.result.getErrorReason();
    switch (reason) {
        case nexo::ErrorReason::None:
            break;
        case nexo::ErrorReason::NotFound:
            out.lastTransactionState = Zerv_LastTransactionState_NotFound;
            return;
        case nexo::ErrorReason::InProgress:
            out.lastTransactionState = Zerv_LastTransactionState_InProgress;
            return;
        default:
            QUORVEL_THROW(common::Exception(common::to_string("Unexpected value of result error reason: ",
                                                              log_param_helper(reason), ".")));
    }

    out.lastTransactionState = Zerv_LastTransactionState_Finished;
    // The payment response wins: when both a payment and a reversal response are present, only the
    // payment is converted and the cancellation result keeps what it held.
    if (in.paymentResponse) {
        releaseResult(out.transactionResult);
        out.transactionResult = allocateResult<Zerv_TransactionResult>();
        toDriverTransactionResult(*out.transactionResult, *in.paymentResponse);
        return;
    }
    if (!in.reversalResponse) {
        QUORVEL_THROW(common::Exception(
            "Failed to process last transaction result: There is no error but last operation response node is "
            "missing or node type is not supported."));
    }
    // Freeing first means a cancellation result filled by an earlier call is not leaked when the
    // same output structure is reused.
    releaseResult(out.cancellationResult);
    out.cancellationResult = allocateResult<Zerv_CancellationResult>();
    Zerv_CancellationResult& cancellation = *out.cancellationResult;
    const nexo::ReversalResponse& reversal = *in.reversalResponse;
    // The result's check runs, throwing a message-parsing error on failure, before its status is
    // read; any status other than Ok becomes Nok.
    reversal.result.verifyBoolean<ERTR_MESSAGE_PARSING_ERROR>();
    cancellation.status =
        reversal.result.getOperationStatus() == nexo::OperationStatus::Ok ? Zerv_Status_Ok : Zerv_Status_Nok;
    update(cancellation.cashierReceipt, reversal.cashierReceipt, "CashierReceipt");
    update(cancellation.customerReceipt, reversal.customerReceipt, "CustomerReceipt");
}

void toTerminalUpdateResult(Zerv_TerminalUpdateResult& result, const nexo::AdminResponse& response) {
    response.result.verifyBoolean<ERTR_MESSAGE_PARSING_ERROR>();
    if (response.result.getOperationStatus() != nexo::OperationStatus::Ok) {
        result.success = 0;
        // The text combines the error reason with the additional response when there is one, as in
        // "Error reason: X, details: Y".
        std::string text = common::to_string("Error reason: ", log_param_helper(response.result.getErrorReason()));
        if (const boost::optional<std::string>& details = response.result.getAdditionalResponse()) {
            text += common::to_string(", details: ", log_param_helper(*details));
        }
        update(result.errorMessage, text, "ErrorMessage(4)");
    }
    const nexo::UpdateResponse data = response.asUpdateResponse();
    result.success = data.success ? 1 : 0;
    update(result.errorMessage, data.errorMessage, "ErrorMessage(5)");
}

// Success is normalised to 1 or 0, and each text goes through update tagged with its field name
// for messages.
void toTerminalActivationResult(Zerv_TerminalActivationResult& result, const nexo::ActivationData& data) {
    result.success = data.success ? 1 : 0;
    update(result.merchantId, data.merchantId, "MerchantId(3)");
    update(result.terminalId, data.terminalId, "TerminalId(3)");
    update(result.merchantName, data.merchantName, "MerchantName(3)");
    update(result.location, data.location, "Location(3)");
    update(result.serialNumber, data.serialNumber, "SerialNumber(3)");
    update(result.errorMessage, data.errorMessage, "ErrorMessage(3)");
}

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
