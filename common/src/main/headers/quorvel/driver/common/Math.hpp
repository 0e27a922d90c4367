#pragma once

namespace quorvel {
namespace driver {
namespace common {

// a * b, failing (Exception) instead of overflowing the type. Instantiated for int and long.
template <typename T>
T int_multiplication(T a, T b);

extern template int int_multiplication<int>(int, int);
extern template long int_multiplication<long>(long, long);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
