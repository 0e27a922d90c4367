/*
 * A non-negative 64-bit amount that stays within 0..MAX_VALUE. The int64 constructor runs
 * validate, and every operator builds its result through that constructor, so each result is
 * checked again. Addition compares against the remaining headroom and subtraction against the left
 * operand before computing, so a failing operation throws an invalid-call error instead of
 * wrapping or going negative. Text input is read as an int64 and then validated the same way.
 */
#include <quorvel/driver/common/Amount.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Math.hpp>
#include <quorvel/driver/common/String.hpp>

#include <ostream>
#include <string>

namespace quorvel {
namespace driver {
namespace common {

amount_t::amount_t(std::int64_t value) : m_value(value) {
    validate(value);
}

void amount_t::validate(std::int64_t value) {
    if (value < 0) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("Cannot create amount from negative value: [", value, "]"));
    }
    if (value > MAX_VALUE) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("Cannot create amount from value: [", value,
                                              "], it exceeds max amount value: [", MAX_VALUE, "]"));
    }
}

amount_t amount_t::operator+(amount_t other) const {
    // MAX_VALUE minus a valid amount cannot go below zero, so the headroom itself is valid; were
    // MAX_VALUE 100 and this 70, the headroom is 30 and adding 31 throws.
    const amount_t headroom = amount_t(MAX_VALUE) - *this;
    if (other.m_value > headroom.m_value) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("Cannot add amounts: [", m_value, "] + [", other.m_value,
                                              "]: it will cause amount overflow over max amout value: [", MAX_VALUE,
                                              "]"));
    }
    // The check above keeps the sum at or below MAX_VALUE, so the int64 addition cannot overflow.
    return amount_t(m_value + other.m_value);
}

amount_t amount_t::operator-(amount_t other) const {
    // Checked before subtracting, so the difference is never negative.
    if (other.m_value > m_value) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("Cannot cannot subscract amounts: [", m_value, "] - [", other.m_value,
                                              "]: It will produce negative amount."));
    }
    return amount_t(m_value - other.m_value);
}

amount_t amount_t::operator*(amount_t other) const {
    // The product goes back through the constructor, so it must also stay at or below MAX_VALUE.
    return amount_t(int_multiplication<std::int64_t>(m_value, other.m_value));
}

std::ostream& operator<<(std::ostream& out, const amount_t& amount) {
    // Prints the raw integer count, with no decimal point or currency.
    return out << std::to_string(amount.value());
}

// An empty list yields 0; the first partial sum that would exceed MAX_VALUE throws.
amount_t amount_sum(std::initializer_list<amount_t>&& amounts) {
    amount_t sum(0);
    for (const amount_t& amount : amounts) {
        sum = sum + amount;
    }
    return sum;
}

void from_string(const boost::string_view& text, amount_t& out) {
    std::int64_t value = 0;
    from_string<std::int64_t>(text, value);
    // out is assigned only after the constructor validates the value, so a negative or too large
    // number throws and leaves out unchanged.
    out = amount_t(value);
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
