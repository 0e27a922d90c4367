#pragma once

#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>

#include <boost/optional.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

// Replays canned answers: each receive returns the whole content of the next
// response file of a directory (or of one file), cycling through them; sends
// are only logged. Only regular files of at most 16 MiB are read; any other
// response file fails its turn.
class FileSyncTransportLayer : public virtual ISyncTransportLayer
{
public:
    FileSyncTransportLayer() = default;

    std::string name() override;
    // Collects the response files at the address: every entry of a directory
    // in listing order, or the path itself.
    void connect(const TransportLayerParams& params) override;
    void disconnect() override;
    bool connected() override;
    void send(const std::vector<uint8_t>& message) override;
    // The next response file's bytes; `timeoutMs` only appears in failure texts.
    std::vector<uint8_t> receive(int timeoutMs) override;

    // Advances to the next response file (1-based, wrapping to the first).
    void nextFileForResponse();
    // The path of the current response file, or nothing without files.
    boost::optional<std::string> currentFileForResponse() const;

private:
    std::vector<std::string> m_paths;
    std::size_t m_current = 0;
    std::string m_rootPath;
    bool m_connected = false;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
