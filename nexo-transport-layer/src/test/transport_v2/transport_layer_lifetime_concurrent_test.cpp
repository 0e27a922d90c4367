// Tear-down of the transport service at random moments while other threads write,
// damage the layer and receive: run plainly, under ASan and under TSan.
//
// The owner keeps the service in a shared pointer and every other user holds its own
// reference while it uses the service; the owner disconnects and drops its reference
// whenever it likes. Nothing may crash, race or leak, no slot may run after the
// service is gone, each connection is lost exactly once, and the running operations
// fail only with the transport's connection errors.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerService.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <random>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using namespace std::chrono_literals;

namespace {

std::size_t open_descriptors()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        while (::readdir(dir) != nullptr)
        {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

time_point in(boost::chrono::milliseconds ms)
{
    return boost::chrono::steady_clock::now() + ms;
}

// What the slots saw; shared with the slots so it outlives every service.
struct Observed
{
    std::atomic<int> received{0};
    std::atomic<int> broken{0};
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
};

void bind_slots(TransportLayerService& service, const std::shared_ptr<Observed>& observed)
{
    service.signal_onReceived = [observed](const Bytes&) {
        observed->late += observed->gone ? 1 : 0;
        ++observed->received;
    };
    service.signal_onBroken = [observed]() {
        observed->late += observed->gone ? 1 : 0;
        ++observed->broken;
    };
}

// The failure class of a write: 2 or 3 for the transport's connection errors, 0 otherwise.
int write_failure(TransportLayerService& service, Bytes body)
{
    try
    {
        service.write(std::move(body), in(boost::chrono::milliseconds(300)), common::tag_timeout_ms(300));
        return -1;
    }
    catch (const common::ERTR02&)
    {
        return 2;
    }
    catch (const common::ERTR03&)
    {
        return 3;
    }
    catch (...)
    {
        return 0;
    }
}

} // namespace

TEST(TransportLayerLifetimeTest, ServiceTornDownAtRandomMomentsOverTcp)
{
    common::testing::LogCapture quiet(common::LogLevel::Warning);
    const std::size_t descriptorsBefore = open_descriptors();
    {
        common::IoContextRunner runner("nexo-transport", true);
        auto peer = ScriptedPeer::listen();
        std::mt19937 random(20261213);
        TransportLayerParams params;
        params.address = peer->address();

        constexpr int ITERATIONS = 200;
        for (int i = 0; i < ITERATIONS; ++i)
        {
            SCOPED_TRACE(i);
            auto observed = std::make_shared<Observed>();
            auto service = std::make_shared<TransportLayerService>(
                std::make_unique<TcpTransportIo>(runner.io(), TcpTransportIo::Client), "life");
            bind_slots(*service, observed);
            service->connect(params);
            ASSERT_TRUE(peer->waitForConnections(std::size_t(i) + 1));

            const int action = int(random() % 4);
            const auto ownerPause = std::chrono::microseconds(random() % 3000);
            const auto damagePause = std::chrono::microseconds(random() % 3000);
            std::weak_ptr<TransportLayerService> watch = service;

            // The peer's socket is used by its streaming thread only: closing it
            // from another thread would race with the send on its descriptor.
            std::atomic<bool> stop{false};
            std::atomic<int> peerAction{0}; // 1 reset, 2 close
            std::thread streamer([&]() {
                // Frames of up to 64 KiB until the connection refuses them.
                std::mt19937 sizes{std::uint32_t(i)};
                while (!stop)
                {
                    const int what = peerAction.exchange(0);
                    if (what != 0)
                    {
                        what == 1 ? peer->reset() : peer->close();
                        break;
                    }
                    if (!peer->send(frame(Bytes(sizes() % 65536, 's'))))
                    {
                        break;
                    }
                }
            });
            std::atomic<int> badFailures{0};
            std::atomic<bool> ownerDone{false};
            std::thread writer([user = service, &badFailures, &ownerDone]() mutable {
                for (int n = 0; n < 1000 && !ownerDone; ++n)
                {
                    const int failure = write_failure(*user, Bytes(std::size_t(n % 7) * 3000, 'w'));
                    if (failure == 0)
                    {
                        ++badFailures;
                    }
                    if (failure >= 0)
                    {
                        break;
                    }
                }
                user.reset(); // may be the last reference: the service is destroyed here
            });
            std::thread damager([user = service, damagePause]() mutable {
                std::this_thread::sleep_for(damagePause);
                user->getAsyncTransportLayer().damage();
                user.reset();
            });

            std::this_thread::sleep_for(ownerPause);
            switch (action)
            {
            case 0: service->tryDisconnect(); break;
            case 1:
            case 2:
                peerAction = action;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
                break;
            default: break; // only dropped: the destructor disconnects
            }
            service.reset();
            ownerDone = true;

            damager.join();
            writer.join();
            stop = true;
            streamer.join();
            peer->reset();
            EXPECT_TRUE(watch.expired());
            observed->gone = true;

            EXPECT_EQ(badFailures, 0) << "writes fail only with the connection errors";
            EXPECT_EQ(observed->broken, 1) << "one connection, one loss";
        }
        // A late completion would have to pass through the I/O thread: let it run.
        EXPECT_TRUE(common::IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(1000)));
    }
    EXPECT_EQ(open_descriptors(), descriptorsBefore) << "no socket or thread resource left behind";
}

