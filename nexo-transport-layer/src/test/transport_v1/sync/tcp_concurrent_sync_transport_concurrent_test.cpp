// The concurrent TCP client synchronous transport over real loopback TCP:
// framing, deadlines, failures and several caller threads at once.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/TcpClientConcurrentIoSyncTransportLayer.hpp>

#include <quorvel/driver/nexo/transport_v1/testing/ResidentMemory.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/BlackHole.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/exception/get_error_info.hpp>
#include <boost/system/system_error.hpp>

#include <dlfcn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using quorvel::driver::common::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// While set, the next SO_KEEPALIVE option set on any socket is refused with
// EINVAL, as a system may refuse it.
std::atomic<bool> g_refuseKeepAlive{false};

} // namespace

// Every socket option of this program passes here; all but the armed refusal
// go on to the system's own function.
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept
{
    // exchange(false) reads and clears the flag in one step, so each arming makes exactly one
    // SO_KEEPALIVE call fail, even while several threads set options.
    if (level == SOL_SOCKET && name == SO_KEEPALIVE && g_refuseKeepAlive.exchange(false))
    {
        // -1 with errno set is how the system function reports failure; Boost.Asio turns EINVAL
        // into the "Invalid argument" text the keep-alive test expects.
        errno = EINVAL;
        return -1;
    }
    using SystemSetsockopt = int (*)(int, int, int, const void*, socklen_t);
    // RTLD_NEXT finds the next setsockopt after this one in symbol lookup order, the system's own;
    // the function-local static looks it up only on the first call.
    static const auto system = reinterpret_cast<SystemSetsockopt>(::dlsym(RTLD_NEXT, "setsockopt"));
    return system(fd, level, name, value, length);
}

namespace {

// Whole milliseconds since start on the test Clock, truncated.
long elapsed_ms(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// tc1 bounds the connect: the time-out test below passes 300 and sees the connect fail after at
// least 300 ms.
TransportLayerParams params_for(const std::string& address, std::int32_t tc1 = 2000)
{
    TransportLayerParams params;
    params.address = address;
    params.tc1Timeout = tc1;
    return params;
}

// The failure of `call` as its class and text.
template <typename Failure> std::string failure_of(const std::function<void()>& call)
{
    // Failure is caught first, so its text comes back bare; any other std::exception is marked
    // "<other failure>" and so cannot match an expected text.
    try
    {
        call();
    }
    catch (const Failure& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string("<other failure> ") + e.what();
    }
    return "<no failure>";
}

struct ClientLink
{
    // The peer is declared before the transport and so is listening when the constructor connects;
    // the wait makes sure it has accepted.
    ClientLink()
    {
        transport.connect(params_for(peer->address()));
        EXPECT_TRUE(peer->waitForConnections(1));
    }

    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    TcpClientConcurrentIoSyncTransportLayer transport;
};

// The first letter shifts the pattern so concurrent senders' bodies can be told apart; with first
// 'b', i = 25 gives 'b' + 25, the code after 'z'.
Bytes text_bytes(std::size_t size, char first = 'a')
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<std::uint8_t>(first + i % 26);
    }
    return bytes;
}

// Splits a byte stream into frame bodies; fails the test on a torn frame.
std::vector<Bytes> split_frames(const Bytes& stream)
{
    // Reads each frame as a four-byte big-endian length followed by that many body bytes.
    std::vector<Bytes> bodies;
    std::size_t at = 0;
    while (at + 4 <= stream.size())
    {
        // For example the header bytes 00 08 00 00 give 0x00080000 = 524288, the 512 KiB bodies
        // sent below.
        const std::size_t length = (std::size_t(stream[at]) << 24) | (std::size_t(stream[at + 1]) << 16) |
                                   (std::size_t(stream[at + 2]) << 8) | std::size_t(stream[at + 3]);
        // A header that promises more than remains fails the test, and the body is cut at the
        // stream end so parsing still stops.
        EXPECT_LE(at + 4 + length, stream.size());
        bodies.emplace_back(stream.begin() + static_cast<long>(at + 4),
                            stream.begin() + static_cast<long>(std::min(stream.size(), at + 4 + length)));
        at += 4 + length;
    }
    // One to three leftover bytes, too few for a header, also fail here.
    EXPECT_EQ(at, stream.size());
    return bodies;
}

} // namespace

