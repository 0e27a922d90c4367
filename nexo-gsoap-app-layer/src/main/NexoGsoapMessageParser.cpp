/*
 * Turns the gSOAP object trees of nexo Sale-to-POI messages into the driver's own response and
 * request models. Each message parser checks the mandatory parts of one message type, reads its
 * result through ResponseWrapper, and then fills the output model from optional children such as
 * amounts, payment instrument data, loyalty accounts and receipts. Shared helpers for instruments,
 * loyalty accounts and receipt text are reused across the payment, card acquisition, balance,
 * reversal and transaction status parsers, and parseTransactionStatus hands its repeated message
 * to parsePaymentResponse or parseReversalResponse. Faults in the message fail with
 * ERTR_MESSAGE_PARSING_ERROR or ERTR_MALFORMED_DATA, while oddities the driver can live with are
 * logged as warnings and the parse goes on. Each message parser also has a form without a soap
 * argument that uses the object's own context.
 */
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageParser.hpp>

#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageWrappers.hpp>

#include <quorvel/driver/common/CurrencyCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/TimeHelpers.hpp>
#include <quorvel/driver/common/Validation.hpp>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/property_tree/ptree.hpp>


namespace quorvel::driver::nexo {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::log_param_helper;
using common::log_param_helper_2;
using common::not_empty_or_throw;
using common::not_null_or_throw;
using common::to_string;
using namespace quorvel::driver::nexo::gsoap;

namespace {

// Log lines of the parser begin with its tag.
#define PARSER_LOG(level) QLOG(level) << "[NexoGsoapMessageParser]"

// Application name that marks the POISoftware entry whose SoftwareVersion parseLoginResponse reads
// as the Sale to POI protocol version.
const char* const SALE_TO_POI_PROTOCOL_APPLICATION = "sale-to-poi-protocol";

// A required element of the message: its absence is a content error of the
// message.
template <typename T>
T* required(T* value, const char* name)
{
    // The checked pointer is returned so that callers can check an element and use it in one
    // expression.
    return not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(value, name);
}

// Any other pointer the parser follows (a body or a child that the schema
// makes mandatory, an entry of a repeated element). The reader leaves it null
// only for a nil element or a nil list entry, which a valid message never
// carries: it is reported as malformed data instead of being dereferenced.
template <typename T>
T* present(T* value, const char* name)
{
    return not_null_or_throw<common::ERTR_MALFORMED_DATA>(value, name);
}

// Copies a possibly absent optional text into an optional string. A null pointer gives none, while
// an empty text stays a present, empty value, so callers can tell the two apart.
template <typename T>
boost::optional<std::string> optionalText(const T* value)
{
    if (value == nullptr)
    {
        return boost::none;
    }
    return std::string(*value);
}

// The currency row of an alphabetic code (an unknown code fails there).
const common::currency_code::currency_code_mapping& currencyOf(const std::string& alphabeticCode)
{
    return common::currency_code::get_by_alphabetic_code(alphabeticCode.c_str());
}

// An amount of the terminal in the currency's minor units. An amount outside
// the model's range is the terminal's fault, not the application's: it is
// reported as malformed data from the terminal, with the amount's own message
// and the field's name.
common::amount_t readAmount(const common::currency_code::currency_code_mapping& currency,
                            const std::string& text, const char* name)
{
    try
    {
        // Only ERTR_INVALID_CALL_ERROR is translated; any other exception from parse passes
        // through as it is.
        return currency.parse(text);
    }
    catch (const common::ERTR_INVALID_CALL_ERROR& e)
    {
        QUORVEL_THROW(common::ERTR_MALFORMED_DATA(e.what()) << common::tag_name(name));
    }
}

// The Response element is checked here before ResponseWrapper sees it, so a message without one
// fails as a parsing error naming Response.
Result readResult(soap* soap, const ResponseType* response)
{
    return ResponseWrapper(soap, required(response, "Response")).toNexoResult();
}

// A terminal's time stamp as a person reads it. The reader accepts any year,
// but the calendar types cover only the years 1400 to 9999: a time outside
// them (with a day's margin for the local offset) is shown as its count of
// seconds, so that a warning about it can never fail the parse.
std::string timeText(std::time_t time)
{
    // Each bound is pulled one day (86400 seconds) inside the calendar range, so that shifting to
    // local time cannot step outside it for any offset.
    constexpr std::time_t FIRST = -17987443200 + 86400; // 1400-01-02T00:00:00Z
    constexpr std::time_t LAST = 253402300799 - 86400;  // 9999-12-30T23:59:59Z
    if (time >= FIRST && time <= LAST)
    {
        // Any exception from the conversion falls through to the plain count of seconds below.
        try
        {
            using adjustor = boost::date_time::c_local_adjustor<boost::posix_time::ptime>;
            return common::get_iso8601_extended_human_readable_string(
                adjustor::utc_to_local(boost::posix_time::from_time_t(time)));
        }
        catch (const std::exception&)
        {
        }
    }
    return to_string(time);
}

/// Checks the class, category and type of a message header against the
/// allowed texts; the first attribute that matches none fails.
void validateMessageHeader(const char* name, const MessageHeaderType& header,
                           std::initializer_list<const char*> classes,
                           std::initializer_list<const char*> categories,
                           std::initializer_list<const char*> types)
{
    // Compares the std::string against each C string in turn; an empty list allows nothing, so
    // every value fails it.
    const auto allowed = [](const std::string& value, std::initializer_list<const char*> list) {
        for (const char* entry : list)
        {
            if (value == entry)
            {
                return true;
            }
        }
        return false;
    };
    // For example, a header of class Service, category Admin and type Response checked against
    // {Service}, {Payment, Reversal} and {Response} passes the class and fails here at
    // MessageCategory, and the error names only that attribute.
    if (!allowed(header.MessageClass, classes))
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Error while validating: ", log_param_helper(name),
                                                 ": Nexo message header validation failed: Unexpected MessageClass: ",
                                                 log_param_helper(header.MessageClass))
                      << common::tag_name(name));
    }
    if (!allowed(header.MessageCategory, categories))
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR(
                          "Error while validating: ", log_param_helper(name),
                          ": Nexo message header validation failed: Unexpected MessageCategory is not expected: ",
                          log_param_helper(header.MessageCategory))
                      << common::tag_name(name));
    }
    if (!allowed(header.MessageType, types))
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR(
                          "Error while validating: ", log_param_helper(name),
                          ": Nexo message header validation failed: Unexpected MessageType is not expected: ",
                          log_param_helper(header.MessageType))
                      << common::tag_name(name));
    }
}

