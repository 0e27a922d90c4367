#pragma once

// Typed helpers over the C structures of the exported interface: one field list
// per structure (api_c_traits), the one-line-per-field text form, the property
// tree and JSON forms, a holder that runs _init/_fini, the console log callback,
// and the copies of parameter structures that results hand back.

#include <quorvel/driver/ZervApi.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quorvel {
namespace driver {

// Frees the text held in `destination`, then stores a malloc'ed copy of
// `source` there (NULL when `source` is NULL). A failed allocation throws
// std::bad_alloc and leaves `destination` as it was.
void copy_helper(char*& destination, const char* source);

namespace api_c {

// A new structure with private copies of the texts; `transactionReference`
// stays NULL. The copy's owner releases it with Zerv_TransactionParams_fini.
// A failed allocation throws std::bad_alloc after freeing what was copied.
Zerv_TransactionParams Zerv_TransactionParams_copy(const Zerv_TransactionParams& source);

// A new structure with private copies of both identifiers; `cashierId` stays
// NULL. Released with Zerv_CancellationParams_fini; failures as above.
Zerv_CancellationParams Zerv_CancellationParams_copy(const Zerv_CancellationParams& source);

// ------------------------------------------------------------------ traits

// Unspecialised: neither a structure nor an enumeration of the C interface.
template <typename T>
struct api_c_traits {
    static constexpr bool is_struct = false;
    static constexpr bool is_enum = false;
};

namespace details {

// `field` seen with the constness of `Owner` (the visited structure).
template <typename Owner, typename Field>
using like_t = std::conditional_t<std::is_const<Owner>::value, const Field, Field>;

template <typename Owner, typename T>
constexpr bool is_owner_v = std::is_same<std::remove_const_t<Owner>, T>::value;

}  // namespace details

#define QUORVEL_API_C_ENUM_TRAITS(Enum)                                                 \
    template <>                                                                          \
    struct api_c_traits<Enum> {                                                          \
        static constexpr bool is_struct = false;                                         \
        static constexpr bool is_enum = true;                                            \
        static const char* to_string(Enum value) { return Enum##_toString(value); }      \
    };

// Enumerations whose empty state is their Undefined value.
#define QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Enum)                                  \
    template <>                                                                          \
    struct api_c_traits<Enum> {                                                          \
        static constexpr bool is_struct = false;                                         \
        static constexpr bool is_enum = true;                                            \
        static constexpr Enum undefined = Enum##_Undefined;                              \
        static const char* to_string(Enum value) { return Enum##_toString(value); }      \
    };

QUORVEL_API_C_ENUM_TRAITS(Zerv_Error)
QUORVEL_API_C_ENUM_TRAITS(Zerv_Boolean)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_Status)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_TransactionType)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_TransactionMode)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_TransactionStatus)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_CardCapture)
QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED(Zerv_LastTransactionState)

#undef QUORVEL_API_C_ENUM_TRAITS
#undef QUORVEL_API_C_ENUM_TRAITS_WITH_UNDEFINED

// Zerv_LogLevel has no text function in the C interface; its names are those
// of the driver's log levels.
template <>
struct api_c_traits<Zerv_LogLevel> {
    static constexpr bool is_struct = false;
    static constexpr bool is_enum = true;
    static const char* to_string(Zerv_LogLevel value);
};

