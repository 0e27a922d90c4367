/*
 * Sets the emulator's defaults, a blocking TCP server on port 7778 with a 10 s time-out, and
 * rebuilds the address when the port changes.
 */
#include <quorvel/driver/nexo/diagnostics/PeerOptions.hpp>

namespace quorvel::driver::nexo::diagnostics {

PeerOptions::PeerOptions()
    : syncTransportType(TransportLayerType::TCP_BLOCKING_SERVER)
    , defaultTimeoutMs(DEFAULT_TIMEOUT_MS)
{
    transportLayerParams.address = "dummy_host:7778";
}

void PeerOptions::setPort(int port)
{
    // Replaces the whole address string, so any host set earlier is lost.
    transportLayerParams.address = "dummy_host:" + std::to_string(port);
}

} // namespace quorvel::driver::nexo::diagnostics
