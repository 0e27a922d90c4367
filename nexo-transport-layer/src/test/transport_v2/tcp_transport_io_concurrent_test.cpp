// TcpTransportIo over real loopback TCP against a scripted peer.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/asio/post.hpp>
#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <future>
#include <random>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using Event = TransportEvent;
using namespace std::chrono_literals;

namespace {

bool ipv6_loopback_available()
{
    // Probes IPv6 by binding a stream socket to ::1 with port 0. The result is false when the
    // family or the address is unavailable, and an opened descriptor is always closed.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

TransportLayerParams params_for(const std::string& address)
{
    // Every other parameter keeps its default; only the address varies between tests.
    TransportLayerParams params;
    params.address = address;
    return params;
}

template <typename E> bool is_a(const Event& event)
{
    if (!event.error)
    {
        return false;
    }
    try
    {
        // Rethrowing recovers the concrete class from the exception_ptr. Any other class falls
        // into the empty catch and gives false.
        boost::rethrow_exception(event.error);
    }
    catch (const E&)
    {
        return true;
    }
    catch (...)
    {}
    return false;
}

bool has_error_code(const Event& event)
{
    if (!event.error)
    {
        return false;
    }
    try
    {
        boost::rethrow_exception(event.error);
    }
    catch (const boost::exception& e)
    {
        // Only exceptions built on boost::exception can carry tag_error_code; anything else counts
        // as having none.
        return boost::get_error_info<common::tag_error_code>(e) != nullptr;
    }
    catch (...)
    {}
    return false;
}

// A client transport connected to its own listening peer.
struct Connected
{
    // Members are built in declaration order (client, peer, transport), so the peer listens before
    // the transport exists, and the transport is destroyed first.
    explicit Connected(boost::asio::io_context& io)
        : peer(ScriptedPeer::listen()), transport(std::make_unique<TcpTransportIo>(io, TcpTransportIo::Client))
    {
        transport->connect(params_for(peer->address()), client, 1);
        // A constructor cannot use ASSERT_*, so success is kept in ok for the caller to assert.
        // The connect must report no error, and the peer must see the connection.
        ok = client.waitFor(1) && !client.event(0).error && peer->waitForConnections(1);
    }

    Event receiveOne(std::vector<unsigned char>& data, std::int64_t id)
    {
        // Counting before the call lets one link run several receives. The new report is the first
        // event after the old count.
        const std::size_t before = client.count();
        transport->receive(data, id);
        EXPECT_TRUE(client.waitFor(before + 1));
        return client.event(before);
    }

    RecordingClient client;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<TcpTransportIo> transport;
    bool ok = false;
};

class TcpClientTest : public ::testing::Test
{
protected:
    // Each test gets a new peer and transport. Declared last, the transport is destroyed while the
    // I/O thread, client and log capture still exist.
    void SetUp() override
    {
        peer = ScriptedPeer::listen();
        transport = std::make_unique<TcpTransportIo>(ioThread.io(), TcpTransportIo::Client);
    }

    void connect()
    {
        transport->connect(params_for(peer->address()), client, 1);
        ASSERT_TRUE(client.waitFor(1));
        ASSERT_EQ(client.event(0).kind, Event::Connected);
        ASSERT_FALSE(client.event(0).error) << client.event(0).diagnostic();
        // The peer's own count confirms that the TCP connection reached it, beyond the client
        // reporting success.
        ASSERT_TRUE(peer->waitForConnections(1));
    }

    // Starts one receive and waits for its report.
    Event receiveOne(std::vector<unsigned char>& data, std::int64_t id)
    {
        const std::size_t before = client.count();
        transport->receive(data, id);
        EXPECT_TRUE(client.waitFor(before + 1));
        const Event event = client.event(before);
        // Unlike Connected::receiveOne, the fixture's version also checks the report's kind and
        // id.
        EXPECT_EQ(event.kind, Event::Received);
        EXPECT_EQ(event.id, id);
        return event;
    }

    LogCapture log;
    IoThread ioThread;
    RecordingClient client;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<TcpTransportIo> transport;
};

} // namespace

TEST_F(TcpClientTest, SendPutsOneFrameOnTheWire)
{
    connect();
    const std::vector<unsigned char> empty;
    std::vector<unsigned char> body300(300);
    for (std::size_t i = 0; i < body300.size(); ++i)
    {
        body300[i] = static_cast<unsigned char>(i);
    }
    std::vector<unsigned char> big(100000, 'x');

    // Each send waits for its report before the next starts, so the three frames reach the wire in
    // this order.
    transport->send(empty, 2);
    ASSERT_TRUE(client.waitFor(2));
    transport->send(body300, 3);
    ASSERT_TRUE(client.waitFor(3));
    transport->send(big, 4);
    ASSERT_TRUE(client.waitFor(4));
    for (std::size_t i = 1; i < 4; ++i)
    {
        EXPECT_EQ(client.event(i).kind, Event::Sent);
        EXPECT_EQ(client.event(i).id, static_cast<long>(i + 1));
        EXPECT_FALSE(client.event(i).error) << client.event(i).diagnostic();
    }

    // Expected bytes: the empty body is a bare header 00 00 00 00. The 300-byte body is 00 00 01
    // 2C followed by bytes 0..255 then 0..43, and the large body is framed by frame(). That makes
    // 4 + 304 + 100004 = 100312 bytes in all.
    const Bytes expected = concat({Bytes{0, 0, 0, 0}, Bytes{0x00, 0x00, 0x01, 0x2C},
                                   Bytes(body300.begin(), body300.end()), frame(Bytes(big.begin(), big.end()))});
    ASSERT_TRUE(peer->waitForReceived(expected.size()));
    EXPECT_EQ(peer->received(), expected);
    // The log states the header and body sizes separately, as (4+)[300].
    EXPECT_EQ(log.count("[3]Starting to write (4+)[300] bytes."), 1U);
    EXPECT_EQ(log.count("[3]Message write success: (4+)[300] bytes."), 1U);
}

TEST_F(TcpClientTest, ReceiveDeliversExactlyOneFrameWhateverTheSegmentation)
{
    connect();
    const std::string a = "<SaleToPOIResponse/>";
    const Bytes big(100000, 'b');

    // Three frames in one segment, then a frame dribbled byte by byte, then a
    // frame larger than the configured maximum message size.
    ASSERT_TRUE(peer->send(concat({frame(a), frame(Bytes{}), frame("xyz")})));
    // The buffer is prefilled so the zero-length frame below can show that an empty frame does not
    // clear it.
    std::vector<unsigned char> data{'k', 'e', 'e', 'p'};

    // The first receive takes only the first of the three frames that arrived in one segment. The
    // rest stay buffered for the next receives.
    Event event = receiveOne(data, 10);
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(std::string(data.begin(), data.end()), a);

    data.assign({'k', 'e', 'e', 'p'});
    event = receiveOne(data, 11);
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(std::string(data.begin(), data.end()), "keep") << "an empty frame leaves the buffer untouched";
    EXPECT_EQ(log.count("[11]Zero-length message received."), 1U);

    // A non-empty frame replaces the buffer's content, here "keep" with "xyz".
    event = receiveOne(data, 12);
    EXPECT_EQ(std::string(data.begin(), data.end()), "xyz");

    // The peer feeds one byte per millisecond from its own thread while the receive waits, so the
    // header and body arrive in many pieces.
    std::thread dribbler([&]() { peer->sendDribbled(frame("dribbled <Body/>"), 1ms); });
    event = receiveOne(data, 13);
    dribbler.join();
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(std::string(data.begin(), data.end()), "dribbled <Body/>");

    // peer->send blocks until the socket takes all 100004 bytes, so it runs on a thread while the
    // receive drains them.
    std::thread sender([&]() { peer->send(frame(big)); });
    event = receiveOne(data, 14);
    sender.join();
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(data.size(), big.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), big.begin()));
    EXPECT_EQ(log.count("[14]Incoming message length: (4+)[100000] bytes."), 1U);
}

