#pragma once

// The state of one run of the demo program and the execution of its options.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/app/ProgramOptions.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/diagnostics/PeerEmulatorService.hpp>

#include <boost/thread/thread.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvel::driver::app {

/// A C configuration structure with a flag telling whether it was finalised.
template <typename T>
struct released_holder
{
    T value{};
    bool released = false;
};

class ProgramContext
{
public:
    explicit ProgramContext(const ProgramOptions& options);
    ~ProgramContext();

    ProgramContext(const ProgramContext&) = delete;
    ProgramContext& operator=(const ProgramContext&) = delete;

    /// Runs help or version, or else every option in order; the first non-zero result ends the run.
    int processOptions(const ProgramOptions& options);
    /// Executes one option; 0 to go on.
    int processOption(const po::option& option);

    /// The program's driver handle, created on first use (once, under a mutex).
    void* driver();
    /// Rewrites the sale-system identity and transport parameters of the live configuration.
    void updateConfig();
    /// The driver's live configuration (the driver is created first when needed).
    nexo::NexoConfig& config();

    /// The emulator of the last "peer" option, if any.
    nexo::diagnostics::PeerEmulatorService* peer() { return m_peer.get(); }
    /// True when an emulator that a later "peer" option replaced had failed.
    bool replacedPeerFailed() const { return m_replacedPeerFailed; }

private:
    int payment();
    int check(const po::option& option);
    int getCardData();
    void startPeer(const boost::filesystem::path& scenario);
    void interactive();
    void writeConfig(nexo::NexoConfig& live);

    boost::thread_group m_threads;
    ProgramOptions m_options;
    released_holder<Zerv_EcrConfiguration> m_ecrConfiguration;
    released_holder<Zerv_PoiConfiguration> m_poiConfiguration;
    api_c::wrapper<Zerv_TransactionParams> m_transactionParams;
    std::int32_t m_transactionCounter = 1;
    std::int32_t m_abortDelayMs = -1;
    bool m_abortOnDualCallback = false;
    std::int32_t m_onTransactionStartedSleepMs = 0;
    std::int32_t m_dualSleepMs = 0;
    std::int32_t m_peerPort;
    std::mutex m_driverMutex;
    std::unique_ptr<void, api_c::driver_deleter> m_driver;
    std::unique_ptr<nexo::diagnostics::PeerEmulatorService> m_peer;
    bool m_replacedPeerFailed = false;

    friend class DemoClientContext;
};

} // namespace quorvel::driver::app
