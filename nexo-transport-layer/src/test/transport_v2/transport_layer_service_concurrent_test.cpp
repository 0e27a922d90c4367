// TransportLayerService and the blocking operations over real loopback TCP against
// a scripted peer.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerService.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/BlackHole.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/exception/get_error_info.hpp>
#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using namespace std::chrono_literals;

namespace {

// Outcome of catch_as: thrown stays false when the call returned normally, and timeout stays empty
// when the failure carried no tag_timeout_ms value.
struct Caught
{
    bool thrown = false;
    std::string message;
    boost::optional<std::int64_t> timeout;
};

// Runs `f` and returns what the failure of class E said; any other failure escapes.
template <typename E, typename F> Caught catch_as(F&& f)
{
    Caught caught;
    try
    {
        f();
    }
    catch (const E& e)
    {
        caught.thrown = true;
        caught.message = e.what();
        // get_error_info returns null when the exception has no timeout tag, so the optional is
        // filled only for failures thrown with one.
        if (const std::int64_t* timeout = boost::get_error_info<common::tag_timeout_ms>(e))
        {
            caught.timeout = *timeout;
        }
    }
    return caught;
}

// Turns a relative wait into the absolute steady-clock deadline that the write and receive calls
// take; a negative span gives a deadline that has already passed.
time_point in(boost::chrono::milliseconds ms)
{
    return boost::chrono::steady_clock::now() + ms;
}

Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string text(const Bytes& body)
{
    return std::string(body.begin(), body.end());
}

// Splits a byte stream into frame bodies; a trailing partial frame is left out.
std::vector<std::string> split_frames(const test_support::Bytes& stream)
{
    std::vector<std::string> bodies;
    std::size_t at = 0;
    // Each frame is a 4-byte big-endian length followed by that many body bytes, so "two" arrives
    // as 7 bytes and "reply" as 9. `at` only moves past a frame whose bytes are all present, so it
    // never passes the stream size and the unsigned subtraction cannot wrap.
    while (stream.size() - at >= 4)
    {
        const std::size_t length = (std::size_t(stream[at]) << 24) | (std::size_t(stream[at + 1]) << 16) |
                                   (std::size_t(stream[at + 2]) << 8) | std::size_t(stream[at + 3]);
        if (stream.size() - at - 4 < length)
        {
            break;
        }
        // The offsets are cast to ptrdiff_t because iterator arithmetic takes a signed difference.
        bodies.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return bodies;
}

// What the service handed to its slots.
struct SlotRecorder
{
    // The slots run on the service's IO thread, so each one takes the mutex before touching the
    // shared fields and then wakes any waiter. The lambdas capture this, so the recorder must
    // outlive the service's use of them.
    void bind(TransportLayerService& service)
    {
        service.signal_onReceived = [this](const Bytes& body) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(text(body));
            // Kept for each body so a test can check which thread made each delivery.
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
        service.signal_onBroken = [this]() {
            std::lock_guard<std::mutex> lock(mutex);
            ++broken;
            changed.notify_all();
        };
    }

    // Returns false if fewer than count bodies arrived within 10 seconds. The predicate form also
    // copes with spurious wakeups and with bodies that arrived before the wait began.
    bool waitForReceived(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&]() { return received.size() >= count; });
    }

    bool waitForBroken(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&]() { return broken >= count; });
    }

    int brokenCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return broken;
    }

    std::vector<std::string> bodies()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::vector<std::thread::id> threads;
    int broken = 0;
};

