/* An application written in C11: includes the public header, checks the layout
 * an integrator compiles against, and calls the companion functions of the
 * shared library. Exits with 0 when every check passes. */

#include <quorvel/driver/ZervApi.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "checks.h"

/* Expands to a check that the field's byte offset, as the compiler of this application computes
   it, equals the expected number; for example, OFFSET(Zerv_DccDetails, dccAmount, 8) fails when
   dccAmount does not start at byte 8. */
#define OFFSET(Structure, field, expected) CHECK_EQ_LONG(offsetof(Structure, field), expected)

/* Copies a literal into malloc'ed memory, because the _fini functions release the texts they find
   and a string literal cannot be released; a failed allocation aborts, so no NULL text reaches a
   structure. */
static char* text(const char* value) {
    char* copy = malloc(strlen(value) + 1);
    if (copy == NULL) {
        abort();
    }
    strcpy(copy, value);
    return copy;
}

/* Each enumeration must occupy 4 bytes, the width that the offsets in check_layout assume for
   enumeration fields. */
static void check_enumeration_sizes(void) {
    CHECK_EQ_LONG(sizeof(Zerv_Error), 4);
    CHECK_EQ_LONG(sizeof(Zerv_Status), 4);
    CHECK_EQ_LONG(sizeof(Zerv_TransactionType), 4);
    CHECK_EQ_LONG(sizeof(Zerv_TransactionMode), 4);
    CHECK_EQ_LONG(sizeof(Zerv_TransactionStatus), 4);
    CHECK_EQ_LONG(sizeof(Zerv_CardCapture), 4);
    CHECK_EQ_LONG(sizeof(Zerv_LastTransactionState), 4);
    CHECK_EQ_LONG(sizeof(Zerv_Boolean), 4);
    CHECK_EQ_LONG(sizeof(Zerv_LogLevel), 4);
}

/* Pins one numeric value per enumeration, since a compiled application holds these numbers and
   must agree with the library on them. */
static void check_enumeration_values(void) {
    CHECK_EQ_LONG(Zerv_Error_PARAM_IS_NULL, 100);
    CHECK_EQ_LONG(Zerv_Error_INVALID_CALL, 110);
    CHECK_EQ_LONG(Zerv_Status_Undefined, 3);
    CHECK_EQ_LONG(Zerv_TransactionType_Undefined, 5);
    CHECK_EQ_LONG(Zerv_TransactionMode_Dual, 1);
    CHECK_EQ_LONG(Zerv_TransactionStatus_BankAuthorization, 2);
    CHECK_EQ_LONG(Zerv_CardCapture_Other, 4);
    CHECK_EQ_LONG(Zerv_LastTransactionState_Finished, 2);
    CHECK_EQ_LONG(Zerv_Boolean_true, 1);
    CHECK_EQ_LONG(Zerv_LogLevel_NoLog, 5);
}

/* Offsets with natural alignment, 32-bit enumerations and 64-bit pointers (the
 * same on 64-bit Linux and Windows). */
