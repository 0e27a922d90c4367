#pragma once

#include <boost/utility/string_view.hpp>

#include <initializer_list>
#include <iosfwd>

namespace quorvel {
namespace driver {
namespace common {

// A money amount: a count of minor units ("peanuts") of its currency, always
// within 0..MAX_VALUE. Every construction and every operation checks the range
// and fails (ERTR_INVALID_CALL_ERROR, or Exception for a multiplication overflow)
// rather than leave it.
class amount_t {
public:
    static constexpr long MAX_VALUE = 99999999999999L;

    // The amount 0.
    amount_t() noexcept = default;
    amount_t(long value);

    // Returns when 0 <= value <= MAX_VALUE, else raises ERTR_INVALID_CALL_ERROR.
    static void validate(long value);

    long value() const { return m_value; }

    amount_t operator+(amount_t other) const;
    amount_t operator-(amount_t other) const;
    amount_t operator*(amount_t other) const;

    bool operator==(const amount_t& other) const { return m_value == other.m_value; }
    bool operator!=(const amount_t& other) const { return m_value != other.m_value; }
    bool operator<(const amount_t& other) const { return m_value < other.m_value; }

private:
    long m_value = 0;
};

// Writes the minor units in decimal.
std::ostream& operator<<(std::ostream& out, const amount_t& amount);

// The sum of the amounts in list order; fails at the first addition that passes the maximum.
amount_t amount_sum(std::initializer_list<amount_t>&& amounts);

// Strict decimal conversion (as from_string<long>) followed by the range check;
// `out` is written only on success.
void from_string(const boost::string_view& text, amount_t& out);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
