/*
 * quorvel driver: the exported C interface.
 * SPDX-License-Identifier: GPL-2.0-or-later
 *
 * Plain C (C11 and later) and C++. Every function returns a Zerv_Error code
 * (0 "NONE" on success) unless its declaration says otherwise.
 *
 * Structures: prepare each one with its _init function before use and release
 * it with its _fini function. Texts in structures that the driver fills
 * (results) are allocated with malloc by the driver and released only through
 * the structure's _fini. Texts in structures that the application fills
 * (parameters, configuration) belong to the application; the driver copies
 * what it keeps. A _fini frees every non-NULL text of its structure with free.
 *
 * Integers: int32_t (32-bit signed), int64_t (64-bit signed); an enumeration
 * field has the size of a C enum (32 bits). A flag is an int32_t: 0 false,
 * anything else true. Amounts are int64_t counts of the currency's minor units;
 * a currency is its ISO 4217 numeric code (978 for EUR).
 *
 * Windows DLL loaded with LoadLibrary: each instance keeps the DLL loaded until
 * Zerv_destroy has ended it, so FreeLibrary with instances alive returns and
 * the DLL stays. After its FreeLibrary the application calls nothing of the
 * DLL, Zerv_close and Zerv_destroy included; the instances it left alive then
 * run until the process ends, and their log callbacks may still be called.
 * Destroy every instance before FreeLibrary to end them.
 */
#ifndef QUORVEL_DRIVER_ZERV_API_H
#define QUORVEL_DRIVER_ZERV_API_H

#include <stdint.h>

#if defined(_WIN32)
/* The DLL's export table lists the functions by name. */
#define ZERV_API
#elif defined(__GNUC__)
#define ZERV_API __attribute__((visibility("default")))
#else
#define ZERV_API
#endif

/* In C++ the enumerations take int32_t as their fixed base, so that every value
 * a C caller can pass (negative ones and gaps included) is a valid value there
 * too; the size stays that of the C enum. */