TEST(TransportLayerLifetimeTest, LateSlotCallsNeverHappen)
{
    common::testing::LogCapture quiet(common::LogLevel::Warning);
    common::IoContextRunner runner("nexo-transport", true);
    auto peer = ScriptedPeer::listen();
    TransportLayerParams params;
    params.address = peer->address();
    std::mt19937 random(7);
    for (int i = 0; i < 100; ++i)
    {
        auto observed = std::make_shared<Observed>();
        {
            auto service = std::make_unique<TransportLayerService>(
                std::make_unique<TcpTransportIo>(runner.io(), TcpTransportIo::Client), "late");
            bind_slots(*service, observed);
            service->connect(params);
            ASSERT_TRUE(peer->waitForConnections(std::size_t(i) + 1));
            // Frames keep arriving while the service goes.
            ASSERT_TRUE(peer->send(concat({frame("a"), frame(""), frame(Bytes(30000, 'b')), frame("c")})));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (i % 2 == 0)
            {
                service->unbindSlots();
                observed->gone = true;
            }
        }
        observed->gone = true;
        EXPECT_TRUE(common::IoContextRunner::static_sync(runner.io(), boost::chrono::milliseconds(1000)));
        EXPECT_EQ(observed->late, 0) << "iteration " << i;
        EXPECT_LE(observed->broken, 1);
    }
}

TEST(TransportLayerLifetimeTest, DisconnectAndDropWhileWritersRunOverTheDummyTransport)
{
    common::testing::LogCapture quiet(common::LogLevel::Warning);
    common::IoContextRunner runner("nexo-transport", true);
    std::mt19937 random(99);
    for (int i = 0; i < 100; ++i)
    {
        auto observed = std::make_shared<Observed>();
        auto service =
            std::make_shared<TransportLayerService>(std::make_unique<DummyTransportIo>(runner.io()), "dummy");
        bind_slots(*service, observed);
        service->connect(TransportLayerParams());
        std::atomic<int> badFailures{0};
        std::atomic<bool> ownerDone{false};
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w)
        {
            writers.emplace_back([user = service, &badFailures, &ownerDone]() mutable {
                for (int n = 0; n < 100 && !ownerDone; ++n)
                {
                    const int failure = write_failure(*user, Bytes(10, 'd'));
                    badFailures += failure == 0 ? 1 : 0;
                    if (failure >= 0)
                    {
                        break;
                    }
                }
                user.reset();
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        if (i % 2 == 0)
        {
            service->disconnect();
        }
        service.reset();
        ownerDone = true; // the last writer to stop destroys the service
        for (auto& writer : writers)
        {
            writer.join();
        }
        EXPECT_EQ(badFailures, 0);
        EXPECT_EQ(observed->broken, 1);
    }
}
