#pragma once

#include <quorvel/driver/nexo/diagnostics/PeerOptions.hpp>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace quorvel::driver::nexo {

namespace diagnostics {
class PeerEmulatorServiceImpl;
}

/// Starts the emulator thread "peer-emu-srv" of `impl` and stores its handle;
/// fails with the thread library's resource error when no thread can start.
void runImpl(diagnostics::PeerEmulatorServiceImpl* impl);

namespace diagnostics {

/// One scenario running in the background on the thread "peer-emu-srv": the
/// thread connects the transport and runs every command; the owner waits for
/// the outcome. The owner must not destroy it from the emulator thread itself.
class PeerEmulatorService
{
public:
    explicit PeerEmulatorService(std::unique_ptr<PeerEmulatorServiceImpl> impl);
    /// Interrupts the scenario (a sleep or the start of the next command; a
    /// blocking connect, send or receive ends with its own time-out first) and
    /// joins the thread.
    ~PeerEmulatorService();

    PeerEmulatorService(const PeerEmulatorService&) = delete;
    PeerEmulatorService& operator=(const PeerEmulatorService&) = delete;

    /// Blocks until the scenario has ended; throws its failure. The outcome can
    /// be collected once: a second call fails with the future's already-retrieved error.
    void wait();

    PeerEmulatorServiceImpl& impl() { return *m_impl; }

private:
    std::unique_ptr<PeerEmulatorServiceImpl> m_impl;
};

/// Builds the controller (transport and parsed scenario; errors fail here,
/// before any thread starts) and starts the scenario. `base` anchors "include".
std::unique_ptr<PeerEmulatorService> make_peer(const PeerOptions& options, const std::string& listing,
                                               const boost::filesystem::path& base);
/// The same with default options listening on `port`.
std::unique_ptr<PeerEmulatorService> make_peer(int port, const std::string& listing,
                                               const boost::filesystem::path& base);

/// Reads the scenario file and starts it with the file as `base`.
std::unique_ptr<PeerEmulatorService> make_peer_from_file(const PeerOptions& options, boost::filesystem::path file);
std::unique_ptr<PeerEmulatorService> make_peer_from_file(int port, boost::filesystem::path file);

} // namespace diagnostics
} // namespace quorvel::driver::nexo