TEST_F(TcpClientTest, PeerClosingOrResettingFailsThePendingReceive)
{
    struct Case
    {
        const char* name;
        Bytes before;
        bool reset;
        std::string message;
        std::size_t dataSize;
        const char* logLine;
    };
    // Each case gives the bytes sent before the close, whether to reset, the expected message, the
    // buffer size afterwards (0 meaning untouched) and a log line. A close shows as asio.misc:2
    // (End of file) and the reset as system:104.
    const Case cases[] = {
        {"close between frames",
         {},
         false,
         "[5]Failed to read message length, read bytes count: 0",
         0,
         "[5]Reading disconnected: asio.misc:2 (End of file)"},
        {"close after two header bytes",
         {0, 0},
         false,
         "[5]Failed to read message length, read bytes count: 2",
         0,
         "[5]Reading disconnected: asio.misc:2"},
        {"close in the middle of a body", concat({frame_header(10), Bytes{'1', '2', '3', '4'}}), false,
         "[5]Failed to read message body: asio.misc:2; read bytes count: 4", 4, "[5]Reading disconnected: asio.misc:2"},
        {"reset in the middle of a body", concat({frame_header(10), Bytes{'1', '2', '3'}}), true,
         "[5]Failed to read message body: system:104; read bytes count: 3", 3, "[5]Reading disconnected: system:104"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture caseLog;
        // A fresh link is made per case, because each case ends its connection.
        Connected link(ioThread.io());
        ASSERT_TRUE(link.ok);
        std::vector<unsigned char> data{'o', 'l', 'd'};
        // The receive is started before any bytes arrive, so the close or reset hits a receive
        // that is already waiting.
        link.transport->receive(data, 5);
        if (!c.before.empty())
        {
            ASSERT_TRUE(link.peer->send(c.before));
            // This gives the transport time to read the partial header or body, so the read counts
            // 2, 4 and 3 appear in the messages.
            ScriptedPeer::pause(50ms);
        }
        if (c.reset)
        {
            link.peer->reset();
        }
        else
        {
            link.peer->close();
        }
        ASSERT_TRUE(link.client.waitFor(2));
        const Event event = link.client.event(1);
        EXPECT_EQ(event.kind, Event::Received);
        EXPECT_TRUE(is_a<common::ERTR02>(event)) << event.diagnostic();
        EXPECT_EQ(event.message(), c.message);
        EXPECT_TRUE(has_error_code(event));
        if (c.dataSize == 0)
        {
            // A failure while reading the header leaves the caller's "old" buffer unchanged.
            EXPECT_EQ(std::string(data.begin(), data.end()), "old");
        }
        else
        {
            // A failure inside the body leaves the buffer sized to the body bytes already read: 4
            // or 3 out of the announced 10.
            EXPECT_EQ(data.size(), c.dataSize);
        }
        EXPECT_EQ(caseLog.count(c.logLine), 1U);
        // Close and reset take the disconnect path, so the generic read-error line must not
        // appear.
        EXPECT_EQ(caseLog.count("Reading error: "), 0U);
    }
}

TEST_F(TcpClientTest, AnnouncedLengthAboveTheCeilingBreaksTheLinkWithoutAllocatingIt)
{
    // Both 0xFFFFFFFF and the ceiling plus one (16777217) are refused. The message gives the
    // ceiling as 16777216.
    for (std::uint32_t announced :
         {0xFFFFFFFFU, static_cast<std::uint32_t>(TcpTransportIo::MAX_INCOMING_MESSAGE_SIZE + 1)})
    {
        SCOPED_TRACE(announced);
        Connected link(ioThread.io());
        ASSERT_TRUE(link.ok);
        // 1000 body bytes follow the header. A transport that kept reading would find bytes here
        // to take for the next header.
        ASSERT_TRUE(link.peer->send(concat({frame_header(announced), Bytes(1000, 'z')})));
        std::vector<unsigned char> data;
        const Event event = link.receiveOne(data, 20);
        ASSERT_TRUE(event.error);
        EXPECT_TRUE(is_a<common::ERTR02>(event)) << event.diagnostic();
        EXPECT_EQ(event.message(), "[20]Incoming message length: [" + std::to_string(announced) +
                                       "] bytes exceeds the limit: [16777216] bytes.");
        // The capacity stays far below the announced size, which shows the length was refused
        // before anything was allocated for it.
        EXPECT_LT(data.capacity(), 1024U * 1024U);

        // The link is broken: no later receive takes body bytes for a header.
        const Event next = link.receiveOne(data, 21);
        EXPECT_TRUE(is_a<common::ERTR02>(next)) << next.diagnostic();
        EXPECT_TRUE(data.empty());
    }
}

TEST_F(TcpClientTest, AfterAnOversizedAnnouncementEveryReceiveFailsUntilTheNextConnect)
{
    connect();
    ASSERT_TRUE(peer->send(frame_header(0xFFFFFFFFU)));
    std::vector<unsigned char> data{'o', 'l', 'd'};
    Event event = receiveOne(data, 2);
    EXPECT_TRUE(is_a<common::ERTR02>(event)) << event.diagnostic();

    // A well-formed frame sent afterwards still reaches the socket; it must
    // not be taken for the start of a new frame.
    ASSERT_TRUE(peer->send(frame("<SaleToPOIResponse/>")));
    ScriptedPeer::pause(50ms);
    // Both later receives fail at once with the fixed broken-link message, and the buffer keeps
    // "old". The well-formed frame already on the socket is never read as a new header.
    for (std::int64_t id : {3L, 4L})
    {
        event = receiveOne(data, id);
        EXPECT_TRUE(is_a<common::ERTR02>(event)) << event.diagnostic();
        EXPECT_EQ(event.message(), "[" + std::to_string(id) +
                                       "]Connection broken: An earlier incoming message length exceeded the limit.");
        EXPECT_EQ(std::string(data.begin(), data.end()), "old");
    }

    transport->disconnect(5);
    ASSERT_TRUE(client.waitFor(5));
    EXPECT_FALSE(client.event(4).error) << client.event(4).diagnostic();
    // A new connect clears the broken state. The peer sees a second connection, and its next frame
    // is delivered normally.
    transport->connect(params_for(peer->address()), client, 6);
    ASSERT_TRUE(client.waitFor(6));
    ASSERT_FALSE(client.event(5).error) << client.event(5).diagnostic();
    ASSERT_TRUE(peer->waitForConnections(2));
    ASSERT_TRUE(peer->send(frame("again")));
    event = receiveOne(data, 7);
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(std::string(data.begin(), data.end()), "again");
}

TEST_F(TcpClientTest, FrameAtTheCeilingIsDeliveredWhole)
{
    connect();
    // A body of exactly MAX_INCOMING_MESSAGE_SIZE bytes is still accepted, so the limit is
    // inclusive.
    const Bytes body(TcpTransportIo::MAX_INCOMING_MESSAGE_SIZE, 'm');
    std::thread sender([&]() { peer->send(frame(body)); });
    std::vector<unsigned char> data;
    const Event event = receiveOne(data, 22);
    sender.join();
    EXPECT_FALSE(event.error) << event.diagnostic();
    EXPECT_EQ(data.size(), body.size());
}

TEST_F(TcpClientTest, PeerThatNeverAnswersLeavesTheReceivePendingUntilDisconnect)
{
    connect();
    std::vector<unsigned char> data{'x'};
    transport->receive(data, 7);
    // 300 ms without a second event shows that a silent peer leaves the receive waiting.
    EXPECT_FALSE(client.waitFor(2, 300ms));

    transport->disconnect(8);
    // Expected order: the disconnect (event 1) is reported before the cancelled receive (event 2).
    ASSERT_TRUE(client.waitFor(3));
    EXPECT_EQ(client.event(1).kind, Event::Disconnected);
    EXPECT_EQ(client.event(1).id, 8);
    EXPECT_FALSE(client.event(1).error) << client.event(1).diagnostic();
    EXPECT_EQ(client.event(2).kind, Event::Received);
    EXPECT_EQ(client.event(2).id, 7);
    EXPECT_TRUE(is_a<common::ERTR02>(client.event(2)));
    EXPECT_EQ(log.count("[7]Reading cancelled: "), 1U);
    // The peer sees its connection closed, so the disconnect really closed the socket.
    EXPECT_TRUE(peer->waitForRemoteClose());

    // A second disconnect reports the shutdown failure of the closed socket.
    transport->disconnect(9);
    ASSERT_TRUE(client.waitFor(4));
    EXPECT_EQ(client.event(3).kind, Event::Disconnected);
    EXPECT_TRUE(client.event(3).error);
    EXPECT_EQ(log.count("[9]Disconnect: Socket shutdown failed: "), 1U);
}

TEST_F(TcpClientTest, WriteToAPeerThatStoppedReadingCompletesOnlyAtDisconnect)
{
    connect();
    peer->stopReading();
    // 16 MiB, which the failure message later names as 16777216 bytes.
    std::vector<unsigned char> huge(16 * 1024 * 1024, 'h');
    transport->send(huge, 30);
    EXPECT_FALSE(client.waitFor(2, 300ms)) << "the kernel buffers cannot take 16 MiB";
    transport->disconnect(31);
    ASSERT_TRUE(client.waitFor(3));
    EXPECT_EQ(client.event(1).kind, Event::Disconnected);
    EXPECT_EQ(client.event(2).kind, Event::Sent);
    // The cancelled write reports ERTR03 with the cancellation code and the body length, excluding
    // the 4-byte header.
    EXPECT_TRUE(is_a<common::ERTR03>(client.event(2)));
    EXPECT_NE(client.event(2).message().find(
                  "[30]Message write failure: system:125 (Operation canceled), requested length of data to write "
                  "(without a 4-bytes header): 16777216"),
              std::string::npos)
        << client.event(2).message();
}

TEST_F(TcpClientTest, ReconnectsAfterDisconnect)
{
    connect();
    transport->disconnect(2);
    ASSERT_TRUE(client.waitFor(2));
    transport->connect(params_for(peer->address()), client, 3);
    ASSERT_TRUE(client.waitFor(3));
    EXPECT_EQ(client.event(2).kind, Event::Connected);
    EXPECT_FALSE(client.event(2).error) << client.event(2).diagnostic();
    ASSERT_TRUE(peer->waitForConnections(2));
    const std::vector<unsigned char> body{'h', 'i'};
    transport->send(body, 4);
    // Six bytes: the 4-byte header plus "hi".
    ASSERT_TRUE(peer->waitForReceived(6));
    EXPECT_EQ(peer->received(), frame("hi"));
}

TEST(TcpClientConnectTest, CallbacksRunOnTheIoThreadNeverInsideTheCall)
{
    IoThread ioThread;
    auto peer = ScriptedPeer::listen();
    RecordingClient client;
    TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);
    // Block the I/O thread so nothing can complete before the calls return.
    std::promise<void> release;
    boost::asio::post(ioThread.io(), [f = release.get_future().share()]() { f.wait(); });
    transport.connect(params_for(peer->address()), client, 1);
    // No report exists right after connect returns. With the I/O thread held nothing could run, so
    // the callback did not run inside connect.
    EXPECT_EQ(client.count(), 0U);
    release.set_value();
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_EQ(client.event(0).thread, ioThread.id());
}

