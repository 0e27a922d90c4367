#pragma once

#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace common {

// Raw bytes of wire data; any byte value may occur, NUL included.
using Chunk = std::vector<unsigned char>;

Chunk to_chunk(const boost::string_view& text);
std::string chunk_to_string(const Chunk& chunk);

// A view over the chunk's own bytes; valid while the chunk lives and is not resized.
boost::string_view chunk_as_string_view(const Chunk& chunk);

namespace base64 {

// Standard alphabet with '=' padding, no line breaks. The result is replaced.
void encode(Chunk& result, const void* data, std::size_t size);
std::string encode(const std::string& data);

// Decoding stops, without error, at the end, at the first '=' or at the first
// character outside the alphabet. Fails (Exception) when the characters read
// decode to more bytes than floor(n / 4) * 3 for a text of n characters, as
// unpadded texts such as "Zm8" do. The result is replaced only on success.
void decode(Chunk& result, const std::string& text);
void decode(std::string& result, const std::string& text);

}  // namespace base64
}  // namespace common
}  // namespace driver
}  // namespace quorvel
