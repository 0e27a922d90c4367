#pragma once

#include <string>

namespace quorvel::driver::common {

/// Names the calling thread. On Linux names of 16 characters or more are cut to
/// their first 15 (the operating system's limit) and failures go to standard
/// error only; on Windows names of up to 255 characters are kept whole per
/// thread (longer ones are cut to that) and nothing fails.
void set_thread_name(const std::string& name);

/// The calling thread's name. On Linux an unnamed thread gives its identifier in
/// lower-case hexadecimal and an unreadable name gives "unknown_thread"; on
/// Windows an unnamed thread gives its thread identifier in decimal.
std::string get_thread_name();

} // namespace quorvel::driver::common