TEST(TcpClientConnectTest, FallsBackToTheNextEndpointInResolverOrder)
{
    if (!ipv6_loopback_available())
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    LogCapture log;
    IoThread ioThread;
    auto peer = ScriptedPeer::listen(); // 127.0.0.1 only
    RecordingClient client;
    TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);
    // An empty host resolves to the loopback addresses, ::1 first.
    transport.connect(params_for(":" + std::to_string(peer->port())), client, 1);
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_FALSE(client.event(0).error) << client.event(0).diagnostic();
    EXPECT_TRUE(peer->waitForConnections(1));
    EXPECT_EQ(log.count("[1]Failed to connect, error: "), 1U);
    EXPECT_EQ(log.count("[1]Connection established. Endpoint: 127.0.0.1:" + std::to_string(peer->port())), 1U);
    // This constructor got no configuration, and the log shows keep-alive left unset.
    EXPECT_EQ(log.count("Keep alive not set."), 1U);
}

TEST(TcpClientConnectTest, ReportsEveryFailedEndpointInResolverOrder)
{
    LogCapture log;
    IoThread ioThread;
    RecordingClient client;
    TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);
    // A loopback port with no listener, so every resolved endpoint is refused.
    const std::string port = std::to_string(free_loopback_port());
    const bool v6 = ipv6_loopback_available();
    transport.connect(params_for(":" + port), client, 6);
    // Only one event is expected: the Connected report carrying ERTR01.
    ASSERT_TRUE(client.waitFor(1));
    const Event event = client.event(0);
    EXPECT_EQ(event.kind, Event::Connected);
    EXPECT_TRUE(is_a<common::ERTR01>(event)) << event.diagnostic();
    // Endpoints are listed in resolver order, with ::1 in brackets first when IPv6 is available.
    const std::string list = v6 ? "[::1]:" + port + ", 127.0.0.1:" + port : "127.0.0.1:" + port;
    EXPECT_EQ(event.message(), "[6]Cannot connect: All endpoints has failed: " + list);
    const long warning = log.indexOf("[6]Cannot connect: No more endpoints.");
    const long error = log.indexOf("[6]Connect error: ");
    EXPECT_GE(warning, 0);
    // The "no more endpoints" warning is logged before the final connect error.
    EXPECT_GT(error, warning);
}

