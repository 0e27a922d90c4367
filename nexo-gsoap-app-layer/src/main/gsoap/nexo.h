/*
 * nexo Sale to POI schema (protocol version 3.0) with the quorvel extension
 * types, as a gSOAP interface header.
 *
 * The build runs soapcpp2 on this file and compiles the generated
 * serializers (classes in the global namespace, one per complex type).
 * Only the types of the documents the driver writes and reads are declared;
 * any other element of a received document goes to the unknown-element
 * handler and is skipped.
 *
 * Conventions of this file:
 *  - children first, then attributes (prefix @), each in schema order;
 *  - a required complex child is a nillable pointer ("nullptr 1"), so an
 *    absent one is written as xsi:nil="true" and read back as null;
 *  - optional simple values are pointers, repeated children vectors;
 *  - enumerated attributes whose schema type also admits the extension
 *    pattern (the *TypeCode types) are plain text on the wire.
 */

#import "stlvector.h"
#import "dom.h"

/* ------------------------------------------------------------------ */
/* XML Schema built-in types                                          */
/* ------------------------------------------------------------------ */

typedef std::string xsd__string;
// The amount is kept as a string, so it travels exactly as written with no binary rounding; any
// numeric handling happens in the code that uses it.
typedef std::string xsd__decimal;        // white space collapsed on input
typedef bool        xsd__boolean;
// As time_t, the value holds whole seconds, and gSOAP writes and reads it as an xsd:dateTime in
// UTC.
typedef time_t      xsd__dateTime;
typedef int         xsd__int;

/* ------------------------------------------------------------------ */
/* Restricted simple types                                            */
/* ------------------------------------------------------------------ */

typedef xsd__decimal AmountDecimal;      // money amounts
// soapcpp2 reads the "min:max" suffix as the minimum and maximum length of the text. Example: an
// 11-character ServiceID falls outside 1:10.
typedef std::string Max10Text   1:10;    // ServiceID, DeviceID
typedef std::string Max16Text   1:16;    // TotalsGroupID
// A PAN must be 8 to 28 characters long.
typedef std::string PANText     8:28;    // SensitiveCardData PAN
typedef std::string CardSeqText 2:3;     // SensitiveCardData CardSeqNumb
// Exactly four characters, for example "2512".
typedef std::string Exact4Text  4:4;     // SensitiveCardData ExpiryDate

/* ------------------------------------------------------------------ */
/* Enumerations (value = position in the schema's list, from 0)       */
/* ------------------------------------------------------------------ */

enum class MessageClassEnumeration { Service, Device, Event };

// soapcpp2 serializes each enum class through its enumerator names. The header and body fields
// below hold these values as plain strings, though, so conversion happens only when a wrapper asks
// for it.
enum class MessageTypeEnumeration { Request, Response, Notification };

// MessageHeaderWrapper::messageCategory converts MessageHeaderType::MessageCategory with the
// generated soap_s2MessageCategoryEnumeration, so only these exact names are accepted.
enum class MessageCategoryEnumeration {
    Abort, Admin, BalanceInquiry, Batch, CardAcquisition, CardReaderAPDU, CardReaderInit,
    CardReaderPowerOff, Diagnosis, Display, EnableService, Event, GetTotals, Input, InputUpdate,
    Login, Logout, Loyalty, Payment, PIN, Print, Reconciliation, Reversal, Sound, StoredValue,
    TransactionStatus, Transmit
};

// ResponseWrapper::operationStatus has one case per enumerator. A new value added here would fall
// through to OperationStatus::Undefined.
enum class ResultEnumeration { Success, Failure, Partial };

// toErrorReason switches over these values. A new enumerator with no case there ends at its final
// return of ErrorReason::Other.
enum class ErrorConditionEnumeration {
    Aborted, Busy, Cancel, DeviceOut, InsertedCard, InProgress, LoggedOut, MessageFormat,
    NotAllowed, NotFound, PaymentRestriction, Refusal, UnavailableDevice, UnavailableService,
    InvalidCard, UnreachableHost, WrongPIN
};