static void check_layout(void) {
#if UINTPTR_MAX == UINT64_MAX
    /* type and mode take 4 bytes each, so amount starts at 8; each of the three amounts then takes
       8 bytes, reaching 32, where the text pointers begin. */
    OFFSET(Zerv_TransactionParams, type, 0);
    OFFSET(Zerv_TransactionParams, mode, 4);
    OFFSET(Zerv_TransactionParams, amount, 8);
    OFFSET(Zerv_TransactionParams, amountTip, 16);
    OFFSET(Zerv_TransactionParams, amountCashback, 24);
    OFFSET(Zerv_TransactionParams, ecrTransactionId, 32);
    OFFSET(Zerv_TransactionParams, transactionReference, 40);
    /* currency starts at 48 and cashierId at 56, so 8 bytes lie between them, whatever part of
       them is padding before the pointer. */
    OFFSET(Zerv_TransactionParams, currency, 48);
    OFFSET(Zerv_TransactionParams, cashierId, 56);
    OFFSET(Zerv_TransactionParams, merchantOption, 64);
    CHECK_EQ_LONG(sizeof(Zerv_TransactionParams), 72);

    OFFSET(Zerv_CardData, cardCapture, 0);
    /* cardCapture takes 4 bytes, then 4 bytes of padding align extractedPan to 8; the total of 64
       is what places this structure between 80 and 144 in the transaction result. */
    OFFSET(Zerv_CardData, extractedPan, 8);
    OFFSET(Zerv_CardData, panSequenceNumber, 16);
    OFFSET(Zerv_CardData, bankId, 24);
    OFFSET(Zerv_CardData, loyaltyId, 32);
    OFFSET(Zerv_CardData, loyaltyErrorFlag, 40);
    OFFSET(Zerv_CardData, schema, 48);
    OFFSET(Zerv_CardData, applicationId, 56);
    CHECK_EQ_LONG(sizeof(Zerv_CardData), 64);

    /* dccOffered and dccUsed take 4 bytes each, dccAmount takes 8 bytes up to dccCurrency at 16,
       and the size of 24 leaves 8 bytes for dccCurrency. */
    OFFSET(Zerv_DccDetails, dccOffered, 0);
    OFFSET(Zerv_DccDetails, dccUsed, 4);
    OFFSET(Zerv_DccDetails, dccAmount, 8);
    OFFSET(Zerv_DccDetails, dccCurrency, 16);
    CHECK_EQ_LONG(sizeof(Zerv_DccDetails), 24);

    /* Nested structures are embedded by value: finalTransactionParams fills bytes 0 to 72 with the
       72 bytes checked above, and cardData fills 80 to 144 with its 64. */
    OFFSET(Zerv_TransactionResult, finalTransactionParams, 0);
    OFFSET(Zerv_TransactionResult, terminalTransactionId, 72);
    OFFSET(Zerv_TransactionResult, cardData, 80);
    /* status is a 4-byte enumeration, so responseCode, a pointer, starts after 4 bytes of padding
       at 152. */
    OFFSET(Zerv_TransactionResult, status, 144);
    OFFSET(Zerv_TransactionResult, responseCode, 152);
    OFFSET(Zerv_TransactionResult, authorizationCode, 160);
    OFFSET(Zerv_TransactionResult, cashierReceipt, 168);
    OFFSET(Zerv_TransactionResult, customerReceipt, 176);
    /* The two flags share one 8-byte slot at 184 and 188, and dccDetails then takes its 24 bytes
       from 192 to 216. */
    OFFSET(Zerv_TransactionResult, signatureRequired, 184);
    OFFSET(Zerv_TransactionResult, forcedOffline, 188);
    OFFSET(Zerv_TransactionResult, dccDetails, 192);
    OFFSET(Zerv_TransactionResult, privateData, 216);
    OFFSET(Zerv_TransactionResult, issuerOption, 224);
    OFFSET(Zerv_TransactionResult, parBank, 232);
    OFFSET(Zerv_TransactionResult, merchantId, 240);
    OFFSET(Zerv_TransactionResult, terminalId, 248);
    /* terminalId at 248 plus an 8-byte pointer gives the total of 256, with no trailing padding. */
    CHECK_EQ_LONG(sizeof(Zerv_TransactionResult), 256);

    OFFSET(Zerv_IntermediateTransactionResult, transactionParams, 0);
    /* cardData follows the 72-byte transaction parameters directly. */
    OFFSET(Zerv_IntermediateTransactionResult, cardData, 72);
    OFFSET(Zerv_MutableDualTransactionParams, amount, 0);
    OFFSET(Zerv_MutableDualTransactionParams, merchantOption, 8);

    OFFSET(Zerv_CancellationParams, ecrTransactionId, 0);
    OFFSET(Zerv_CancellationParams, terminalTransactionId, 8);
    OFFSET(Zerv_CancellationParams, amount, 16);
    OFFSET(Zerv_CancellationParams, currency, 24);
    OFFSET(Zerv_CancellationParams, cashierId, 32);
    OFFSET(Zerv_CancellationResult, cancellationParams, 0);
    OFFSET(Zerv_CancellationResult, status, 40);
    OFFSET(Zerv_CancellationResult, cashierReceipt, 48);
    OFFSET(Zerv_CancellationResult, customerReceipt, 56);

    OFFSET(Zerv_BalanceInquiryResult, status, 0);
    OFFSET(Zerv_BalanceInquiryResult, amount, 8);
    OFFSET(Zerv_BalanceInquiryResult, currency, 16);
    OFFSET(Zerv_BalanceInquiryResult, cardData, 24);

    OFFSET(Zerv_LastTransactionResult, lastTransactionState, 0);
    OFFSET(Zerv_LastTransactionResult, transactionResult, 8);
    OFFSET(Zerv_LastTransactionResult, cancellationResult, 16);

    OFFSET(Zerv_TerminalStatus, status, 0);
    OFFSET(Zerv_TerminalStatus, serialNumber, 8);
    OFFSET(Zerv_TerminalStatus, pendingTransactions, 16);

    OFFSET(Zerv_TerminalActivationResult, success, 0);
    OFFSET(Zerv_TerminalActivationResult, merchantId, 8);
    OFFSET(Zerv_TerminalActivationResult, errorMessage, 48);
    OFFSET(Zerv_TerminalUpdateResult, errorMessage, 8);
    OFFSET(Zerv_PinChangeResult, customerReceipt, 8);
    OFFSET(Zerv_CheckParams, rlmcCode, 8);

    OFFSET(Zerv_EcrConfiguration, saleId, 0);
    OFFSET(Zerv_EcrConfiguration, poiId, 8);
    OFFSET(Zerv_EcrConfiguration, opId, 16);
    OFFSET(Zerv_EcrConfiguration, providerId, 24);
    OFFSET(Zerv_EcrConfiguration, appName, 32);
    OFFSET(Zerv_EcrConfiguration, appVersion, 40);
    OFFSET(Zerv_EcrConfiguration, componentDescription, 48);
    OFFSET(Zerv_EcrConfiguration, opLang, 56);
    OFFSET(Zerv_PoiConfiguration, address, 0);
    /* maxSize and tc1 each take 4 bytes after the 8-byte address pointer. */
    OFFSET(Zerv_PoiConfiguration, maxSize, 8);
    OFFSET(Zerv_PoiConfiguration, tc1, 12);
    OFFSET(Zerv_PoiConfiguration, tc2, 16);
    OFFSET(Zerv_EcrCapabilities, capabilities, 0);

    /* Function pointer members lie 8 bytes apart, so their declaration order is part of the
       checked layout. */
    OFFSET(Zerv_ITransactionHandler, onTransactionStarted, 0);
    OFFSET(Zerv_ITransactionHandler, onTransactionStatus, 8);
    OFFSET(Zerv_ITransactionHandler, onDualProcessing, 16);
    OFFSET(Zerv_ITransactionRuntime, abort, 0);
#endif
}