TEST(TcpConcurrentSyncTransportTest, FramesTravelBothWaysOnTheWorker)
{
    LogCapture log;
    ClientLink link;
    EXPECT_EQ(link.transport.name(), "TcpClientConcurrentIoSyncTransportLayer");
    EXPECT_TRUE(link.transport.connected());

    const Bytes bodies[] = {{}, {'h', 'e', 'l', 'l', 'o'}, text_bytes(40000)};
    Bytes expectedWire;
    for (const Bytes& body : bodies)
    {
        SCOPED_TRACE(body.size());
        ASSERT_NO_THROW(link.transport.send(body));
        const Bytes wire = frame(body);
        expectedWire.insert(expectedWire.end(), wire.begin(), wire.end());
        ASSERT_TRUE(link.peer->send(wire));
        std::vector<uint8_t> received;
        ASSERT_NO_THROW(received = link.transport.receive(2000));
        EXPECT_EQ(received, body);
    }
    ASSERT_TRUE(link.peer->waitForReceived(expectedWire.size()));
    EXPECT_EQ(link.peer->received(), expectedWire);

    // connect logs the exact keep-alive settings it applies.
    EXPECT_TRUE(log.contains(common::LogLevel::Debug,
                             "[setKeepAlive]Setting keep_alive to: [keepcnt: 1, keepidle: 3, keepintvl: 3]."));
    // An empty body is logged at Debug and still delivered as an empty vector.
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, ": Zero-length message received."));
    // A 40000-byte body over the 32768 size only logs a Warning; the receive in the loop still
    // returns the whole body.
    EXPECT_TRUE(log.contains(common::LogLevel::Warning,
                             "Received message body size: [40000] is bigger than required max message size: [32768]."));
    // Socket work runs on the worker only.
    const auto lines = log.find(common::LogLevel::Debug, "Incoming message length read: [");
    ASSERT_EQ(lines.size(), 3U);
    for (const auto& line : lines)
    {
        EXPECT_EQ(line.threadName, "tcp_client_thr");
    }
    for (const auto& line : log.find(common::LogLevel::Debug, "Message successfully sent: "))
    {
        EXPECT_EQ(line.threadName, "tcp_client_thr");
    }
}

TEST(TcpConcurrentSyncTransportTest, ReceiveTimeOutEndsTheConnection)
{
    ClientLink link;
    const auto start = Clock::now();
    try
    {
        link.transport.receive(150);
        FAIL() << "receive on a quiet connection succeeded";
    }
    catch (const common::ERTR_RECEIVE_TIMEOUT& e)
    {
        // A receive that got nothing throws ERTR_RECEIVE_TIMEOUT with tag_timeout_ms set to the
        // receive's own 150.
        EXPECT_STREQ(e.what(), "Failed to read: timeout has occurred.");
        ASSERT_NE(boost::get_error_info<common::tag_timeout_ms>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<common::tag_timeout_ms>(e), 150);
    }
    EXPECT_GE(elapsed_ms(start), 150);
    EXPECT_FALSE(link.transport.connected());
    EXPECT_TRUE(link.peer->waitForRemoteClose());

    // A frame the peer sends now no longer reaches anyone; the next receive
    // fails at once on the closed socket.
    const auto again = Clock::now();
    // The next receive fails at once with ERTR02 and zero bytes counted, long before its 5000 ms.
    EXPECT_EQ(failure_of<common::ERTR02>([&]() { link.transport.receive(5000); }),
              "Failed to read message length; read bytes count: [0].");
    EXPECT_LT(elapsed_ms(again), 1000);
}

