// Placeholders of the exported operations that are not built yet.
//
// Each function here keeps the export table complete: it answers as a driver
// that cannot do the work, with the internal-error code. An operation's real implementation goes into its
// own source file, and its placeholder is deleted from this file in the same
// change; the export check then proves that exactly one definition remains.
// Once every operation is built, this file is deleted.

#include <quorvel/driver/ZervApi.h>

extern "C" {

// ------------------------------------------------- queries and cancellation

Zerv_Error Zerv_balanceInquiry(void* /*handle*/, const char* /*accountId*/,
                               Zerv_BalanceInquiryResult* /*outBalanceInquiryResult*/) {
    return Zerv_Error_INTERNAL;
}

Zerv_Error Zerv_transactionCancellation(void* /*handle*/, const Zerv_CancellationParams* /*params*/,
                                        Zerv_CancellationResult* /*outCancellationResult*/) {
    return Zerv_Error_INTERNAL;
}

Zerv_Error Zerv_testConnection(void* /*handle*/, Zerv_TerminalStatus* /*outTerminalStatus*/) {
    return Zerv_Error_INTERNAL;
}

Zerv_Error Zerv_getLastTransaction(void* /*handle*/, Zerv_LastTransactionResult* /*outLastTransactionResult*/) {
    return Zerv_Error_INTERNAL;
}

// ------------------------------------------------------------- transactions

int32_t Zerv_processTransaction(void* /*handle*/, Zerv_TransactionParams* /*transactionParams*/,
                                Zerv_ITransactionHandler* /*transactionHandler*/, void* /*userData*/,
                                Zerv_TransactionResult* /*outTransactionResult*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_processCheckTransaction(void* /*handle*/, Zerv_TransactionParams* /*transactionParams*/,
                                     Zerv_CheckParams* /*checkParams*/,
                                     Zerv_TransactionResult* /*outTransactionResult*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_getCardData(void* /*handle*/, Zerv_CardData* /*cardData*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_pinChange(void* /*handle*/, Zerv_PinChangeResult* /*outPinChangeResult*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_abortProcessingTransaction(void* /*handle*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_abortGettingCardData(void* handle) {
    return Zerv_abortProcessingTransaction(handle);
}

int32_t Zerv_abortPinChange(void* handle) {
    return Zerv_abortProcessingTransaction(handle);
}

// --------------------------------------------------------- terminal admin

int32_t Zerv_activateTerminal(void* /*handle*/, int32_t /*timeout*/,
                              Zerv_TerminalActivationResult* /*outTerminalActivationResult*/) {
    return Zerv_Error_INTERNAL;
}

int32_t Zerv_updateTerminal(void* /*handle*/, int32_t /*timeout*/, Zerv_TerminalUpdateResult* /*outTerminalUpdateResult*/) {
    return Zerv_Error_INTERNAL;
}

}  // extern "C"