// PaymentDataType::PaymentType and PaymentResultType::PaymentType hold one of these names as text,
// with "Normal" as their default.
enum class PaymentTypeEnumeration {
    Normal, Refund, OneTimeReservation, FirstReservation, UpdateReservation, Completion,
    CashAdvance, CashDeposit, Recurring, Instalment, IssuerInstalment, PaidOut, VoiceAuthorisation
};

enum class PaymentInstrumentTypeEnumeration { Card, Check, Mobile, StoredValue, Cash };

enum class EntryModeEnumeration {
    RFID, Keyed, Manual, File, Scanned, MagStripe, ICC, SynchronousICC, Tapped, Contactless, Mobile
};

enum class IdentificationTypeEnumeration { PAN, ISOTrack2, BarCode, AccountNumber, PhoneNumber };

enum class IdentificationSupportEnumeration { NoCard, LoyaltyCard, HybridCard, LinkedCard };

enum class AccountTypeEnumeration {
    Default, Savings, Checking, CreditCard, Universal, Investment, CardTotals, EpurseCard
};

// ReversalRequestType::ReversalReason carries one of these names as required text.
enum class ReversalReasonEnumeration { CustCancel, MerchantCancel, Malfunction, Unable2Compl };

// PaymentReceiptType::DocumentQualifier and the repeated
// TransactionStatusRequestType::DocumentQualifier hold these names as text.
enum class DocumentQualifierEnumeration {
    SaleReceipt, CashierReceipt, CustomerReceipt, Document, Voucher, Journal
};

enum class OutputFormatEnumeration { MessageRef, Text, XHTML, BarCode };

enum class InfoQualifyEnumeration {
    Status, Error, Display, Sound, Input, POIReplication, CustomerAssistance, Receipt, Document,
    Voucher
};

// The Device attributes of OutputResultType and DisplayOutputType name one of these as required
// text.
enum class DeviceEnumeration { CashierDisplay, CustomerDisplay, CashierInput, CustomerInput };

enum class EventToNotifyEnumeration {
    BeginMaintenance, EndMaintenance, Shutdown, Initialised, OutOfOrder, Completed, Abort,
    SaleWakeUp, SaleAdmin, CustomerLanguage, KeyPressed, SecurityAlarm, StopAssistance,
    CardInserted, CardRemoved, Reject
};

enum class SaleCapabilitiesEnumeration {
    CashierStatus, CashierError, CashierDisplay, POIReplication, CashierInput, CustomerAssistance,
    CustomerDisplay, CustomerError, CustomerInput, PrinterReceipt, PrinterDocument,
    PrinterVoucher, MagStripe, ICC, EMVContactless
};

enum class QuorvelOperationEnumeration { PinChange, CardData, DualTransaction };

/* QuorvelOperationEnumeration or the extension pattern: any text. */
typedef std::string QuorvelOperationTypeCode;

/* ------------------------------------------------------------------ */
/* Shared structures                                                  */
/* ------------------------------------------------------------------ */

class MessageHeaderType {
    // A null ProtocolVersion means the attribute is left out when writing and was absent when
    // reading.
    @xsd__string* ProtocolVersion 0;
    @xsd__string MessageClass 1;
    // This is kept as text; MessageHeaderWrapper converts and checks it on demand.
    @xsd__string MessageCategory 1;
    @xsd__string MessageType 1;
    // MessageHeaderWrapper::serviceId reads this as a number and gives 0 when it is null.
    @Max10Text* ServiceID 0;
    @Max10Text* DeviceID 0;
    @xsd__string SaleID 1;
    @xsd__string POIID 1;
};

class TransactionIdentificationType {
    @xsd__string TransactionID 1;
    // A required attribute, carried as time_t like every xsd__dateTime here.
    @xsd__dateTime TimeStamp 1;
};

class ResponseType {
    // Unlike Result and ErrorCondition, this is a child element (no @ prefix), so it can hold
    // longer free text.
    xsd__string* AdditionalResponse 0;
    // This is required, and its text must be one of the ResultEnumeration names for
    // ResponseWrapper::result to succeed.
    @xsd__string Result 1;
    @xsd__string* ErrorCondition 0;
};