// Compares one attribute of the status response's message reference with the
// repeated message's header.
void compareReference(const char* attribute, const std::string& reference, const std::string& header)
{
    // The comparison is exact: any difference in case or spacing fails the whole transaction
    // status parse.
    if (reference != header)
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Error while validating: ", log_param_helper("TransactionStatus"),
                                                 " / ", log_param_helper(attribute),
                                                 ": Nexo message validation failed: MessageReference: ",
                                                 log_param_helper(reference), ", MessageHeader: ",
                                                 log_param_helper(header))
                      << common::tag_name("TransactionStatus"));
    }
}

// Only the attributes the reference carries are compared. ServiceID and DeviceID are optional in
// the header as well and are compared only when both sides have them, while MessageCategory,
// SaleID and POIID are plain strings in the header and are compared whenever the reference has
// them.
void checkMessageReference(const MessageReferenceType& reference, const MessageHeaderType& header)
{
    if (reference.MessageCategory != nullptr)
    {
        compareReference("MessageCategory", *reference.MessageCategory, header.MessageCategory);
    }
    if (reference.ServiceID != nullptr && header.ServiceID != nullptr)
    {
        compareReference("ServiceID", *reference.ServiceID, *header.ServiceID);
    }
    if (reference.DeviceID != nullptr && header.DeviceID != nullptr)
    {
        compareReference("DeviceID", *reference.DeviceID, *header.DeviceID);
    }
    if (reference.SaleID != nullptr)
    {
        compareReference("SaleID", *reference.SaleID, header.SaleID);
    }
    if (reference.POIID != nullptr)
    {
        compareReference("POIID", *reference.POIID, header.POIID);
    }
}

// Marked noreturn so that the switch defaults calling it need neither a break nor a value after
// the call.
[[noreturn]] void throwUnexpectedQualifier(const std::string& qualifier)
{
    QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Unexpected value of DocumentQualifier: ", log_param_helper(qualifier), "."));
}

// Reads the loyalty error flag (and the description that replaces the
// additional response) from the extended data of a card acquisition response.
// Returns whether the flag was carried.
bool readLoyaltyErrorFlag(CardAcquisitionResponse& out)
{
    // Without an AdditionalResponse there is no extended data to read, and the caller's default
    // for the flag stays.
    if (!out.result.hasAdditionalResponse())
    {
        return false;
    }
    boost::property_tree::ptree document;
    // A decode failure is not an error: the AdditionalResponse is kept as plain text and no flag
    // is read.
    try
    {
        document = out.result.decodeExtendedDataXml();
    }
    catch (...)
    {
        PARSER_LOG(Verbose) << "Failed to decode extended data. Treating it as a comment. Cannot obtain LoyaltyErrorFlag.";
        return false;
    }
    // Only a top-level Response element is looked at; LoyaltyErrorFlag and Description are read as
    // its direct children.
    const auto response = document.get_child_optional("Response");
    if (!response)
    {
        QLOG(Warning) << "CardAcquisitionResponse contains AdditionalResponse, but decoded XML doesn't contain: "
                      << log_param_helper("Response");
        return false;
    }
    bool carried = false;
    if (const auto flag = response->get_child_optional("LoyaltyErrorFlag"))
    {
        // get_value<bool> uses the property tree's own conversion, so a value it cannot read as a
        // bool throws out of the parse instead of defaulting.
        out.paymentInstrument.loyaltyErrorFlag = flag->get_value<bool>();
        carried = true;
    }
    // The Description replaces the AdditionalResponse even when no flag was found, but the return
    // value still reports only whether the flag was carried.
    if (const auto description = response->get_child_optional("Description"))
    {
        out.result.setAdditionalResponse(description->data());
    }
    return carried;
}

// Shared by the receipt loops so that each null list entry is reported under the same name.
PaymentReceiptType* presentReceipt(PaymentReceiptType* receipt)
{
    return present(receipt, "PaymentReceipt");
}

} // namespace

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

PaymentInstrument parsePaymentInstrumentData(soap* soap, const PaymentInstrumentDataType* instrument,
                                             const QuorvelPaymentExtensionsType* extension)
{
    // The card fields stay unset when the instrument is absent or is not a card. The extension
    // fields are read independently, so a non-card instrument, or none at all, can still carry
    // ApplicationID, PANSequenceNumber and BankID.
    PaymentInstrument out;
    if (instrument != nullptr &&
        gsoap_string_to<PaymentInstrumentTypeEnumeration>(soap, instrument->PaymentInstrumentType) ==
            PaymentInstrumentTypeEnumeration::Card)
    {
        // Once the type is Card, CardData and its EntryMode become mandatory; an entry mode
        // without a card capture mapping leaves cardCapture empty instead of failing.
        const CardDataType* card = required(instrument->CardData, "CardData");
        const std::string* entryMode = required(card->EntryMode, "EntryMode");
        out.cardCapture = resolveCardCapture(gsoap_string_to<EntryModeEnumeration>(soap, *entryMode));
        out.maskedPan = optionalText(card->MaskedPAN);
        out.paymentBrand = optionalText(card->PaymentBrand);
    }
    if (extension != nullptr)
    {
        out.applicationId = optionalText(extension->ApplicationID);
        out.panSequenceNumber = optionalText(extension->PANSequenceNumber);
        out.bankId = optionalText(extension->BankID);
    }
    return out;
}

