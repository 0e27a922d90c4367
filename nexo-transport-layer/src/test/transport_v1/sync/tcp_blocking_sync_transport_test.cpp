// The blocking TCP synchronous transport over real loopback TCP, in both modes.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/TcpBlockingSyncTransportLayer.hpp>

#include <quorvel/driver/nexo/transport_v1/testing/ResidentMemory.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/exception/get_error_info.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using quorvel::driver::common::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

std::string what_of(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no failure>";
}

// Whole milliseconds since start on the test Clock, truncated, for the time bounds below.
long elapsed_ms(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// tc1 is fixed at 2000; tc2 is the one tests vary, and it comes back as timeout_ms in body-read
// failures, so it bounds the wait for a frame's body.
TransportLayerParams params_for(const std::string& address, std::int32_t tc2 = 1000)
{
    TransportLayerParams params;
    params.address = address;
    params.tc1Timeout = 2000;
    params.tc2Timeout = tc2;
    return params;
}

// A client transport connected to a listening scripted peer.
struct ClientLink
{
    // Members are initialised in declaration order before this body runs, so the peer is already
    // listening when connect is called; the wait makes sure the peer has accepted before the test
    // goes on.
    explicit ClientLink(std::int32_t tc2 = 1000)
    {
        transport.connect(params_for(peer->address(), tc2));
        EXPECT_TRUE(peer->waitForConnections(1));
    }

    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    // false selects client mode, as the name check in NamesByMode shows.
    TcpBlockingSyncTransportLayer transport{false};
};

// Repeats a to z, so size 28 gives "abcdefghijklmnopqrstuvwxyzab"; a lost or shifted byte changes
// the content.
Bytes text_bytes(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return bytes;
}

} // namespace

TEST(TcpBlockingSyncTransportTest, NamesByMode)
{
    EXPECT_EQ(TcpBlockingSyncTransportLayer(false).name(), "TcpClientSyncTransportLayer::client");
    EXPECT_EQ(TcpBlockingSyncTransportLayer(true).name(), "TcpClientSyncTransportLayer::server");
}

TEST(TcpBlockingSyncTransportTest, FramesTravelBothWays)
{
    // An empty body, a short one and a 40000-byte one, each sent and received in turn.
    const Bytes bodies[] = {{}, {'h', 'e', 'l', 'l', 'o'}, text_bytes(40000)};
    ClientLink link;
    std::size_t expectedTotal = 0;
    Bytes expectedWire;
    for (const Bytes& body : bodies)
    {
        SCOPED_TRACE(body.size());
        ASSERT_NO_THROW(link.transport.send(body));
        // The expected wire image of each send is the framed body; the six bytes awaited for "ok"
        // below show the frame adds a four-byte header.
        const Bytes wire = frame(body);
        expectedWire.insert(expectedWire.end(), wire.begin(), wire.end());
        expectedTotal += wire.size();

        ASSERT_TRUE(link.peer->send(frame(body)));
        std::vector<uint8_t> received;
        ASSERT_NO_THROW(received = link.transport.receive(2000));
        EXPECT_EQ(received, body);
    }
    // The peer's bytes are compared as one stream, so frames must arrive in order with nothing
    // between them.
    ASSERT_TRUE(link.peer->waitForReceived(expectedTotal));
    EXPECT_EQ(link.peer->received(), expectedWire);
    EXPECT_TRUE(link.transport.connected());
}