// Every member is optional, so an empty MessageReference element is valid.
class MessageReferenceType {
    @xsd__string* MessageCategory 0;
    @Max10Text* ServiceID 0;
    @Max10Text* DeviceID 0;
    @xsd__string* SaleID 0;
    @xsd__string* POIID 0;
};

class SaleTerminalDataType {
    // This is a single element holding space-separated capability names as one string, not a list
    // of enumerations.
    xsd__string* SaleCapabilities 0;
    @xsd__string* TerminalEnvironment 0;
    @Max16Text* TotalsGroupID 0;
};

class SaleDataType {
    // A nil element reads back as null, so code reading this must check the pointer even though
    // the element is required.
    TransactionIdentificationType* SaleTransactionID nullptr 1;
    SaleTerminalDataType* SaleTerminalData 0;
    @xsd__string* OperatorID 0;
    @xsd__string* OperatorLanguage 0;
    @xsd__string* ShiftNumber 0;
    @xsd__string* SaleReferenceID 0;
    @xsd__string* TokenRequestedType 0;
    @xsd__string* CustomerOrderID 0;
    @xsd__string* CustomerOrderReq 0;
};

class POIDataType {
    TransactionIdentificationType* POITransactionID nullptr 1;
    @xsd__string* POIReconciliationID 0;
};

class AmountsReqType {
    // Currency is the only required part; each amount is an optional decimal string.
    @xsd__string Currency 1;
    @AmountDecimal* RequestedAmount 0;
    @AmountDecimal* CashBackAmount 0;
    @AmountDecimal* TipAmount 0;
    @AmountDecimal* PaidAmount 0;
    @AmountDecimal* MinimumAmountToDeliver 0;
    @AmountDecimal* MaximumCashBackAmount 0;
    @AmountDecimal* MinimumSplitAmount 0;
};

class AmountsRespType {
    @xsd__string* Currency 0;
    // This is the only required amount of a response, held as text like the other amounts.
    @AmountDecimal AuthorizedAmount 1;
    @AmountDecimal* TotalRebatesAmount 0;
    @AmountDecimal* TotalFeesAmount 0;
    @AmountDecimal* CashBackAmount 0;
    @AmountDecimal* TipAmount 0;
};

class AmountType {
    // __item makes the decimal the element's text content, with Currency as an attribute on the
    // same element.
    AmountDecimal __item;
    @xsd__string* Currency 0;
};

class TrackDataType {
    xsd__string __item;
    // The initializers give the value when the attribute is absent on input, and also the starting
    // value of a new object.
    @xsd__int TrackNumb 0 = 2;
    @xsd__string TrackFormat 0 = "ISO";
};

class SensitiveCardDataType {
    // A vector of pointers, holding zero or more TrackData elements in document order.
    std::vector<TrackDataType*> TrackData 0;
    @PANText* PAN 0;
    @CardSeqText* CardSeqNumb 0;
    @Exact4Text* ExpiryDate 0;
};

class PaymentTokenType {
    @xsd__string TokenRequestedType 1;
    @xsd__string TokenValue 1;
    @xsd__dateTime* ExpiryDateTime 0;
};

class CardDataType {
    SensitiveCardDataType* SensitiveCardData 0;
    // With dom.h imported, xsd__anyType holds the whole subtree as a DOM, so it is read and
    // written back without a matching class here.
    xsd__anyType* ProtectedCardData 0;            // CMS content, never interpreted
    std::vector<xsd__string> AllowedProductCode 0;
    PaymentTokenType* PaymentToken 0;
    @xsd__string* PaymentBrand 0;
    @xsd__string* MaskedPAN 0;
    @xsd__string* PaymentAccountRef 0;
    @xsd__string* EntryMode 0;
    @xsd__string* CardCountryCode 0;
};

class CheckDataType {
    xsd__string* BankID 0;
    xsd__string* AccountNumber 0;
    xsd__string* CheckNumber 0;
    TrackDataType* TrackData 0;
    xsd__string* CheckCardNumber 0;
    @xsd__string* TypeCode 0;
    @xsd__string* Country 0;
};

class PaymentInstrumentDataType {
    CardDataType* CardData 0;
    CheckDataType* CheckData 0;
    // Required text naming one of the PaymentInstrumentTypeEnumeration values.
    @xsd__string PaymentInstrumentType 1;
};

