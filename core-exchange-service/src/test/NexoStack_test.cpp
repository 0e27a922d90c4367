// The protocol engine over real loopback TCP against a scripted peer (and over
// the dummy transport where no bytes are needed): writing, the stored
// connection error, connect and disconnect, the heartbeat and the read time-out.

#include "NexoStackTestSupport.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace quorvel::driver::core {
namespace {

using common::LogLevel;
using common::TimeRange;
using common::testing::LogCapture;
using namespace testing;
using nexo::transport_v2::test_support::frame;
using nexo::transport_v2::test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Polls `condition` for up to 10 s.
template <typename F>
bool eventually(F condition)
{
    // The deadline is fixed once. The condition is checked before the time, so a condition that
    // turns true during the last 5 ms sleep is still seen, and one that is already true returns
    // without sleeping.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (Clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Threads of this process whose name is `name`.
int threads_named(const std::string& name)
{
    int n = 0;
    // If the directory cannot be opened, the loop never runs and the result is 0. An entry whose
    // comm file cannot be read, or holds another name, adds nothing.
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
        {
            ++n;
        }
    }
    if (dir)
    {
        ::closedir(dir);
    }
    return n;
}

// Matches only the stored broken-connection error in its plain form: kind ERTR02 with the
// broken-connection text, and no tag_message_error_info detail added to the diagnostic.
bool is_bare_ertr02(const Failure& f)
{
    return f.kind == "ERTR02" && f.diagnostic.find("ERTR02 Transport Connection Broken") != std::string::npos &&
           f.diagnostic.find("tag_message_error_info") == std::string::npos;
}

class Connected : public ::testing::Test
{
protected:
    // The peer listens before the engine is built, because the engine's configuration needs its
    // address. The ASSERT waits for the first accepted connection, so every test starts on a live
    // link, and a failure here skips the test body.
    void SetUp() override
    {
        peer = ScriptedPeer::listen();
        stack = std::make_unique<NexoStack>(engine_config(peer->address()));
        stack->initTransportLayer();
        stack->connect();
        ASSERT_TRUE(peer->waitForConnections(1));
    }

    std::size_t heartbeats() { return peer->received().size() / 4; }

    // Declared first, so it is constructed before and destroyed after peer and stack. That keeps
    // lines logged during the engine's tear-down in the capture.
    LogCapture capture;
    std::unique_ptr<ScriptedPeer> peer;
    // Declared after peer, so the engine is destroyed while the peer is still listening.
    std::unique_ptr<NexoStack> stack;
};

TEST(NexoStack, WriteBeforeConnectLogsTheDocumentConsumesAnIdentifierAndFails)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // No transport exists yet, so the write fails. It still takes an identifier and logs the
    // document first.
    const Failure f = failure_of([&] { stack.write(nexo::DiagnosisRequest()); });
    EXPECT_EQ(f.what, "Transport layer not initialized.");
    EXPECT_EQ(stack.session().nextServiceId(), 101u); // 100 went to the failed write

    const auto sending = capture.find(LogLevel::Debug, "Sending:");
    ASSERT_EQ(sending.size(), 1u);
    // The logged document is exactly what prepare builds for identifier 100, so the log shows the
    // document that would have been sent.
    EXPECT_EQ(sending[0].message,
              "Sending:\n\n>>>>>>> >>>>>>> >>>>>>> >>>>>>> \n" + stack.prepare(nexo::DiagnosisRequest(), 100) + "\n\n");
    EXPECT_FALSE(stack.hasTransportLayer());
}

TEST(NexoStack, StoredErrorWinsOverMissingServiceAndCardDataIsMaskedInTheSendingLine)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // Stores the broken-connection error on an engine that has no transport. The write below must
    // report that stored error rather than the missing transport.
    stack.slot_onBroken();
    // Card-like values in two elements. The checks below require the TrackData text to be logged
    // masked and neither number to appear in any captured line.
    const std::string document = "<SaleToPOIRequest><PaymentRequest><TrackData>4000123412341234=2512</TrackData>"
                                 "<CheckCardNumber>77001234</CheckCardNumber></PaymentRequest></SaleToPOIRequest>";
    const Failure f = failure_of([&] { stack.writeData(document); });
    EXPECT_TRUE(is_bare_ertr02(f)) << f.diagnostic;
    EXPECT_TRUE(capture.contains(LogLevel::Error, "Throwing write exception."));
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "<TrackData>***</TrackData>"));
    EXPECT_EQ(capture.count("4000123412341234"), 0u);
    EXPECT_EQ(capture.count("77001234"), 0u);
}