TEST(TcpClientConnectTest, ResolverAndAddressFailures)
{
    IoThread ioThread;
    RecordingClient client;
    TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);

    // An unparsable address fails inside the call; nothing is reported.
    EXPECT_THROW(transport.connect(params_for("127.0.0.1"), client, 1), common::Exception);

    // Names that cannot be resolved are reported through the callback. The
    // service name fails in the local services database, so the test needs no
    // name server.
    EXPECT_NO_THROW(transport.connect(params_for("127.0.0.1:no-such-service"), client, 2));
    ASSERT_TRUE(client.waitFor(1));
    const Event event = client.event(0);
    EXPECT_EQ(event.kind, Event::Connected);
    EXPECT_EQ(event.id, 2);
    EXPECT_TRUE(is_a<boost::system::system_error>(event)) << event.diagnostic();
    // The failed service lookup is the only event; no second report follows within 100 ms.
    EXPECT_FALSE(client.waitFor(2, 100ms));
}

TEST(TcpClientConnectTest, APortOutOfRangeFailsLikeAnAddressThatCannotBeResolved)
{
    // A peer listens on `port`; the texts that name it modulo 65536 must not reach it.
    auto peer = ScriptedPeer::listen();
    // For example, a peer on port 40000 is also named by "105536". That text must be refused
    // rather than connect there.
    const std::string wrapped = std::to_string(peer->port() + 65536);
    const std::string outOfRange = "] is out of range: [1..65535].";
    struct Case
    {
        std::string port;
        std::string error; // empty: the connect tries exactly this port
    };
    const std::vector<Case> cases = {
        {"0", "[1]Cannot resolve address: [127.0.0.1:0]: the port: [0" + outOfRange},
        {"1", ""},
        {"65535", ""},
        {"65536", "[1]Cannot resolve address: [127.0.0.1:65536]: the port: [65536" + outOfRange},
        {"99999", "[1]Cannot resolve address: [127.0.0.1:99999]: the port: [99999" + outOfRange},
        {"-1", "[1]Cannot resolve address: [127.0.0.1:-1]: the port: [-1" + outOfRange},
        {"", "[1]Cannot resolve address: [127.0.0.1:]: the port is missing, expected a number in the range: "
             "[1..65535]."},
        {wrapped, "[1]Cannot resolve address: [127.0.0.1:" + wrapped + "]: the port: [" + wrapped + outOfRange},
    };
    // Client and server check the port the same way before touching the network.
    for (const TcpTransportIo::Mode mode : {TcpTransportIo::Client, TcpTransportIo::Server})
    {
        for (const Case& c : cases)
        {
            if (mode == TcpTransportIo::Server && c.error.empty())
            {
                continue; // a server would wait for a peer
            }
            SCOPED_TRACE(std::string(mode_text(mode)) + " [" + c.port + "]");
            LogCapture log;
            IoThread ioThread;
            RecordingClient client;
            TcpTransportIo transport(ioThread.io(), mode);
            // Range errors are reported through the callback, never thrown from connect.
            EXPECT_NO_THROW(transport.connect(params_for("127.0.0.1:" + c.port), client, 1));
            ASSERT_TRUE(client.waitFor(1));
            const Event event = client.event(0);
            EXPECT_EQ(event.kind, Event::Connected);
            if (c.error.empty())
            {
                // A valid port reaches a connect attempt with its text unchanged.
                EXPECT_EQ(log.count("[1]Trying to connect to: 127.0.0.1:" + c.port), 1U);
            }
            else
            {
                EXPECT_TRUE(is_a<common::ERTR01>(event)) << event.diagnostic();
                EXPECT_EQ(event.message(), c.error);
                EXPECT_EQ(log.count("[1]Connect error: "), 1U);
                // A refused port never starts a connect attempt.
                EXPECT_EQ(log.count("Trying to connect to: "), 0U);
            }
        }
    }
    // No case, wrapped ones included, reached the listening peer.
    EXPECT_EQ(peer->connectionCount(), 0U);
}

