// The _toString functions of the exported enumerations: the static text of a
// value, "UNKNOWN" for any value outside the enumeration.

#include <quorvel/driver/ZervApi.h>

namespace {

// The shared fallback text. Every function returns a pointer to a static string literal, so
// callers must not free or modify the result.
constexpr const char* UNKNOWN = "UNKNOWN";

}  // namespace

extern "C" {

// The switch has no default, so an integer cast to the enumeration that matches no listed
// enumerator falls through to UNKNOWN. Each text is the enumerator name without the Zerv_Error_
// prefix; for example, Zerv_Error_POI_IS_BUSY gives "POI_IS_BUSY".
const char* Zerv_Error_toString(Zerv_Error value) {
    switch (value) {
    case Zerv_Error_NONE: return "NONE";
    case Zerv_Error_INTERNAL: return "INTERNAL";
    case Zerv_Error_PARAM_IS_NULL: return "PARAM_IS_NULL";
    case Zerv_Error_NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case Zerv_Error_TRANSPORT_CONNECT_FAILURE: return "TRANSPORT_CONNECT_FAILURE";
    case Zerv_Error_TRANSPORT_DISCONNECT_FAILURE: return "TRANSPORT_DISCONNECT_FAILURE";
    case Zerv_Error_TRANSPORT_CONNECTION_BROKEN: return "TRANSPORT_CONNECTION_BROKEN";
    case Zerv_Error_TRANSPORT_RECEIVE_TIMEOUT: return "TRANSPORT_RECEIVE_TIMEOUT";
    case Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA: return "TRANSPORT_RECEIVE_MALFORMED_DATA";
    case Zerv_Error_POI_IS_BUSY: return "POI_IS_BUSY";
    case Zerv_Error_DRIVER_NOT_OPEN: return "DRIVER_NOT_OPEN";
    case Zerv_Error_MESSAGE_FORMAT: return "MESSAGE_FORMAT";
    case Zerv_Error_INVALID_CALL: return "INVALID_CALL";
    }
    // Reached only for values not listed in the switch above.
    return UNKNOWN;
}

// The texts keep the case of the enumerator suffix, so Zerv_Status_Nok gives "Nok", not "NOK".
const char* Zerv_Status_toString(Zerv_Status value) {
    switch (value) {
    case Zerv_Status_Ok: return "Ok";
    case Zerv_Status_Nok: return "Nok";
    case Zerv_Status_Partial: return "Partial";
    case Zerv_Status_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// Undefined is a listed value with its own text, so it never yields UNKNOWN; only unlisted
// integers do.
const char* Zerv_TransactionType_toString(Zerv_TransactionType value) {
    switch (value) {
    case Zerv_TransactionType_Purchase: return "Purchase";
    case Zerv_TransactionType_Refund: return "Refund";
    case Zerv_TransactionType_CashAdvance: return "CashAdvance";
    case Zerv_TransactionType_PreAuthorisation: return "PreAuthorisation";
    case Zerv_TransactionType_PreAuthorisationCompletion: return "PreAuthorisationCompletion";
    case Zerv_TransactionType_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// Same pattern: the enumerator name without its type prefix, with UNKNOWN for unlisted values.
const char* Zerv_TransactionMode_toString(Zerv_TransactionMode value) {
    switch (value) {
    case Zerv_TransactionMode_Direct: return "Direct";
    case Zerv_TransactionMode_Dual: return "Dual";
    case Zerv_TransactionMode_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// Same pattern: the enumerator name without its type prefix, with UNKNOWN for unlisted values.
const char* Zerv_TransactionStatus_toString(Zerv_TransactionStatus value) {
    switch (value) {
    case Zerv_TransactionStatus_WaitingForCard: return "WaitingForCard";
    case Zerv_TransactionStatus_PinRequired: return "PinRequired";
    case Zerv_TransactionStatus_BankAuthorization: return "BankAuthorization";
    case Zerv_TransactionStatus_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// Every listed capture method maps to its own name, Other and Undefined included.
const char* Zerv_CardCapture_toString(Zerv_CardCapture value) {
    switch (value) {
    case Zerv_CardCapture_Chip: return "Chip";
    case Zerv_CardCapture_Contactless: return "Contactless";
    case Zerv_CardCapture_MagneticStripe: return "MagneticStripe";
    case Zerv_CardCapture_TapPhone: return "TapPhone";
    case Zerv_CardCapture_Other: return "Other";
    case Zerv_CardCapture_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// NotFound, InProgress and Finished are the states toDriverLastTransactionResult sets; Undefined
// has its own text.
const char* Zerv_LastTransactionState_toString(Zerv_LastTransactionState value) {
    switch (value) {
    case Zerv_LastTransactionState_NotFound: return "NotFound";
    case Zerv_LastTransactionState_InProgress: return "InProgress";
    case Zerv_LastTransactionState_Finished: return "Finished";
    case Zerv_LastTransactionState_Undefined: return "Undefined";
    }
    return UNKNOWN;
}

// Every value other than 0 is true.
const char* Zerv_Boolean_toString(Zerv_Boolean value) {
    return value == Zerv_Boolean_false ? "false" : "true";
}

}  // extern "C"