class PredefinedContentType {
    @xsd__string ReferenceID 1;
    @xsd__string* Language 0;
};

class OutputTextType {
    // Each OutputText contributes its text content as __item; EndOfLineFlag reads true when the
    // attribute is absent.
    xsd__string __item;
    @xsd__boolean EndOfLineFlag 0 = true;
};

class OutputContentType {
    PredefinedContentType* PredefinedContent 0;
    std::vector<OutputTextType*> OutputText 0;
    // Required text naming one of the OutputFormatEnumeration values.
    @xsd__string OutputFormat 1;
};

class PaymentReceiptType {
    // The receipt's content is required but may arrive nil, which reads back as a null pointer.
    OutputContentType* OutputContent nullptr 1;
    @xsd__string DocumentQualifier 1;
    @xsd__boolean IntegratedPrintFlag 0 = false;
    @xsd__boolean RequiredSignatureFlag 0 = false;
};

class QuorvelPaymentExtensionsType {
    TransactionIdentificationType* CardAcquisitionReference 0;
    // Zero or more receipts carried in the extension, next to the standard PaymentReceipt vectors
    // of the response bodies.
    std::vector<PaymentReceiptType*> PaymentReceipt 0;
    @xsd__string* MerchantOption 0;
    @xsd__string* IssuerOption 0;
    @xsd__string* ApplicationID 0;
    @xsd__string* PANSequenceNumber 0;
    @xsd__string* BankID 0;
    // Declared as the TypeCode string rather than QuorvelOperationEnumeration, so unknown
    // operation texts are still read without failing.
    @QuorvelOperationTypeCode* Operation 0;
};

/* Constants of the extended schema; not used as an element. */
class QuorvelRetailerConstants {
    // This file gives these values only through the initializers.
    @xsd__string Version 1 = "8";
    @xsd__string TagSaleToPoiProtocol 1 = "sale-to-poi-protocol";
};

class OriginalPOITransactionType {
    TransactionIdentificationType* POITransactionID nullptr 1;
    xsd__string* ApprovalCode 0;
    TransactionIdentificationType* HostTransactionID 0;
    @xsd__string* SaleID 0;
    @xsd__string* POIID 0;
    // Reads true when absent, whereas LastTransactionFlag below is a pointer and keeps three
    // states: absent, true and false.
    @xsd__boolean ReuseCardDataFlag 0 = true;
    @xsd__string* CustomerLanguage 0;
    @xsd__string* AcquirerID 0;
    @AmountDecimal* AmountValue 0;
    @xsd__boolean* LastTransactionFlag 0;
};

class OutputResultType {
    // The per-device Response follows the same nil rule as the other required complex children.
    ResponseType* Response nullptr 1;
    @xsd__string Device 1;
    @xsd__string InfoQualify 1;
};

class DisplayOutputType {
    OutputContentType* OutputContent nullptr 1;
    @xsd__boolean ResponseRequiredFlag 0 = true;
    // Reads 0 when absent.
    @xsd__int MinimumDisplayTime 0 = 0;
    @xsd__string Device 1;
    @xsd__string InfoQualify 1;
};

class LoyaltyAccountIDType {
    // The account identifier is the element's text, and the two required attributes describe how
    // it was entered and what kind it is.
    xsd__string __item;
    @xsd__string EntryMode 1;
    @xsd__string IdentificationType 1;
    @xsd__string* IdentificationSupport 0;
};

class LoyaltyAccountType {
    LoyaltyAccountIDType* LoyaltyAccountID nullptr 1;
    @xsd__string* LoyaltyBrand 0;
};

/* Placeholder for body-choice members the driver neither writes nor reads:
   their content is skipped (with a warning per unexpected child). */
class NexoUnsupportedBodyType {
};

/* ------------------------------------------------------------------ */
/* Request bodies                                                     */
/* ------------------------------------------------------------------ */

class SaleSoftwareType {
    @xsd__string ProviderIdentification 1;
    @xsd__string ApplicationName 1;
    @xsd__string SoftwareVersion 1;
    @xsd__string* CertificationCode 0;
    @xsd__string* ComponentDescription 0;
    @xsd__string* ComponentType 0;
};

