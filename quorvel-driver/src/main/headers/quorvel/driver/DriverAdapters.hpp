#pragma once

// Conversions between the C structures of the exported interface and the
// driver's own configuration and message model, the mapping of failures and
// of the terminal's results to the interface's error codes, and the helpers
// that clear and update the result structures handed to the application.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

namespace quorvel {
namespace driver {

namespace api_c {

// One result code for printing: its name, "(", its number, ")", as "NONE(0)".
struct error_format {
    explicit error_format(int code_) : code(code_) {}
    int code;
};

std::ostream& operator<<(std::ostream& out, error_format value);

}  // namespace api_c

namespace driver_adapters {

// Copies the sale system's identity into the configuration's option tree: each
// text that is set replaces the value of its key (under the tree's mutex), a
// NULL text leaves its key unchanged. Nothing is validated here.
void apply(nexo::NexoConfig& config, const Zerv_EcrConfiguration& ecr);

// ------------------------------------------------------------------ error codes

// The code of the exception being handled; call only inside a catch handler.
int currentExceptionToErrorCode();

// The code of an exchange's outcome: 0 for Ok and Partial; for a failure the
// code of its error reason, or `defaultCode` for a reason without one.
int toErrorCode(const nexo::Result& result, int defaultCode);

// Code of a failure that the terminal reported with `reason`, or 0 when the
// reason has no code of its own.
int errorReasonToErrorCode(nexo::ErrorReason reason);

// ----------------------------------------------------------------------- UTF-8

// Index of the first byte of `text` (NUL-terminated) that breaks UTF-8
// sequencing, or none. Lead bytes and continuation counts only: overlong
// forms, surrogates and code points above U+10FFFF are not examined.
boost::optional<std::size_t> findInvalidUtf8Byte(const char* text);

// Accepts NULL and valid texts. An invalid text throws E naming the field
// when `strict`, otherwise logs a Warning and is accepted.
template <typename E>
void validateUtf8Field(const char* name, const char* text, bool strict) {
    const boost::optional<std::size_t> index = findInvalidUtf8Byte(text);
    if (!index) {
        return;
    }
    if (strict) {
        QUORVEL_THROW(E("UTF-8 validation failed. First invalid byte: ", common::log_param_helper(*index))
                      << common::tag_name(name));
    }
    QLOG(Warning) << common::log_param_helper_2("tag", name)
                  << "UTF-8 validation failed. First invalid byte: " << common::log_param_helper(*index);
}

// -------------------------------------------------------------- log helpers

// The text as it may appear in a log line: a card number keeps only its last
// four characters, the others become '*'.
std::string maskCardNumber(const char* text);

// ----------------------------------------------------------- output clearing

// Empties an output structure field by field (through api_c_traits<T>::visit),
// logging each field that held something.
class ClearingVisitor {
public:
    void visit(const char* name, char*& field);
    void visit(const char* name, std::int32_t& field);
    void visit(const char* name, std::int64_t& field);

    template <typename E, std::enable_if_t<api_c::api_c_traits<E>::is_enum, int> = 0>
    void visit(const char* name, E& field) {
        constexpr E undefined = api_c::api_c_traits<E>::undefined;
        if (field == undefined) {
            return;
        }
        logClearing(name, api_c::api_c_traits<E>::to_string(field), api_c::api_c_traits<E>::to_string(undefined));
        field = undefined;
    }

private:
    static void logClearing(const char* name, const std::string& from, const std::string& to);
};

template <typename T>
void clearOutput(T& value) {
    ClearingVisitor visitor;
    api_c::api_c_traits<T>::visit(value, visitor);
}

// A transaction result's field list leaves out the terminal's transaction
// identifier; it is cleared too, after the listed fields, so that a failed
// payment never hands back the identifier of an earlier one.
void clearOutput(Zerv_TransactionResult& value);

// ------------------------------------------------------------ update helpers

// A text: a non-empty value that differs replaces the field (a malloc copy);
// replacing a set field logs a Verbose line. NULL or empty never changes it.
void update(char*& field, const char* value, const char* name);
void update(char*& field, const boost::optional<std::string>& value, const char* name);
void update(char*& field, const std::string& value, const char* name);

namespace details {
void logNumberUpdate(const char* name, const std::string& from, const std::string& to);

template <typename T>
T defaultValue() {
    if constexpr (std::is_enum<T>::value) {
        return api_c::api_c_traits<T>::undefined;
    } else {
        return T(0);
    }
}

template <typename T>
std::string valueText(T value) {
    if constexpr (std::is_enum<T>::value) {
        return api_c::api_c_traits<T>::to_string(value);
    } else {
        return std::to_string(value);
    }
}
}  // namespace details

// A number or an enumeration: a different value replaces the field; replacing
// a field that held something other than its default logs a Debug line.
template <typename T>
void update(T& field, T value, const char* name) {
    if (value == field) {
        return;
    }
    if (field != details::defaultValue<T>()) {
        details::logNumberUpdate(name, details::valueText(field), details::valueText(value));
    }
    field = value;
}

// ---------------------------------------------------------------- conversions

// Ok 0, Nok 1, Partial 2, any other status Undefined 3.
Zerv_Status toDriverStatus(nexo::OperationStatus status);

Zerv_CardCapture toDriverCardCapture(nexo::CardCapture capture);

void toDriverCardData(Zerv_CardData& out, const nexo::PaymentInstrument& in);

void toDriverTransactionResult(Zerv_TransactionResult& out, const nexo::PaymentResponse& in);

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