class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<TransportLayerService>(
            std::make_unique<TcpTransportIo>(runner.io(), TcpTransportIo::Client), "svc");
        slots.bind(*service);
    }

    // tc1 is the limit that the black-hole test lowers to 200 and then finds again in the
    // connect-timeout error.
    TransportLayerParams params(const std::string& address, std::int32_t tc1 = 5000)
    {
        TransportLayerParams p;
        p.address = address;
        p.tc1Timeout = tc1;
        return p;
    }

    // Connects the service to the scripted peer and requires it to report good right after connect
    // returns, so each test starts on a live connection.
    void connect()
    {
        service->connect(params(peer->address()));
        ASSERT_TRUE(peer->waitForConnections(peer->connectionCount() + 0));
        ASSERT_TRUE(service->isGood());
    }

    // The deadline is passed twice: as the absolute time the write must meet, and as the
    // millisecond count attached to any timeout error, which tests read back through catch_as.
    void write(const std::string& body, boost::chrono::milliseconds deadline = boost::chrono::milliseconds(5000))
    {
        service->write(bytes(body), in(deadline), common::tag_timeout_ms(deadline.count()));
    }

    // Members are destroyed in reverse order, so the service goes first. It goes before the slot
    // recorder its callbacks point into, the peer it talks to and the runner whose io context its
    // transport uses.
    LogCapture log;
    common::IoContextRunner runner{"nexo-transport", true};
    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    SlotRecorder slots;
    std::unique_ptr<TransportLayerService> service;
};

} // namespace

TEST_F(ServiceTest, DeliversFramesInOrderOnTheIoThreadEmptyFramesIncluded)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    // Three frames in one send, one with an empty body, check that a single read is split into
    // several frames and that a zero-length frame is still delivered.
    ASSERT_TRUE(peer->send(concat({frame("first"), frame(""), frame("second")})));
    // A frame sent in pieces checks that partial reads are joined before delivery.
    ASSERT_TRUE(peer->sendDribbled(frame("third")));
    ASSERT_TRUE(peer->send(frame("")));
    ASSERT_TRUE(slots.waitForReceived(5));
    EXPECT_EQ(slots.bodies(), (std::vector<std::string>{"first", "", "second", "third", ""}));
    // No delivery may run on the test's own thread.
    for (const auto& id : slots.threads)
    {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_TRUE(service->isGood());
    EXPECT_EQ(slots.brokenCount(), 0);
}

TEST_F(ServiceTest, ThrowingReceiveSlotDoesNotStopReading)
{
    std::vector<std::string> seen;
    std::mutex mutex;
    // Replaces the recorder's slot that SetUp bound, so this test watches the deliveries itself.
    service->signal_onReceived = [&](const Bytes& body) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(text(body));
        }
        if (text(body) == "bad")
        {
            throw common::ERTR_MALFORMED_DATA("cannot decode");
        }
    };
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    ASSERT_TRUE(peer->send(concat({frame("bad"), frame("good")})));
    // Polls for up to 5 seconds (500 steps of 10 ms) until both bodies are seen; the expectation
    // below reports the failure if they never are.
    for (int i = 0; i < 500; ++i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.size() == 2)
        {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"bad", "good"}));
    }
    // The throwing slot must be logged as an error, and it must neither break the service nor drop
    // the frame that follows.
    EXPECT_TRUE(log.contains(common::LogLevel::Error, "[signal_onReceived]"));
    EXPECT_TRUE(service->isGood());
}

TEST_F(ServiceTest, PeerCloseFiresBrokenOnceAndLaterWritesAreRefused)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    peer->close();
    ASSERT_TRUE(slots.waitForBroken(1));
    EXPECT_FALSE(service->isGood());
    EXPECT_TRUE(slots.bodies().empty()) << "the close is not a frame";
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, "Read exception - skipping further reading."));

    // After the loss, the write fails at once with ERTR02 rather than a timeout, and its text
    // names the Broken state after a bracketed prefix.
    const Caught refused = catch_as<common::ERTR02>([&]() { write("late"); });
    ASSERT_TRUE(refused.thrown);
    EXPECT_NE(refused.message.find("]Cannot write: Transport layer is not in connected state: [Broken]."),
              std::string::npos)
        << refused.message;
    EXPECT_EQ(refused.message.front(), '[');

    // Disconnecting an already broken service twice must not call the broken slot again, and it
    // still ends in Disconnected.
    service->disconnect();
    service->disconnect();
    EXPECT_EQ(slots.brokenCount(), 1) << "one loss, one call";
    EXPECT_EQ(service->getAsyncTransportLayer().state(), State::Disconnected);
}