TEST_F(Connected, WriteSendsTheEncodedDocumentAsOneFrame)
{
    // The first identifier on a fresh engine is 100, as in the test without a connection.
    const std::uint64_t id = stack->write(nexo::DiagnosisRequest());
    EXPECT_EQ(id, 100u);
    // Rebuilding the document with the same identifier and framing it gives the exact bytes the
    // peer must have received.
    const auto expected = frame(stack->prepare(nexo::DiagnosisRequest(), id));
    ASSERT_TRUE(peer->waitForReceived(expected.size()));
    EXPECT_EQ(peer->received(), expected);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "Transport layer set: TcpTransportIo"));
}

// Identifiers run up to 9999999999, past 32 bits: the engine hands them on
// whole, into the document it sends and into the strict read of the answer.
TEST(NexoStack, ServiceIdentifiersAbove32BitsAreSentAndMatchedWhole)
{
    LogCapture capture;
    // 9999999990 is above 2^32 = 4294967296, so any 32-bit narrowing on the way would change it.
    const std::uint64_t big = 9999999990ULL;
    const auto peer = ScriptedPeer::listen();
    nexo::NexoConfig config = engine_config(peer->address());
    config.service_id.init.set(big);
    config.service_id.strict.set(true);
    NexoStack stack(config);
    stack.initTransportLayer();
    stack.connect();

    const std::uint64_t id = stack.write(nexo::DiagnosisRequest());
    EXPECT_EQ(id, big);
    const std::string document = stack.prepare(nexo::DiagnosisRequest(), id);
    EXPECT_NE(document.find("ServiceID=\"9999999990\""), std::string::npos) << document;
    const auto expected = frame(document);
    ASSERT_TRUE(peer->waitForReceived(expected.size()));
    EXPECT_EQ(peer->received(), expected);

    peer->send(frame(diagnosis_response(big)));
    // The read runs inside failure_of, so an exception becomes a Failure instead of ending the
    // test. thrown false means the response with the same identifier was accepted.
    const Failure f = failure_of([&] {
        EXPECT_EQ(stack.readMessageTypeUntil<nexo::DiagnosisResponse>(TimeRange(boost::chrono::seconds(5)), id)
                      .poiSerialNumber,
                  "SN-123");
    });
    EXPECT_FALSE(f.thrown) << f.diagnostic;
}

TEST_F(Connected, AfterPeerCloseWritesReportTheStoredErrorThenBrokenConnectionUntilConnect)
{
    EXPECT_EQ(stack->write(nexo::DiagnosisRequest()), 100u);
    // Four bytes are at least the length prefix, which shows the first write arrived before the
    // peer closes.
    ASSERT_TRUE(peer->waitForReceived(4));
    peer->close();
    // The engine learns of the close asynchronously, so the test polls until the error is stored.
    ASSERT_TRUE(eventually([&] { return stack->hasStoredError(); }));

    for (int i = 0; i < 2; ++i)
    {
        const Failure f = failure_of([&] { stack->write(nexo::DiagnosisRequest()); });
        EXPECT_TRUE(is_bare_ertr02(f)) << f.diagnostic;
    }
    // Each failed write logs its own line, so two writes give two lines.
    EXPECT_EQ(capture.count("Throwing write exception."), 2u);

    // connect clears the stored error; identifiers continue where they stopped.
    stack->disconnect();
    stack->connect();
    // The count covers every connection since listen, so 2 means one reconnect.
    ASSERT_TRUE(peer->waitForConnections(2));
    EXPECT_FALSE(stack->hasStoredError());
    const std::uint64_t id = stack->write(nexo::DiagnosisRequest());
    // 100 was sent and the two failed writes took 101 and 102, so the next write gets 103.
    EXPECT_EQ(id, 103u);
    const auto expected = frame(stack->prepare(nexo::DiagnosisRequest(), id));
    ASSERT_TRUE(peer->waitForReceived(expected.size()));
    EXPECT_EQ(peer->received(), expected);
}