class LoginRequestType {
    xsd__dateTime DateTime 1;
    // The 1 after a vector is the minimum count, so at least one SaleSoftware element is expected.
    std::vector<SaleSoftwareType*> SaleSoftware 1;
    SaleTerminalDataType* SaleTerminalData 0;
    @xsd__boolean TrainingModeFlag 0 = false;
    @xsd__string OperatorLanguage 1;
    @xsd__string* OperatorID 0;
    @xsd__string* ShiftNumber 0;
    @xsd__string* TokenRequestedType 0;
    @xsd__string* CustomerOrderReq 0;
    @xsd__string* POISerialNumber 0;
};

class LogoutRequestType {
    // Reads false when absent.
    @xsd__boolean MaintenanceAllowed 0 = false;
};

class PaymentTransactionType {
    // Without AmountsReq the request carries no amount, so it is required and nillable like
    // SaleData above.
    AmountsReqType* AmountsReq nullptr 1;
    OriginalPOITransactionType* OriginalPOITransaction 0;
};

class PaymentDataType {
    TransactionIdentificationType* CardAcquisitionReference 0;
    PaymentInstrumentDataType* PaymentInstrumentData 0;
    // This is held as text rather than PaymentTypeEnumeration and reads "Normal" when absent.
    @xsd__string PaymentType 0 = "Normal";
    @xsd__boolean SplitPaymentFlag 0 = false;
};

class PaymentRequestType {
    SaleDataType* SaleData nullptr 1;
    PaymentTransactionType* PaymentTransaction nullptr 1;
    PaymentDataType* PaymentData 0;
    QuorvelPaymentExtensionsType* QuorvelPaymentExtensions 0;
};

class CardAcquisitionTransactionType {
    std::vector<xsd__string> AllowedPaymentBrand 0;
    std::vector<xsd__string> AllowedLoyaltyBrand 0;
    // Reads "Allowed" when the attribute is absent.
    @xsd__string LoyaltyHandling 0 = "Allowed";
    @xsd__string* CustomerLanguage 0;
    @xsd__boolean ForceCustomerSelectionFlag 0 = false;
    @AmountDecimal* TotalAmount 0;
    @xsd__string* PaymentType 0;
    // A pointer, so an absent flag stays distinct from false.
    @xsd__boolean* CashBackFlag 0;
};

class CardAcquisitionRequestType {
    SaleDataType* SaleData nullptr 1;
    CardAcquisitionTransactionType* CardAcquisitionTransaction nullptr 1;
    AmountsReqType* AmountsReq 0;
    QuorvelPaymentExtensionsType* QuorvelPaymentExtensions 0;
};

class AbortRequestType {
    MessageReferenceType* MessageReference nullptr 1;
    // A required child element holding text, not an attribute.
    xsd__string AbortReason 1;
    DisplayOutputType* DisplayOutput 0;
};

class ReversalRequestType {
    SaleDataType* SaleData 0;
    // The one required child of a reversal; SaleData is optional here, unlike in payment and card
    // acquisition requests.
    OriginalPOITransactionType* OriginalPOITransaction nullptr 1;
    @xsd__string ReversalReason 1;
    @AmountDecimal* ReversedAmount 0;
    @xsd__string* CustomerOrderID 0;
};

class TransactionStatusRequestType {
    MessageReferenceType* MessageReference 0;
    // Zero or more qualifiers, each one a DocumentQualifierEnumeration name as text.
    std::vector<xsd__string> DocumentQualifier 0;
    @xsd__boolean ReceiptReprintFlag 0 = false;
};

class DiagnosisRequestType {
    std::vector<xsd__string> AcquirerID 0;
    @xsd__string* POIID 0;
    @xsd__boolean HostDiagnosisFlag 0 = false;
};

class AdminRequestType {
    xsd__string* ServiceIdentification 0;
};

class PaymentAccountReqType {
    TransactionIdentificationType* CardAcquisitionReference 0;
    PaymentInstrumentDataType* PaymentInstrumentData 0;
    // Reads "Default" when the attribute is absent.
    @xsd__string AccountType 0 = "Default";
};