#ifdef __cplusplus
#define ZERV_ENUM_BASE : int32_t
extern "C" {
#else
#define ZERV_ENUM_BASE
#endif

/* ---------------------------------------------------------------- enumerations */

/* Result code of every exported operation. */
typedef enum Zerv_Error ZERV_ENUM_BASE {
    Zerv_Error_NONE = 0,
    Zerv_Error_INTERNAL = 1,
    Zerv_Error_PARAM_IS_NULL = 100,
    Zerv_Error_NOT_IMPLEMENTED = 101,
    Zerv_Error_TRANSPORT_CONNECT_FAILURE = 102,
    Zerv_Error_TRANSPORT_DISCONNECT_FAILURE = 103,
    Zerv_Error_TRANSPORT_CONNECTION_BROKEN = 104,
    Zerv_Error_TRANSPORT_RECEIVE_TIMEOUT = 105,
    Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA = 106,
    Zerv_Error_POI_IS_BUSY = 107,
    Zerv_Error_DRIVER_NOT_OPEN = 108,
    Zerv_Error_MESSAGE_FORMAT = 109,
    Zerv_Error_INVALID_CALL = 110
} Zerv_Error;

/* Outcome reported by the terminal. */
typedef enum Zerv_Status ZERV_ENUM_BASE {
    Zerv_Status_Ok = 0,
    Zerv_Status_Nok = 1,
    Zerv_Status_Partial = 2,
    Zerv_Status_Undefined = 3
} Zerv_Status;

/* Kind of payment transaction. */
typedef enum Zerv_TransactionType ZERV_ENUM_BASE {
    Zerv_TransactionType_Purchase = 0,
    Zerv_TransactionType_Refund = 1,
    Zerv_TransactionType_CashAdvance = 2,
    Zerv_TransactionType_PreAuthorisation = 3,
    Zerv_TransactionType_PreAuthorisationCompletion = 4,
    Zerv_TransactionType_Undefined = 5
} Zerv_TransactionType;

/* Direct: one payment request; Dual: a card acquisition first, then the payment. */
typedef enum Zerv_TransactionMode ZERV_ENUM_BASE {
    Zerv_TransactionMode_Direct = 0,
    Zerv_TransactionMode_Dual = 1,
    Zerv_TransactionMode_Undefined = 2
} Zerv_TransactionMode;

/* Progress reported to onTransactionStatus. */
typedef enum Zerv_TransactionStatus ZERV_ENUM_BASE {
    Zerv_TransactionStatus_WaitingForCard = 0,
    Zerv_TransactionStatus_PinRequired = 1,
    Zerv_TransactionStatus_BankAuthorization = 2,
    Zerv_TransactionStatus_Undefined = 3
} Zerv_TransactionStatus;

/* How the card was read. */
typedef enum Zerv_CardCapture ZERV_ENUM_BASE {
    Zerv_CardCapture_Chip = 0,
    Zerv_CardCapture_Contactless = 1,
    Zerv_CardCapture_MagneticStripe = 2,
    Zerv_CardCapture_TapPhone = 3,
    Zerv_CardCapture_Other = 4,
    Zerv_CardCapture_Undefined = 5
} Zerv_CardCapture;

/* Answer of the last-transaction inquiry. */
typedef enum Zerv_LastTransactionState ZERV_ENUM_BASE {
    Zerv_LastTransactionState_NotFound = 0,
    Zerv_LastTransactionState_InProgress = 1,
    Zerv_LastTransactionState_Finished = 2,
    Zerv_LastTransactionState_Undefined = 3
} Zerv_LastTransactionState;

/* Truth value. */
typedef enum Zerv_Boolean ZERV_ENUM_BASE {
    Zerv_Boolean_false = 0,
    Zerv_Boolean_true = 1
} Zerv_Boolean;

/* Level of a log line given to the log callback. */
typedef enum Zerv_LogLevel ZERV_ENUM_BASE {
    Zerv_LogLevel_Verbose = 0,
    Zerv_LogLevel_Debug = 1,
    Zerv_LogLevel_Info = 2,
    Zerv_LogLevel_Warning = 3,
    Zerv_LogLevel_Error = 4,
    Zerv_LogLevel_NoLog = 5
} Zerv_LogLevel;

/* ------------------------------------------------------------------ structures */

/* Parameters of a payment; also embedded in results. */
typedef struct Zerv_TransactionParams {
    Zerv_TransactionType type;
    Zerv_TransactionMode mode;
    int64_t amount;          /* total amount, tip and cash-back included */
    int64_t amountTip;       /* tip part of amount */
    int64_t amountCashback;  /* cash-back part of amount */
    char* ecrTransactionId;  /* the sale system's transaction identifier */
    char* transactionReference; /* reservation identifier of a pre-authorisation, needed by its completion */
    int32_t currency;        /* ISO 4217 numeric code */
    char* cashierId;         /* operator (cashier) identifier */
    char* merchantOption;    /* merchant option carried to the terminal */
} Zerv_TransactionParams;

/* What the terminal reports about the card. */
typedef struct Zerv_CardData {
    Zerv_CardCapture cardCapture;
    char* extractedPan;      /* masked (partial) card number */
    char* panSequenceNumber;
    char* bankId;
    char* loyaltyId;         /* loyalty account identifier */
    int32_t loyaltyErrorFlag;
    char* schema;            /* card scheme (brand) */
    char* applicationId;     /* card application identifier */
} Zerv_CardData;

/* Dynamic currency conversion. */
typedef struct Zerv_DccDetails {
    int32_t dccOffered;      /* a conversion was offered to the cardholder */
    int32_t dccUsed;         /* the cardholder accepted it */
    int64_t dccAmount;       /* converted amount */
    int32_t dccCurrency;     /* numeric code of the converted currency */
} Zerv_DccDetails;

/* Final result of a payment, check or stored last transaction. */
typedef struct Zerv_TransactionResult {
    Zerv_TransactionParams finalTransactionParams; /* the parameters as finally processed */
    char* terminalTransactionId; /* the terminal's transaction identifier */
    Zerv_CardData cardData;
    Zerv_Status status;
    char* responseCode;      /* additional response text of the terminal's answer */
    char* authorizationCode; /* approval code */
    char* cashierReceipt;    /* receipt for the merchant, ready to print */
    char* customerReceipt;   /* receipt for the cardholder, ready to print */
    int32_t signatureRequired;
    int32_t forcedOffline;
    Zerv_DccDetails dccDetails;
    char* privateData;       /* reserved */
    char* issuerOption;
    char* parBank;           /* reserved */
    char* merchantId;        /* acquirer's merchant identifier */
    char* terminalId;        /* acquirer's terminal identifier */
} Zerv_TransactionResult;

/* Given to onDualProcessing. */
typedef struct Zerv_IntermediateTransactionResult {
    Zerv_TransactionParams transactionParams;
    Zerv_CardData cardData;
} Zerv_IntermediateTransactionResult;

/* What onDualProcessing may change before the payment request. */
typedef struct Zerv_MutableDualTransactionParams {
    int64_t amount;
    char* merchantOption;    /* malloc'ed; the driver frees what it holds at the end */
} Zerv_MutableDualTransactionParams;

/* Parameters of a cancellation (reversal). */
typedef struct Zerv_CancellationParams {
    char* ecrTransactionId;
    char* terminalTransactionId; /* the terminal's identifier of the transaction to cancel */
    int64_t amount;
    int32_t currency;
    char* cashierId;
} Zerv_CancellationParams;

typedef struct Zerv_CancellationResult {
    Zerv_CancellationParams cancellationParams;
    Zerv_Status status;
    char* cashierReceipt;
    char* customerReceipt;
} Zerv_CancellationResult;

typedef struct Zerv_BalanceInquiryResult {
    Zerv_Status status;
    int64_t amount;          /* the balance */
    int32_t currency;
    Zerv_CardData cardData;
} Zerv_BalanceInquiryResult;

/* At most one of the two pointers is set; both are malloc'ed by the driver and
 * freed by Zerv_LastTransactionResult_fini. */
typedef struct Zerv_LastTransactionResult {
    Zerv_LastTransactionState lastTransactionState;
    Zerv_TransactionResult* transactionResult;
    Zerv_CancellationResult* cancellationResult;
} Zerv_LastTransactionResult;

typedef struct Zerv_TerminalStatus {
    Zerv_Status status;
    char* serialNumber;
    int32_t pendingTransactions;
} Zerv_TerminalStatus;

typedef struct Zerv_TerminalActivationResult {
    int32_t success;
    char* merchantId;
    char* terminalId;
    char* merchantName;
    char* location;
    char* serialNumber;
    char* errorMessage;
} Zerv_TerminalActivationResult;

typedef struct Zerv_TerminalUpdateResult {
    int32_t success;
    char* errorMessage;
} Zerv_TerminalUpdateResult;

typedef struct Zerv_PinChangeResult {
    Zerv_Status status;
    char* customerReceipt;
} Zerv_PinChangeResult;

/* Cheque data of a check transaction. */
typedef struct Zerv_CheckParams {
    char* checkTrack;        /* required */
    char* rlmcCode;          /* optional */
} Zerv_CheckParams;

/* Identity of the sale system; a NULL field leaves its configuration key unchanged. */
typedef struct Zerv_EcrConfiguration {
    char* saleId;
    char* poiId;
    char* opId;
    char* providerId;
    char* appName;
    char* appVersion;
    char* componentDescription;
    char* opLang;
} Zerv_EcrConfiguration;

/* How to reach the terminal; a value of 0 or less stands for the default. */
typedef struct Zerv_PoiConfiguration {
    char* address;           /* "<ip>:<port>" */
    int32_t maxSize;         /* maximum message size in bytes */
    int32_t tc1;             /* connect time-out in milliseconds */
    int32_t tc2;             /* read time-out in milliseconds */
} Zerv_PoiConfiguration;

typedef struct Zerv_EcrCapabilities {
    int32_t capabilities;
} Zerv_EcrCapabilities;

/* ------------------------------------------------------------------- callbacks */

/* Handed to onTransactionStarted; abort may be called from any thread while the
 * transaction runs. */
typedef struct Zerv_ITransactionRuntime {
    int32_t (*abort)(void* handle);
} Zerv_ITransactionRuntime;

/* Callbacks of Zerv_processTransaction; each may be NULL; return values are ignored. */
typedef struct Zerv_ITransactionHandler {
    int32_t (*onTransactionStarted)(void* handle, void* userData, Zerv_ITransactionRuntime* runtime);
    int32_t (*onTransactionStatus)(void* handle, void* userData, Zerv_TransactionStatus status);
    int32_t (*onDualProcessing)(void* handle, void* userData, Zerv_IntermediateTransactionResult* intermediate,
                                Zerv_MutableDualTransactionParams* mutableParams);
} Zerv_ITransactionHandler;

/* ---------------------------------------------------------- companion functions */

/* _init writes the empty state; _fini frees the texts the structure owns. Both
 * return 0, or Zerv_Error_PARAM_IS_NULL for a NULL pointer (nothing is touched). */
ZERV_API int32_t Zerv_TransactionParams_init(Zerv_TransactionParams* s);
ZERV_API int32_t Zerv_TransactionParams_fini(Zerv_TransactionParams* s);
ZERV_API int32_t Zerv_CardData_init(Zerv_CardData* s);
ZERV_API int32_t Zerv_CardData_fini(Zerv_CardData* s);
ZERV_API int32_t Zerv_DccDetails_init(Zerv_DccDetails* s);
ZERV_API int32_t Zerv_DccDetails_fini(Zerv_DccDetails* s);
ZERV_API int32_t Zerv_TransactionResult_init(Zerv_TransactionResult* s);
ZERV_API int32_t Zerv_TransactionResult_fini(Zerv_TransactionResult* s);
ZERV_API int32_t Zerv_IntermediateTransactionResult_init(Zerv_IntermediateTransactionResult* s);
ZERV_API int32_t Zerv_IntermediateTransactionResult_fini(Zerv_IntermediateTransactionResult* s);
ZERV_API int32_t Zerv_MutableDualTransactionParams_init(Zerv_MutableDualTransactionParams* s);
ZERV_API int32_t Zerv_MutableDualTransactionParams_fini(Zerv_MutableDualTransactionParams* s);
ZERV_API int32_t Zerv_CancellationParams_init(Zerv_CancellationParams* s);
ZERV_API int32_t Zerv_CancellationParams_fini(Zerv_CancellationParams* s);
ZERV_API int32_t Zerv_CancellationResult_init(Zerv_CancellationResult* s);
ZERV_API int32_t Zerv_CancellationResult_fini(Zerv_CancellationResult* s);
ZERV_API int32_t Zerv_BalanceInquiryResult_init(Zerv_BalanceInquiryResult* s);
ZERV_API int32_t Zerv_BalanceInquiryResult_fini(Zerv_BalanceInquiryResult* s);
ZERV_API int32_t Zerv_LastTransactionResult_init(Zerv_LastTransactionResult* s);
ZERV_API int32_t Zerv_LastTransactionResult_fini(Zerv_LastTransactionResult* s);
ZERV_API int32_t Zerv_TerminalStatus_init(Zerv_TerminalStatus* s);
ZERV_API int32_t Zerv_TerminalStatus_fini(Zerv_TerminalStatus* s);
ZERV_API int32_t Zerv_TerminalActivationResult_init(Zerv_TerminalActivationResult* s);
ZERV_API int32_t Zerv_TerminalActivationResult_fini(Zerv_TerminalActivationResult* s);
ZERV_API int32_t Zerv_TerminalUpdateResult_init(Zerv_TerminalUpdateResult* s);
ZERV_API int32_t Zerv_TerminalUpdateResult_fini(Zerv_TerminalUpdateResult* s);
ZERV_API int32_t Zerv_PinChangeResult_init(Zerv_PinChangeResult* s);
ZERV_API int32_t Zerv_PinChangeResult_fini(Zerv_PinChangeResult* s);
ZERV_API int32_t Zerv_CheckParams_init(Zerv_CheckParams* s);
ZERV_API int32_t Zerv_CheckParams_fini(Zerv_CheckParams* s);
ZERV_API int32_t Zerv_EcrConfiguration_init(Zerv_EcrConfiguration* s);
ZERV_API int32_t Zerv_EcrConfiguration_fini(Zerv_EcrConfiguration* s);
ZERV_API int32_t Zerv_PoiConfiguration_init(Zerv_PoiConfiguration* s);
ZERV_API int32_t Zerv_PoiConfiguration_fini(Zerv_PoiConfiguration* s);
ZERV_API int32_t Zerv_EcrCapabilities_init(Zerv_EcrCapabilities* s);
ZERV_API int32_t Zerv_EcrCapabilities_fini(Zerv_EcrCapabilities* s);

/* The static text of a value; "UNKNOWN" for a value outside the enumeration.
 * Zerv_Boolean_toString gives "false" for 0 and "true" for anything else.
 * The texts are constants: never free them. */
ZERV_API const char* Zerv_Error_toString(Zerv_Error value);
ZERV_API const char* Zerv_Status_toString(Zerv_Status value);
ZERV_API const char* Zerv_TransactionType_toString(Zerv_TransactionType value);
ZERV_API const char* Zerv_TransactionMode_toString(Zerv_TransactionMode value);
ZERV_API const char* Zerv_TransactionStatus_toString(Zerv_TransactionStatus value);
ZERV_API const char* Zerv_CardCapture_toString(Zerv_CardCapture value);
ZERV_API const char* Zerv_LastTransactionState_toString(Zerv_LastTransactionState value);
ZERV_API const char* Zerv_Boolean_toString(Zerv_Boolean value);

/* ------------------------------------------------------------------ operations */

/* Creates a driver instance; returns its handle, or NULL on failure. logCallback
 * may be NULL; userData is passed back to it unchanged. The callback receives
 * the log lines of the process on the instance's own thread, behind the calls
 * that log them; text is valid only during the call. Zerv_destroy waits about
 * 50 ms for the lines still queued: those not delivered by then are dropped. */
ZERV_API void* Zerv_new(void (*logCallback)(void* userData, Zerv_LogLevel level, const char* text), void* userData);
ZERV_API Zerv_Error Zerv_destroy(void* handle);
ZERV_API Zerv_Error Zerv_open(void* handle, const Zerv_EcrConfiguration* ecrConfiguration,
                              const Zerv_PoiConfiguration* poiConfiguration);
ZERV_API Zerv_Error Zerv_close(void* handle);
/* diagnosticOptions: XML, JSON, lines of key=value, or "file:" and a path. */
ZERV_API Zerv_Error Zerv_setDiagnosticOptions(void* handle, const char* diagnosticOptions);
/* The library's version text; never free it. */
ZERV_API const char* Zerv_getVersion(void);
/* The library's major version number. */
ZERV_API int32_t Zerv_getApiVersion(void);

/* accountId may be NULL or empty: the balance of the payment card is asked. */
ZERV_API Zerv_Error Zerv_balanceInquiry(void* handle, const char* accountId,
                                        Zerv_BalanceInquiryResult* outBalanceInquiryResult);
ZERV_API Zerv_Error Zerv_transactionCancellation(void* handle, const Zerv_CancellationParams* params,
                                                 Zerv_CancellationResult* outCancellationResult);
/* Reports every failure after its pointer check through outTerminalStatus->status. */
ZERV_API Zerv_Error Zerv_testConnection(void* handle, Zerv_TerminalStatus* outTerminalStatus);
ZERV_API Zerv_Error Zerv_getLastTransaction(void* handle, Zerv_LastTransactionResult* outLastTransactionResult);

/* Runs one payment-type transaction; the callbacks run on the calling thread. */
ZERV_API int32_t Zerv_processTransaction(void* handle, Zerv_TransactionParams* transactionParams,
                                         Zerv_ITransactionHandler* transactionHandler, void* userData,
                                         Zerv_TransactionResult* outTransactionResult);
ZERV_API int32_t Zerv_processCheckTransaction(void* handle, Zerv_TransactionParams* transactionParams,
                                              Zerv_CheckParams* checkParams,
                                              Zerv_TransactionResult* outTransactionResult);
ZERV_API int32_t Zerv_getCardData(void* handle, Zerv_CardData* cardData);
ZERV_API int32_t Zerv_pinChange(void* handle, Zerv_PinChangeResult* outPinChangeResult);
/* timeout in seconds; 0 selects the configured default. */
ZERV_API int32_t Zerv_activateTerminal(void* handle, int32_t timeout,
                                       Zerv_TerminalActivationResult* outTerminalActivationResult);
ZERV_API int32_t Zerv_updateTerminal(void* handle, int32_t timeout, Zerv_TerminalUpdateResult* outTerminalUpdateResult);

/* Request the abort of the transaction running on the handle; callable from any
 * thread, also from inside a callback. The three behave alike. */
ZERV_API int32_t Zerv_abortProcessingTransaction(void* handle);
ZERV_API int32_t Zerv_abortGettingCardData(void* handle);
ZERV_API int32_t Zerv_abortPinChange(void* handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef ZERV_ENUM_BASE

#endif /* QUORVEL_DRIVER_ZERV_API_H */
