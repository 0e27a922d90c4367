#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace common {

// The largest file that the whole-file reads below take: far above any
// scenario, listing or configuration file, low enough that a file which
// never ends cannot exhaust the memory.
constexpr std::uint64_t MAX_LOADED_FILE_SIZE = 64U * 1024U * 1024U;

// The whole content of a text file. Only a regular file (after following
// links) is read: anything else, such as a FIFO, a device or a socket, fails
// at once, as does a file larger than MAX_LOADED_FILE_SIZE.
std::string load_string_file(const boost::filesystem::path& path);

// The whole content of a file as bytes, under the same rules as
// load_string_file (a directory fails when it is read).
std::vector<uint8_t> load_binary_file(const boost::filesystem::path& path);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
