/*
 * Converts the driver's C structures into other forms: deep copies of parameter structures that
 * own C strings, names for log levels, a text form with one line per field, a Boost property tree
 * form and the default log callback. The text form goes through a visitor that can mask
 * card-number fields. The tree form nests each sub-structure through tree_of, which calls the
 * to_ptree overload for that type. The tree is then rendered as JSON. Trees keep keys in insertion
 * order, so the order of the add calls is the order of the output.
 */
#include <quorvel/driver/ApiC.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/LogText.hpp>
#include <quorvel/driver/common/String.hpp>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

namespace quorvel {
namespace driver {

void copy_helper(char*& destination, const char* source) {
    // Copies before it frees, so a failed allocation changes nothing and
    // `source` may be the text that `destination` holds.
    common::strmalloc(destination, source);
}

namespace api_c {

// The copy starts from init, so every string field has a defined value before copying. If a
// copy_helper throws, fini releases the strings already copied and the exception is passed on, so
// no half-built struct is returned.
Zerv_TransactionParams Zerv_TransactionParams_copy(const Zerv_TransactionParams& source) {
    Zerv_TransactionParams copy;
    Zerv_TransactionParams_init(&copy);
    copy.type = source.type;
    copy.mode = source.mode;
    copy.amount = source.amount;
    copy.amountTip = source.amountTip;
    copy.amountCashback = source.amountCashback;
    copy.currency = source.currency;
    try {
        copy_helper(copy.ecrTransactionId, source.ecrTransactionId);
        copy_helper(copy.cashierId, source.cashierId);
        copy_helper(copy.merchantOption, source.merchantOption);
    } catch (...) {
        Zerv_TransactionParams_fini(&copy);
        throw;
    }
    return copy;
}

// Same rule as the transaction copy: the strings are copied under the fini guard, and the numbers
// are set afterwards, since setting them cannot throw.
Zerv_CancellationParams Zerv_CancellationParams_copy(const Zerv_CancellationParams& source) {
    Zerv_CancellationParams copy;
    Zerv_CancellationParams_init(&copy);
    try {
        copy_helper(copy.ecrTransactionId, source.ecrTransactionId);
        copy_helper(copy.terminalTransactionId, source.terminalTransactionId);
    } catch (...) {
        Zerv_CancellationParams_fini(&copy);
        throw;
    }
    copy.amount = source.amount;
    copy.currency = source.currency;
    return copy;
}

// Each enumerator has its name; a value outside the enumeration falls through the switch to
// "UNKNOWN".
const char* api_c_traits<Zerv_LogLevel>::to_string(Zerv_LogLevel value) {
    switch (value) {
    case Zerv_LogLevel_Verbose: return "Verbose";
    case Zerv_LogLevel_Debug: return "Debug";
    case Zerv_LogLevel_Info: return "Info";
    case Zerv_LogLevel_Warning: return "Warning";
    case Zerv_LogLevel_Error: return "Error";
    case Zerv_LogLevel_NoLog: return "NoLog";
    }
    return "UNKNOWN";
}

// --------------------------------------------------------------- text form

bool holds_card_number(const char* name) {
    // Only these four exact names, compared case-sensitively, are treated as holding a card
    // number.
    for (const char* field : {"extractedPan", "ExtractedPan(PartialPan)", "loyaltyId", "LoyaltyId"}) {
        if (std::strcmp(name, field) == 0) {
            return true;
        }
    }
    return false;
}

void to_stream_visitor::visit(const char* name, const char* text) {
    // Masking needs three things: non-null text, a visitor in masked mode and a card-number field
    // name. A null text prints "[nullptr]" whatever the mode.
    if (text != nullptr && m_cardNumbers == card_numbers::masked && holds_card_number(name)) {
        writeLine(name, common::mask_card_number(text).c_str());
        return;
    }
    writeLine(name, text != nullptr ? text : "[nullptr]");
}

void to_stream_visitor::visit(const char* name, std::int32_t value) {
    writeLine(name, std::to_string(value).c_str());
}

void to_stream_visitor::visit(const char* name, std::int64_t value) {
    writeLine(name, std::to_string(value).c_str());
}

void to_stream_visitor::writeLine(const char* name, const char* value) {
    // Width and fill apply to the name only; the value is never padded.
    m_out << std::right << std::setfill(' ') << std::setw(NAME_WIDTH) << name << ": " << value << '\n';
}

// --------------------------------------------------------------- tree form

namespace {

using boost::property_tree::ptree;

void add(ptree& tree, const char* key, const std::string& value) {
    // push_back: keys are taken whole, never as dotted paths.
    tree.push_back(ptree::value_type(key, ptree(value)));
}

// Unlike add_text_if_set, the key is always present; a null text is written as the word "null".
void add_text(ptree& tree, const char* key, const char* text) {
    add(tree, key, text != nullptr ? text : "null");
}

void add_text_if_set(ptree& tree, const char* key, const char* text) {
    if (text != nullptr) {
        add(tree, key, text);
    }
}

template <typename Number>
void add_number(ptree& tree, const char* key, Number value) {
    // Plain decimal text from std::to_string, e.g. -5 gives "-5".
    add(tree, key, std::to_string(value));
}

void add_flag(ptree& tree, const char* key, std::int32_t flag) {
    // Any nonzero value, not only 1, is written as "true".
    add(tree, key, flag != 0 ? "true" : "false");
}

void add_child(ptree& tree, const char* key, ptree&& child) {
    tree.push_back(ptree::value_type(key, std::move(child)));
}

template <typename T>
ptree tree_of(const T& value) {
    ptree child;
    to_ptree(child, value);
    return child;
}

}  // namespace

// transactionReference is never part of the tree form; the three optional
// texts appear only when they are set.
void to_ptree(ptree& tree, const Zerv_TransactionParams& value) {
    add(tree, "type", Zerv_TransactionType_toString(value.type));
    add(tree, "mode", Zerv_TransactionMode_toString(value.mode));
    add_number(tree, "amount", value.amount);
    add_number(tree, "amountTip", value.amountTip);
    add_number(tree, "amountCashback", value.amountCashback);
    add_text_if_set(tree, "ecrTransactionId", value.ecrTransactionId);
    add_number(tree, "currency", value.currency);
    add_text_if_set(tree, "cashierId", value.cashierId);
    add_text_if_set(tree, "merchantOption", value.merchantOption);
}

void to_ptree(ptree& tree, const Zerv_CardData& value) {
    add(tree, "CardCapture", Zerv_CardCapture_toString(value.cardCapture));
    add_text(tree, "extractedPan", value.extractedPan);
    add_text(tree, "loyaltyId", value.loyaltyId);
    add_text(tree, "schema", value.schema);
}

void to_ptree(ptree& tree, const Zerv_TransactionResult& value) {
    // The nested parameter and card trees come first, then the status, texts and flags. dccDetails
    // is assembled as its own subtree and attached whole.
    add_child(tree, "finalTransactionParams", tree_of(value.finalTransactionParams));
    add_child(tree, "cardData", tree_of(value.cardData));
    add(tree, "Status", Zerv_Status_toString(value.status));
    add_text(tree, "responseCode", value.responseCode);
    add_text(tree, "authorizationCode", value.authorizationCode);
    add_text(tree, "cashierReceipt", value.cashierReceipt);
    add_text(tree, "customerReceipt", value.customerReceipt);
    add_flag(tree, "signatureRequired", value.signatureRequired);
    add_flag(tree, "forcedOffline", value.forcedOffline);
    ptree dcc;
    add_number(dcc, "dccOffered", value.dccDetails.dccOffered);
    add_number(dcc, "dccUsed", value.dccDetails.dccUsed);
    add_number(dcc, "dccAmount", value.dccDetails.dccAmount);
    add_number(dcc, "dccCurrency", value.dccDetails.dccCurrency);
    add_child(tree, "dccDetails", std::move(dcc));
    add_text(tree, "privateData", value.privateData);
    add_text(tree, "issuerOption", value.issuerOption);
    add_text(tree, "parBank", value.parBank);
}

void to_ptree(ptree& tree, const Zerv_CancellationParams& value) {
    add_text(tree, "ecrTransactionId", value.ecrTransactionId);
    add_text(tree, "terminalTransactionId", value.terminalTransactionId);
    add_number(tree, "amount", value.amount);
    add_number(tree, "currency", value.currency);
    add_text(tree, "cashierId", value.cashierId);
}

void to_ptree(ptree& tree, const Zerv_CancellationResult& value) {
    add_child(tree, "cancellationParams", tree_of(value.cancellationParams));
    add(tree, "status", Zerv_Status_toString(value.status));
    add_text(tree, "cashierReceipt", value.cashierReceipt);
    add_text(tree, "customerReceipt", value.customerReceipt);
}

void to_ptree(ptree& tree, const Zerv_LastTransactionResult& value) {
    add(tree, "lastTransactionState", Zerv_LastTransactionState_toString(value.lastTransactionState));
    // Each nested result is added only when its pointer is set, so the tree may hold both, one or
    // neither.
    if (value.transactionResult != nullptr) {
        add_child(tree, "transactionResult", tree_of(*value.transactionResult));
    }
    if (value.cancellationResult != nullptr) {
        add_child(tree, "cancellationResult", tree_of(*value.cancellationResult));
    }
}

std::string to_json(const ptree& tree) {
    return common::ptree_to_json(tree);
}

// ------------------------------------------------------------ log callback

void defaultLogVisitor(void* /*userData*/, Zerv_LogLevel level, const char* text) {
    // Log entries never carry NoLog; any level outside the table prints "?".
    static constexpr char LETTERS[] = "VDIWE";
    // Levels outside Verbose..Error, NoLog included, print "?" and are never used to index
    // LETTERS.
    const bool known = level >= Zerv_LogLevel_Verbose && level <= Zerv_LogLevel_Error;
    // The line is assembled in full and written with one insertion and a flush, so the letter, the
    // text and the newline go out together.
    std::string line = "[";
    line += known ? LETTERS[level] : '?';
    line += "]";
    line += text;
    line += '\n';
    std::cout << line << std::flush;
}

}  // namespace api_c
}  // namespace driver
}  // namespace quorvel
