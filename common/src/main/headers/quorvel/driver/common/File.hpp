#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace common {

// The whole content of a text file.
std::string load_string_file(const boost::filesystem::path& path);

// The whole content of a file as bytes.
std::vector<uint8_t> load_binary_file(const boost::filesystem::path& path);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
