#pragma once

#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <initializer_list>
#include <iosfwd>

namespace quorvel {
namespace driver {
namespace common {

// A money amount: a count of minor units ("peanuts") of its currency, always
// within 0..MAX_VALUE. Every construction and every operation checks the range
// and fails (ERTR_INVALID_CALL_ERROR, or Exception for a multiplication overflow)
// rather than leave it. The count is 64 bits wide on every platform.
class amount_t {
public:
    static constexpr std::int64_t MAX_VALUE = 99999999999999LL;

    // The amount 0.
    amount_t() noexcept = default;
    amount_t(std::int64_t value);

    // Returns when 0 <= value <= MAX_VALUE, else raises ERTR_INVALID_CALL_ERROR.
    static void validate(std::int64_t value);

    std::int64_t value() const { return m_value; }

    amount_t operator+(amount_t other) const;
    amount_t operator-(amount_t other) const;
    amount_t operator*(amount_t other) const;

    bool operator==(const amount_t& other) const { return m_value == other.m_value; }
    bool operator!=(const amount_t& other) const { return m_value != other.m_value; }
    bool operator<(const amount_t& other) const { return m_value < other.m_value; }

private:
    std::int64_t m_value = 0;
};

// Writes the minor units in decimal.
std::ostream& operator<<(std::ostream& out, const amount_t& amount);

// The sum of the amounts in list order; fails at the first addition that passes the maximum.
amount_t amount_sum(std::initializer_list<amount_t>&& amounts);

// Strict decimal conversion (as from_string<std::int64_t>) followed by the range check;
// `out` is written only on success.
void from_string(const boost::string_view& text, amount_t& out);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