/* Every pair: _init gives 0, _fini of a structure holding malloc'ed texts gives 0
 * (the leak checker of the sanitizer build proves they were freed), NULL gives 100. */
#define INIT_FINI_NULL(Structure)                             \
    do {                                                      \
        CHECK_EQ_LONG(Structure##_init(NULL), Zerv_Error_PARAM_IS_NULL); \
        CHECK_EQ_LONG(Structure##_fini(NULL), Zerv_Error_PARAM_IS_NULL); \
    } while (0)

/* The structures are plain locals with indeterminate contents until their _init call, so _init
   must come before any field is read or a text is assigned. */
static void check_companions(void) {
    Zerv_TransactionParams params;
    Zerv_CardData cardData;
    Zerv_DccDetails dcc;
    Zerv_TransactionResult result;
    Zerv_IntermediateTransactionResult intermediate;
    Zerv_MutableDualTransactionParams mutableParams;
    Zerv_CancellationParams cancellationParams;
    Zerv_CancellationResult cancellationResult;
    Zerv_BalanceInquiryResult balance;
    Zerv_LastTransactionResult last;
    Zerv_TerminalStatus terminalStatus;
    Zerv_TerminalActivationResult activation;
    Zerv_TerminalUpdateResult update;
    Zerv_PinChangeResult pinChange;
    Zerv_CheckParams check;
    Zerv_EcrConfiguration ecr;
    Zerv_PoiConfiguration poi;
    Zerv_EcrCapabilities capabilities;

    CHECK_EQ_LONG(Zerv_TransactionParams_init(&params), 0);
    /* _init sets enumerations to their Undefined value, the same defaults the tree form shows for
       a fresh structure. */
    CHECK_EQ_LONG(params.type, Zerv_TransactionType_Undefined);
    CHECK_EQ_LONG(params.mode, Zerv_TransactionMode_Undefined);
    params.ecrTransactionId = text("ecr-1");
    params.merchantOption = text("option");
    CHECK_EQ_LONG(Zerv_TransactionParams_fini(&params), 0);
    /* _fini sets the released pointers back to NULL, so a second _fini would find only NULL texts. */
    CHECK(params.ecrTransactionId == NULL && params.merchantOption == NULL);

    CHECK_EQ_LONG(Zerv_CardData_init(&cardData), 0);
    CHECK_EQ_LONG(cardData.cardCapture, Zerv_CardCapture_Undefined);
    cardData.extractedPan = text("****1234");
    CHECK_EQ_LONG(Zerv_CardData_fini(&cardData), 0);

    CHECK_EQ_LONG(Zerv_DccDetails_init(&dcc), 0);
    CHECK_EQ_LONG(Zerv_DccDetails_fini(&dcc), 0);

    CHECK_EQ_LONG(Zerv_TransactionResult_init(&result), 0);
    CHECK_EQ_LONG(result.status, Zerv_Status_Undefined);
    CHECK_EQ_LONG(result.cardData.cardCapture, Zerv_CardCapture_Undefined);
    result.terminalTransactionId = text("poi-1");
    result.cardData.schema = text("VISA");
    /* The texts sit at three levels: the result itself, its cardData and its
       finalTransactionParams; one _fini on the result must reach all of them. */
    result.finalTransactionParams.cashierId = text("cashier");
    result.customerReceipt = text("receipt");
    CHECK_EQ_LONG(Zerv_TransactionResult_fini(&result), 0);
    CHECK(result.terminalTransactionId == NULL && result.cardData.schema == NULL);

    CHECK_EQ_LONG(Zerv_IntermediateTransactionResult_init(&intermediate), 0);
    intermediate.cardData.bankId = text("bank");
    CHECK_EQ_LONG(Zerv_IntermediateTransactionResult_fini(&intermediate), 0);

    CHECK_EQ_LONG(Zerv_MutableDualTransactionParams_init(&mutableParams), 0);
    mutableParams.merchantOption = text("option");
    CHECK_EQ_LONG(Zerv_MutableDualTransactionParams_fini(&mutableParams), 0);

    CHECK_EQ_LONG(Zerv_CancellationParams_init(&cancellationParams), 0);
    cancellationParams.terminalTransactionId = text("poi-1");
    CHECK_EQ_LONG(Zerv_CancellationParams_fini(&cancellationParams), 0);

    CHECK_EQ_LONG(Zerv_CancellationResult_init(&cancellationResult), 0);
    cancellationResult.cashierReceipt = text("receipt");
    CHECK_EQ_LONG(Zerv_CancellationResult_fini(&cancellationResult), 0);

    CHECK_EQ_LONG(Zerv_BalanceInquiryResult_init(&balance), 0);
    balance.cardData.loyaltyId = text("loyalty");
    CHECK_EQ_LONG(Zerv_BalanceInquiryResult_fini(&balance), 0);

    /* The library frees what the inquiry allocates; here the application plays the inquiry. */
    CHECK_EQ_LONG(Zerv_LastTransactionResult_init(&last), 0);
    /* A fresh result has no nested structures; they exist only once something allocates them. */
    CHECK(last.transactionResult == NULL && last.cancellationResult == NULL);
    /* Allocated with malloc because Zerv_LastTransactionResult_fini releases the nested structures
       themselves, not only their texts, and then sets both pointers to NULL. */
    last.transactionResult = malloc(sizeof(Zerv_TransactionResult));
    last.cancellationResult = malloc(sizeof(Zerv_CancellationResult));
    CHECK(last.transactionResult != NULL && last.cancellationResult != NULL);
    /* When an allocation fails, the failure is already counted above, and nothing is written
       through a NULL pointer. */
    if (last.transactionResult != NULL && last.cancellationResult != NULL) {
        /* Each nested structure is initialised before its text is set, so every other text field
           in it is NULL when _fini walks it. */
        Zerv_TransactionResult_init(last.transactionResult);
        Zerv_CancellationResult_init(last.cancellationResult);
        last.transactionResult->merchantId = text("merchant");
        last.cancellationResult->customerReceipt = text("receipt");
    }
    CHECK_EQ_LONG(Zerv_LastTransactionResult_fini(&last), 0);
    CHECK(last.transactionResult == NULL && last.cancellationResult == NULL);

    CHECK_EQ_LONG(Zerv_TerminalStatus_init(&terminalStatus), 0);
    terminalStatus.serialNumber = text("SN-1");
    CHECK_EQ_LONG(Zerv_TerminalStatus_fini(&terminalStatus), 0);

    CHECK_EQ_LONG(Zerv_TerminalActivationResult_init(&activation), 0);
    activation.location = text("here");
    CHECK_EQ_LONG(Zerv_TerminalActivationResult_fini(&activation), 0);

    CHECK_EQ_LONG(Zerv_TerminalUpdateResult_init(&update), 0);
    update.errorMessage = text("error");
    CHECK_EQ_LONG(Zerv_TerminalUpdateResult_fini(&update), 0);

    CHECK_EQ_LONG(Zerv_PinChangeResult_init(&pinChange), 0);
    pinChange.customerReceipt = text("receipt");
    CHECK_EQ_LONG(Zerv_PinChangeResult_fini(&pinChange), 0);

    CHECK_EQ_LONG(Zerv_CheckParams_init(&check), 0);
    check.checkTrack = text("track");
    CHECK_EQ_LONG(Zerv_CheckParams_fini(&check), 0);

    CHECK_EQ_LONG(Zerv_EcrConfiguration_init(&ecr), 0);
    ecr.saleId = text("sale");
    ecr.opLang = text("en");
    CHECK_EQ_LONG(Zerv_EcrConfiguration_fini(&ecr), 0);

    CHECK_EQ_LONG(Zerv_PoiConfiguration_init(&poi), 0);
    poi.address = text("127.0.0.1:8090");
    CHECK_EQ_LONG(Zerv_PoiConfiguration_fini(&poi), 0);

    /* Zerv_EcrCapabilities gets no text; only the two return codes are checked. */
    CHECK_EQ_LONG(Zerv_EcrCapabilities_init(&capabilities), 0);
    CHECK_EQ_LONG(Zerv_EcrCapabilities_fini(&capabilities), 0);

    /* The NULL checks run for all 18 structures after the normal cases, each expecting
       Zerv_Error_PARAM_IS_NULL from both functions. */
    INIT_FINI_NULL(Zerv_TransactionParams);
    INIT_FINI_NULL(Zerv_CardData);
    INIT_FINI_NULL(Zerv_DccDetails);
    INIT_FINI_NULL(Zerv_TransactionResult);
    INIT_FINI_NULL(Zerv_IntermediateTransactionResult);
    INIT_FINI_NULL(Zerv_MutableDualTransactionParams);
    INIT_FINI_NULL(Zerv_CancellationParams);
    INIT_FINI_NULL(Zerv_CancellationResult);
    INIT_FINI_NULL(Zerv_BalanceInquiryResult);
    INIT_FINI_NULL(Zerv_LastTransactionResult);
    INIT_FINI_NULL(Zerv_TerminalStatus);
    INIT_FINI_NULL(Zerv_TerminalActivationResult);
    INIT_FINI_NULL(Zerv_TerminalUpdateResult);
    INIT_FINI_NULL(Zerv_PinChangeResult);
    INIT_FINI_NULL(Zerv_CheckParams);
    INIT_FINI_NULL(Zerv_EcrConfiguration);
    INIT_FINI_NULL(Zerv_PoiConfiguration);
    INIT_FINI_NULL(Zerv_EcrCapabilities);
}

/* Each toString returns a fixed text for a known value and "UNKNOWN" for a value outside the
   enumeration, as the casts of -1 and 6 show. */
static void check_text_functions(void) {
    CHECK_TEXT(Zerv_Error_toString(Zerv_Error_NONE), "NONE");
    CHECK_TEXT(Zerv_Error_toString(Zerv_Error_POI_IS_BUSY), "POI_IS_BUSY");
    CHECK_TEXT(Zerv_Error_toString((Zerv_Error)-1), "UNKNOWN");
    CHECK_TEXT(Zerv_Status_toString(Zerv_Status_Partial), "Partial");
    CHECK_TEXT(Zerv_TransactionType_toString(Zerv_TransactionType_PreAuthorisationCompletion),
               "PreAuthorisationCompletion");
    CHECK_TEXT(Zerv_TransactionMode_toString(Zerv_TransactionMode_Dual), "Dual");
    CHECK_TEXT(Zerv_TransactionStatus_toString(Zerv_TransactionStatus_PinRequired), "PinRequired");
    CHECK_TEXT(Zerv_CardCapture_toString((Zerv_CardCapture)6), "UNKNOWN");
    CHECK_TEXT(Zerv_LastTransactionState_toString(Zerv_LastTransactionState_InProgress), "InProgress");
    /* A Zerv_Boolean of 2 is described as "true", matching the signatureRequired of 2 in the tree
       form. */
    CHECK_TEXT(Zerv_Boolean_toString((Zerv_Boolean)2), "true");
    CHECK_TEXT(Zerv_Boolean_toString(Zerv_Boolean_false), "false");
}

/* One function pointer type holds operations of different signatures in one array; the entries are
   only compared, never called through this type. */
typedef void (*any_function)(void);

/* Every operation resolves from the library; only the two that need no
 * instance are called. */
static void check_operations(void) {
    /* Taking each function's address makes this program's link require every listed operation, so
       a missing symbol stops the build or the load before any check runs. */
    const any_function operations[] = {
        (any_function)Zerv_new,
        (any_function)Zerv_destroy,
        (any_function)Zerv_open,
        (any_function)Zerv_close,
        (any_function)Zerv_processTransaction,
        (any_function)Zerv_processCheckTransaction,
        (any_function)Zerv_getCardData,
        (any_function)Zerv_pinChange,
        (any_function)Zerv_balanceInquiry,
        (any_function)Zerv_transactionCancellation,
        (any_function)Zerv_getLastTransaction,
        (any_function)Zerv_testConnection,
        (any_function)Zerv_activateTerminal,
        (any_function)Zerv_updateTerminal,
        (any_function)Zerv_abortProcessingTransaction,
        (any_function)Zerv_abortGettingCardData,
        (any_function)Zerv_abortPinChange,
        (any_function)Zerv_setDiagnosticOptions,
        (any_function)Zerv_getVersion,
        (any_function)Zerv_getApiVersion,
    };
    size_t i;
    /* The count guards the list itself: adding or removing an entry without updating 20 fails
       here. */
    CHECK_EQ_LONG(sizeof(operations) / sizeof(operations[0]), 20);
    for (i = 0; i < sizeof(operations) / sizeof(operations[0]); ++i) {
        CHECK(operations[i] != NULL);
    }
    /* The returned text is compared with strcmp, so it must be a NUL-terminated text and not NULL. */
    CHECK_TEXT(Zerv_getVersion(), "20.1");
    CHECK_EQ_LONG(Zerv_getApiVersion(), 20);
}

/* Every group runs even after earlier failures, since checks only count them; the exit code is
   decided once, at the end. */
int main(void) {
    check_enumeration_sizes();
    check_enumeration_values();
    check_layout();
    check_companions();
    check_text_functions();
    check_operations();
    return checks_exit_code("C interface checks passed");
}