// Only an account number identification on a loyalty card is accepted. Any other type or support
// is logged and gives none, so a list caller can go on to the next entry, whereas a missing
// LoyaltyAccountID, missing support or empty identifier text fails the parse.
boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const LoyaltyAccountType& account)
{
    const LoyaltyAccountIDType* id = required(account.LoyaltyAccountID, "LoyaltyAccount.LoyaltyAccountID");
    if (gsoap_string_to<IdentificationTypeEnumeration>(soap, id->IdentificationType) !=
        IdentificationTypeEnumeration::AccountNumber)
    {
        PARSER_LOG(Warning) << "Ignoring LoyaltyAccount entry because of unsupported IdentificationType: "
                            << log_param_helper(id->IdentificationType) << ".";
        return boost::none;
    }
    const std::string* support = required(id->IdentificationSupport, "LoyaltyAccountId.IdentificationSupport");
    if (gsoap_string_to<IdentificationSupportEnumeration>(soap, *support) !=
        IdentificationSupportEnumeration::LoyaltyCard)
    {
        PARSER_LOG(Warning) << "Ignoring LoyaltyAccount entry because of unsupported IdentificationSupport: "
                            << log_param_helper(*support) << ".";
        return boost::none;
    }
    LoyaltyAccountInfo info;
    info.loyaltyAccountId = not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(id->__item, "LoyaltyAccountId.text");
    // The entry mode goes through resolveCardCapture, so an unmapped mode gives an account with no
    // card capture, which updateLoyaltyAccount then leaves alone.
    info.cardCapture = resolveCardCapture(gsoap_string_to<EntryModeEnumeration>(soap, id->EntryMode));
    return info;
}

namespace {

// The first acceptable account of a list, given the account of each entry
// (null for an entry that has none, which is skipped).
template <typename Entry, typename AccountOf>
boost::optional<LoyaltyAccountInfo> firstLoyaltyAccount(soap* soap, const std::vector<Entry*>& entries,
                                                        const char* countText, const char* entryName,
                                                        AccountOf accountOf)
{
    // An empty list returns none at once, without the warning logged when entries exist but none
    // is accepted.
    if (entries.empty())
    {
        return boost::none;
    }
    // Several entries are allowed but only logged, since just the first accepted one is used.
    if (entries.size() > 1)
    {
        PARSER_LOG(Warning) << countText << log_param_helper(entries.size())
                            << ", ignoring all but the fist matching loyalty account.";
    }
    // Entries are tried in order and the first accepted account wins. For example, with three
    // results where the first has no LoyaltyAccount and the second uses an unsupported
    // IdentificationType, the account of the third is returned.
    for (const Entry* entry : entries)
    {
        // A null list entry fails as malformed data, while a present entry that yields no account
        // is skipped.
        const LoyaltyAccountType* account = accountOf(*present(entry, entryName));
        if (account == nullptr)
        {
            continue;
        }
        if (auto info = parseLoyaltyAccount(soap, *account))
        {
            return info;
        }
    }
    // Reached only when every entry was skipped or rejected.
    PARSER_LOG(Warning) << "Some loyalty accounts occured but none mets the requirements. No loyalty account provided.";
    return boost::none;
}

} // namespace

boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const std::vector<LoyaltyAccountType*>& accounts)
{
    // Each entry is itself the account, so none of them is skipped for lacking one.
    return firstLoyaltyAccount(soap, accounts, "There is more than single loyalty accounts: ", "LoyaltyAccount",
                               [](const LoyaltyAccountType& account) { return &account; });
}

boost::optional<LoyaltyAccountInfo> parseLoyaltyAccount(soap* soap, const std::vector<LoyaltyResultType*>& results)
{
    // A result without a LoyaltyAccount yields null and is skipped by firstLoyaltyAccount.
    return firstLoyaltyAccount(soap, results, "There is more than single loyalty results: ", "LoyaltyResult",
                               [](const LoyaltyResultType& result) -> const LoyaltyAccountType* {
                                   return result.LoyaltyAccount;
                               });
}

// Merges a chosen loyalty account into the instrument. The account id replaces the instrument's,
// while the loyalty card capture only fills an empty one; when both are set and differ, the
// instrument's capture is kept and the conflict is logged.
void updateLoyaltyAccount(boost::optional<LoyaltyAccountInfo> info, PaymentInstrument& instrument)
{
    if (!info)
    {
        return;
    }
    instrument.loyaltyAccountId = info->loyaltyAccountId;
    if (!info->cardCapture)
    {
        return;
    }
    if (!instrument.cardCapture)
    {
        instrument.cardCapture = info->cardCapture;
    }
    else if (*instrument.cardCapture != *info->cardCapture)
    {
        PARSER_LOG(Warning) << "Different type of card capture in payment instrument "
                            << log_param_helper(*instrument.cardCapture) << " and in loyalty account info: "
                            << log_param_helper(*info->cardCapture) << ". Using first one.";
    }
}

// Joins the OutputText lines of a text-format receipt. A newline follows a line only when its
// EndOfLineFlag is set, so for lines A with the flag and B without it the result is A, a newline,
// then B with nothing after it. Any other output format fails.
std::string prepareReceipt(soap* soap, const OutputContentType* content)
{
    // The return value is not needed; the call is there to check content before it is dereferenced
    // below.
    present(content, "OutputContent");
    if (gsoap_string_to<OutputFormatEnumeration>(soap, content->OutputFormat) != OutputFormatEnumeration::Text)
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Failed to prepare receipt: Unexpected output format: ",
                                                 log_param_helper(content->OutputFormat), "."));
    }
    std::string receipt;
    // An OutputContent with no OutputText lines gives an empty receipt rather than an error.
    for (const OutputTextType* line : content->OutputText)
    {
        present(line, "OutputContent.OutputText");
        receipt += line->__item;
        if (line->EndOfLineFlag)
        {
            receipt += '\n';
        }
    }
    return receipt;
}

} // namespace quorvel::driver::nexo