TEST(TcpConcurrentSyncTransportTest, PeerFailuresEndTheReceive)
{
    // What the peer does 50 ms after sending its bytes.
    enum class Then
    {
        Nothing,
        Close,
        Reset
    };
    struct Case
    {
        const char* name;
        Bytes peerSends;
        Then then;
        std::string expected;
    };
    // A close yields the header failure with 0 or 2 header bytes counted; a reset inside the body
    // counts its 3 body bytes; the over-limit header fails with no peer action.
    const Case cases[] = {
        {"close between frames", {}, Then::Close, "Failed to read message length; read bytes count: [0]."},
        {"close inside the header", {0, 0}, Then::Close, "Failed to read message length; read bytes count: [2]."},
        {"reset inside the body", concat({frame_header(10), Bytes{1, 2, 3}}), Then::Reset,
         "Failed to read message body; read bytes count: 3"},
        {"announcement over 16 MiB", frame_header(16 * 1024 * 1024 + 1), Then::Nothing,
         "Failed to read message body; announced length: [16777217] exceeds the message size limit: [16777216] bytes."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientLink link;
        if (!c.peerSends.empty())
        {
            ASSERT_TRUE(link.peer->send(c.peerSends));
        }
        // The delay lets the receive start and take the peer's bytes first, so the failure hits a
        // receive already under way.
        std::thread closer([&]() {
            std::this_thread::sleep_for(50ms);
            if (c.then == Then::Reset)
            {
                link.peer->reset();
            }
            else if (c.then == Then::Close)
            {
                link.peer->close();
            }
        });
        const auto start = Clock::now();
        EXPECT_EQ(failure_of<common::ERTR02>([&]() { link.transport.receive(5000); }), c.expected);
        // Under 3000 ms shows the peer's action ended the receive, not its 5000 ms time-out.
        EXPECT_LT(elapsed_ms(start), 3000);
        closer.join();
        // Nothing more can be read in step: the transport has let the connection go.
        EXPECT_FALSE(link.transport.connected());
    }
}

TEST(TcpConcurrentSyncTransportTest, OverlongAnnouncementClosesTheConnection)
{
    ClientLink link;
    // 0xFFFFFFFF announces 4294967295 bytes, far over the 16 MiB limit; the receive throws ERTR02
    // and the connection is closed.
    ASSERT_TRUE(link.peer->send(frame_header(0xFFFFFFFFU)));
    EXPECT_THROW(link.transport.receive(2000), common::ERTR02);
    EXPECT_FALSE(link.transport.connected());
    EXPECT_TRUE(link.peer->waitForRemoteClose());
}

TEST(TcpConcurrentSyncTransportTest, BodyTakesMemoryOnlyForTheDataThatArrives)
{
    ClientLink link;
    // Announces exactly the 16 MiB limit but sends only 100 body bytes, so the read stalls until
    // the receive's 300 ms run out.
    Bytes start = frame_header(16 * 1024 * 1024);
    const Bytes first = text_bytes(100);
    start.insert(start.end(), first.begin(), first.end());
    ASSERT_TRUE(link.peer->send(start));
    std::string text;
    const std::size_t growth = sync_test_support::resident_growth_while(
        [&]() { text = failure_of<common::ERTR02>([&]() { link.transport.receive(300); }); });
    // Growth under 8 MiB shows the body buffer is not sized to the announced 16 MiB before the
    // data arrives.
    EXPECT_LT(growth, 8U * 1024 * 1024);
    EXPECT_EQ(text, "Failed to read message body: timeout has occurred; read bytes count: [100] of [16777216].");
}

TEST(TcpConcurrentSyncTransportTest, AFrameThatStopsShortAtTheDeadlineCountsWhatArrivedAndEndsTheConnection)
{
    // Only a receive that got nothing is a time-out; a frame begun is broken
    // off, since the rest of the stream would be read out of step.
    struct Case
    {
        const char* name;
        Bytes peerSends;
        bool timeOut; // ERTR_RECEIVE_TIMEOUT, else ERTR02
        std::string error;
        std::optional<std::uint64_t> frameBytes; // none: the failure names no frame
    };
    // Only "nothing" gets ERTR_RECEIVE_TIMEOUT; the others get ERTR02 counting the part being read
    // (2 of 4 header bytes, 0 and 3 of 10 body bytes), while frameBytes counts header and body
    // together: 2, 4, 7.
    const Case cases[] = {
        {"nothing", {}, true, "Failed to read: timeout has occurred.", std::nullopt},
        {"two header bytes", {0, 0}, false,
         "Failed to read message length: timeout has occurred; read bytes count: [2] of [4].", 2},
        {"header only", frame_header(10), false,
         "Failed to read message body: timeout has occurred; read bytes count: [0] of [10].", 4},
        {"header and three body bytes", concat({frame_header(10), Bytes{1, 2, 3}}), false,
         "Failed to read message body: timeout has occurred; read bytes count: [3] of [10].", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientLink link;
        if (!c.peerSends.empty())
        {
            ASSERT_TRUE(link.peer->send(c.peerSends));
        }
        const auto start = Clock::now();
        try
        {
            link.transport.receive(300);
            ADD_FAILURE() << "receive succeeded";
        }
        catch (const common::Exception& e)
        {
            // Both classes are caught as common::Exception; the casts check which of the two was
            // thrown.
            EXPECT_EQ(dynamic_cast<const common::ERTR_RECEIVE_TIMEOUT*>(&e) != nullptr, c.timeOut);
            EXPECT_EQ(dynamic_cast<const common::ERTR02*>(&e) != nullptr, !c.timeOut);
            EXPECT_EQ(e.what(), c.error);
            const auto* timeoutMs = boost::get_error_info<common::tag_timeout_ms>(e);
            ASSERT_NE(timeoutMs, nullptr);
            // Every case, body reads included, carries the receive's own 300 ms.
            EXPECT_EQ(*timeoutMs, 300);
            const std::uint64_t* frameBytes = boost::get_error_info<tag_frame_bytes_received>(e);
            EXPECT_EQ(frameBytes != nullptr ? std::optional<std::uint64_t>(*frameBytes) : std::nullopt, c.frameBytes);
        }
        // Lower bound: each case waits out the full 300 ms before failing.
        EXPECT_GE(elapsed_ms(start), 300);
        EXPECT_FALSE(link.transport.connected());
        EXPECT_TRUE(link.peer->waitForRemoteClose());
    }
}

TEST(TcpConcurrentSyncTransportTest, RefusedKeepAliveFailsTheConnectAtOnce)
{
    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    TcpClientConcurrentIoSyncTransportLayer transport;
    // Every round hands a failure made on the worker to this thread, which reads
    // it and lets it go. The failure must be this thread's alone by then; the
    // rounds give the race detector the chance to see a copy the worker still
    // holds after the handoff.
    for (std::size_t round = 1; round <= 150; ++round)
    {
        SCOPED_TRACE(round);
        // Arms one refusal, taken by the next SO_KEEPALIVE option set by anyone in the process.
        g_refuseKeepAlive = true;
        // Without the report, the caller would wait for its deadline and see a time-out.
        const std::string text = failure_of<boost::system::system_error>(
            [&]() { transport.connect(params_for(peer->address(), 5000)); });
        // Cleared in case the refusal was not taken, so it cannot hit a later round.
        g_refuseKeepAlive = false;
        ASSERT_EQ(text, "set_option: Invalid argument");
        EXPECT_FALSE(transport.connected());
        // The counts add up over the rounds: the TCP connection was made, then closed after the
        // refusal.
        ASSERT_TRUE(peer->waitForConnections(round));
        ASSERT_TRUE(peer->waitForRemoteClose());
    }
}

// Runs `call` on two threads at once and returns what each one ended with.
std::vector<std::string> run_twice_at_once(const std::function<std::string()>& call,
                                           const std::function<void(std::atomic<int>&)>& whileRunning)
{
    // ready is a spin barrier so both calls start together; finished counts the calls that have
    // returned, for whileRunning.
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
    {
        // i is captured by value; the rest by reference, which stays valid because every thread is
        // joined before returning.
        threads.emplace_back([&, i]() {
            ++ready;
            while (ready < 2)
            {
                std::this_thread::yield();
            }
            outcomes[static_cast<std::size_t>(i)] = call();
            ++finished;
        });
    }
    // Runs on the calling thread while the two calls are under way, for instance to act once one
    // of them has returned.
    whileRunning(finished);
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Sorting makes the result independent of which thread got which outcome.
    std::sort(outcomes.begin(), outcomes.end());
    return outcomes;
}

// Polls every 1 ms for up to 10 s and returns quietly on time-out, leaving the caller's checks to
// fail.
void wait_for(const std::atomic<int>& counter, int value)
{
    const auto until = Clock::now() + 10s;
    while (counter < value && Clock::now() < until)
    {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(TcpConcurrentSyncTransportTest, SecondConcurrentReceiveFailsAtOnce)
{
    ClientLink link;
    // The first receive holds the transport until the peer sends, which it
    // does only once the other receive has failed.
    const auto outcomes = run_twice_at_once(
        [&]() {
            try
            {
                const auto body = link.transport.receive(5000);
                return std::string(body.begin(), body.end());
            }
            catch (const std::exception& e)
            {
                return std::string(e.what());
            }
        },
        [&](std::atomic<int>& finished) {
            // Sends only after one receive has returned, which releases the other one, still
            // waiting.
            wait_for(finished, 1);
            EXPECT_TRUE(link.peer->send(frame(std::string("one"))));
        });
    // After sorting, the refusal text comes first; the second receive is refused at once instead
    // of waiting, and the connection stays up.
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"Internal error: Failed to read: Another read operation is pending: [true].",
                                        "one"}));
    EXPECT_TRUE(link.transport.connected());
}

TEST(TcpConcurrentSyncTransportTest, ConnectsFailOrTimeOutWithoutALateConnection)
{
    TcpClientConcurrentIoSyncTransportLayer transport;

    // Nothing listens: the only endpoint refuses, before the deadline.
    const unsigned short closedPort = free_loopback_port();
    auto start = Clock::now();
    EXPECT_EQ(failure_of<common::ERTR01>(
                  [&]() { transport.connect(params_for("127.0.0.1:" + std::to_string(closedPort), 5000)); }),
              "Cannot connect: All endpoints has failed: 127.0.0.1:" + std::to_string(closedPort));
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_FALSE(transport.connected());

    // An address that does not parse, a name that does not resolve.
    EXPECT_THROW(transport.connect(params_for("127.0.0.1")), common::Exception);
    EXPECT_THROW(transport.connect(params_for("127.0.0.1:no-such-service")), boost::system::system_error);

    // No answer: one connect times out and its attempt is cancelled; the
    // other, started at the same time, fails at once.
    BlackHole listener;
    start = Clock::now();
    const auto outcomes = run_twice_at_once(
        [&]() { return failure_of<common::ERTR01>([&]() { transport.connect(params_for(listener.address(), 300)); }); },
        [](std::atomic<int>&) {});
    // One connect waits out its 300 ms and times out; the other is refused at once because a
    // connect is already pending.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Failed to connect: Another connect operation is pending: [true].",
                                                  "Failed to connect: Timeout has occurred."}));
    // At least 300 ms: the timed-out connect held the full deadline.
    EXPECT_GE(elapsed_ms(start), 300);
    EXPECT_FALSE(transport.connected());

    // A connect after the time-out owns the socket alone and succeeds.
    auto peer = ScriptedPeer::listen();
    // After the time-out a new connect works and carries a frame, so the cancelled attempt holds
    // the transport no longer.
    ASSERT_NO_THROW(transport.connect(params_for(peer->address())));
    EXPECT_TRUE(transport.connected());
    ASSERT_TRUE(peer->waitForConnections(1));
    ASSERT_TRUE(peer->send(frame(std::string("x"))));
    EXPECT_EQ(transport.receive(2000), (std::vector<uint8_t>{'x'}));
}

