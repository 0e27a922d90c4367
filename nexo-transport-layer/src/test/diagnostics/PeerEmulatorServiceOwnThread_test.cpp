#include <quorvel/driver/nexo/diagnostics/PeerEmulatorService.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel::driver::nexo::diagnostics {
namespace {

std::atomic<PeerEmulatorService*> g_service{nullptr};

/// Makes the emulator thread destroy its own service: a log slot that runs on
/// that thread deletes the service when the scenario echoes "destroy".
void destroyFromTheEmulatorThread()
{
    common::LogContext::instance().logSignal().connect([](const common::LogEntry& entry) {
        if (entry.message == "[NexoPeerController]destroy")
        {
            delete g_service.exchange(nullptr);
        }
    });
    PeerOptions options;
    options.syncTransportType = TransportLayerType::DUMMY;
    g_service = make_peer(options, "sleep 100 ms\necho destroy\nsleep 10 s\n", {}).release();
    std::this_thread::sleep_for(std::chrono::seconds(5));
}

TEST(PeerEmulatorServiceDeathTest, DestroyingTheServiceFromItsOwnThreadIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(destroyFromTheEmulatorThread(),
                 "Assertion failed: .*The peer emulator service is destroyed from its own scenario thread");
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