namespace quorvel::driver::nexo::gsoap {

// Copies the transaction id and time stamp as they are, without checking either.
TransactionIdentifier parseTransactionIdentifier(const TransactionIdentificationType& identification)
{
    TransactionIdentifier out;
    out.transactionId = identification.TransactionID;
    out.timestamp = identification.TimeStamp;
    return out;
}

// Maps the nexo entry modes to a card capture: both ICC forms to chip, Tapped and Contactless to
// contactless, and Mobile to tap phone. Every other mode, Scanned among them, gives none, which
// callers treat as an unknown capture rather than an error.
boost::optional<CardCapture> resolveCardCapture(EntryModeEnumeration entryMode)
{
    switch (entryMode)
    {
    case EntryModeEnumeration::ICC:
    case EntryModeEnumeration::SynchronousICC:
        return CardCapture::Chip;
    case EntryModeEnumeration::MagStripe:
        return CardCapture::MagneticStripe;
    case EntryModeEnumeration::Tapped:
    case EntryModeEnumeration::Contactless:
        return CardCapture::Contactless;
    case EntryModeEnumeration::Mobile:
        return CardCapture::TapPhone;
    default:
        return boost::none;
    }
}

// ---------------------------------------------------------------------------
// Payment family
// ---------------------------------------------------------------------------

namespace {

// Five payment types map to transaction types; any other value fails as an unsupported feature
// whose message carries both the value's text and its position in the enumeration.
TransactionType toTransactionType(soap* soap, const std::string& paymentType)
{
    const auto value = gsoap_string_to<PaymentTypeEnumeration>(soap, paymentType);
    switch (value)
    {
    case PaymentTypeEnumeration::Normal:
        return TransactionType::Purchase;
    case PaymentTypeEnumeration::Refund:
        return TransactionType::Refund;
    case PaymentTypeEnumeration::CashAdvance:
        return TransactionType::CashAdvance;
    case PaymentTypeEnumeration::FirstReservation:
        return TransactionType::PreAuthorisation;
    case PaymentTypeEnumeration::Completion:
        return TransactionType::PreAuthorisationCompletion;
    default:
        break;
    }
    const std::string text = gsoap_to_string(soap, value);
    const int position = static_cast<int>(value);
    QUORVEL_THROW(common::ERTR_UNSUPPORTED_FEATURE_ERROR("Unexpected PaymentType value: ",
                                                         log_param_helper_2(text, position)));
}

// Fills amounts, payment instrument, acquirer data, currency conversion and the offline flag from
// a PaymentResult; the whole response is passed only for its payment extensions.
void parsePaymentResult(soap* soap, const PaymentResultType& result, const PaymentResponseType& response,
                        PaymentResponse& out)
{
    out.transactionType = toTransactionType(soap, result.PaymentType);

    // The amounts are optional as a whole, but once present the currency and the authorized amount
    // must be non-empty. Tip and cash back are read in the same currency, so for a currency with
    // two minor digits a tip of 2.50 becomes 250 next to the authorized amount.
    if (const AmountsRespType* amounts = result.AmountsResp)
    {
        const std::string* currencyCode = required(amounts->Currency, "PaymentResult.AmountsResp.Currency");
        not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(*currencyCode, "PaymentResult.AmountsResp.Currency");
        const auto& currency = currencyOf(*currencyCode);
        out.currency = currency.numeric_code;
        out.amount = readAmount(currency,
                                not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(
                                    amounts->AuthorizedAmount, "PaymentResult.AmountsResp.AuthorizedAmount"),
                                "PaymentResult.AmountsResp.AuthorizedAmount");
        if (amounts->TipAmount != nullptr)
        {
            out.tipAmount = readAmount(currency, *amounts->TipAmount, "PaymentResult.AmountsResp.TipAmount");
        }
        if (amounts->CashBackAmount != nullptr)
        {
            out.cashBackAmount =
                readAmount(currency, *amounts->CashBackAmount, "PaymentResult.AmountsResp.CashBackAmount");
        }
    }

    out.paymentInstrument = parsePaymentInstrumentData(soap, result.PaymentInstrumentData,
                                                       response.QuorvelPaymentExtensions);

    if (const PaymentAcquirerDataType* acquirer = result.PaymentAcquirerData)
    {
        if (acquirer->ApprovalCode != nullptr)
        {
            out.authorizationCode = *acquirer->ApprovalCode;
        }
        // MerchantID and AcquirerPOIID are copied whenever the acquirer data is present; only
        // ApprovalCode is optional within it.
        out.merchantId = acquirer->MerchantID;
        out.terminalId = acquirer->AcquirerPOIID;
    }

    // At most one conversion is accepted. Its presence alone marks DCC as offered; it counts as
    // used only when the customer approved, and only then are the converted amount and its
    // currency required.
    if (result.CurrencyConversion.size() > 1)
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Unexpected count of CurrencyConversion entries. [0..1] are allowed, got: ",
                                                 result.CurrencyConversion.size()));
    }
    if (result.CurrencyConversion.size() == 1)
    {
        const CurrencyConversionType* conversion =
            present(result.CurrencyConversion.front(), "PaymentResult.CurrencyConversion");
        out.dccOffered = true;
        if (conversion->CustomerApprovedFlag)
        {
            out.dccUsed = true;
            const AmountType* converted = present(conversion->ConvertedAmount, "CurrencyConversion.ConvertedAmount");
            const std::string* currencyCode = required(converted->Currency, "ConvertedAmount::Currency");
            const auto& currency = currencyOf(*currencyCode);
            out.dccCurrency = currency.numeric_code;
            // The converted amount is read in the conversion's own currency, not in the currency
            // of AmountsResp.
            out.dccAmount = readAmount(currency, converted->__item, "CurrencyConversion.ConvertedAmount");
        }
    }

    // Combines the online and merchant override flags of the result into the forcedOffline value.
    out.forcedOffline = resolveForcedOffline(result.OnlineFlag, result.MerchantOverrideFlag);
}

} // namespace