TEST(TcpBlockingSyncTransportTest, ServerAcceptsOneClientOnTheAddressPort)
{
    // The client dials from another thread because the server's connect is expected to accept a
    // client before it returns; it retries every 5 ms, up to 200 times, since it cannot know when
    // the server starts listening.
    const unsigned short port = free_loopback_port();
    std::unique_ptr<ScriptedPeer> client;
    std::thread connector([&]() {
        for (int i = 0; i < 200 && !client; ++i)
        {
            std::this_thread::sleep_for(5ms);
            client = ScriptedPeer::connectTo(port);
        }
    });
    TcpBlockingSyncTransportLayer server(true);
    // The host text is ignored: the server listens on every IPv4 address.
    EXPECT_NO_THROW(server.connect(params_for("dummy_address:" + std::to_string(port))));
    connector.join();
    ASSERT_TRUE(client);
    EXPECT_TRUE(server.connected());

    ASSERT_TRUE(client->send(frame(std::string("ping"))));
    EXPECT_EQ(server.receive(2000), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
    server.send({'o', 'k'});
    // Six bytes: the four-byte header and the two bytes of "ok".
    ASSERT_TRUE(client->waitForReceived(6));
    EXPECT_EQ(client->received(), frame(std::string("ok")));
}

TEST(TcpBlockingSyncTransportTest, BodyHasItsOwnDeadline)
{
    // The header comes at once, the body only after tc2: the receive fails
    // although its own time-out is far away.
    ClientLink link(150);
    // The header announces a 3-byte body; the late thread sends it after 600 ms, well beyond tc2 =
    // 150 ms.
    ASSERT_TRUE(link.peer->send(frame_header(3)));
    std::thread late([&]() {
        std::this_thread::sleep_for(600ms);
        link.peer->send({'a', 'b', 'c'});
    });
    const auto start = Clock::now();
    const std::string text = what_of([&]() { link.transport.receive(5000); });
    late.join();
    // rfind at position 0 checks that the text starts with this prefix, the rest being the system
    // error; bytes read [0] counts body bytes, and timeout_ms [150] is tc2, not the receive's
    // 5000.
    EXPECT_EQ(text.rfind("Failed to read: Required: [3], bytes read: [0], timeout_ms: [150], error: ", 0), 0U) << text;
    // Under 1500 ms shows the failure came near tc2, neither at the 5000 ms receive time-out nor
    // after the late bytes.
    EXPECT_LT(elapsed_ms(start), 1500);
    EXPECT_FALSE(link.transport.connected());
}

TEST(TcpBlockingSyncTransportTest, AFrameThatStopsShortCountsWhatArrivedAndEndsTheConnection)
{
    // The frame's count is what tells a peer that stopped in mid-frame from a
    // quiet one: both reads end with the same abort at their deadline.
    struct Case
    {
        const char* name;
        Bytes peerSends;
        std::string error; // prefix
        std::optional<std::uint64_t> frameBytes; // none: the failure names no frame
    };
    // Header reads carry the receive's 300 ms and body reads tc2's 200 ms; frameBytes counts
    // everything of the frame, header included, so 2, 4 and 4 + 3 = 7, and nothing when no byte
    // arrived.
    const Case cases[] = {
        {"nothing", {}, "Failed to read: Required: [4], bytes read: [0], timeout_ms: [300], error: ", std::nullopt},
        {"two header bytes", {0, 0}, "Failed to read: Required: [4], bytes read: [2], timeout_ms: [300], error: ", 2},
        {"header only", frame_header(10), "Failed to read: Required: [10], bytes read: [0], timeout_ms: [200], error: ",
         4},
        {"header and three body bytes", concat({frame_header(10), Bytes{1, 2, 3}}),
         "Failed to read: Required: [10], bytes read: [3], timeout_ms: [200], error: ", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientLink link(200);
        if (!c.peerSends.empty())
        {
            ASSERT_TRUE(link.peer->send(c.peerSends));
        }
        try
        {
            link.transport.receive(300);
            ADD_FAILURE() << "receive succeeded";
        }
        catch (const common::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0U) << e.what();
            // The count travels as boost error info on the exception and is absent when no frame
            // was begun.
            const std::uint64_t* frameBytes = boost::get_error_info<tag_frame_bytes_received>(e);
            EXPECT_EQ(frameBytes != nullptr ? std::optional<std::uint64_t>(*frameBytes) : std::nullopt, c.frameBytes);
        }
        EXPECT_FALSE(link.transport.connected());
        // Each failure ends the connection, which the peer sees as a close from the transport's
        // side.
        EXPECT_TRUE(link.peer->waitForRemoteClose());
    }
}

TEST(TcpBlockingSyncTransportTest, ReceiveTimeOutEndsTheConnection)
{
    ClientLink link;
    const auto start = Clock::now();
    const std::string text = what_of([&]() { link.transport.receive(150); });
    EXPECT_EQ(text.rfind("Failed to read: Required: [4], bytes read: [0], timeout_ms: [150], error: ", 0), 0U) << text;
    // Lower bound: a quiet connection is waited on for the full 150 ms.
    EXPECT_GE(elapsed_ms(start), 150);
    EXPECT_FALSE(link.transport.connected());
    EXPECT_TRUE(link.peer->waitForRemoteClose());

    // Every later operation fails at once until the next connect.
    const auto again = Clock::now();
    const std::string next = what_of([&]() { link.transport.send({1}); });
    // The later send fails on the closed socket without waiting; bytes count [5] is the one-byte
    // body plus its four-byte header.
    EXPECT_EQ(next.rfind("Failed to write: bytes count: [5], timeout_ms: [3000], error: ", 0), 0U) << next;
    EXPECT_LT(elapsed_ms(again), 1000);
}

TEST(TcpBlockingSyncTransportTest, AnnouncedBodyOver16MiBFailsAndEndsTheConnection)
{
    ClientLink link;
    // Announces 16777217 bytes, one over the limit; the failure follows from the header alone,
    // with no body awaited.
    ASSERT_TRUE(link.peer->send(frame_header(16 * 1024 * 1024 + 1)));
    const std::string text = what_of([&]() { link.transport.receive(2000); });
    EXPECT_EQ(text, "Failed to read: Required: [16777217], which exceeds the message size limit: [16777216] bytes.");
    EXPECT_FALSE(link.transport.connected());
    EXPECT_TRUE(link.peer->waitForRemoteClose());
}

TEST(TcpBlockingSyncTransportTest, BodyTakesMemoryOnlyForTheDataThatArrives)
{
    ClientLink link(300);
    // Announces exactly the 16 MiB limit but sends only 100 body bytes, so the read stalls and
    // ends at tc2 = 300 ms with 100 bytes counted.
    Bytes start = frame_header(16 * 1024 * 1024);
    const Bytes first = text_bytes(100);
    start.insert(start.end(), first.begin(), first.end());
    ASSERT_TRUE(link.peer->send(start));
    std::string text;
    // Growth under 8 MiB while receiving shows the body buffer is not sized to the whole announced
    // 16 MiB before the data arrives.
    const std::size_t growth = sync_test_support::resident_growth_while(
        [&]() { text = what_of([&]() { link.transport.receive(2000); }); });
    EXPECT_LT(growth, 8U * 1024 * 1024);
    EXPECT_EQ(text.rfind("Failed to read: Required: [16777216], bytes read: [100], timeout_ms: [300], error: ", 0), 0U)
        << text;
}

TEST(TcpBlockingSyncTransportTest, SecondDisconnectFailsAndTheDestructorOnlyLogs)
{
    LogCapture log;
    {
        ClientLink link;
        // The first disconnect closes the socket; the second one throws system_error with
        // bad_descriptor on the socket that is already closed.
        EXPECT_NO_THROW(link.transport.disconnect());
        EXPECT_FALSE(link.transport.connected());
        try
        {
            link.transport.disconnect();
            FAIL() << "second disconnect succeeded";
        }
        catch (const boost::system::system_error& e)
        {
            EXPECT_EQ(e.code(), boost::asio::error::bad_descriptor);
        }
    }
    {
        // A server-mode transport destroyed without ever connecting.
        TcpBlockingSyncTransportLayer neverConnected(true);
    }
    // One Error line each from the two destructors.
    EXPECT_EQ(log.find(common::LogLevel::Error, "[TcpClientSyncTransportLayer]").size(), 2U);
}
