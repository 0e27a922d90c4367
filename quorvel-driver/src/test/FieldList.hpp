/*
 * Builds, for each C structure of the interface, a flat list of field references that tests can
 * walk generically. Text fields are reached through the address of their char pointer. Numbers and
 * enumerations are read and written as 64-bit integers through closures, and pointer fields are
 * exposed only as present or absent. Nested structures add their fields under a dotted prefix
 * through append. Every reference points into the structure passed in, so a list stays usable only
 * while that structure lives at the same address.
 */
#pragma once

// Test-side field lists of the C structures, written from the interface's
// description independently of the library's own field lists: every field,
// with the names of nested structures as prefixes ("cardData.schema").

#include <quorvel/driver/ZervApi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::driver::testing {

struct FieldRef {
    // Kind decides which members are filled: text for Text, get and set for Number, and only get
    // for Pointer.
    enum class Kind { Text, Number, Pointer };

    // The full dotted name, for example "cardData.schema" when listed from a transaction result.
    std::string name;
    Kind kind;
    // Points at the structure's own char* member, so a test can read or replace that string.
    char** text = nullptr;                        // Kind::Text
    std::function<std::int64_t()> get;            // Kind::Number (enumerations included), Kind::Pointer (0 or 1)
    std::function<void(std::int64_t)> set;        // Kind::Number
};

using FieldRefs = std::vector<FieldRef>;

// These macros work only inside functions with a `prefix` parameter. #f turns the member name into
// text exactly as written.
#define QUORVEL_TEXT(s, f) FieldRef{prefix + #f, FieldRef::Kind::Text, &(s).f, {}, {}}
// The closures capture the structure by reference. decltype((s).f) is the member's declared type,
// so set converts the integer back to that type, enumerations included.
#define QUORVEL_NUMBER(s, f)                                                                          \
    FieldRef{prefix + #f, FieldRef::Kind::Number, nullptr,                                            \
             [&s] { return static_cast<std::int64_t>((s).f); },                                       \
             [&s](std::int64_t v) { (s).f = static_cast<decltype((s).f)>(v); }}
// get reports 1 for a non-null pointer and 0 otherwise; there is no set.
#define QUORVEL_POINTER(s, f) \
    FieldRef{prefix + #f, FieldRef::Kind::Pointer, nullptr, [&s] { return std::int64_t{(s).f != nullptr}; }, {}}

// The entries of the temporary list are moved, closures included.
inline void append(FieldRefs& to, FieldRefs&& from) {
    for (FieldRef& field : from) {
        to.push_back(std::move(field));
    }
}

// The prefix is empty at the top level. Nested calls pass the member name followed by a dot.
inline FieldRefs fields(Zerv_TransactionParams& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, type), QUORVEL_NUMBER(s, mode), QUORVEL_NUMBER(s, amount),
            QUORVEL_NUMBER(s, amountTip), QUORVEL_NUMBER(s, amountCashback), QUORVEL_TEXT(s, ecrTransactionId),
            QUORVEL_TEXT(s, transactionReference), QUORVEL_NUMBER(s, currency), QUORVEL_TEXT(s, cashierId),
            QUORVEL_TEXT(s, merchantOption)};
}

inline FieldRefs fields(Zerv_CardData& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, cardCapture), QUORVEL_TEXT(s, extractedPan), QUORVEL_TEXT(s, panSequenceNumber),
            QUORVEL_TEXT(s, bankId), QUORVEL_TEXT(s, loyaltyId), QUORVEL_NUMBER(s, loyaltyErrorFlag),
            QUORVEL_TEXT(s, schema), QUORVEL_TEXT(s, applicationId)};
}

inline FieldRefs fields(Zerv_DccDetails& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, dccOffered), QUORVEL_NUMBER(s, dccUsed), QUORVEL_NUMBER(s, dccAmount),
            QUORVEL_NUMBER(s, dccCurrency)};
}

inline FieldRefs fields(Zerv_TransactionResult& s, const std::string& prefix = "") {
    // Order follows the structure: the "finalTransactionParams." fields come first, and terminalId
    // comes last.
    FieldRefs result = fields(s.finalTransactionParams, prefix + "finalTransactionParams.");
    result.push_back(QUORVEL_TEXT(s, terminalTransactionId));
    append(result, fields(s.cardData, prefix + "cardData."));
    append(result, {QUORVEL_NUMBER(s, status), QUORVEL_TEXT(s, responseCode), QUORVEL_TEXT(s, authorizationCode),
                    QUORVEL_TEXT(s, cashierReceipt), QUORVEL_TEXT(s, customerReceipt),
                    QUORVEL_NUMBER(s, signatureRequired), QUORVEL_NUMBER(s, forcedOffline)});
    append(result, fields(s.dccDetails, prefix + "dccDetails."));
    append(result, {QUORVEL_TEXT(s, privateData), QUORVEL_TEXT(s, issuerOption), QUORVEL_TEXT(s, parBank),
                    QUORVEL_TEXT(s, merchantId), QUORVEL_TEXT(s, terminalId)});
    return result;
}

