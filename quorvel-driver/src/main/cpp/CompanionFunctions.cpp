// The _init and _fini functions of the exported C structures.
//
// _init writes the empty state into every field without reading what was there.
// _fini frees every text the structure owns and sets it to NULL, finalises the
// embedded structures, and resets only the fields named below; every other
// field keeps its value. Both return Zerv_Error_PARAM_IS_NULL for a NULL
// pointer and touch nothing then.

#include <quorvel/driver/ZervApi.h>

#include <cstdlib>

namespace {

// Frees a text and nulls the pointer, so a second release of the same field frees nothing;
// std::free on a null pointer does nothing, so fields never set are fine.
void release(char*& text) {
    std::free(text);
    text = nullptr;
}

}  // namespace

// Expands to an if that returns from the calling function, and is used without a trailing
// semicolon.
#define QUORVEL_REQUIRE_STRUCTURE(s) \
    if ((s) == nullptr) {            \
        return Zerv_Error_PARAM_IS_NULL; \
    }

extern "C" {

// ------------------------------------------------------ Zerv_TransactionParams

int32_t Zerv_TransactionParams_init(Zerv_TransactionParams* s) {
    // To reuse a filled structure, call fini first: init overwrites the text pointers without
    // freeing them.
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->type = Zerv_TransactionType_Undefined;
    s->mode = Zerv_TransactionMode_Undefined;
    s->amount = 0;
    s->amountTip = 0;
    s->amountCashback = 0;
    // Text pointers start null so that fini can release them even if nothing was ever assigned.
    s->ecrTransactionId = nullptr;
    s->transactionReference = nullptr;
    s->currency = 0;
    s->cashierId = nullptr;
    s->merchantOption = nullptr;
    return Zerv_Error_NONE;
}

// Type, mode, amounts and currency keep their values.
int32_t Zerv_TransactionParams_fini(Zerv_TransactionParams* s) {
    // Every text here must come from malloc, calloc or realloc, since release() hands it to
    // std::free.
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->ecrTransactionId);
    release(s->transactionReference);
    release(s->cashierId);
    release(s->merchantOption);
    return Zerv_Error_NONE;
}

// --------------------------------------------------------------- Zerv_CardData

int32_t Zerv_CardData_init(Zerv_CardData* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->cardCapture = Zerv_CardCapture_Undefined;
    s->extractedPan = nullptr;
    s->panSequenceNumber = nullptr;
    s->bankId = nullptr;
    s->loyaltyId = nullptr;
    s->loyaltyErrorFlag = 0;
    s->schema = nullptr;
    s->applicationId = nullptr;
    return Zerv_Error_NONE;
}

// Unlike Zerv_TransactionParams_fini, this one returns the structure completely to its init state,
// resetting the flag and the capture method too.
int32_t Zerv_CardData_fini(Zerv_CardData* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->extractedPan);
    release(s->panSequenceNumber);
    release(s->bankId);
    release(s->loyaltyId);
    release(s->schema);
    release(s->applicationId);
    s->loyaltyErrorFlag = 0;
    s->cardCapture = Zerv_CardCapture_Undefined;
    return Zerv_Error_NONE;
}

// ------------------------------------------------------------- Zerv_DccDetails

int32_t Zerv_DccDetails_init(Zerv_DccDetails* s) {
    // DCC details hold numbers only, so neither init nor fini allocates or frees anything.
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->dccOffered = 0;
    s->dccUsed = 0;
    s->dccAmount = 0;
    s->dccCurrency = 0;
    return Zerv_Error_NONE;
}

// Owns no text; the values stay.
int32_t Zerv_DccDetails_fini(Zerv_DccDetails* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    return Zerv_Error_NONE;
}

// ------------------------------------------------------ Zerv_TransactionResult

int32_t Zerv_TransactionResult_init(Zerv_TransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_TransactionParams_init(&s->finalTransactionParams);
    // terminalTransactionId lives in the result itself, not in the nested params.
    s->terminalTransactionId = nullptr;
    // Embedded structures go through their own init; a member's address is never null, so their
    // result needs no check.
    Zerv_CardData_init(&s->cardData);
    s->status = Zerv_Status_Undefined;
    s->responseCode = nullptr;
    s->authorizationCode = nullptr;
    s->cashierReceipt = nullptr;
    s->customerReceipt = nullptr;
    s->signatureRequired = 0;
    s->forcedOffline = 0;
    Zerv_DccDetails_init(&s->dccDetails);
    s->privateData = nullptr;
    s->issuerOption = nullptr;
    s->parBank = nullptr;
    s->merchantId = nullptr;
    s->terminalId = nullptr;
    return Zerv_Error_NONE;
}