// Parses a payment response in a fixed order: result fields, POI transaction, payment result,
// receipts, sale data, extensions, and finally the loyalty result.
PaymentResponse parsePaymentResponse(soap* soap, const PaymentResponseType* response)
{
    required(response, "PaymentResponse");
    PaymentResponse out;
    {
        // The wrapper is scoped so that it ends once the result, error condition text and acquirer
        // response code have been copied out of it.
        const ResponseWrapper status(soap, response->Response);
        out.result = status.toNexoResult();
        out.errorConditionText = optionalText(status.errorConditionString());
        out.acquirerResponseCode = status.additionalResponse();
    }

    const POIDataType* poiData = required(response->POIData, "PaymentResponse.POIData");
    out.poiTransaction = parseTransactionIdentifier(
        *required(poiData->POITransactionID, "PaymentResponse.POIData.POITransactionID"));

    // PaymentResult is mandatory only for Ok and Partial; a payment with another status may still
    // carry one, and it is parsed whenever present.
    const OperationStatus status = out.result.getOperationStatus();
    if (status == OperationStatus::Ok || status == OperationStatus::Partial)
    {
        required(response->PaymentResult, "PaymentResult");
    }
    if (response->PaymentResult != nullptr)
    {
        parsePaymentResult(soap, *response->PaymentResult, *response, out);
    }

    // Any receipt can set signatureRequired, and nothing clears it again. A later receipt with the
    // same qualifier replaces an earlier one.
    for (const PaymentReceiptType* receipt : response->PaymentReceipt)
    {
        presentReceipt(const_cast<PaymentReceiptType*>(receipt));
        if (receipt->RequiredSignatureFlag)
        {
            out.signatureRequired = true;
        }
        switch (gsoap_string_to<DocumentQualifierEnumeration>(soap, receipt->DocumentQualifier))
        {
        case DocumentQualifierEnumeration::CashierReceipt:
            out.cashierReceipt = prepareReceipt(
                soap, required(receipt->OutputContent, "PaymentReceipt.[CashierReceipt]OutputContent"));
            break;
        case DocumentQualifierEnumeration::CustomerReceipt:
            out.customerReceipt = prepareReceipt(
                soap, required(receipt->OutputContent, "PaymentReceipt.[CustomerReceipt]OutputContent"));
            break;
        // Any qualifier other than cashier or customer receipt fails the whole payment parse.
        default:
            throwUnexpectedQualifier(receipt->DocumentQualifier);
        }
    }

    // SaleData is optional: without it the ECR transaction id and operator stay unset and only a
    // warning is logged; with it, SaleTransactionID becomes mandatory.
    if (const SaleDataType* saleData = response->SaleData)
    {
        out.ecrTransactionId = present(saleData->SaleTransactionID, "SaleData.SaleTransactionID")->TransactionID;
        if (saleData->OperatorID != nullptr)
        {
            out.operatorId = *saleData->OperatorID;
        }
        out.saleReferenceId = optionalText(saleData->SaleReferenceID);
    }
    else
    {
        PARSER_LOG(Warning) << "SaleData is missing! Cannot obtain OperatorID (cashierId).";
    }

    // Each extension field is copied only when present and otherwise leaves the output's value as
    // it was.
    if (const QuorvelPaymentExtensionsType* extension = response->QuorvelPaymentExtensions)
    {
        if (extension->MerchantOption != nullptr)
        {
            out.merchantOption = *extension->MerchantOption;
        }
        if (extension->IssuerOption != nullptr)
        {
            out.issuerOption = *extension->IssuerOption;
        }
        if (extension->CardAcquisitionReference != nullptr)
        {
            out.cardAcquisitionReference = parseTransactionIdentifier(*extension->CardAcquisitionReference);
        }
    }

    // The loyalty result is merged last, so a card capture read from PaymentInstrumentData takes
    // precedence over the loyalty account's.
    updateLoyaltyAccount(parseLoyaltyAccount(soap, response->LoyaltyResult), out.paymentInstrument);
    return out;
}