// Every structure: its companion functions. Structures with a field list add
// visit(value, visitor), which calls visitor.visit(name, field) once per field
// in declaration order; embedded structures are walked in place (flat, without
// prefix). `value` may be const (printing) or not (clearing).
#define QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Structure)                                    \
    template <>                                                                          \
    struct api_c_traits<Structure> {                                                     \
        static constexpr bool is_struct = true;                                          \
        static constexpr bool is_enum = false;                                           \
        static std::int32_t init(Structure* value) { return Structure##_init(value); }   \
        static std::int32_t fini(Structure* value) { return Structure##_fini(value); }

#define QUORVEL_API_C_STRUCT_TRAITS_END \
    };

#define QUORVEL_API_C_STRUCT_TRAITS(Structure)   \
    QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Structure) \
    QUORVEL_API_C_STRUCT_TRAITS_END

#define QUORVEL_API_C_VISIT(Structure)                                                   \
    template <typename S, typename Visitor,                                              \
              std::enable_if_t<details::is_owner_v<S, Structure>, int> = 0>              \
    static void visit(S& value, Visitor& visitor)

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_TransactionParams)
QUORVEL_API_C_VISIT(Zerv_TransactionParams) {
    visitor.visit("type", value.type);
    visitor.visit("mode", value.mode);
    visitor.visit("amount", value.amount);
    visitor.visit("amountTip", value.amountTip);
    visitor.visit("amountCashback", value.amountCashback);
    visitor.visit("ecrTransactionId", value.ecrTransactionId);
    visitor.visit("transactionReference", value.transactionReference);
    visitor.visit("currency", value.currency);
    visitor.visit("cashierId", value.cashierId);
    visitor.visit("merchantOption", value.merchantOption);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_CardData)
QUORVEL_API_C_VISIT(Zerv_CardData) {
    visitor.visit("cardCapture", value.cardCapture);
    visitor.visit("extractedPan", value.extractedPan);
    visitor.visit("panSequenceNumber", value.panSequenceNumber);
    visitor.visit("bankId", value.bankId);
    visitor.visit("loyaltyId", value.loyaltyId);
    visitor.visit("loyaltyErrorFlag", value.loyaltyErrorFlag);
    visitor.visit("schema", value.schema);
    visitor.visit("applicationId", value.applicationId);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_DccDetails)
QUORVEL_API_C_VISIT(Zerv_DccDetails) {
    visitor.visit("dccOffered", value.dccOffered);
    visitor.visit("dccUsed", value.dccUsed);
    visitor.visit("dccAmount", value.dccAmount);
    visitor.visit("dccCurrency", value.dccCurrency);
}
QUORVEL_API_C_STRUCT_TRAITS_END

// terminalTransactionId has no entry.
QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_TransactionResult)
QUORVEL_API_C_VISIT(Zerv_TransactionResult) {
    api_c_traits<Zerv_TransactionParams>::visit(value.finalTransactionParams, visitor);
    api_c_traits<Zerv_CardData>::visit(value.cardData, visitor);
    visitor.visit("status", value.status);
    visitor.visit("responseCode", value.responseCode);
    visitor.visit("authorizationCode", value.authorizationCode);
    visitor.visit("cashierReceipt", value.cashierReceipt);
    visitor.visit("customerReceipt", value.customerReceipt);
    visitor.visit("signatureRequired", value.signatureRequired);
    visitor.visit("forcedOffline", value.forcedOffline);
    api_c_traits<Zerv_DccDetails>::visit(value.dccDetails, visitor);
    visitor.visit("privateData", value.privateData);
    visitor.visit("issuerOption", value.issuerOption);
    visitor.visit("parBank", value.parBank);
    visitor.visit("merchantId", value.merchantId);
    visitor.visit("terminalId", value.terminalId);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_BalanceInquiryResult)
QUORVEL_API_C_VISIT(Zerv_BalanceInquiryResult) {
    visitor.visit("status", value.status);
    visitor.visit("amount", value.amount);
    visitor.visit("currency", value.currency);
    api_c_traits<Zerv_CardData>::visit(value.cardData, visitor);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_CancellationParams)
QUORVEL_API_C_VISIT(Zerv_CancellationParams) {
    visitor.visit("ecrTransactionId", value.ecrTransactionId);
    visitor.visit("terminalTransactionId", value.terminalTransactionId);
    visitor.visit("amount", value.amount);
    visitor.visit("currency", value.currency);
    visitor.visit("cashierId", value.cashierId);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_CancellationResult)
QUORVEL_API_C_VISIT(Zerv_CancellationResult) {
    api_c_traits<Zerv_CancellationParams>::visit(value.cancellationParams, visitor);
    visitor.visit("status", value.status);
    visitor.visit("cashierReceipt", value.cashierReceipt);
    visitor.visit("customerReceipt", value.customerReceipt);
}
QUORVEL_API_C_STRUCT_TRAITS_END