// Status, the flags and the DCC values keep their values.
int32_t Zerv_TransactionResult_fini(Zerv_TransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_DccDetails_fini(&s->dccDetails);
    // Each embedded fini touches only its own fields, so their order here does not change the
    // result.
    Zerv_CardData_fini(&s->cardData);
    // Through this call the nested params keep their type, mode, amounts and currency as well.
    Zerv_TransactionParams_fini(&s->finalTransactionParams);
    release(s->terminalTransactionId);
    release(s->responseCode);
    release(s->authorizationCode);
    release(s->cashierReceipt);
    release(s->customerReceipt);
    release(s->privateData);
    release(s->issuerOption);
    release(s->parBank);
    release(s->merchantId);
    release(s->terminalId);
    return Zerv_Error_NONE;
}

// ------------------------------------------- Zerv_IntermediateTransactionResult

int32_t Zerv_IntermediateTransactionResult_init(Zerv_IntermediateTransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_TransactionParams_init(&s->transactionParams);
    // Holds only embedded structures, so init and fini just delegate to theirs.
    Zerv_CardData_init(&s->cardData);
    return Zerv_Error_NONE;
}

int32_t Zerv_IntermediateTransactionResult_fini(Zerv_IntermediateTransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_CardData_fini(&s->cardData);
    // Card data is reset completely, while the nested params keep their numbers.
    Zerv_TransactionParams_fini(&s->transactionParams);
    return Zerv_Error_NONE;
}

// -------------------------------------------- Zerv_MutableDualTransactionParams

int32_t Zerv_MutableDualTransactionParams_init(Zerv_MutableDualTransactionParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->amount = 0;
    // The merchant option starts null, so a fini right after init frees nothing.
    s->merchantOption = nullptr;
    return Zerv_Error_NONE;
}

// The amount keeps its value.
int32_t Zerv_MutableDualTransactionParams_fini(Zerv_MutableDualTransactionParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->merchantOption);
    return Zerv_Error_NONE;
}

// ----------------------------------------------------- Zerv_CancellationParams

int32_t Zerv_CancellationParams_init(Zerv_CancellationParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->ecrTransactionId = nullptr;
    // All three texts start null and both numbers at zero.
    s->terminalTransactionId = nullptr;
    s->amount = 0;
    s->currency = 0;
    s->cashierId = nullptr;
    return Zerv_Error_NONE;
}

int32_t Zerv_CancellationParams_fini(Zerv_CancellationParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->ecrTransactionId);
    release(s->terminalTransactionId);
    release(s->cashierId);
    // Unlike Zerv_TransactionParams_fini, the numbers are zeroed too, so every field ends as init
    // left it.
    s->amount = 0;
    s->currency = 0;
    return Zerv_Error_NONE;
}

// ----------------------------------------------------- Zerv_CancellationResult

int32_t Zerv_CancellationResult_init(Zerv_CancellationResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_CancellationParams_init(&s->cancellationParams);
    s->status = Zerv_Status_Undefined;
    s->cashierReceipt = nullptr;
    s->customerReceipt = nullptr;
    return Zerv_Error_NONE;
}

int32_t Zerv_CancellationResult_fini(Zerv_CancellationResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->status = Zerv_Status_Undefined;
    // With status reset and the nested fini zeroing its numbers, the whole result matches its init
    // state afterwards.
    Zerv_CancellationParams_fini(&s->cancellationParams);
    release(s->cashierReceipt);
    release(s->customerReceipt);
    return Zerv_Error_NONE;
}

// --------------------------------------------------- Zerv_BalanceInquiryResult

int32_t Zerv_BalanceInquiryResult_init(Zerv_BalanceInquiryResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->status = Zerv_Status_Undefined;
    s->amount = 0;
    s->currency = 0;
    Zerv_CardData_init(&s->cardData);
    return Zerv_Error_NONE;
}

int32_t Zerv_BalanceInquiryResult_fini(Zerv_BalanceInquiryResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    Zerv_CardData_fini(&s->cardData);
    // Zerv_CardData_fini resets the card data fully, so after these lines every field ends as
    // after init.
    s->currency = 0;
    s->amount = 0;
    s->status = Zerv_Status_Undefined;
    return Zerv_Error_NONE;
}

// -------------------------------------------------- Zerv_LastTransactionResult

int32_t Zerv_LastTransactionResult_init(Zerv_LastTransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->lastTransactionState = Zerv_LastTransactionState_Undefined;
    // Both sub-structure pointers start null; init allocates neither.
    s->transactionResult = nullptr;
    s->cancellationResult = nullptr;
    return Zerv_Error_NONE;
}

// Frees the sub-structures (allocated with malloc by the inquiry).
int32_t Zerv_LastTransactionResult_fini(Zerv_LastTransactionResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->lastTransactionState = Zerv_LastTransactionState_Undefined;
    // Each present sub-structure is finalised before its block is freed, so the texts it owns are
    // released first; a null pointer is skipped.
    if (s->cancellationResult != nullptr) {
        Zerv_CancellationResult_fini(s->cancellationResult);
        std::free(s->cancellationResult);
        // Nulling the pointer makes a repeated fini skip this block instead of freeing it twice.
        s->cancellationResult = nullptr;
    }
    if (s->transactionResult != nullptr) {
        Zerv_TransactionResult_fini(s->transactionResult);
        std::free(s->transactionResult);
        s->transactionResult = nullptr;
    }
    return Zerv_Error_NONE;
}

