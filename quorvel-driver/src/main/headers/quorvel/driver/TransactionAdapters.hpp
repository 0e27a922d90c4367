#pragma once

// Parameters of a payment-type transaction: their validation and their
// conversion into the nexo payment request, and the result code of a
// transaction that the terminal answered with a failure.

#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

namespace quorvel {
namespace driver {
namespace driver_adapters {

// The amounts, each within 0..99999999999999 and the amount at least the sum
// of tip and cash-back, and the currency within 1..999; raises
// ERTR_INVALID_CALL_ERROR on the first rule broken. Type and mode are not checked.
void validate(const Zerv_TransactionParams& params);

// The nexo transaction type of a C one (the C value plus one); any other value
// raises E "Unexpected value of TransactionType: [<value>]".
template <typename E>
nexo::TransactionType toNexoTransactionType(Zerv_TransactionType type) {
    const int value = static_cast<int>(type);
    if (value < Zerv_TransactionType_Purchase || value > Zerv_TransactionType_PreAuthorisationCompletion) {
        QUORVEL_THROW(E("Unexpected value of TransactionType: ", common::log_param_helper(value)));
    }
    return static_cast<nexo::TransactionType>(value + 1);
}

// The payment request of the parameters (with the cheque's data when
// `checkParams` is given), verified as a direct request exactly when the mode
// is Direct. Raises on a type, amount or rule that the request refuses.
nexo::PaymentRequest toNexoPaymentRequest(const Zerv_TransactionParams& params, const Zerv_CheckParams* checkParams);

// Result code of a transaction answer that is not a success: 0 for None,
// Aborted, Cancel and Refusal (the outcome is in the result's status); the
// codes of busy, logged-out, format and unavailable reasons; 1 for every other
// reason.
int transactionErrorCode(nexo::ErrorReason reason);

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