TEST_F(Connected, DisconnectStoresBrokenConnectionAndConnectDropsWhatThePreviousConnectionLeft)
{
    peer->send(frame(diagnosis_response(1)));
    peer->send(frame(diagnosis_response(2)));
    // Nothing reads these two responses, so the engine keeps them cached.
    ASSERT_TRUE(eventually([&] { return stack->cachedMessagesCount() == 2; }));

    stack->disconnect();
    ASSERT_TRUE(peer->waitForRemoteClose());
    // disconnect closes the socket but keeps the service; only the stored error blocks the write.
    EXPECT_TRUE(stack->hasTransportLayer());
    const Failure f = failure_of([&] { stack->write(nexo::DiagnosisRequest()); });
    EXPECT_TRUE(is_bare_ertr02(f)) << f.diagnostic;

    // Reconnecting discards the two cached responses, logs the drop once and counts them as
    // dropped.
    stack->connect();
    ASSERT_TRUE(peer->waitForConnections(2));
    EXPECT_EQ(capture.count("Dropping [2] messages from previous connection."), 1u);
    EXPECT_EQ(stack->droppedMessagesCount(), 2u);
    EXPECT_EQ(stack->cachedMessagesCount(), 0u);

    // Nothing left behind: nothing logged.
    stack->disconnect();
    stack->connect();
    // The second cycle had nothing cached, so no further drop line is logged.
    EXPECT_EQ(capture.count("messages from previous connection."), 1u);
}

TEST_F(Connected, ReplacingTheServiceDisconnectsTheOldOne)
{
    // Initialising again on a connected engine replaces the service, and the old socket is closed,
    // which the peer sees.
    stack->initTransportLayer();
    EXPECT_TRUE(peer->waitForRemoteClose());
    stack->setTransportLayer(std::unique_ptr<NexoStack::TransportLayerService>());
    EXPECT_FALSE(stack->hasTransportLayer());
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "Transport layer set: [nullptr]"));
}

TEST_F(Connected, HeartbeatWritesEmptyFramesAtAFixedRate)
{
    constexpr int period = 40;
    constexpr std::size_t count = 8;
    const auto start = Clock::now();
    stack->configurePing(period);
    // Each heartbeat is a 4-byte all-zero frame, so 32 bytes are 8 heartbeats.
    ASSERT_TRUE(peer->waitForReceived(4 * count));
    // Several frames can arrive in one chunk. Each frame in a chunk is then given that chunk's
    // arrival time.
    const auto chunks = peer->receivedChunks();
    std::size_t index = 0;
    for (const auto& chunk : chunks)
    {
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i)
        {
            EXPECT_EQ(chunk.bytes[i], 0u);
        }
        for (std::size_t k = 0; k < chunk.bytes.size() / 4 && index < count; ++k)
        {
            ++index;
            // The n-th heartbeat is due at start + n periods: never earlier, and
            // lateness does not pile up from one heartbeat to the next.
            const long due = static_cast<long>(index) * period;
            const long at = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(chunk.at - start).count());
            // 2 ms of slack for timer granularity. For example, the third heartbeat is due at 3 ×
            // 40 = 120 ms and must arrive at 118 ms or later.
            EXPECT_GE(at, due - 2) << "heartbeat " << index;
        }
    }
    const long last = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(chunks.back().at - start).count());
    // 8 × 40 + 500 = 820 ms caps the total lateness of the run.
    EXPECT_LT(last, static_cast<long>(count) * period + 500);
    EXPECT_TRUE(capture.contains(LogLevel::Debug,
                                 "[ping-heartbeat]Initializing ping heartbeat every: [40] milliseconds."));
    EXPECT_TRUE(capture.contains(LogLevel::Verbose, "[ping-heartbeat]Sending heartbeat."));
}