// The sub-structures appear only when they are set.
QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_LastTransactionResult)
QUORVEL_API_C_VISIT(Zerv_LastTransactionResult) {
    visitor.visit("lastTransactionState", value.lastTransactionState);
    if (value.transactionResult != nullptr) {
        details::like_t<S, Zerv_TransactionResult>& transactionResult = *value.transactionResult;
        api_c_traits<Zerv_TransactionResult>::visit(transactionResult, visitor);
    }
    if (value.cancellationResult != nullptr) {
        details::like_t<S, Zerv_CancellationResult>& cancellationResult = *value.cancellationResult;
        api_c_traits<Zerv_CancellationResult>::visit(cancellationResult, visitor);
    }
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_TerminalActivationResult)
QUORVEL_API_C_VISIT(Zerv_TerminalActivationResult) {
    visitor.visit("success", value.success);
    visitor.visit("merchantId", value.merchantId);
    visitor.visit("terminalId", value.terminalId);
    visitor.visit("merchantName", value.merchantName);
    visitor.visit("location", value.location);
    visitor.visit("serialNumber", value.serialNumber);
    visitor.visit("errorMessage", value.errorMessage);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_TerminalUpdateResult)
QUORVEL_API_C_VISIT(Zerv_TerminalUpdateResult) {
    visitor.visit("success", value.success);
    visitor.visit("errorMessage", value.errorMessage);
}
QUORVEL_API_C_STRUCT_TRAITS_END

QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_PinChangeResult)
QUORVEL_API_C_VISIT(Zerv_PinChangeResult) {
    visitor.visit("status", value.status);
    visitor.visit("customerReceipt", value.customerReceipt);
}
QUORVEL_API_C_STRUCT_TRAITS_END

// The lines that a check transaction logs after its transaction parameters.
QUORVEL_API_C_STRUCT_TRAITS_BEGIN(Zerv_CheckParams)
QUORVEL_API_C_VISIT(Zerv_CheckParams) {
    visitor.visit("checkTrack", value.checkTrack);
    visitor.visit("rlmcCode", value.rlmcCode);
}
QUORVEL_API_C_STRUCT_TRAITS_END

// Structures without a field list.
QUORVEL_API_C_STRUCT_TRAITS(Zerv_IntermediateTransactionResult)
QUORVEL_API_C_STRUCT_TRAITS(Zerv_MutableDualTransactionParams)
QUORVEL_API_C_STRUCT_TRAITS(Zerv_TerminalStatus)
QUORVEL_API_C_STRUCT_TRAITS(Zerv_EcrConfiguration)
QUORVEL_API_C_STRUCT_TRAITS(Zerv_PoiConfiguration)
QUORVEL_API_C_STRUCT_TRAITS(Zerv_EcrCapabilities)

#undef QUORVEL_API_C_STRUCT_TRAITS_BEGIN
#undef QUORVEL_API_C_STRUCT_TRAITS_END
#undef QUORVEL_API_C_STRUCT_TRAITS
#undef QUORVEL_API_C_VISIT

// --------------------------------------------------------------- text form

// Whether a field, by its name in the text form or in the adapters' log lines,
// may hold a card number: the card number itself ("extractedPan") and the
// loyalty account identifier ("loyaltyId"), which a terminal may give as the
// card number of the loyalty card.
bool holds_card_number(const char* name);

// How the text form shows the fields that may hold a card number.
enum class card_numbers {
    masked,  // all but the last four characters as '*': the form of log lines
    whole,   // as the terminal sent it: what the demo program prints as a result
};

// Writes one line per field: the name right-aligned in 20 columns (a longer
// name whole), ": ", the value, a line break. Texts unchanged or "[nullptr]",
// except the fields that may hold a card number, which are masked unless
// `cardNumbers` is whole;
// numbers in decimal; enumerations by their _toString name.
class to_stream_visitor {
public:
    static constexpr int NAME_WIDTH = 20;