TEST(TcpTransportLifetimeTest, DestroyedTransportNeverCallsItsClientAgain)
{
    IoThread ioThread;
    auto peer = ScriptedPeer::listen();
    RecordingClient client;
    std::vector<unsigned char> data;
    std::vector<unsigned char> big(8 * 1024 * 1024, 'q');
    std::size_t reported = 0;
    std::promise<void> release;
    {
        TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);
        transport.connect(params_for(peer->address()), client, 1);
        ASSERT_TRUE(client.waitFor(1));
        ASSERT_TRUE(peer->waitForConnections(1));
        // With the peer not reading, the 8 MiB write cannot finish, so it stays outstanding
        // alongside the receive.
        peer->stopReading();
        transport.receive(data, 2);
        transport.send(big, 3);
        ScriptedPeer::pause(50ms); // the read and the write are now outstanding on the socket
        // The disconnect is still queued on the held I/O thread when the transport goes away.
        boost::asio::post(ioThread.io(), [f = release.get_future().share()]() { f.wait(); });
        transport.disconnect(4);
        // This is read inside the scope, while the transport still exists; only the connect is
        // expected.
        reported = client.count();
    }
    release.set_value();
    EXPECT_EQ(reported, 1U);
    // A frame arriving after destruction must reach neither the buffer nor the client.
    peer->send(frame("late"));
    ScriptedPeer::pause(200ms);
    EXPECT_EQ(client.count(), 1U);
    // Once the peer drains the socket it sees the close, which shows the destructor closed the
    // connection.
    peer->resumeReading();
    EXPECT_TRUE(peer->waitForRemoteClose());
}