TEST_F(ServiceTest, DisconnectFiresBrokenOnceAndReconnectMakesTheServiceGoodAgain)
{
    connect();
    write("one");
    service->disconnect();
    EXPECT_EQ(slots.brokenCount(), 1);
    EXPECT_EQ(service->getAsyncTransportLayer().state(), State::Disconnected);
    service->disconnect();
    EXPECT_EQ(slots.brokenCount(), 1) << "a second disconnect calls no slot";

    // A second connection on the same service: good again, one more call at its loss.
    connect();
    ASSERT_TRUE(peer->waitForConnections(2));
    write("two");
    // Waits for 7 bytes: the 4-byte length plus "two". The expected list holds only "two", so the
    // "one" written on the first connection is not in received().
    ASSERT_TRUE(peer->waitForReceived(7));
    EXPECT_EQ(split_frames(peer->received()), (std::vector<std::string>{"two"}));
    // A reset from the peer side is the second loss, so the broken slot runs again without any
    // disconnect.
    peer->reset();
    ASSERT_TRUE(slots.waitForBroken(2));
    service->disconnect();
    EXPECT_EQ(slots.brokenCount(), 2);
}

TEST_F(ServiceTest, ConcurrentWritersNeverInterleaveFrames)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    constexpr int WRITERS = 4;
    constexpr int FRAMES = 25;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    std::size_t total = 0;
    // Each body is 2 + (f % 5) * 40000 bytes, plus a 4-byte header. For each writer the five sizes
    // recur five times: 5 * (6 + 40006 + 80006 + 120006 + 160006) = 2000150 bytes. Over four
    // writers, total is 8000600.
    for (int w = 0; w < WRITERS; ++w)
    {
        for (int f = 0; f < FRAMES; ++f)
        {
            // Bodies large enough to be written in several pieces.
            total += 4 + 2 + std::size_t(f % 5) * 40000;
        }
    }
    for (int w = 0; w < WRITERS; ++w)
    {
        writers.emplace_back([&, w]() {
            for (int f = 0; f < FRAMES; ++f)
            {
                // The first byte names the writer, the second the frame's size class, and the rest
                // repeats the writer's letter, so any mixing of two frames shows in the checks
                // below.
                std::string body(2 + std::size_t(f % 5) * 40000, char('a' + w));
                body[0] = char('0' + w);
                body[1] = char('A' + f % 5);
                try
                {
                    write(body, boost::chrono::milliseconds(10000));
                }
                catch (...)
                {
                    // A failure is counted here instead of escaping, since an exception that
                    // leaves a std::thread function terminates the process.
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(peer->waitForReceived(total));
    const auto frames = split_frames(peer->received());
    ASSERT_EQ(frames.size(), std::size_t(WRITERS * FRAMES));
    std::map<char, int> perWriter;
    for (const auto& body : frames)
    {
        ASSERT_GE(body.size(), 2U);
        const int w = body[0] - '0';
        // n is this frame's position among its writer's frames. If each writer's order is kept,
        // body[1] and the size must match what that writer sent as frame n.
        const int n = perWriter[body[0]]++;
        EXPECT_EQ(body[1], char('A' + n % 5)) << "frames of one writer arrive in its order";
        EXPECT_EQ(body.size(), 2 + std::size_t(n % 5) * 40000);
        EXPECT_EQ(body.find_first_not_of(char('a' + w), 2), std::string::npos) << "a frame holds one writer's bytes";
    }
    EXPECT_EQ(perWriter.size(), std::size_t(WRITERS));
    EXPECT_TRUE(service->isGood());
}

TEST_F(ServiceTest, LockAndSendTimeOutsCarryTheirTextsAndBreakTheService)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    // With the peer no longer reading, the socket buffers fill and a large body cannot finish
    // sending.
    peer->stopReading();

    // The first writer holds the lock while its body cannot leave (the peer reads
    // nothing); the second cannot take the lock before its deadline.
    Caught sendTimeout;
    std::thread holder([&]() {
        Bytes body(16 * 1024 * 1024, 'x');
        // Long enough for the second writer to meet the held lock on a loaded machine.
        const time_point deadline = in(boost::chrono::milliseconds(1500));
        sendTimeout = catch_as<common::ERTR03>(
            [&]() { service->write(std::move(body), deadline, common::tag_timeout_ms(1500)); });
    });
    // Waits up to about a second for the holder's log line, so the second writer starts only after
    // the holder has begun its send.
    for (int i = 0; i < 500 && log.count("Starting to write when:") == 0; ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    // A 100 ms deadline runs out while the holder still has the lock, which gives the lock-timeout
    // text with 100 as its timeout tag.
    const Caught lockTimeout = catch_as<common::ERTR03>([&]() { write("second", boost::chrono::milliseconds(100)); });
    holder.join();

    ASSERT_TRUE(lockTimeout.thrown);
    EXPECT_EQ(lockTimeout.message, "Send timeout: Failed to lock write operation in requested time.");
    EXPECT_EQ(lockTimeout.timeout, boost::optional<std::int64_t>(100));
    ASSERT_TRUE(sendTimeout.thrown);
    EXPECT_EQ(sendTimeout.message, "Send timeout: Operation started but send completion is missing.");
    EXPECT_EQ(sendTimeout.timeout, boost::optional<std::int64_t>(1500));
    EXPECT_FALSE(service->isGood());
    EXPECT_EQ(slots.brokenCount(), 1) << "two failed writes, one loss";

    // The abandoned send is still pending in the layer: the next write is refused.
    const Caught pending = catch_as<common::ERTR02>([&]() { write("third"); });
    ASSERT_TRUE(pending.thrown);
    EXPECT_NE(pending.message.find("]Cannot write: Another write operation is pending."), std::string::npos)
        << pending.message;
    peer->resumeReading();
    service->disconnect();
    EXPECT_EQ(slots.brokenCount(), 1);
}

TEST_F(ServiceTest, WriteWhoseDeadlineHasPassedStillTakesAFreeLockAndStartsTheSend)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    peer->stopReading();
    const Caught late = catch_as<common::ERTR03>([&]() {
        // The deadline passed 1 ms ago, yet the lock is free, so the send still begins, as the
        // single "Starting to write" line shows; only the wait for its completion times out.
        service->write(Bytes(16 * 1024 * 1024, 'y'), in(boost::chrono::milliseconds(-1)), common::tag_timeout_ms(0));
    });
    ASSERT_TRUE(late.thrown);
    EXPECT_EQ(late.message, "Send timeout: Operation started but send completion is missing.");
    EXPECT_EQ(log.count("Starting to write when:"), 1U);
    peer->resumeReading();
}

TEST_F(ServiceTest, BlackHoledAddressGivesConnectTimeout)
{
    BlackHole hole;
    // The black-holed address never answers, so the connect waits out the 200 ms tc1 limit and
    // fails with ERTR01 carrying 200.
    const Caught timeout = catch_as<common::ERTR01>([&]() { service->connect(params(hole.address(), 200)); });
    ASSERT_TRUE(timeout.thrown);
    EXPECT_EQ(timeout.message, "Connect timeout.");
    EXPECT_EQ(timeout.timeout, boost::optional<std::int64_t>(200));
    EXPECT_FALSE(service->isGood());
    EXPECT_EQ(service->getAsyncTransportLayer().state(), State::Connecting) << "the connect stays pending";
    service->disconnect();
    EXPECT_EQ(service->getAsyncTransportLayer().state(), State::Disconnected);
    EXPECT_EQ(slots.brokenCount(), 0) << "never good, nothing lost";
}

TEST_F(ServiceTest, UnbindSlotsStopsDeliveryToTheOwner)
{
    connect();
    ASSERT_TRUE(peer->waitForConnections(1));
    ASSERT_TRUE(peer->send(frame("seen")));
    ASSERT_TRUE(slots.waitForReceived(1));
    // After unbinding, the recorder must get nothing more, so "unseen" must not appear even though
    // the peer sent it.
    service->unbindSlots();
    ASSERT_TRUE(peer->send(frame("unseen")));
    service.reset();
    EXPECT_EQ(slots.bodies(), std::vector<std::string>{"seen"});
    EXPECT_EQ(slots.brokenCount(), 0);
}

TEST(SyncOperationsTest, ReceiveWithAReadPendingIsRefusedAtOnce)
{
    LogCapture log;
    common::IoContextRunner runner("nexo-transport", true);
    auto peer = ScriptedPeer::listen();
    // SyncTransportLayer is used directly here, without the service or its slots.
    SyncTransportLayer sync(std::make_unique<TcpTransportIo>(runner.io(), TcpTransportIo::Client));
    TransportLayerParams params;
    params.address = peer->address();
    sync.connect(params);
    ASSERT_TRUE(peer->waitForConnections(1));

    // No frame comes within 50 ms, so this read times out with ERTR02, yet the read it started
    // stays pending in the layer.
    const Caught timeout = catch_as<common::ERTR02>(
        [&]() { sync.receive(in(boost::chrono::milliseconds(50)), common::tag_timeout_ms(50)); });
    ASSERT_TRUE(timeout.thrown);
    EXPECT_EQ(timeout.message, "Read timeout.");
    EXPECT_EQ(timeout.timeout, boost::optional<std::int64_t>(50));

    // The second receive fails at once with ERTR03 rather than waiting; its text shows the layer's
    // state and flags, with r true for the pending read.
    const Caught pending = catch_as<common::ERTR03>(
        [&]() { sync.receive(in(boost::chrono::milliseconds(5000)), common::tag_timeout_ms(5000)); });
    ASSERT_TRUE(pending.thrown);
    EXPECT_EQ(pending.message,
              "Cannot read: another read operation is pending: state: [Connected], c: [false], dc: [false], r: [true], "
              "w: [false]");

    // The abandoned read takes the next frame; then a new read gets the one after it.
    ASSERT_TRUE(peer->send(concat({frame("taken by the abandoned read"), frame("answer")})));
    // Waits up to about a second until the abandoned read has taken the first frame, so that the
    // new receive below gets "answer".
    for (int i = 0; i < 500 && log.count("Data received when:") == 0; ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(text(sync.receive(in(boost::chrono::milliseconds(5000)), common::tag_timeout_ms(5000))), "answer");
    sync.send(bytes("reply"), in(boost::chrono::milliseconds(5000)), common::tag_timeout_ms(5000));
    // 9 bytes: the 4-byte length plus "reply".
    ASSERT_TRUE(peer->waitForReceived(9));
    EXPECT_EQ(split_frames(peer->received()), std::vector<std::string>{"reply"});
}

TEST(SyncOperationsTest, DummyTransportRunsTheWholeCycleWithoutAPeer)
{
    common::IoContextRunner runner("nexo-transport", true);
    TransportLayerService service(std::make_unique<DummyTransportIo>(runner.io()), "dummy");
    std::atomic<int> broken{0};
    service.signal_onBroken = [&]() { ++broken; };
    // The dummy transport connects with default params and no peer at all.
    service.connect(TransportLayerParams());
    EXPECT_TRUE(service.isGood());
    // Both writes, one of them with an empty body, must return without throwing.
    service.write(bytes("dropped"), in(boost::chrono::milliseconds(3000)), common::tag_timeout_ms(3000));
    service.write(Bytes(), in(boost::chrono::milliseconds(3000)), common::tag_timeout_ms(3000));
    service.disconnect();
    // Disconnecting from the good state counts as one loss. The later connect shows the same
    // service can be used again.
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(service.getAsyncTransportLayer().state(), State::Disconnected);
    service.connect(TransportLayerParams());
    EXPECT_TRUE(service.isGood());
}
