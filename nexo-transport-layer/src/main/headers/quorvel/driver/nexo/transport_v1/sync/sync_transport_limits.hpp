#pragma once

#include <cstdint>

namespace quorvel {
namespace driver {
namespace nexo {

// Largest message body the synchronous transports take from a peer or a file.
// The peer controls the 4-byte length of a frame; a larger announcement fails
// the receive instead of letting the peer make the emulator reserve up to 4 GiB.
constexpr std::uint64_t MAX_SYNC_RECEIVE_SIZE = 16ULL * 1024 * 1024;

} // namespace nexo
} // namespace driver
} // namespace quorvel