// Parses a card acquisition response; besides the instrument and loyalty account it reads the
// loyalty error flag from the extended data and checks the extension's reference against the POI
// transaction.
CardAcquisitionResponse parseCardAcquisitionResponse(soap* soap, const CardAcquisitionResponseType* response)
{
    present(response, "CardAcquisitionResponse");
    CardAcquisitionResponse out;
    out.result = readResult(soap, response->Response);

    const POIDataType* poiData = required(response->POIData, "CardAcquisitionResponse.POIData");
    const TransactionIdentificationType* poiTransaction =
        required(poiData->POITransactionID, "CardAcquisitionResponse.POIData.POITransactionID");
    out.poiTransaction = parseTransactionIdentifier(*poiTransaction);

    out.paymentInstrument =
        parsePaymentInstrumentData(soap, response->PaymentInstrumentData, response->QuorvelPaymentExtensions);

    // The top-level PaymentBrand list only fills a brand that CardData did not supply, and only
    // its first entry is used.
    if (!response->PaymentBrand.empty())
    {
        if (response->PaymentBrand.size() > 1)
        {
            PARSER_LOG(Warning) << "CardAcquisitionResponse.PaymentBrand size is: "
                                << log_param_helper(response->PaymentBrand.size())
                                << ", ignoring all values but the first one and using it as card schema.";
        }
        const std::string& first = response->PaymentBrand.front();
        if (out.paymentInstrument.paymentBrand)
        {
            PARSER_LOG(Warning) << "Card schema already initialized: "
                                << log_param_helper(*out.paymentInstrument.paymentBrand)
                                << " keeping the value and skipping overriding by: " << log_param_helper(first);
        }
        else
        {
            out.paymentInstrument.paymentBrand = first;
        }
    }

    // Merged before the error flag is read, so an account found here is kept whatever the flag
    // says.
    updateLoyaltyAccount(parseLoyaltyAccount(soap, response->LoyaltyAccount), out.paymentInstrument);

    // Set before reading, so the flag stays false when the extended data does not carry it.
    out.paymentInstrument.loyaltyErrorFlag = false;
    // When no flag was read and there is no AdditionalResponse at all, a fixed note is stored
    // there; an existing AdditionalResponse, including one that failed to decode, is left
    // untouched.
    if (!readLoyaltyErrorFlag(out))
    {
        QLOG(Debug) << "The LoyaltyErrorFlag not found in extended data at CardAcquisitionResponse.Result."
                       "AdditionalResponse. Setting it to false by default.";
        if (!out.result.getAdditionalResponse())
        {
            out.result.setAdditionalResponse(
                std::string("Zerv core: The loyalty error flag not found. Setting it to false by default."));
        }
    }

    if (const QuorvelPaymentExtensionsType* extension = response->QuorvelPaymentExtensions)
    {
        // More than one receipt is only logged; each one is still processed, and a later customer
        // receipt replaces an earlier one.
        if (extension->PaymentReceipt.size() > 1)
        {
            QLOG(Warning) << "Unexpected count of receipts in QuorvelPaymentExtensions: "
                          << log_param_helper(extension->PaymentReceipt.size());
        }
        for (PaymentReceiptType* receipt : extension->PaymentReceipt)
        {
            presentReceipt(receipt);
            switch (gsoap_string_to<DocumentQualifierEnumeration>(soap, receipt->DocumentQualifier))
            {
            case DocumentQualifierEnumeration::CustomerReceipt:
                out.customerReceipt = prepareReceipt(
                    soap, required(receipt->OutputContent, "PaymentReceipt.[CustomerReceipt]OutputContent"));
                break;
            case DocumentQualifierEnumeration::CashierReceipt:
                // A cashier receipt is logged and dropped, not treated as an error.
                QLOG(Warning) << "CashierReceipt is not supported in CardAcquisitionResponse.";
                break;
            default:
                throwUnexpectedQualifier(receipt->DocumentQualifier);
            }
        }
        // The extension's CardAcquisitionReference is compared with the POI transaction; a
        // mismatch in id or time is only logged, and timeText keeps a time outside the calendar
        // range from failing the parse.
        if (const TransactionIdentificationType* reference = extension->CardAcquisitionReference)
        {
            if (reference->TransactionID != poiTransaction->TransactionID)
            {
                QLOG(Warning) << "Inconsistent data: "
                              << log_param_helper_2("POIData.POITransactionID.TransactionID",
                                                    poiTransaction->TransactionID)
                              << log_param_helper_2("QuorvelPaymentExtensions.CardAcquisitionReference.TransactionID",
                                                    reference->TransactionID);
            }
            if (reference->TimeStamp != poiTransaction->TimeStamp)
            {
                const std::string poiTime = timeText(poiTransaction->TimeStamp);
                const std::string referenceTime = timeText(reference->TimeStamp);
                QLOG(Warning) << "Inconsistent data: "
                              << log_param_helper_2("POIData.POITransactionID.TimeStamp", poiTime)
                              << log_param_helper_2("QuorvelPaymentExtensions.CardAcquisitionReference.TimeStamp",
                                                    referenceTime);
            }
        }
    }
    return out;
}