TEST(TcpConcurrentSyncTransportTest, ConcurrentLargeSendsLeaveWholeFrames)
{
    ClientLink link;
    // Four senders of 512 KiB each, told apart by the first letter of their pattern.
    constexpr int SENDERS = 4;
    const std::size_t size = 512 * 1024;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < SENDERS; ++i)
    {
        senders.emplace_back([&, i]() {
            try
            {
                link.transport.send(text_bytes(size, static_cast<char>('a' + i)));
            }
            catch (...)
            {
                ++failures;
            }
        });
    }
    // Receives run beside the sends.
    std::thread reader([&]() {
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(link.transport.receive(5000).size(), 100U);
        }
    });
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(link.peer->send(frame(Bytes(100, 'r'))));
    }
    for (auto& sender : senders)
    {
        sender.join();
    }
    reader.join();
    EXPECT_EQ(failures, 0);
    // 4 * (524288 + 4) = 2097168 bytes, four whole frames.
    ASSERT_TRUE(link.peer->waitForReceived(SENDERS * (size + 4)));
    const std::vector<Bytes> bodies = split_frames(link.peer->received());
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(SENDERS));
    std::set<char> firsts;
    for (const Bytes& body : bodies)
    {
        ASSERT_EQ(body.size(), size);
        // Each body must be one sender's whole pattern, so no two sends were interleaved on the
        // wire.
        EXPECT_EQ(body, text_bytes(size, static_cast<char>(body[0])));
        firsts.insert(static_cast<char>(body[0]));
    }
    // Four different first letters show each sender's frame arrived exactly once.
    EXPECT_EQ(firsts.size(), static_cast<std::size_t>(SENDERS));
}

