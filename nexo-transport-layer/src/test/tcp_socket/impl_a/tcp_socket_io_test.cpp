// The blocking socket routines over real loopback TCP against a scripted peer.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/tcp_socket/impl_a/tcp_socket_io.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/BlackHole.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::tcp_socket;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using quorvel::driver::common::testing::LogCapture;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

namespace {

// Runs `call` and returns the `what()` text of any `std::exception` it throws, or "<no failure>"
// when it returns normally; exceptions of other types pass through to the test, so the tests can
// compare a failure message exactly or by its prefix.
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

// Whole milliseconds since `start` on the steady clock, truncated; the tests use it to bound how
// long a failing call took.
long elapsed_ms(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A routine must leave no handler queued behind it: nothing may run afterwards.
void expect_no_pending_work(boost::asio::io_context& io)
{
    // `restart` is needed because a context that ran out of work stays stopped; `poll` then runs
    // only handlers that are already ready, without blocking, and returns how many ran, so 0
    // followed by a stopped context shows the routine left nothing queued.
    io.restart();
    EXPECT_EQ(io.poll(), 0U);
    EXPECT_TRUE(io.stopped());
}

// A client socket connected to a listening scripted peer.
struct Connected
{
    // Members are initialised in declaration order before this body runs, so the peer is listening
    // before the connect; the wait lets the peer's accept thread record the connection, so peer
    // commands that act on the latest connection find it.
    Connected()
    {
        impl_a::connect(io, socket, "127.0.0.1", std::to_string(peer->port()), 2000);
        EXPECT_TRUE(peer->waitForConnections(1));
    }

    // Declared first so it listens before the connect and, destroyed last, outlives the client
    // socket and its context.
    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    boost::asio::io_context io;
    tcp::socket socket{io};
};

} // namespace

TEST(TcpSocketReadTest, ReadsExactlyOrFailsWithTheRequiredAndReadCounts)
{
    struct Case
    {
        const char* name;
        Bytes peerSends;
        bool peerCloses;
        std::uint64_t length;
        std::string expected; // a prefix of the failure text; empty means success
    };
    const Bytes big(40000, 'b');
    // In the two failing cases the peer sends fewer bytes than the 4 required. If the peer stays
    // open, the 150 ms deadline cancels the read ("Operation canceled", 2 read). If it closes, the
    // read ends at end of file with 1 read. Each message carries the required count, the read
    // count and the timeout.
    const Case cases[] = {
        {"length 0 on a quiet socket", {}, false, 0, ""},
        {"exact bytes", {1, 2, 3, 4, 5}, false, 5, ""},
        {"40000 bytes", big, false, 40000, ""},
        {"short read until the deadline", {0, 0}, false, 4,
         "Failed to read: Required: [4], bytes read: [2], timeout_ms: [150], error: Operation canceled"},
        {"peer closes", {7}, true, 4, "Failed to read: Required: [4], bytes read: [1], timeout_ms: [150], error: End of file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh connection per case, since a failing case closes the client socket.
        Connected link;
        if (!c.peerSends.empty())
        {
            ASSERT_TRUE(link.peer->send(c.peerSends));
        }
        if (c.peerCloses)
        {
            // The byte was already written before this plain close, so the client sees 1 byte and
            // then end of stream.
            link.peer->close();
        }
        if (c.expected.empty())
        {
            std::vector<uint8_t> data;
            // A successful read returns exactly `length` bytes; with length 0 it yields an empty
            // vector, which matches the empty `peerSends`.
            ASSERT_NO_THROW(data = impl_a::read_with_timeout(link.io, link.socket, c.length, 150));
            EXPECT_EQ(data, c.peerSends);
            EXPECT_TRUE(link.socket.is_open());
        }
        else
        {
            const std::string text = what_of([&]() { impl_a::read_with_timeout(link.io, link.socket, c.length, 150); });
            // `rfind(prefix, 0) == 0` checks that the text starts with the expected prefix, so any
            // tail after it is allowed.
            EXPECT_EQ(text.rfind(c.expected, 0), 0U) << text;
            EXPECT_FALSE(link.socket.is_open());
            // The socket is closed now: the next read fails at once.
            const auto start = Clock::now();
            const std::string next = what_of([&]() { impl_a::read_with_timeout(link.io, link.socket, 4, 5000); });
            // The read on the closed socket must fail with a bad descriptor well under its 5000 ms
            // limit, showing it fails at once instead of waiting out the deadline.
            EXPECT_NE(next.find("Bad file descriptor"), std::string::npos) << next;
            EXPECT_LT(elapsed_ms(start), 1000);
        }
        expect_no_pending_work(link.io);
    }
}

TEST(TcpSocketWriteTest, WriteThatCannotFinishInTimeFailsAndLeavesNothingQueued)
{
    Connected link;
    // With the peer taking nothing, its receive window and the client's send buffer fill, so 64
    // MiB (67108864 bytes, as the message reports) cannot all go out before the 200 ms deadline
    // cancels the write.
    link.peer->stopReading();
    const std::vector<uint8_t> huge(64 * 1024 * 1024, 'w');
    const std::string text = what_of([&]() { impl_a::write_with_timeout(link.io, link.socket, huge, 200); });
    EXPECT_EQ(text.rfind("Failed to write: bytes count: [67108864], timeout_ms: [200], error: Operation canceled", 0), 0U)
        << text;
    EXPECT_FALSE(link.socket.is_open());
    expect_no_pending_work(link.io);
}

TEST(TcpSocketConnectTest, ConnectsOrFailsWithTheEndpoints)
{
    LogCapture log;
    boost::asio::io_context io;
    tcp::socket socket(io);

    // Nothing listens: the only endpoint refuses and the call fails at once.
    const unsigned short closedPort = free_loopback_port();
    // `free_loopback_port` closed its socket again, so the single endpoint refuses; the call must
    // fail well inside its 5000 ms limit, logging a warning when the endpoint list runs out.
    auto start = Clock::now();
    std::string text = what_of([&]() { impl_a::connect(io, socket, "127.0.0.1", std::to_string(closedPort), 5000); });
    EXPECT_EQ(text, "Cannot connect: All endpoints (1) has failed: 127.0.0.1:" + std::to_string(closedPort));
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_TRUE(log.contains(common::LogLevel::Warning, "Cannot connect: No more endpoints."));
    EXPECT_FALSE(socket.is_open());

    // An unresolvable name (a service the local database does not know).
    text = what_of([&]() { impl_a::connect(io, socket, "127.0.0.1", "no-such-service", 1000); });
    // Here the failure comes from name resolution: the message names host and port, then the
    // resolver's details.
    EXPECT_EQ(text.rfind("Failed to connect to host: [127.0.0.1], port: [no-such-service], details: ", 0), 0U) << text;
    expect_no_pending_work(io);
}

TEST(TcpSocketConnectTest, APortOutOfRangeFailsBeforeAnythingIsTried)
{
    // The peer's port plus 65536 would reach the peer if the number were cut to 16 bits.
    auto peer = ScriptedPeer::listen();
    // For example, a peer on port 40000 gives "105536", which cut to 16 bits is 40000 again; the
    // call must reject it instead of reaching the peer.
    const std::string wrapped = std::to_string(peer->port() + 65536);
    for (const std::string& port : {std::string("0"), std::string("-1"), std::string(""), wrapped})
    {
        SCOPED_TRACE("[" + port + "]");
        LogCapture log;
        boost::asio::io_context io;
        tcp::socket socket(io);
        std::string text = "<no ERTR01>";
        try
        {
            impl_a::connect(io, socket, "127.0.0.1", port, 2000);
        }
        catch (const common::ERTR01& e)
        {
            text = e.what();
        }
        // An empty port has its own message; every other string reports itself as out of range,
        // and no connect attempt is logged.
        const std::string expected = port.empty() ? "Cannot resolve address: [127.0.0.1:]: the port is missing, "
                                                    "expected a number in the range: [1..65535]."
                                                  : "Cannot resolve address: [127.0.0.1:" + port + "]: the port: [" +
                                                        port + "] is out of range: [1..65535].";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(log.count("Trying to connect to: "), 0U);
        EXPECT_FALSE(socket.is_open());
    }
    // Confirms that no rejected port, the wrapped one included, ever reached the peer.
    EXPECT_EQ(peer->connectionCount(), 0U);
}

TEST(TcpSocketConnectTest, TriesTheNextEndpointWhenTheFirstRefuses)
{
    // Without a host the resolver gives the loopback addresses of both
    // families, IPv6 first; the peer listens on the IPv4 one only.
    auto peer = ScriptedPeer::listen();
    boost::asio::io_context io;
    // The case is skipped unless the resolver gives at least two endpoints with IPv6 first, since
    // the test relies on that order.
    const auto resolved = tcp::resolver(io).resolve("", std::to_string(peer->port()), tcp::resolver::flags());
    if (resolved.size() < 2 || !resolved.begin()->endpoint().address().is_v6())
    {
        GTEST_SKIP() << "the resolver does not give IPv6 then IPv4 loopback here";
    }
    LogCapture log;
    tcp::socket socket(io);
    // The first endpoint, [::1], is refused because the peer listens on IPv4 only; the connector
    // logs two attempts, one warning for [::1], then success on 127.0.0.1.
    ASSERT_NO_THROW(impl_a::connect(io, socket, "", std::to_string(peer->port()), 2000));
    EXPECT_TRUE(socket.is_open());
    EXPECT_EQ(log.find(common::LogLevel::Debug, "[tcp_socket_connector]Trying to connect to: ").size(), 2U);
    EXPECT_EQ(log.find(common::LogLevel::Warning,
                       "[tcp_socket_connector]Failed to connect: Socket is not open or error has occurred. Endpoint: [[::1]:")
                  .size(),
              1U);
    EXPECT_TRUE(log.contains(common::LogLevel::Info, "Connection established. Endpoint: 127.0.0.1:"));
    EXPECT_TRUE(peer->waitForConnections(1));
}

TEST(TcpSocketConnectTest, TimedOutAttemptIsCancelledBeforeTheCallReturns)
{
    // The black hole leaves the handshake pending, so only the 200 ms deadline ends the attempt;
    // the upper bound and the empty context check that the attempt is cancelled and drained before
    // the call returns.
    BlackHole listener;
    boost::asio::io_context io;
    tcp::socket socket(io);
    const auto start = Clock::now();
    const std::string text =
        what_of([&]() { impl_a::connect(io, socket, "127.0.0.1", std::to_string(listener.port()), 200); });
    EXPECT_EQ(text, "Cannot connect: All endpoints (1) has failed: " + listener.address());
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 2500);
    EXPECT_FALSE(socket.is_open());
    expect_no_pending_work(io);
}

TEST(TcpSocketAcceptTest, AcceptsOneClientInTime)
{
    const unsigned short port = free_loopback_port();
    std::unique_ptr<ScriptedPeer> client;
    // Retries every 5 ms, up to 200 times, because `connectTo` returns null until `accept` has its
    // listener up; `client` is only read after the join.
    std::thread connector([&]() {
        for (int i = 0; i < 200 && !client; ++i)
        {
            std::this_thread::sleep_for(5ms);
            client = ScriptedPeer::connectTo(port);
        }
    });
    boost::asio::io_context io;
    tcp::socket socket(io);
    // `accept` listens on the port, takes one client within 3000 ms, then drops the listener.
    EXPECT_NO_THROW(impl_a::accept(io, socket, port, 3000));
    connector.join();
    ASSERT_TRUE(client);
    EXPECT_TRUE(socket.is_open());
    expect_no_pending_work(io);

    // The listening socket is gone with the call: a second client is refused.
    EXPECT_FALSE(ScriptedPeer::connectTo(port));

    // The accepted connection carries data.
    ASSERT_TRUE(client->send({9, 8}));
    // The two bytes written by the client arrive on the accepted socket.
    EXPECT_EQ(impl_a::read_with_timeout(io, socket, 2, 2000), (std::vector<uint8_t>{9, 8}));
}

TEST(TcpSocketAcceptTest, NoClientInTimeFailsWithinTheCleanUpSecond)
{
    boost::asio::io_context io;
    tcp::socket socket(io);
    const auto start = Clock::now();
    // Nothing connects to the free port, so only the 200 ms deadline ends the accept.
    const std::string text = what_of([&]() { impl_a::accept(io, socket, free_loopback_port(), 200); });
    const long took = elapsed_ms(start);
    EXPECT_EQ(text, "Cannot connect: Acceptor has failed");
    EXPECT_GE(took, 200);
    // The deadline's clean-up second, then the accept is cancelled and drained.
    EXPECT_LT(took, 1200 + 800);
    EXPECT_FALSE(socket.is_open());
    expect_no_pending_work(io);
}

TEST(TcpSocketAcceptTest, APortOutOfRangeFailsBeforeListening)
{
    // A free port plus 65536 would listen on that free port if the number were cut to 16 bits.
    const unsigned short freePort = free_loopback_port();
    // The ports are `int32` values, so 0, -1, 65536 plus a free port and 70000 all reach the range
    // check, each failing before any listening.
    for (const std::int32_t port : {0, -1, 65536 + freePort, 70000})
    {
        SCOPED_TRACE(port);
        boost::asio::io_context io;
        tcp::socket socket(io);
        std::string text = "<no ERTR01>";
        try
        {
            impl_a::accept(io, socket, port, 200);
        }
        catch (const common::ERTR01& e)
        {
            text = e.what();
        }
        EXPECT_EQ(text, "Cannot resolve address: [0.0.0.0:" + std::to_string(port) + "]: the port: [" +
                            std::to_string(port) + "] is out of range: [1..65535].");
        EXPECT_FALSE(socket.is_open());
    }
}

TEST(TcpSocketAcceptTest, HeldPortFailsWithTheBindError)
{
    auto holder = ScriptedPeer::listen();
    boost::asio::io_context io;
    tcp::socket socket(io);
    try
    {
        // The holder already listens on this port, so the bind fails; the error arrives as a boost
        // `system_error` with `address_in_use`, not as `ERTR01`.
        impl_a::accept(io, socket, holder->port(), 200);
        FAIL() << "accept on a held port succeeded";
    }
    catch (const boost::system::system_error& e)
    {
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use) << e.what();
    }
}

TEST(TcpSocketCloseTest, CloseRaisesOnAClosedSocketAndTryCloseOnlyLogs)
{
    LogCapture log;
    boost::asio::io_context io;
    tcp::socket socket(io);
    try
    {
        // `close` throws `bad_descriptor` on a socket that was never opened.
        impl_a::close(io, socket);
        FAIL() << "close of a socket never opened succeeded";
    }
    catch (const boost::system::system_error& e)
    {
        EXPECT_EQ(e.code(), boost::asio::error::bad_descriptor);
    }
    // `try_close` swallows the same failure and only logs it: an error about the shutdown and a
    // debug line reporting zero cleaning jobs.
    EXPECT_NO_THROW(impl_a::try_close(io, socket));
    EXPECT_TRUE(log.contains(common::LogLevel::Error, "[tcp_socket]Failed to shutdown the socket: "));
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, "[tcp_socket]Socket cleaning jobs count: [0]"));
}