// Reads the balance from the payment account status when there is one, and otherwise from the
// loyalty account status.
BalanceInquiryResponse parseBalanceInquiryResponse(soap* soap, const BalanceInquiryResponseType* response)
{
    present(response, "BalanceInquiryResponse");
    BalanceInquiryResponse out;
    out.result = readResult(soap, response->Response);

    // Balance and currency are read only as a pair: with either missing, both stay unset. An
    // unknown currency or an unreadable balance fails the parse.
    const auto readBalance = [&out](const std::string* balance, const std::string* currencyCode) {
        if (balance != nullptr && currencyCode != nullptr)
        {
            const auto& currency = currencyOf(*currencyCode);
            out.currency = currency.numeric_code;
            out.balance = readAmount(currency, *balance, "CurrentBalance");
        }
    };

    if (const PaymentAccountStatusType* account = response->PaymentAccountStatus)
    {
        readBalance(account->CurrentBalance, account->Currency);
        if (account->PaymentInstrumentData != nullptr)
        {
            out.paymentInstrument =
                parsePaymentInstrumentData(soap, account->PaymentInstrumentData, response->QuorvelPaymentExtensions);
        }
        // In the payment branch the loyalty status contributes only its account through
        // parseLoyaltyAccount; its balance is not read.
        if (response->LoyaltyAccountStatus != nullptr && response->LoyaltyAccountStatus->LoyaltyAccount != nullptr)
        {
            updateLoyaltyAccount(parseLoyaltyAccount(soap, *response->LoyaltyAccountStatus->LoyaltyAccount),
                                 out.paymentInstrument);
        }
    }
    else if (const LoyaltyAccountStatusType* loyalty = response->LoyaltyAccountStatus)
    {
        // Reached only without a payment account status, so the loyalty balance is the one
        // reported.
        readBalance(loyalty->CurrentBalance, loyalty->Currency);
        if (loyalty->LoyaltyAccount != nullptr && loyalty->LoyaltyAccount->LoyaltyAccountID != nullptr)
        {
            const LoyaltyAccountIDType& id = *loyalty->LoyaltyAccount->LoyaltyAccountID;
            // Here the account id is copied without the checks parseLoyaltyAccount makes, so an
            // empty id is kept; an unexpected entry mode or identification type is only logged.
            out.loyaltyAccountId = id.__item;
            const auto entryMode = gsoap_string_to<EntryModeEnumeration>(soap, id.EntryMode);
            const auto identificationType = gsoap_string_to<IdentificationTypeEnumeration>(soap, id.IdentificationType);
            if (entryMode != EntryModeEnumeration::Scanned)
            {
                QLOG(Warning) << "Expected EntryMode: " << log_param_helper("Scanned")
                              << ", got: " << log_param_helper(id.EntryMode);
            }
            if (identificationType != IdentificationTypeEnumeration::BarCode)
            {
                QLOG(Warning) << "Expected IdentificationType: " << log_param_helper("BarCode")
                              << ", got: " << log_param_helper(id.IdentificationType);
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Login, status and terminal messages
// ---------------------------------------------------------------------------

LoginResponse parseLoginResponse(soap* soap, const LoginResponseType* response)
{
    // A missing POISystemData leaves the protocol version unset without any warning.
    required(response, "LoginResponse");
    LoginResponse out;
    out.result = readResult(soap, response->Response);
    if (const POISystemDataType* system = response->POISystemData)
    {
        // Only the first POISoftware entry with the protocol's name is used; the loop stops there
        // even when its version fails to parse, leaving the version empty.
        for (const SaleSoftwareType* software : system->POISoftware)
        {
            present(software, "POISystemData.POISoftware");
            if (software->ApplicationName != SALE_TO_POI_PROTOCOL_APPLICATION)
            {
                continue;
            }
            out.saleToPoiProtocolVersion = Version2D::try_parse(software->SoftwareVersion);
            if (!out.saleToPoiProtocolVersion)
            {
                QLOG(Warning) << "Failed to parse Sale to POI protocol compatibility version: "
                              << log_param_helper(software->SoftwareVersion);
            }
            break;
        }
    }
    return out;
}

LogoutResponse parseLogoutResponse(soap* soap, const LogoutResponseType* response)
{
    required(response, "LogoutResponse");
    LogoutResponse out;
    // Only the result is read from a logout response.
    out.result = readResult(soap, response->Response);
    return out;
}

AdminResponse parseAdminResponse(soap* soap, const AdminResponseType* response)
{
    present(response, "AdminResponse");
    AdminResponse out;
    // Only the result is read from an admin response.
    out.result = readResult(soap, response->Response);
    return out;
}

ReversalResponse parseReversalResponse(soap* soap, const ReversalResponseType* response)
{
    present(response, "ReversalResponse");
    ReversalResponse out;
    out.result = readResult(soap, response->Response);
    // Each receipt's text is prepared before its qualifier is looked at, so a non-text
    // OutputContent fails before an unexpected qualifier would.
    for (const PaymentReceiptType* receipt : response->PaymentReceipt)
    {
        presentReceipt(const_cast<PaymentReceiptType*>(receipt));
        std::string text = prepareReceipt(soap, present(receipt->OutputContent, "PaymentReceipt.OutputContent"));
        switch (gsoap_string_to<DocumentQualifierEnumeration>(soap, receipt->DocumentQualifier))
        {
        case DocumentQualifierEnumeration::CashierReceipt:
            // Moving is enough here because text is rebuilt for each receipt; a later receipt of
            // the same qualifier replaces the earlier one.
            out.cashierReceipt = std::move(text);
            break;
        case DocumentQualifierEnumeration::CustomerReceipt:
            out.customerReceipt = std::move(text);
            break;
        default:
            throwUnexpectedQualifier(receipt->DocumentQualifier);
        }
    }
    return out;
}

// Parses a transaction status response: the repeated message is read only for a successful status,
// its header is validated and matched against the message reference, and its body is parsed by the
// payment or reversal parser.
LastTransactionResponse parseTransactionStatus(soap* soap, const TransactionStatusResponseType* response)
{
    present(response, "TransactionStatusResponse");
    LastTransactionResponse out;
    out.result = readResult(soap, response->Response);
    const OperationStatus status = out.result.getOperationStatus();
    // When the status request itself did not succeed, nothing more than the result is read.
    if (status != OperationStatus::Ok && status != OperationStatus::Partial)
    {
        return out;
    }

    const RepeatedMessageResponseType* repeated =
        required(response->RepeatedMessageResponse, "TransactionStatusResponse.RepeatedMessageResponse");
    const MessageHeaderType* header = required(repeated->MessageHeader, "RepeatedMessageResponse.MessageHeader");
    // The header is first checked against both allowed categories and later against the one that
    // matches the union member, so a header of category Payment carrying a ReversalResponse body
    // passes here and fails in the Reversal case below.
    validateMessageHeader("TransactionStatus", *header, {"Service"}, {"Payment", "Reversal"}, {"Response"});

    // The message reference is optional; without it the repeated message is taken as it is.
    if (const MessageReferenceType* reference = response->MessageReference)
    {
        checkMessageReference(*reference, *header);
    }

    switch (repeated->__union_RepeatedMessageResponse)
    {
    case SOAP_UNION_union_RepeatedMessageResponse_PaymentResponse:
        validateMessageHeader("TransactionStatus-Payment", *header, {"Service"}, {"Payment"}, {"Response"});
        out.paymentResponse = parsePaymentResponse(
            soap, required(repeated->union_RepeatedMessageResponse.PaymentResponse,
                           "RepeatedMessageResponseType.PaymentResponse"));
        break;
    case SOAP_UNION_union_RepeatedMessageResponse_ReversalResponse:
        validateMessageHeader("TransactionStatus-Reversal", *header, {"Service"}, {"Reversal"}, {"Response"});
        out.reversalResponse = parseReversalResponse(
            soap, required(repeated->union_RepeatedMessageResponse.ReversalResponse,
                           "RepeatedMessageResponseType.ReversalResponse"));
        break;
    // Any body other than a payment or reversal response fails, naming the union tag.
    default:
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("TransactionStatus parsing failure: Unexpected RepeatedMessageResponseType:",
                                                 log_param_helper(repeated->__union_RepeatedMessageResponse)));
    }
    return out;
}

DiagnosisResponse parseDiagnosisResponse(soap* soap, const DiagnosisResponseType* response)
{
    present(response, "DiagnosisResponse");
    DiagnosisResponse out;
    out.result = readResult(soap, response->Response);
    // PendingTransactionsCount is mandatory and goes through to_number_or_throw, so text that is
    // not a number fails the parse.
    common::to_number_or_throw(out.pendingTransactionsCount, response->PendingTransactionsCount,
                               "PendingTransactionsCount");
    if (response->POISerialNumber != nullptr)
    {
        out.poiSerialNumber = *response->POISerialNumber;
    }
    return out;
}

DisplayRequest parseDisplayRequest(soap* soap, const SaleToPOIRequest* request)
{
    present(request, "SaleToPOIRequest");
    // The union tag must name DisplayRequest before the union member is read, since with any other
    // tag that member holds a different message.
    if (request->__union_SaleToPOIRequest != SOAP_UNION_union_SaleToPOIRequest_DisplayRequest)
    {
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR(
            "Decoding error: Union type is inconsistent with message category. Union type: ",
            log_param_helper(request->__union_SaleToPOIRequest), ", expecting: ",
            log_param_helper(static_cast<int>(SOAP_UNION_union_SaleToPOIRequest_DisplayRequest)),
            ", message category: [Display]."));
    }
    const DisplayRequestType* body = required(request->union_SaleToPOIRequest.DisplayRequest, "DisplayRequest");
    const MessageHeaderType* header = required(request->MessageHeader, "SaleToPOIRequest.MessageHeader");

    DisplayRequest out;
    // ServiceID is optional and is read as an unsigned 64-bit number when present.
    if (header->ServiceID != nullptr)
    {
        std::uint64_t serviceId = 0;
        common::to_number_or_throw(serviceId, *header->ServiceID, "SaleToPOIRequest.MessageHeader.ServiceID");
        out.serviceId = serviceId;
    }
    // The context is checked here, before the enumeration reads in the loop, which are its first
    // use in this function.
    required(soap, "soap");

    // Each output must be a Status message given by a predefined reference; any other InfoQualify
    // or OutputFormat fails the whole request, while an empty DisplayOutput list gives a request
    // with no outputs.
    for (const DisplayOutputType* output : body->DisplayOutput)
    {
        present(output, "DisplayRequest.DisplayOutput");
        DisplayRequestOutput entry;
        entry.responseRequired = output->ResponseRequiredFlag;
        if (gsoap_string_to<InfoQualifyEnumeration>(soap, output->InfoQualify) != InfoQualifyEnumeration::Status)
        {
            QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Unsupported value of InfoQualify: ",
                                                     log_param_helper(output->InfoQualify), "."));
        }
        const OutputContentType* content = required(output->OutputContent, "DisplayOutput.OutputContent");
        if (gsoap_string_to<OutputFormatEnumeration>(soap, content->OutputFormat) != OutputFormatEnumeration::MessageRef)
        {
            QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("Unsupported value of OutputFormat: ",
                                                     log_param_helper(content->OutputFormat), "."));
        }
        const PredefinedContentType* predefined = required(content->PredefinedContent, "PredefinedContent");
        // The reference id is converted to the type of entry.referenceId and fails the parse when
        // the text is not a number.
        common::to_number_or_throw(entry.referenceId, predefined->ReferenceID,
                                   "DisplayOutput.OutputContent.PredefinedContent.ReferenceID");
        entry.device = output->Device;
        entry.infoQualify = output->InfoQualify;
        out.outputs.push_back(std::move(entry));
    }
    return out;
}