class LoyaltyAccountReqType {
    TransactionIdentificationType* CardAcquisitionReference 0;
    LoyaltyAccountIDType* LoyaltyAccountID 0;
};

class BalanceInquiryRequestType {
    PaymentAccountReqType* PaymentAccountReq 0;
    LoyaltyAccountReqType* LoyaltyAccountReq 0;
};

class DisplayRequestType {
    // At least one DisplayOutput is expected.
    std::vector<DisplayOutputType*> DisplayOutput 1;
};

class EventNotificationType {
    xsd__string* EventDetails 0;
    xsd__string* RejectedMessage 0;
    DisplayOutputType* DisplayOutput 0;
    // A required attribute of type xsd:dateTime, held as time_t.
    @xsd__dateTime TimeStamp 1;
    @xsd__string EventToNotify 1;
    @xsd__boolean MaintenanceRequiredFlag 0 = false;
    @xsd__string* CustomerLanguage 0;
};

/* ------------------------------------------------------------------ */
/* Response bodies                                                    */
/* ------------------------------------------------------------------ */

class POITerminalDataType {
    // A required child element, so the POI capabilities arrive as element text rather than as an
    // attribute.
    xsd__string POICapabilities 1;
    @xsd__string TerminalEnvironment 1;
    @xsd__string POISerialNumber 1;
};

class POIStatusType {
    @xsd__string GlobalStatus 1;
};

class POISystemDataType {
    xsd__dateTime DateTime 1;
    // At least one POISoftware element is expected.
    std::vector<SaleSoftwareType*> POISoftware 1;
    POITerminalDataType* POITerminalData 0;
    POIStatusType* POIStatus 0;
    @xsd__boolean* TokenRequestStatus 0;
    @xsd__boolean* CustomerOrderStatus 0;
};

class LoginResponseType {
    ResponseType* Response nullptr 1;
    POISystemDataType* POISystemData 0;
};

class LogoutResponseType {
    ResponseType* Response nullptr 1;
};

class AdminResponseType {
    ResponseType* Response nullptr 1;
};

class PaymentAcquirerDataType {
    TransactionIdentificationType* AcquirerTransactionID 0;
    xsd__string* ApprovalCode 0;
    @xsd__string* AcquirerID 0;
    // MerchantID and AcquirerPOIID are required; the other three members are optional.
    @xsd__string MerchantID 1;
    @xsd__string AcquirerPOIID 1;
};

class CurrencyConversionType {
    // Required and nillable; it holds the converted amount as text, with its own Currency
    // attribute.
    AmountType* ConvertedAmount nullptr 1;
    @xsd__boolean CustomerApprovedFlag 0 = true;
    // Rate and Markup are optional decimals held as strings, like the amounts.
    @xsd__decimal* Rate 0;
    @xsd__decimal* Markup 0;
};

class PaymentResultType {
    PaymentInstrumentDataType* PaymentInstrumentData 0;
    AmountsRespType* AmountsResp 0;
    std::vector<CurrencyConversionType*> CurrencyConversion 0;
    PaymentAcquirerDataType* PaymentAcquirerData 0;
    // The three attributes read "Normal", true and false when absent.
    @xsd__string PaymentType 0 = "Normal";
    @xsd__boolean OnlineFlag 0 = true;
    @xsd__boolean MerchantOverrideFlag 0 = false;
};

class LoyaltyResultType {
    LoyaltyAccountType* LoyaltyAccount nullptr 1;
    @AmountDecimal* CurrentBalance 0;
};

class PaymentResponseType {
    // The Response, SaleData and POIData children are all required but nillable, so each one needs
    // a null check before use.
    ResponseType* Response nullptr 1;
    SaleDataType* SaleData nullptr 1;
    POIDataType* POIData nullptr 1;
    PaymentResultType* PaymentResult 0;
    // Zero or more loyalty results and receipts, in document order.
    std::vector<LoyaltyResultType*> LoyaltyResult 0;
    std::vector<PaymentReceiptType*> PaymentReceipt 0;
    QuorvelPaymentExtensionsType* QuorvelPaymentExtensions 0;
};

