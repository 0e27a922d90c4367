/*
 * Tests the peer emulator service that make_peer and make_peer_from_file build from a scenario
 * listing and run on its own "peer-emu-srv" thread, where wait() hands back the outcome and
 * rethrows the scenario's failure. Most tests use the dummy synchronous transport, so no network
 * is needed and an await simply times out. The TCP tests play the sale system with SaleClient: it
 * connects to the emulator's blocking server on a free loopback port and exchanges frames prefixed
 * by a four-byte big-endian length. Empty frames act as heartbeats that awaits and silences skip.
 */
#include <quorvel/driver/nexo/diagnostics/PeerEmulatorService.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/future.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using common::LogLevel;
using common::testing::LogCapture;
using ::testing::HasSubstr;

PeerOptions dummyOptions()
{
    PeerOptions options;
    options.syncTransportType = TransportLayerType::DUMMY;
    return options;
}

/// The failure text that `wait` rethrows, or "" when the scenario succeeded.
std::string outcome(PeerEmulatorService& service)
{
    // wait() reads a one-shot result, so each service's outcome may be taken only once.
    try
    {
        service.wait();
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

TEST(PeerEmulatorService, EmptyScenarioSucceedsAndTheOutcomeIsCollectedOnce)
{
    auto service = make_peer(dummyOptions(), "# nothing to do\n", {});
    service->wait();
    // The second wait throws boost::future_already_retrieved because the first one consumed the
    // result.
    EXPECT_THROW(service->wait(), boost::future_already_retrieved);
}

TEST(PeerEmulatorService, FailingAwaitIsRethrownByWait)
{
    LogCapture capture(LogLevel::Warning);
    auto service = make_peer(dummyOptions(), "default actor terminal\ncashier sends containing LoginRequest\n", {});
    // Only a substring is matched because the message goes on with the time-out value.
    EXPECT_THAT(outcome(*service), HasSubstr("DummySyncTransportLayer: Receive timeout: ["));
    bool logged = false;
    for (const auto& line : capture.lines(LogLevel::Warning))
    {
        // rfind at position 0 is a prefix test, and the line must come from the emulator thread,
        // so the failure is logged where the scenario ran.
        if (line.message.rfind("[PeerEmulator]Peer controller has failed: ", 0) == 0)
        {
            logged = true;
            EXPECT_EQ(line.threadName, "peer-emu-srv");
        }
    }
    EXPECT_TRUE(logged);
}

TEST(PeerEmulatorService, ListingAndFileErrorsFailBeforeAnyThreadStarts)
{
    LogCapture capture(LogLevel::Info);
    const auto missing = boost::filesystem::temp_directory_path() / "no-such-peer-scenario.txt";
    try
    {
        make_peer_from_file(dummyOptions(), missing);
        ADD_FAILURE() << "a missing scenario file was accepted";
    }
    catch (const common::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Cannot read file: Given path doesn't exist.");
    }
    // The load is logged at Info before the missing file makes the read fail.
    EXPECT_THAT(capture.messages(LogLevel::Info).front(), HasSubstr("[PeerEmulator]Loading peer listing from: \""));

    // An unknown verb fails the parse inside make_peer.
    EXPECT_THROW(make_peer(dummyOptions(), "terminal dances\n", {}), common::Exception);
    PeerOptions unsupported = dummyOptions();
    // A transport type the factory does not accept must throw as well.
    unsupported.syncTransportType = static_cast<TransportLayerType>(6);
    EXPECT_THROW(make_peer(unsupported, "", {}), common::Exception);
    // None of the three failures may have started the scenario thread, so no captured line carries
    // its name.
    for (const auto& line : capture.lines())
    {
        EXPECT_NE(line.threadName, "peer-emu-srv") << line.message;
    }
}

TEST(PeerEmulatorService, DestructionEndsALongSleepAtOnce)
{
    auto service = make_peer(dummyOptions(), "echo before\nsleep 600 s\necho never\n", {});
    // Gives the scenario thread time to start, so the reset lands while it sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    // The 600 s sleep must be cut short, since destruction returns within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(PeerEmulatorService, OptionsDefaultsAndPort)
{
    PeerOptions options;
    EXPECT_EQ(options.syncTransportType, TransportLayerType::TCP_BLOCKING_SERVER);
    EXPECT_EQ(options.transportLayerParams.address, "dummy_host:7778");
    EXPECT_EQ(options.transportLayerParams.tc1Timeout, 1000);
    EXPECT_EQ(options.transportLayerParams.tc2Timeout, 1000);
    EXPECT_EQ(options.transportLayerParams.maxMessageSize, 32768u);
    EXPECT_EQ(options.defaultTimeoutMs, 10000);
    EXPECT_TRUE(options.actor.empty());
    EXPECT_TRUE(options.variables.empty());
    // setPort replaces only the port in the address and keeps the host.
    options.setPort(7777);
    EXPECT_EQ(options.transportLayerParams.address, "dummy_host:7777");
}

/// The sale system's side in the test: a plain TCP client speaking frames.
class SaleClient
{
public:
    explicit SaleClient(unsigned short port) : m_socket(m_io)
    {
        // The emulator listens once its thread has started; retry until it does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The connect fails until the emulator's server listens; after 5 s the last error is
        // reported as a test failure and the client stays unconnected.
        for (;;)
        {
            boost::system::error_code error;
            m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
            if (!error || std::chrono::steady_clock::now() > deadline)
            {
                EXPECT_FALSE(error) << error.message();
                return;
            }
            // Closing resets the socket after a failed connect, before the next attempt.
            m_socket.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void send(const std::string& body)
    {
        const auto size = static_cast<std::uint32_t>(body.size());
        // A 300-byte body gives the header 00 00 01 2C.
        std::vector<uint8_t> frame = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                      static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        frame.insert(frame.end(), body.begin(), body.end());
        asio::write(m_socket, asio::buffer(frame));
    }

    std::string receive()
    {
        std::vector<uint8_t> header(4);
        asio::read(m_socket, asio::buffer(header));
        // The same big-endian length is reassembled from the four header bytes.
        const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16)
                               | (std::size_t{header[2]} << 8) | header[3];
        std::string body(size, '\0');
        asio::read(m_socket, asio::buffer(body));
        return body;
    }

    void close() { m_socket.close(); }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

unsigned short freePort()
{
    asio::io_context io;
    // Binding to port 0 lets the system pick a free port, which the acceptor releases on return so
    // the emulator can bind it.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

PeerOptions serverOptions(unsigned short port)
{
    PeerOptions options;
    options.setPort(port);
    // The long time-outs keep the first await from expiring while the client is still retrying its
    // connect.
    options.transportLayerParams.tc1Timeout = 5000;
    options.defaultTimeoutMs = 5000;
    return options;
}

TEST(PeerEmulatorService, PlaysTheTerminalOverTcpSkippingHeartbeats)
{
    const unsigned short port = freePort();
    auto service = make_peer(serverOptions(port),
                             "default actor terminal\n"
                             "cashier sends containing LoginRequest\n"
                             "terminal sends:\n<LoginResponse/>\n\n"
                             "cashier silence in 100 ms\n",
                             {});
    SaleClient client(port);
    // These two empty frames are heartbeats that the await skips before the login request.
    client.send("");
    client.send("");
    client.send("<SaleToPOIRequest><LoginRequest/></SaleToPOIRequest>");
    EXPECT_EQ(client.receive(), "<LoginResponse/>\n");
    // A heartbeat during the 100 ms silence does not break it.
    client.send("");
    EXPECT_EQ(outcome(*service), "");
}

TEST(PeerEmulatorService, ALostSaleSystemIsNoSilence)
{
    const unsigned short port = freePort();
    auto service = make_peer(serverOptions(port), "default actor terminal\ncashier silence in 3 s\n", {});
    {
        SaleClient client(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Closing during the 3 s silence makes the emulator's read hit end of file, which fails
        // the silence rather than counting as one.
        client.close();
    }
    EXPECT_THAT(outcome(*service), HasSubstr("End of file"));
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
