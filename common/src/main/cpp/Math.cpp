#include <quorvel/driver/common/Math.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <cstdint>
#include <type_traits>

namespace quorvel {
namespace driver {
namespace common {

template <typename T>
T int_multiplication(T a, T b) {
    using U = typename std::make_unsigned<T>::type;
    // The two's-complement product, computed without signed overflow, and whether it overflowed.
    const T wrapped = static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    T exact = 0;
    const bool overflow = __builtin_mul_overflow(a, b, &exact);
    if (a == 0 || b == 0) {
        return wrapped;
    }
    if (wrapped == 0) {
        QUORVEL_THROW(Exception(to_string(
            "Integer numbers multiplication error: Result cannot be 0 but multiplied elements are not 0. A: [", a,
            "], B: [", b, "], result: [0].")));
    }
    const bool negative = (a < 0) != (b < 0);
    if (negative != (wrapped < 0)) {
        QUORVEL_THROW(Exception(to_string(
            "Integer numbers multiplication error: Result cannot be > 0 when exactly one of multiplied elements is "
            "less than 0. A: [",
            a, "], B: [", b, "], result: [", wrapped, "].")));
    }
    if (overflow) {
        // Wrapped around to a non-zero value of the expected sign: still not the product.
        QUORVEL_THROW(Exception(to_string(
            "Integer numbers multiplication error: Result does not fit in the integer type. A: [", a, "], B: [", b,
            "], result: [", wrapped, "].")));
    }
    return exact;
}

template int int_multiplication<int>(int, int);
template std::int64_t int_multiplication<std::int64_t>(std::int64_t, std::int64_t);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