TEST(TcpConcurrentSyncTransportTest, FailedWriteClosesTheConnection)
{
    ClientLink link;
    // After the reset, writes may still succeed until the transport notices it, so sends repeat up
    // to 50 times, 5 ms apart.
    link.peer->reset();
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i)
    {
        try
        {
            link.transport.send(Bytes(1000, 'z'));
            std::this_thread::sleep_for(5ms);
        }
        catch (const common::ERTR03& e)
        {
            text = e.what();
        }
    }
    EXPECT_EQ(text.rfind("Failed to write message: ", 0), 0U) << text;
    // 1004 is the 1000-byte body plus its four-byte header.
    EXPECT_NE(text.find(", requested length of data to write: 1004"), std::string::npos) << text;
    EXPECT_FALSE(link.transport.connected());
}

TEST(TcpConcurrentSyncTransportTest, DisconnectAndDestroy)
{
    LogCapture log;
    {
        TcpClientConcurrentIoSyncTransportLayer transport;
        // Disconnecting a transport that never connected does not throw; it logs at Verbose that
        // it was already disconnected.
        EXPECT_NO_THROW(transport.disconnect());
        EXPECT_TRUE(log.contains(common::LogLevel::Verbose, "Disconnect...done (already disconnected)."));
    }
    ClientLink link;
    EXPECT_NO_THROW(link.transport.disconnect());
    EXPECT_FALSE(link.transport.connected());
    EXPECT_TRUE(link.peer->waitForRemoteClose());
    // Cleared so the check below sees only the second disconnect's line.
    log.clear();
    EXPECT_NO_THROW(link.transport.disconnect());
    EXPECT_TRUE(log.contains(common::LogLevel::Verbose, "Disconnect...done (already disconnected)."));
}
