#pragma once

// The time limit of the terminal activation and update, given in seconds.

#include <cstdint>

namespace quorvel {
namespace driver {
namespace admin_timeout {

// Largest number of seconds whose milliseconds fit a 32-bit int.
constexpr std::int32_t MAX_SECONDS = 2147483;

// Whether `seconds` is usable (0 to MAX_SECONDS); a refused value writes its
// Error line ("Value of: [timeout] must be >= than: [0]." for a negative one,
// "... must be <= than: [2147483]." for one whose milliseconds overflow).
bool accepted(std::int32_t seconds);

// The milliseconds of an accepted positive number of seconds.
inline int milliseconds(std::int32_t seconds) { return seconds * 1000; }

}  // namespace admin_timeout
}  // namespace driver
}  // namespace quorvel