TEST(TcpTransportLifetimeTest, TransportMayBeDestroyedFromItsOwnCallback)
{
    IoThread ioThread;
    auto peer = ScriptedPeer::listen();

    struct DestroyingClient : RecordingClient
    {
        std::unique_ptr<TcpTransportIo> transport;
        void onReceived(boost::exception_ptr error, std::int64_t id) override
        {
            // The transport is destroyed from inside its own receive callback before the event is
            // recorded. The test expects no crash and no further reports.
            transport.reset();
            RecordingClient::onReceived(error, id);
        }
    } client;
    client.transport = std::make_unique<TcpTransportIo>(ioThread.io(), TcpTransportIo::Client);
    std::vector<unsigned char> data;
    client.transport->connect(params_for(peer->address()), client, 1);
    ASSERT_TRUE(client.waitFor(1));
    ASSERT_TRUE(peer->waitForConnections(1));
    client.transport->receive(data, 2);
    peer->send(frame("bye"));
    ASSERT_TRUE(client.waitFor(2));
    // The peer sees the close caused by the destruction. Count 2 is the connect plus this receive.
    EXPECT_TRUE(peer->waitForRemoteClose());
    EXPECT_EQ(client.count(), 2U);
}

// Transports destroyed at random moments while the peer streams large frames
// into them; the caller frees its receive buffer as soon as the destructor has
// returned. A transport that still wrote into that buffer, or called its
// client, would be caught by the sanitizer builds.
TEST(TcpTransportLifetimeTest, DestroyedAtRandomMomentsWhileLargeFramesStreamIn)
{
    IoThread ioThread;
    auto peer = ScriptedPeer::listen();
    const Bytes body(512 * 1024, 'f');
    const Bytes stream = concat({frame(body), frame(body)});
    // The seed is printed through SCOPED_TRACE so a failing run can be repeated.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Delays from 0 to 3000 µs spread the destruction over different stages of receiving the two
    // 512 KiB frames.
    std::uniform_int_distribution<int> delayUs(0, 3000);
    constexpr int ROUNDS = 250;
    for (int round = 0; round < ROUNDS; ++round)
    {
        RecordingClient client;
        auto transport = std::make_unique<TcpTransportIo>(ioThread.io(), TcpTransportIo::Client);
        transport->connect(params_for(peer->address()), client, 1);
        ASSERT_TRUE(client.waitFor(1));
        ASSERT_FALSE(client.event(0).error) << client.event(0).diagnostic();
        // The peer counts connections across all rounds, so round n waits for n + 1.
        ASSERT_TRUE(peer->waitForConnections(static_cast<std::size_t>(round) + 1));
        // Blocks until the transport's socket has taken everything or is gone.
        std::thread streamer([&]() { peer->send(stream); });

        auto data = std::make_unique<std::vector<unsigned char>>(16, 'o');
        transport->receive(*data, 2);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        // The buffer is freed right after reset returns. From then on the transport must not write
        // into it.
        transport.reset();
        data.reset();
        const std::size_t reported = client.count();

        streamer.join();
        peer->close();
        // At most two reports can exist: the connect and one receive.
        EXPECT_LE(reported, 2U);
        // Nothing more may be reported after destruction, even once the streamer has finished.
        EXPECT_EQ(client.count(), reported) << "round " << round;
    }
}