    explicit to_stream_visitor(std::ostream& out, card_numbers cardNumbers = card_numbers::masked)
        : m_out(out), m_cardNumbers(cardNumbers) {}

    void visit(const char* name, const char* text);
    void visit(const char* name, std::int32_t value);
    void visit(const char* name, std::int64_t value);

    template <typename E, std::enable_if_t<api_c_traits<E>::is_enum, int> = 0>
    void visit(const char* name, E value) {
        writeLine(name, api_c_traits<E>::to_string(value));
    }

private:
    void writeLine(const char* name, const char* value);

    std::ostream& m_out;
    card_numbers m_cardNumbers;
};

// The text form of a structure with a field list. Log lines take it as it
// comes by default, with the card number masked.
template <typename T, std::enable_if_t<api_c_traits<T>::is_struct, int> = 0>
std::string to_string(const T& value, card_numbers cardNumbers = card_numbers::masked) {
    std::stringstream out;
    to_stream_visitor visitor(out, cardNumbers);
    api_c_traits<T>::visit(value, visitor);
    return out.str();
}

// --------------------------------------------------------------- tree form

// Each adds the structure's keys, in order, to `tree`. Texts unchanged or
// "null"; numbers in decimal; enumerations by name; children as subtrees.
void to_ptree(boost::property_tree::ptree& tree, const Zerv_TransactionParams& value);
void to_ptree(boost::property_tree::ptree& tree, const Zerv_CardData& value);
void to_ptree(boost::property_tree::ptree& tree, const Zerv_TransactionResult& value);
void to_ptree(boost::property_tree::ptree& tree, const Zerv_CancellationParams& value);
void to_ptree(boost::property_tree::ptree& tree, const Zerv_CancellationResult& value);
void to_ptree(boost::property_tree::ptree& tree, const Zerv_LastTransactionResult& value);

// The tree as pretty-printed JSON (every value a string).
std::string to_json(const boost::property_tree::ptree& tree);

// The JSON of a structure's tree form.
template <typename T>
std::string to_json(const T& value) {
    boost::property_tree::ptree tree;
    to_ptree(tree, value);
    return to_json(tree);
}

// ------------------------------------------------------------------ holder

// Owns one C structure: zero bytes and _init on construction, _fini on
// destruction unless released earlier. Not copyable: a copy would free the
// same texts twice.
template <typename T>
class wrapper {
    static_assert(api_c_traits<T>::is_struct, "wrapper<T> holds a structure of the C interface");

public:
    wrapper() {
        std::memset(static_cast<void*>(&m_value), 0, sizeof(T));
        m_released = false;
        api_c_traits<T>::init(&m_value);
    }

    ~wrapper() { release(); }

    wrapper(const wrapper&) = delete;
    wrapper& operator=(const wrapper&) = delete;
    wrapper(wrapper&&) = delete;
    wrapper& operator=(wrapper&&) = delete;

    // Runs _fini now (once); the structure stays readable, its texts NULL.
    void release() {
        if (!m_released) {
            api_c_traits<T>::fini(&m_value);
        }
        m_released = true;
    }

    bool released() const { return m_released; }

    T& get() { return m_value; }
    const T& get() const { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }
    T& operator*() { return m_value; }
    const T& operator*() const { return m_value; }

    // Frees the text held by `member`, then stores a strdup copy of `value`
    // (NULL when `value` is NULL, or when the copy fails).
    void assign(char* T::*member, const char* value) {
        if (member == nullptr) {
            throw std::runtime_error("Cannot assign value to member: pointer to member is nullptr.");
        }
        char*& field = m_value.*member;
        std::free(field);
        field = nullptr;
        if (value != nullptr) {
            field = ::strdup(value);
        }
    }

private:
    T m_value;
    bool m_released;
};

// ------------------------------------------------------------ log callback

// A log callback for consoles: writes "[<letter>]<text>" and a line break to
// standard output and flushes. Letters by level: V D I W E; any other level "?".
void defaultLogVisitor(void* userData, Zerv_LogLevel level, const char* text);

}  // namespace api_c
}  // namespace driver
}  // namespace quorvel
