// Lifetime of the protocol engine under forced tear-down: while a writer, a
// blocking reader and the heartbeat use the engine on other threads and the
// terminal sends messages, another thread disconnects it, drops its transport
// or lets go of it at a random moment. Run under the sanitizers this finds
// races, use after free and callbacks that outlive the engine; the descriptor
// and thread counts find what is left behind.

#include "NexoStackTestSupport.hpp"

#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace quorvel::driver::core {
namespace {

using namespace testing;
using nexo::transport_v2::test_support::frame;
using nexo::transport_v2::test_support::ScriptedPeer;

std::size_t entries(const char* directory)
{
    std::size_t n = 0;
    DIR* dir = ::opendir(directory);
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
    {
        n += entry->d_name[0] != '.' ? 1 : 0;
    }
    if (dir)
    {
        ::closedir(dir);
    }
    return n;
}

enum class Ending
{
    ForcedClose,  // disconnect, then drop the transport (a close or destroy by force)
    Disconnect,   // disconnect only
    DropService,  // drop the connected transport without disconnecting first
    Destroy,      // the last reference goes while the heartbeat and the transport run
};

void run_once(std::mt19937& random, ScriptedPeer* peer, Ending ending)
{
    const nexo::NexoConfig config =
        peer ? engine_config(peer->address()) : engine_config("127.0.0.1:1", nexo::TransportLayerType::DUMMY);
    const std::size_t connectionsBefore = peer ? peer->connectionCount() : 0;
    auto stack = std::make_shared<NexoStack>(config);
    stack->initTransportLayer();
    stack->connect();
    stack->configurePing(1);

    std::atomic<bool> stop{false};
    std::thread writer;
    std::thread reader;
    if (ending != Ending::Destroy)
    {
        writer = std::thread([stack, &stop]() {
            while (!stop)
            {
                try
                {
                    stack->write(nexo::DiagnosisRequest());
                }
                catch (...)
                {
                }
            }
        });
        // The first read's time-out (which damages the connection) may meet the tear-down.
        const long readRangeMs = 1 + static_cast<long>(random() % 8);
        reader = std::thread([stack, &stop, readRangeMs]() {
            while (!stop)
            {
                try
                {
                    stack->read(common::TimeRange(boost::chrono::milliseconds(readRangeMs)), ReadPredicate());
                }
                catch (...)
                {
                }
            }
        });
    }
    if (peer)
    {
        EXPECT_TRUE(peer->waitForConnections(connectionsBefore + 1));
        peer->send(frame(diagnosis_response(1)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    switch (ending)
    {
    case Ending::ForcedClose:
        stack->disconnect();
        stack->setTransportLayer(std::unique_ptr<NexoStack::TransportLayerService>());
        break;
    case Ending::Disconnect:
        stack->tryDisconnect();
        break;
    case Ending::DropService:
        stack->setTransportLayer(std::unique_ptr<NexoStack::TransportLayerService>());
        break;
    case Ending::Destroy:
        break;
    }
    // The engine goes with the last reference: here, or on the writer's or
    // the reader's thread when it ends.
    stack.reset();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    stop = true;
    if (writer.joinable())
    {
        writer.join();
    }
    if (reader.joinable())
    {
        reader.join();
    }
}

TEST(NexoStackLifetime, ForcedTearDownWhileWriterReaderAndHeartbeatRun)
{
    // One engine first, so that threads the runtime starts once (the sanitizer's
    // own) are in the baseline.
    { NexoStack warmUp(engine_config("127.0.0.1:1", nexo::TransportLayerType::DUMMY)); }
    const std::size_t descriptorsBefore = entries("/proc/self/fd");
    const std::size_t threadsBefore = entries("/proc/self/task");
    {
        std::mt19937 random(12345);
        auto peer = ScriptedPeer::listen();
        constexpr int iterations = 200;
        for (int i = 0; i < iterations; ++i)
        {
            const Ending ending = static_cast<Ending>(i % 4);
            run_once(random, (i / 4) % 2 == 0 ? peer.get() : nullptr, ending);
        }
    }
    EXPECT_EQ(entries("/proc/self/fd"), descriptorsBefore);
    EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
}

} // namespace
} // namespace quorvel::driver::core