namespace {

class TcpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A currently free loopback port for the server to listen on.
        port = free_loopback_port();
        transport = std::make_unique<TcpTransportIo>(ioThread.io(), TcpTransportIo::Server);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Connects a peer once the server listens (the listener opens on the I/O thread).
    std::unique_ptr<ScriptedPeer> connectPeerWhenListening() const
    {
        std::unique_ptr<ScriptedPeer> peer;
        // Retries up to 100 times, 10 ms apart (about one second), because the listener opens
        // asynchronously on the I/O thread.
        for (int i = 0; i < 100 && !peer; ++i)
        {
            peer = ScriptedPeer::connectTo(port);
            if (!peer)
            {
                ScriptedPeer::pause(10ms);
            }
        }
        return peer;
    }

    LogCapture log;
    IoThread ioThread;
    RecordingClient client;
    unsigned short port = 0;
    std::unique_ptr<TcpTransportIo> transport;
};

} // namespace

TEST_F(TcpServerTest, AcceptsOnePeerPerConnect)
{
    transport->connect(params_for(address()), client, 1);
    auto first = connectPeerWhenListening();
    ASSERT_TRUE(first);
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_FALSE(client.event(0).error) << client.event(0).diagnostic();
    // The line shows the local endpoint, then the peer's. Only the prefix is matched, since the
    // peer's port is ephemeral.
    EXPECT_EQ(log.count("[1]Server: Connection established: [127.0.0.1:" + std::to_string(port) + " -> 127.0.0.1:"),
              1U);

    // A second peer gets through the listen backlog but is never accepted.
    auto second = ScriptedPeer::connectTo(port);
    ASSERT_TRUE(second);
    const std::vector<unsigned char> body{'o', 'k'};
    transport->send(body, 2);
    ASSERT_TRUE(first->waitForReceived(6));
    EXPECT_EQ(first->received(), frame("ok"));
    // The second peer receives nothing, because the server accepts one peer per connect.
    EXPECT_FALSE(second->waitForReceived(1, 100ms));
    // Two reports: the connect and the send.
    EXPECT_EQ(client.count(), 2U);

    first->send(frame("from peer"));
    std::vector<unsigned char> data;
    transport->receive(data, 3);
    ASSERT_TRUE(client.waitFor(3));
    EXPECT_EQ(std::string(data.begin(), data.end()), "from peer");

    // After a disconnect the next connect accepts anew.
    transport->disconnect(4);
    ASSERT_TRUE(client.waitFor(4));
    EXPECT_FALSE(client.event(3).error) << client.event(3).diagnostic();
    EXPECT_TRUE(first->waitForRemoteClose());
    // The disconnect also closes the listening acceptor, so the next connect must listen anew.
    EXPECT_EQ(log.count("[4]Closing acceptor..."), 1U);

    transport->connect(params_for(address()), client, 5);
    auto third = connectPeerWhenListening();
    ASSERT_TRUE(third);
    ASSERT_TRUE(client.waitFor(5));
    EXPECT_FALSE(client.event(4).error) << client.event(4).diagnostic();
    transport->send(body, 6);
    ASSERT_TRUE(third->waitForReceived(6));
    ASSERT_TRUE(client.waitFor(6));
}

TEST_F(TcpServerTest, AddressInUseIsReportedThroughTheCallback)
{
    auto occupant = ScriptedPeer::listen();
    // The occupant already listens on this address, so binding fails, yet connect itself does not
    // throw.
    EXPECT_NO_THROW(transport->connect(params_for(occupant->address()), client, 1));
    ASSERT_TRUE(client.waitFor(1));
    const Event event = client.event(0);
    EXPECT_EQ(event.kind, Event::Connected);
    ASSERT_TRUE(is_a<boost::system::system_error>(event)) << event.diagnostic();
    EXPECT_NE(event.diagnostic().find("Address already in use"), std::string::npos) << event.diagnostic();
    EXPECT_EQ(log.count("[1]Connect error: "), 1U);
}

TEST_F(TcpServerTest, DisconnectDuringAcceptEndsTheConnect)
{
    transport->connect(params_for(address()), client, 1);
    // Polls up to 200 times, 5 ms apart, until the server is listening, so the disconnect hits a
    // pending accept.
    for (int i = 0; i < 200 && log.count("[1]Trying to start server at endpoint: ") == 0; ++i)
    {
        ScriptedPeer::pause(5ms);
    }
    transport->disconnect(2);
    ASSERT_TRUE(client.waitFor(2));
    // The disconnect's report comes first, followed by the cut-off connect with ERTR01.
    EXPECT_EQ(client.event(0).kind, Event::Disconnected);
    EXPECT_EQ(client.event(1).kind, Event::Connected);
    EXPECT_TRUE(is_a<common::ERTR01>(client.event(1))) << client.event(1).diagnostic();
    // Reported exactly as when no endpoint is left.
    EXPECT_EQ(client.event(1).message(), "[1]Cannot connect: All endpoints has failed: " + address());
    EXPECT_EQ(log.count("[1]Cannot connect: No more endpoints."), 1U);
    // No "Cancelled" text is logged for the aborted accept.
    EXPECT_EQ(log.count("Cancelled"), 0U);
    ScriptedPeer::pause(50ms);
    EXPECT_FALSE(ScriptedPeer::connectTo(port)) << "nobody listens after the disconnect";
    EXPECT_EQ(client.count(), 2U);
}

