#include <quorvel/driver/common/Chunk.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <boost/beast/core/detail/base64.hpp>

namespace quorvel {
namespace driver {
namespace common {

Chunk to_chunk(const boost::string_view& text) {
    return Chunk(text.begin(), text.end());
}

std::string chunk_to_string(const Chunk& chunk) {
    return std::string(chunk.begin(), chunk.end());
}

boost::string_view chunk_as_string_view(const Chunk& chunk) {
    if (chunk.empty()) {
        return boost::string_view();
    }
    return boost::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

namespace base64 {

namespace codec = boost::beast::detail::base64;

void encode(Chunk& result, const void* data, std::size_t size) {
    result.assign(codec::encoded_size(size), 0);
    if (size == 0) {
        return;
    }
    const std::size_t written = codec::encode(result.data(), data, size);
    result.resize(written);
}

std::string encode(const std::string& data) {
    Chunk encoded;
    encode(encoded, data.data(), data.size());
    return chunk_to_string(encoded);
}

void decode(Chunk& result, const std::string& text) {
    const std::size_t expected = codec::decoded_size(text.size());
    // The decoder turns a last group of 2 or 3 characters into 1 or 2 bytes even when
    // the text is too short to hold its padding: reserve room for that group too, so
    // that nothing is written past the buffer, and refuse the result afterwards.
    Chunk decoded(expected + 3, 0);
    const std::size_t written = codec::decode(decoded.data(), text.data(), text.size()).first;
    if (written > expected) {
        QUORVEL_THROW(Exception(to_string("Expected decoded size: [", expected, "] must be <= decode operation size: [",
                                          written, "].")));
    }
    decoded.resize(written);
    result.swap(decoded);
}

void decode(std::string& result, const std::string& text) {
    Chunk decoded;
    decode(decoded, text);
    result.assign(decoded.begin(), decoded.end());
}

}  // namespace base64
}  // namespace common
}  // namespace driver
}  // namespace quorvel
