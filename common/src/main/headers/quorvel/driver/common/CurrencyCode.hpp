#pragma once

#include <quorvel/driver/common/Amount.hpp>
#include <quorvel/driver/common/Exception.hpp>

#include <boost/utility/string_view.hpp>

#include <iosfwd>
#include <string>

namespace quorvel {
namespace driver {
namespace common {
namespace currency_code {

// One row of the ISO 4217 currency table.
struct currency_code_mapping {
    const char* alphabetic_code;
    int numeric_code;
    int decimals;

    // 10 to the power of decimals: 1, 100, 1000 or 10000.
    amount_t peanutsPerUnitCount() const;

    // The amount as a decimal text with exactly `decimals` fraction digits ("123.45");
    // a currency without decimals gets no point ("500").
    std::string format(amount_t amount) const;

    // Reads a text written by format (fewer fraction digits are allowed: "12.5" is 12.50).
    amount_t parse(boost::string_view text) const;
};

const currency_code_mapping& get_by_numeric_code(int code);
const currency_code_mapping& get_by_alphabetic_code(const char* code);

// "PLN(985)D2"
std::ostream& operator<<(std::ostream& out, const currency_code_mapping& mapping);

}  // namespace currency_code

// Returns a numeric currency code in 1..999, else raises E named "Currency".
template <typename E>
int validate_currency_or_throw(int code) {
    if (code < 1 || code > 999) {
        QUORVEL_THROW(E(to_string("Wrong value of currency: It must be in range 1..999, got: [", code, "]"))
                      << tag_name("Currency"));
    }
    return code;
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