TEST_F(TcpServerTest, DisconnectDuringAcceptTriesNoFurtherEndpoint)
{
    if (!ipv6_loopback_available())
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    // An empty host resolves to ::1 and then 127.0.0.1: the server listens on
    // the first; a disconnect must not move it on to the second.
    transport->connect(params_for(":" + std::to_string(port)), client, 1);
    for (int i = 0; i < 200 && log.count("[1]Trying to start server at endpoint: ") == 0; ++i)
    {
        ScriptedPeer::pause(5ms);
    }
    transport->disconnect(2);
    ASSERT_TRUE(client.waitFor(2));
    EXPECT_EQ(client.event(0).kind, Event::Disconnected);
    EXPECT_EQ(client.event(1).kind, Event::Connected);
    EXPECT_TRUE(is_a<common::ERTR01>(client.event(1))) << client.event(1).diagnostic();
    ScriptedPeer::pause(50ms);
    // Only one endpoint was ever started, even though a second was resolved.
    EXPECT_EQ(log.count("[1]Trying to start server at endpoint: "), 1U);
    EXPECT_FALSE(ScriptedPeer::connectTo(port)) << "no listener was opened after the disconnect";
    EXPECT_EQ(client.count(), 2U);
}

TEST(TcpClientConnectTest, DisconnectQueuedBehindAConnectEndsIt)
{
    struct Case
    {
        const char* name;
        bool emptyHost; // resolves to ::1 then 127.0.0.1
    };
    for (const Case& c : {Case{"single endpoint", false}, Case{"endpoints left to try", true}})
    {
        SCOPED_TRACE(c.name);
        if (c.emptyHost && !ipv6_loopback_available())
        {
            continue;
        }
        LogCapture log;
        IoThread ioThread;
        auto peer = ScriptedPeer::listen();
        RecordingClient client;
        TcpTransportIo transport(ioThread.io(), TcpTransportIo::Client);
        // Hold the I/O thread so that the disconnect is queued right behind the connect.
        std::promise<void> release;
        boost::asio::post(ioThread.io(), [f = release.get_future().share()]() { f.wait(); });
        transport.connect(params_for(c.emptyHost ? ":" + std::to_string(peer->port()) : peer->address()), client, 1);
        // The disconnect is queued directly behind the connect while the I/O thread is held.
        transport.disconnect(2);
        release.set_value();
        ASSERT_TRUE(client.waitFor(2));
        EXPECT_EQ(client.event(0).kind, Event::Disconnected);
        EXPECT_EQ(client.event(1).kind, Event::Connected);
        EXPECT_TRUE(is_a<common::ERTR01>(client.event(1))) << client.event(1).diagnostic();
        // Reported exactly as when no endpoint is left, every resolved endpoint listed.
        const std::string port = std::to_string(peer->port());
        EXPECT_EQ(client.event(1).message(), "[1]Cannot connect: All endpoints has failed: " +
                                                 (c.emptyHost ? "[::1]:" + port + ", 127.0.0.1:" + port
                                                              : "127.0.0.1:" + port));
        // The warning precedes the connect error in the log.
        const long warning = log.indexOf("[1]Cannot connect: No more endpoints.");
        EXPECT_GE(warning, 0);
        EXPECT_GT(log.indexOf("[1]Connect error: "), warning);
        EXPECT_EQ(log.count("Cancelled"), 0U);
        ScriptedPeer::pause(100ms);
        EXPECT_EQ(client.count(), 2U);
        // The attempt started before the disconnect may have reached the peer;
        // with ::1 refused first, 127.0.0.1 must never be tried.
        if (c.emptyHost)
        {
            EXPECT_EQ(peer->connectionCount(), 0U);
        }
        // At most one attempt, the one started before the disconnect, can have reached the peer.
        EXPECT_LE(peer->connectionCount(), 1U);
    }
}

TEST(TcpClientConnectTest, RunsOnTheDriverIoRunnerWithConfiguredKeepAlive)
{
    LogCapture log;
    // The driver's IoContextRunner runs the transport here instead of the test's IoThread.
    common::IoContextRunner runner("nexo-transport", true);
    auto peer = ScriptedPeer::listen();
    NexoConfig config;
    config.transport_layer.keep_alive.idle.set(17);
    RecordingClient client;
    TcpTransportIo transport(&config, runner, TcpTransportIo::Client);
    transport.connect(params_for(peer->address()), client, 1);
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_FALSE(client.event(0).error) << client.event(0).diagnostic();
    // Idle 17 comes from the configuration. cnt 1 and intvl 3 are the defaults also seen in the
    // factory test.
    EXPECT_EQ(log.count("[1]Keep alive set succesfully: keepcnt: 1, keepidle: 17, keepintvl: 3"), 1U);
    transport.disconnect(2);
    ASSERT_TRUE(client.waitFor(2));
}