TEST_F(Connected, FailedHeartbeatWriteEndsTheHeartbeatWithOneErrorLine)
{
    stack->configurePing(20);
    ASSERT_TRUE(peer->waitForReceived(4));
    peer->close();
    // The first heartbeat proves the ping runs. After the peer closes, the next heartbeat write
    // fails.
    const std::string stopped = "[ping-heartbeat]Cancelled because of error: Failed to write heartbeat (ping) message: ";
    ASSERT_TRUE(eventually([&] { return !capture.find(LogLevel::Error, stopped).empty(); }));
    const std::size_t sent = capture.count("Sending heartbeat.");
    // 150 ms is more than seven periods: no retry may send or log again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(capture.find(LogLevel::Error, stopped).size(), 1u);
    EXPECT_EQ(capture.count("Sending heartbeat."), sent);
}

TEST_F(Connected, DisconnectStopsTheHeartbeatAndTheNextConfigurationRestartsItOnTheSameThread)
{
    stack->configurePing(20);
    // Eight bytes are two heartbeats.
    ASSERT_TRUE(peer->waitForReceived(8));
    stack->disconnect();
    ASSERT_TRUE(peer->waitForRemoteClose());
    const std::size_t bytes = peer->received().size();
    // 120 ms is six periods with no frames expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(peer->received().size(), bytes);
    // A cancel by disconnect is logged once at Verbose, never as an error.
    EXPECT_EQ(capture.find(LogLevel::Verbose, "[ping-heartbeat]Cancelled: ").size(), 1u);
    EXPECT_TRUE(capture.find(LogLevel::Error, "[ping-heartbeat]").empty());

    stack->connect();
    ASSERT_TRUE(peer->waitForConnections(2));
    stack->configurePing(20);
    EXPECT_TRUE(peer->waitForReceived(8));
    // Exactly one thread named nexo-ping shows that the restart reused the heartbeat thread rather
    // than adding one.
    EXPECT_EQ(threads_named("nexo-ping"), 1);
}

TEST(NexoStack, HeartbeatWithoutTransportStopsWithOneErrorLine)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // With no transport at all, the first heartbeat write fails with the missing-transport
    // message.
    stack.configurePing(10);
    const std::string stopped = "[ping-heartbeat]Cancelled because of error: Failed to write heartbeat (ping) message: ";
    ASSERT_TRUE(eventually([&] { return !capture.find(LogLevel::Error, stopped).empty(); }));
    // Six more periods without a second error line show the heartbeat stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto lines = capture.find(LogLevel::Error, stopped);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("Transport layer not initialized."), std::string::npos);
}

TEST(NexoStack, ReadTimeOutReportsWholeSecondsAndLeavesTheConnectionBroken)
{
    LogCapture capture;
    // The dummy transport never delivers bytes, so the read always waits out its range.
    NexoStack stack(engine_config("127.0.0.1:1", nexo::TransportLayerType::DUMMY));
    stack.initTransportLayer();
    stack.connect();

    const auto start = Clock::now();
    const Failure timeout = failure_of([&] { stack.read(TimeRange(boost::chrono::milliseconds(1300)), {}); });
    EXPECT_GE(elapsed_ms(start), 1300);
    EXPECT_EQ(timeout.kind, "ERTR_RECEIVE_TIMEOUT");
    EXPECT_EQ(timeout.what, "Failed to read message: timeout.");
    // The range of 1300 ms is reported in whole seconds, as 1000.
    EXPECT_EQ(timeout.timeoutMs, 1000);
    EXPECT_TRUE(capture.contains(LogLevel::Warning, "Damaging transport layer due to unknown communication state."));
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "Message requested with a timeout of [1300] milliseconds."));

    // The layer refuses the next write; the service then reports the loss, so
    // the one after fails with the stored broken connection.
    const Failure refused = failure_of([&] { stack.write(nexo::DiagnosisRequest()); });
    EXPECT_EQ(refused.kind, "ERTR02");
    EXPECT_NE(refused.what.find("Cannot write: Transport layer is not in connected state: [Broken]."),
              std::string::npos)
        << refused.what;
    // The refused write made the service store the broken connection.
    EXPECT_TRUE(stack.hasStoredError());
    EXPECT_TRUE(is_bare_ertr02(failure_of([&] { stack.write(nexo::DiagnosisRequest()); })));
}

} // namespace
} // namespace quorvel::driver::core
