#pragma once

#include <string>

namespace quorvel::driver::common {

/// Names the calling thread; names of 16 characters or more are cut to their
/// first 15 (the operating system's limit). Failures go to standard error only.
void set_thread_name(const std::string& name);

/// The calling thread's name; an unnamed thread gives its identifier in
/// lower-case hexadecimal, an unreadable name gives "unknown_thread".
std::string get_thread_name();

} // namespace quorvel::driver::common