class CardAcquisitionResponseType {
    ResponseType* Response nullptr 1;
    SaleDataType* SaleData nullptr 1;
    POIDataType* POIData nullptr 1;
    std::vector<xsd__string> PaymentBrand 0;
    PaymentInstrumentDataType* PaymentInstrumentData 0;
    std::vector<LoyaltyAccountType*> LoyaltyAccount 0;
    QuorvelPaymentExtensionsType* QuorvelPaymentExtensions 0;
};

class LoyaltyAccountStatusType {
    LoyaltyAccountType* LoyaltyAccount nullptr 1;
    @AmountDecimal* CurrentBalance 0;
    // Reads "Point" when absent.
    @xsd__string LoyaltyUnit 0 = "Point";
    @xsd__string* Currency 0;
};

class PaymentAccountStatusType {
    PaymentInstrumentDataType* PaymentInstrumentData 0;
    PaymentAcquirerDataType* PaymentAcquirerData 0;
    LoyaltyAccountStatusType* LoyaltyAccountStatus 0;
    @xsd__string* Currency 0;
    @AmountDecimal* CurrentBalance 0;
};

class BalanceInquiryResponseType {
    ResponseType* Response nullptr 1;
    PaymentAccountStatusType* PaymentAccountStatus 0;
    LoyaltyAccountStatusType* LoyaltyAccountStatus 0;
    QuorvelPaymentExtensionsType* QuorvelPaymentExtensions 0;
};

class ReversalResponseType {
    ResponseType* Response nullptr 1;
    POIDataType* POIData 0;
    OriginalPOITransactionType* OriginalPOITransaction 0;
    std::vector<PaymentReceiptType*> PaymentReceipt 0;
    @AmountDecimal* ReversedAmount 0;
    @xsd__string* CustomerOrderID 0;
};

class RepeatedMessageResponseType {
    // Embeds a complete header and body of an earlier response, which is how a transaction status
    // reply returns a previous result.
    MessageHeaderType* MessageHeader nullptr 1;
    // The int selects which union member is live. soapcpp2 generates one SOAP_UNION_ constant per
    // member in declaration order, which the trailing numbers follow, so reordering members
    // changes those values. Only the selected member may be read.
    int __union_RepeatedMessageResponse;
    union union_RepeatedMessageResponse {
        // Members typed NexoUnsupportedBodyType accept the element but keep none of its content.
        NexoUnsupportedBodyType* LoyaltyResponse;          // 1
        PaymentResponseType* PaymentResponse;              // 2
        ReversalResponseType* ReversalResponse;            // 3
        NexoUnsupportedBodyType* StoredValueResponse;      // 4
        CardAcquisitionResponseType* CardAcquisitionResponse; // 5
        NexoUnsupportedBodyType* CardReaderAPDUResponse;   // 6
    } union_RepeatedMessageResponse;
};

class TransactionStatusResponseType {
    ResponseType* Response nullptr 1;
    MessageReferenceType* MessageReference 0;
    RepeatedMessageResponseType* RepeatedMessageResponse 0;
};

class HostStatusType {
    @xsd__string AcquirerID 1;
    @xsd__boolean IsReachableFlag 0 = true;
};

class DiagnosisResponseType {
    ResponseType* Response nullptr 1;
    std::vector<xsd__string> LoggedSaleID 0;
    POIStatusType* POIStatus 0;
    std::vector<HostStatusType*> HostStatus 0;
    xsd__string* POISerialNumber 0;
    // A required element whose count is held as a string, not a number.
    xsd__string PendingTransactionsCount 1;
};

class DisplayResponseType {
    // At least one OutputResult is expected, one for each device addressed by the display request.
    std::vector<OutputResultType*> OutputResult 1;
};

/* ------------------------------------------------------------------ */
/* Document roots                                                     */
/* ------------------------------------------------------------------ */