EventNotification parseEventNotification(soap* soap, const EventNotificationType* notification)
{
    present(notification, "EventNotification");
    EventNotification out;
    const auto event = gsoap_string_to<EventToNotifyEnumeration>(soap, notification->EventToNotify);
    // Only Reject keeps its enumeration value; every other event becomes 100.
    out.event = event == EventToNotifyEnumeration::Reject ? static_cast<int>(EventToNotifyEnumeration::Reject) : 100;
    return out;
}

// The forms without an explicit context read enumerations in the object's own.

PaymentResponse parsePaymentResponse(const PaymentResponseType* response)
{
    // The temporary returned by object_context lives until the end of this statement, so its
    // context stays available for the whole nested parse.
    return parsePaymentResponse(details::object_context(response).get(), response);
}
CardAcquisitionResponse parseCardAcquisitionResponse(const CardAcquisitionResponseType* response)
{
    return parseCardAcquisitionResponse(details::object_context(response).get(), response);
}
BalanceInquiryResponse parseBalanceInquiryResponse(const BalanceInquiryResponseType* response)
{
    return parseBalanceInquiryResponse(details::object_context(response).get(), response);
}
LoginResponse parseLoginResponse(const LoginResponseType* response)
{
    return parseLoginResponse(details::object_context(response).get(), response);
}
LogoutResponse parseLogoutResponse(const LogoutResponseType* response)
{
    return parseLogoutResponse(details::object_context(response).get(), response);
}
ReversalResponse parseReversalResponse(const ReversalResponseType* response)
{
    return parseReversalResponse(details::object_context(response).get(), response);
}
LastTransactionResponse parseTransactionStatus(const TransactionStatusResponseType* response)
{
    return parseTransactionStatus(details::object_context(response).get(), response);
}
DiagnosisResponse parseDiagnosisResponse(const DiagnosisResponseType* response)
{
    return parseDiagnosisResponse(details::object_context(response).get(), response);
}
AdminResponse parseAdminResponse(const AdminResponseType* response)
{
    return parseAdminResponse(details::object_context(response).get(), response);
}
DisplayRequest parseDisplayRequest(const SaleToPOIRequest* request)
{
    return parseDisplayRequest(details::object_context(request).get(), request);
}
EventNotification parseEventNotification(const EventNotificationType* notification)
{
    return parseEventNotification(details::object_context(notification).get(), notification);
}

} // namespace quorvel::driver::nexo::gsoap
