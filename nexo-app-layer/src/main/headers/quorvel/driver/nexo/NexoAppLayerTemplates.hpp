#pragma once

// Template members of the message model (included at the end of NexoAppLayer.hpp).

#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <quorvel/driver/common/CurrencyCode.hpp>
#include <quorvel/driver/common/String.hpp>

namespace quorvel {
namespace driver {
namespace nexo {
namespace details {

// Prints a transaction type in square brackets by its name, or by its number
// when it has none (an unset type must not hide the failure being reported).
struct transaction_type_param {
    TransactionType type;
};

std::ostream& operator<<(std::ostream& out, const transaction_type_param& param);

} // namespace details

template <typename E>
const Result& Result::verifyBoolean() const {
    if (m_operationStatus == OperationStatus::Ok || m_operationStatus == OperationStatus::Nok) {
        return *this;
    }
    QUORVEL_THROW(E(common::to_string(
        "Only boolean value of operation status is accepted: Ok / Nok, Success / Failure. Got: ",
        common::log_param_helper<OperationStatus>(m_operationStatus))));
}

template <typename E>
Version2D Version2D::parse(const std::string& text) {
    boost::optional<Version2D> version = try_parse(text);
    if (!version) {
        QUORVEL_THROW(E(common::to_string("Failed to parse version: ", common::log_param_helper<std::string>(text))));
    }
    return *version;
}

template <typename E>
void PaymentRequest::verify(bool directMode) const {
    using common::log_param_helper;
    const details::transaction_type_param type{transactionType};
    const bool preAuthorisation = transactionType == TransactionType::PreAuthorisation ||
                                  transactionType == TransactionType::PreAuthorisationCompletion;

    // 1. Tip and cashback belong to purchases only.
    if (transactionType == TransactionType::Refund || transactionType == TransactionType::CashAdvance ||
        preAuthorisation) {
        if (tipAmount.value() > 0 || cashBackAmount.value() > 0) {
            E e;
            e << common::make_message_info(
                "PaymentRequest is invalid: The Tip and CashBack amounts must be 0 when payment type is: ", type,
                " got: Tip: ", log_param_helper<std::int64_t>(tipAmount.value()), ", Cashback: ",
                log_param_helper<std::int64_t>(cashBackAmount.value()));
            QUORVEL_THROW(e);
        }
    }

    // 2. Pre-authorisations run in direct mode; a completion names its reservation.
    if (preAuthorisation) {
        if (!directMode) {
            E e;
            e << common::make_message_info(
                "PaymentRequest is invalid: The payment mode must be direct, but payment type is: ", type);
            QUORVEL_THROW(e);
        }
        if (transactionType == TransactionType::PreAuthorisationCompletion &&
            (!saleReferenceId || saleReferenceId->empty())) {
            E e;
            e << common::make_message_info(
                "SaleReferenceID (reservation id / transaction reference) is mandatory when payment type is: ", type);
            QUORVEL_THROW(e);
        }
    } else if (saleReferenceId) {
        // 3. A reference without use is passed on all the same.
        QLOG(Warning) << "SaleReferenceID (reservation id / transaction reference) is not used when payment type is: "
                      << type;
    }

    // 4. Transaction identifier.
    common::not_empty_or_throw<common::ERTR_MESSAGE_PARSING_ERROR>(ecrTransactionId, "TransactionId");

    // 5. Currency code range.
    common::validate_currency_or_throw<common::ERTR_INVALID_CALL_ERROR>(currency);

    // 6. Cheque payments.
    if (checkTrack) {
        if (transactionType != TransactionType::Purchase) {
            E e;
            e << common::make_message_info("Check transaction: Only purhase transaction type is allowed, got: ", type);
            QUORVEL_THROW(e);
        }
        if (!directMode) {
            E e;
            e << common::make_message_info("Check transaction: Only direct transaction mode is allowed.");
            QUORVEL_THROW(e);
        }
        if (checkTrack->empty()) {
            E e;
            e << common::make_message_info("Check transaction: The checkTrack value is empty.");
            QUORVEL_THROW(e);
        }
    }
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
