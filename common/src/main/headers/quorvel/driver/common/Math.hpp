#pragma once

#include <cstdint>

namespace quorvel {
namespace driver {
namespace common {

// a * b, failing (Exception) instead of overflowing the type. Instantiated for int and std::int64_t.
template <typename T>
T int_multiplication(T a, T b);

extern template int int_multiplication<int>(int, int);
extern template std::int64_t int_multiplication<std::int64_t>(std::int64_t, std::int64_t);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
