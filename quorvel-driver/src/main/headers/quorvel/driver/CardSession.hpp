#pragma once

// The read loop of the transactions that end at the terminal's card
// acquisition response: the card data and the PIN change.

#include <quorvel/driver/core/CoreExchangeService.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <functional>

namespace quorvel {
namespace driver {
namespace card_session {

// Reads the running transaction of `ces` until the terminal's card acquisition
// response and returns the code that `onResponse` gives for it. On the way,
// ticks are written back (the abort path), display requests are answered with
// success and any other message is ignored with the Debug line "<operation>:
// Message ignored: " and its type. A transaction that ends without the
// response gives 0 after a Warning.
int readUntilCardAcquisitionResponse(core::CoreExchangeService& ces, const char* operation,
                                     const std::function<int(const nexo::CardAcquisitionResponse&)>& onResponse);

}  // namespace card_session
}  // namespace driver
}  // namespace quorvel