class SaleToPOIRequest {
    // The header comes first; the body follows as a choice among the union members below.
    MessageHeaderType* MessageHeader nullptr 1;
    // Before reading a body, compare this value with the SOAP_UNION_ constant of the wanted
    // member; the header's MessageCategory is separate text that MessageHeaderWrapper checks on
    // its own.
    int __union_SaleToPOIRequest;
    union union_SaleToPOIRequest {
        AbortRequestType* AbortRequest;                    //  1
        BalanceInquiryRequestType* BalanceInquiryRequest;  //  2
        NexoUnsupportedBodyType* BatchRequest;             //  3
        CardAcquisitionRequestType* CardAcquisitionRequest; // 4
        AdminRequestType* AdminRequest;                    //  5
        DiagnosisRequestType* DiagnosisRequest;            //  6
        DisplayRequestType* DisplayRequest;                //  7
        NexoUnsupportedBodyType* EnableServiceRequest;     //  8
        EventNotificationType* EventNotification;          //  9
        NexoUnsupportedBodyType* GetTotalsRequest;         // 10
        NexoUnsupportedBodyType* InputRequest;             // 11
        NexoUnsupportedBodyType* InputUpdate;              // 12
        LoginRequestType* LoginRequest;                    // 13
        LogoutRequestType* LogoutRequest;                  // 14
        NexoUnsupportedBodyType* LoyaltyRequest;           // 15
        PaymentRequestType* PaymentRequest;                // 16
        NexoUnsupportedBodyType* PINRequest;               // 17
        NexoUnsupportedBodyType* PrintRequest;             // 18
        NexoUnsupportedBodyType* CardReaderInitRequest;    // 19
        NexoUnsupportedBodyType* CardReaderAPDURequest;    // 20
        NexoUnsupportedBodyType* CardReaderPowerOffRequest; // 21
        NexoUnsupportedBodyType* ReconciliationRequest;    // 22
        ReversalRequestType* ReversalRequest;              // 23
        NexoUnsupportedBodyType* SoundRequest;             // 24
        NexoUnsupportedBodyType* StoredValueRequest;       // 25
        NexoUnsupportedBodyType* TransactionReportRequest; // 26
        TransactionStatusRequestType* TransactionStatusRequest; // 27
        NexoUnsupportedBodyType* TransmitRequest;          // 28
    } union_SaleToPOIRequest;
    xsd__anyType* SecurityTrailer 0;                       // never written, ignored
};

class SaleToPOIResponse {
    MessageHeaderType* MessageHeader nullptr 1;
    // Selects the live member of the union below, in the same way as the request. Its constants
    // follow this union's own order, which differs from the request's order.
    int __union_SaleToPOIResponse;
    union union_SaleToPOIResponse {
        BalanceInquiryResponseType* BalanceInquiryResponse; //  1
        NexoUnsupportedBodyType* BatchResponse;             //  2
        CardAcquisitionResponseType* CardAcquisitionResponse; // 3
        AdminResponseType* AdminResponse;                   //  4
        DiagnosisResponseType* DiagnosisResponse;           //  5
        DisplayResponseType* DisplayResponse;               //  6
        NexoUnsupportedBodyType* EnableServiceResponse;     //  7
        NexoUnsupportedBodyType* GetTotalsResponse;         //  8
        NexoUnsupportedBodyType* InputResponse;             //  9
        LoginResponseType* LoginResponse;                   // 10
        LogoutResponseType* LogoutResponse;                 // 11
        NexoUnsupportedBodyType* LoyaltyResponse;           // 12
        PaymentResponseType* PaymentResponse;               // 13
        NexoUnsupportedBodyType* PINResponse;               // 14
        NexoUnsupportedBodyType* PrintResponse;             // 15
        NexoUnsupportedBodyType* CardReaderInitResponse;    // 16
        NexoUnsupportedBodyType* CardReaderAPDUResponse;    // 17
        NexoUnsupportedBodyType* CardReaderPowerOffResponse; // 18
        NexoUnsupportedBodyType* ReconciliationResponse;    // 19
        ReversalResponseType* ReversalResponse;             // 20
        NexoUnsupportedBodyType* SoundResponse;             // 21
        NexoUnsupportedBodyType* StoredValueResponse;       // 22
        NexoUnsupportedBodyType* TransactionReportResponse; // 23
        TransactionStatusResponseType* TransactionStatusResponse; // 24
        NexoUnsupportedBodyType* TransmitResponse;          // 25
    } union_SaleToPOIResponse;
    xsd__anyType* SecurityTrailer 0;                        // never written, ignored
};
