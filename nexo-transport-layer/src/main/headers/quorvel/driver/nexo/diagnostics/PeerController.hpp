#pragma once

#include <quorvel/driver/nexo/diagnostics/PeerListing.hpp>
#include <quorvel/driver/nexo/diagnostics/PeerOptions.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {

/// Interpreter of a parsed scenario. It plays one actor (the own actor): that
/// actor's send lines are sent, every other actor's send lines are messages
/// that must arrive, and silence lines check that nothing arrives. Used by the
/// emulator's thread only.
class PeerController
{
public:
    /// Builds the transport of the options' type (unconnected) and parses the listing.
    PeerController(const PeerOptions& options, const std::string& listing, const boost::filesystem::path& base);

    /// The same over a transport built by the caller.
    PeerController(std::unique_ptr<ISyncTransportLayer> transport, const PeerOptions& options,
                   const std::string& listing, const boost::filesystem::path& base);

    ~PeerController();

    PeerController(const PeerController&) = delete;
    PeerController& operator=(const PeerController&) = delete;

    /// Runs one command (an interruption point first; a null command does nothing).
    void run(const ICommand* command);

    void run(const DefaultActorCommand* command);
    void run(const ActorsCommand* command);
    void run(const EchoCommand* command);
    void run(const SleepCommand* command);
    void run(const SendCommand* command);
    void run(const AssertNoMessagesCommand* command);

    /// What the emulator service uses to connect and to step through the scenario.
    ISyncTransportLayer& transport() { return *m_transport; }
    const TransportLayerParams& transportLayerParams() const { return m_options.transportLayerParams; }
    const CommandList& commands() const { return m_commands; }
    /// The next command to run, advancing the index; null at the end.
    const ICommand* nextCommand();

    /// State of the interpreter, for inspection.
    const std::string& actor() const { return m_actor; }
    const std::map<std::string, bool>& variables() const { return m_variables; }
    bool active() const;

private:
    void checkActor(const std::string& actor) const;
    int timeoutOf(int commandTimeoutMs) const;

    std::unique_ptr<ISyncTransportLayer> m_transport;
    PeerOptions m_options;
    CommandList m_commands;
    std::size_t m_nextCommand = 0;
    std::string m_actor;
    std::vector<std::string> m_allowedActors;
    std::map<std::string, bool> m_variables;
    std::list<bool> m_ifStack;
    bool m_sendingDisallowed = false;
};

} // namespace quorvel::driver::nexo::diagnostics