// Only the two nested structures contribute, each under its own prefix.
inline FieldRefs fields(Zerv_IntermediateTransactionResult& s, const std::string& prefix = "") {
    FieldRefs result = fields(s.transactionParams, prefix + "transactionParams.");
    append(result, fields(s.cardData, prefix + "cardData."));
    return result;
}

inline FieldRefs fields(Zerv_MutableDualTransactionParams& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, amount), QUORVEL_TEXT(s, merchantOption)};
}

inline FieldRefs fields(Zerv_CancellationParams& s, const std::string& prefix = "") {
    return {QUORVEL_TEXT(s, ecrTransactionId), QUORVEL_TEXT(s, terminalTransactionId), QUORVEL_NUMBER(s, amount),
            QUORVEL_NUMBER(s, currency), QUORVEL_TEXT(s, cashierId)};
}

inline FieldRefs fields(Zerv_CancellationResult& s, const std::string& prefix = "") {
    // The cancellation parameters come first under "cancellationParams.", followed by status and
    // the two receipts.
    FieldRefs result = fields(s.cancellationParams, prefix + "cancellationParams.");
    append(result, {QUORVEL_NUMBER(s, status), QUORVEL_TEXT(s, cashierReceipt), QUORVEL_TEXT(s, customerReceipt)});
    return result;
}

inline FieldRefs fields(Zerv_BalanceInquiryResult& s, const std::string& prefix = "") {
    // Status, amount and currency come first, then the card's fields under "cardData.".
    FieldRefs result = {QUORVEL_NUMBER(s, status), QUORVEL_NUMBER(s, amount), QUORVEL_NUMBER(s, currency)};
    append(result, fields(s.cardData, prefix + "cardData."));
    return result;
}

// The pointed-to results are not followed; a test lists their fields with a separate call on each.
inline FieldRefs fields(Zerv_LastTransactionResult& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, lastTransactionState), QUORVEL_POINTER(s, transactionResult),
            QUORVEL_POINTER(s, cancellationResult)};
}

// Status and pending count are numbers; only the serial number is text.
inline FieldRefs fields(Zerv_TerminalStatus& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, status), QUORVEL_TEXT(s, serialNumber), QUORVEL_NUMBER(s, pendingTransactions)};
}

inline FieldRefs fields(Zerv_TerminalActivationResult& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, success), QUORVEL_TEXT(s, merchantId), QUORVEL_TEXT(s, terminalId),
            QUORVEL_TEXT(s, merchantName), QUORVEL_TEXT(s, location), QUORVEL_TEXT(s, serialNumber),
            QUORVEL_TEXT(s, errorMessage)};
}

inline FieldRefs fields(Zerv_TerminalUpdateResult& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, success), QUORVEL_TEXT(s, errorMessage)};
}

inline FieldRefs fields(Zerv_PinChangeResult& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, status), QUORVEL_TEXT(s, customerReceipt)};
}

inline FieldRefs fields(Zerv_CheckParams& s, const std::string& prefix = "") {
    return {QUORVEL_TEXT(s, checkTrack), QUORVEL_TEXT(s, rlmcCode)};
}

inline FieldRefs fields(Zerv_EcrConfiguration& s, const std::string& prefix = "") {
    return {QUORVEL_TEXT(s, saleId), QUORVEL_TEXT(s, poiId), QUORVEL_TEXT(s, opId),
            QUORVEL_TEXT(s, providerId), QUORVEL_TEXT(s, appName), QUORVEL_TEXT(s, appVersion),
            QUORVEL_TEXT(s, componentDescription), QUORVEL_TEXT(s, opLang)};
}

// address is the only text field here; the remaining three are numbers.
inline FieldRefs fields(Zerv_PoiConfiguration& s, const std::string& prefix = "") {
    return {QUORVEL_TEXT(s, address), QUORVEL_NUMBER(s, maxSize), QUORVEL_NUMBER(s, tc1), QUORVEL_NUMBER(s, tc2)};
}

inline FieldRefs fields(Zerv_EcrCapabilities& s, const std::string& prefix = "") {
    return {QUORVEL_NUMBER(s, capabilities)};
}

#undef QUORVEL_TEXT
#undef QUORVEL_NUMBER
#undef QUORVEL_POINTER

}  // namespace quorvel::driver::testing