// --------------------------------------------------------- Zerv_TerminalStatus

int32_t Zerv_TerminalStatus_init(Zerv_TerminalStatus* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->status = Zerv_Status_Undefined;
    // Status and the pending count start at Undefined and zero; only the serial number is owned.
    s->serialNumber = nullptr;
    s->pendingTransactions = 0;
    return Zerv_Error_NONE;
}

// Status and pending transactions keep their values.
int32_t Zerv_TerminalStatus_fini(Zerv_TerminalStatus* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->serialNumber);
    return Zerv_Error_NONE;
}

// ----------------------------------------------- Zerv_TerminalActivationResult

int32_t Zerv_TerminalActivationResult_init(Zerv_TerminalActivationResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->success = 0;
    // success starts at 0 and all six texts at null.
    s->merchantId = nullptr;
    s->terminalId = nullptr;
    s->merchantName = nullptr;
    s->location = nullptr;
    s->serialNumber = nullptr;
    s->errorMessage = nullptr;
    return Zerv_Error_NONE;
}

int32_t Zerv_TerminalActivationResult_fini(Zerv_TerminalActivationResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->success = 0;
    release(s->merchantId);
    release(s->terminalId);
    release(s->merchantName);
    release(s->location);
    release(s->serialNumber);
    release(s->errorMessage);
    return Zerv_Error_NONE;
}

// --------------------------------------------------- Zerv_TerminalUpdateResult

int32_t Zerv_TerminalUpdateResult_init(Zerv_TerminalUpdateResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->success = 0;
    // The error message is the only owned field, and the only one fini frees.
    s->errorMessage = nullptr;
    return Zerv_Error_NONE;
}

// Success keeps its value.
int32_t Zerv_TerminalUpdateResult_fini(Zerv_TerminalUpdateResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->errorMessage);
    return Zerv_Error_NONE;
}

// -------------------------------------------------------- Zerv_PinChangeResult

int32_t Zerv_PinChangeResult_init(Zerv_PinChangeResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->status = Zerv_Status_Undefined;
    s->customerReceipt = nullptr;
    return Zerv_Error_NONE;
}

int32_t Zerv_PinChangeResult_fini(Zerv_PinChangeResult* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->status = Zerv_Status_Undefined;
    // Both fields are reset, so the result matches its init state.
    release(s->customerReceipt);
    return Zerv_Error_NONE;
}

// ----------------------------------------------------------- Zerv_CheckParams

int32_t Zerv_CheckParams_init(Zerv_CheckParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->checkTrack = nullptr;
    s->rlmcCode = nullptr;
    return Zerv_Error_NONE;
}

// Both fields are owned texts, so after fini the structure matches its init state.
int32_t Zerv_CheckParams_fini(Zerv_CheckParams* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->checkTrack);
    release(s->rlmcCode);
    return Zerv_Error_NONE;
}

// ------------------------------------------------------ Zerv_EcrConfiguration

int32_t Zerv_EcrConfiguration_init(Zerv_EcrConfiguration* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->saleId = nullptr;
    // A null text here means unset to apply(), which then leaves the NexoConfig value as it was.
    s->poiId = nullptr;
    s->opId = nullptr;
    s->providerId = nullptr;
    s->appName = nullptr;
    s->appVersion = nullptr;
    s->componentDescription = nullptr;
    s->opLang = nullptr;
    return Zerv_Error_NONE;
}

// All eight fields are texts, so after fini the structure matches its init state.
int32_t Zerv_EcrConfiguration_fini(Zerv_EcrConfiguration* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->saleId);
    release(s->poiId);
    release(s->opId);
    release(s->providerId);
    release(s->appName);
    release(s->appVersion);
    release(s->componentDescription);
    release(s->opLang);
    return Zerv_Error_NONE;
}

// ------------------------------------------------------ Zerv_PoiConfiguration

int32_t Zerv_PoiConfiguration_init(Zerv_PoiConfiguration* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->address = nullptr;
    // The address is the only owned field; the numbers start at zero.
    s->maxSize = 0;
    s->tc1 = 0;
    s->tc2 = 0;
    return Zerv_Error_NONE;
}

// Only the address is a text; the numbers stay.
int32_t Zerv_PoiConfiguration_fini(Zerv_PoiConfiguration* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    release(s->address);
    return Zerv_Error_NONE;
}

// ------------------------------------------------------- Zerv_EcrCapabilities

int32_t Zerv_EcrCapabilities_init(Zerv_EcrCapabilities* s) {
    QUORVEL_REQUIRE_STRUCTURE(s)
    s->capabilities = 0;
    // capabilities starts at 0; the structure owns no text.
    return Zerv_Error_NONE;
}

int32_t Zerv_EcrCapabilities_fini(Zerv_EcrCapabilities* s) {
    // Nothing to free: capabilities keeps its value, and only the null check does any work.
    QUORVEL_REQUIRE_STRUCTURE(s)
    return Zerv_Error_NONE;
}

}  // extern "C"
