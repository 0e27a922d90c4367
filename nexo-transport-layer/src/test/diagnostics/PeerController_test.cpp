#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {
namespace {

using common::LogLevel;
using common::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

/// What the scripted transport saw and what it answers, shared with the test
/// after the controller has taken the transport.
struct Script
{
    std::deque<std::function<Bytes(int timeoutMs)>> replies;
    std::vector<std::string> sent;
    std::vector<int> receiveTimeouts;
    bool connected = true;
};

/// A synchronous transport that answers receives from a script; with the
/// script exhausted a receive times out.
class ScriptedSyncTransport : public virtual ISyncTransportLayer
{
public:
    explicit ScriptedSyncTransport(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    std::string name() override { return "ScriptedSyncTransport"; }
    void connect(const TransportLayerParams&) override { m_script->connected = true; }
    void disconnect() override { m_script->connected = false; }
    bool connected() override { return m_script->connected; }
    void send(const Bytes& message) override { m_script->sent.emplace_back(message.begin(), message.end()); }
    Bytes receive(int timeoutMs) override
    {
        m_script->receiveTimeouts.push_back(timeoutMs);
        if (m_script->replies.empty())
        {
            QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT("scripted: nothing more to receive"));
        }
        auto reply = std::move(m_script->replies.front());
        m_script->replies.pop_front();
        return reply(timeoutMs);
    }

private:
    std::shared_ptr<Script> m_script;
};

std::function<Bytes(int)> message(const std::string& text)
{
    return [text](int) { return Bytes(text.begin(), text.end()); };
}

std::function<Bytes(int)> emptyFrame()
{
    return [](int) { return Bytes(); };
}

/// A receive that fails the way the socket transports report a failed read.
std::function<Bytes(int)> readFailure(boost::system::error_code code)
{
    return [code](int timeoutMs) -> Bytes {
        QUORVEL_THROW(common::Exception(common::to_string("Failed to read: timeout_ms: [", timeoutMs, "], error: ",
                                                          code.message()))
                      << common::tag_error_code(common::format(code)));
    };
}

/// A read aborted at the receive's deadline, as the TCP transports report it
/// when a frame had begun: `arrived` of its bytes had come.
std::function<Bytes(int)> abortedInAFrame(std::uint64_t arrived)
{
    return [arrived](int timeoutMs) -> Bytes {
        QUORVEL_THROW(common::Exception(common::to_string("Failed to read: timeout_ms: [", timeoutMs,
                                                          "], error: Operation canceled"))
                      << common::tag_error_code(common::format(boost::asio::error::operation_aborted))
                      << tag_frame_bytes_received(arrived));
    };
}

/// A receive that fails without naming an error code, as the transports
/// without a network do, leaving the connection open or closing it.
std::function<Bytes(int)> bareFailure(std::shared_ptr<Script> script, bool closes)
{
    return [script, closes](int) -> Bytes {
        script->connected = !closes;
        QUORVEL_THROW(common::Exception("Receive failed."));
    };
}

struct Outcome
{
    std::string error; // empty when every command ran
    std::shared_ptr<Script> script;
};

/// Runs a whole listing against the script; `prepare` sets the options.
Outcome runListing(const std::string& listing, std::deque<std::function<Bytes(int)>> replies = {},
                   const std::function<void(PeerOptions&)>& prepare = {},
                   std::shared_ptr<Script> script = std::make_shared<Script>())
{
    script->replies = std::move(replies);
    PeerOptions options;
    options.defaultTimeoutMs = 200;
    if (prepare)
    {
        prepare(options);
    }
    PeerController controller(std::make_unique<ScriptedSyncTransport>(script), options, listing, {});
    try
    {
        while (const ICommand* command = controller.nextCommand())
        {
            controller.run(command);
        }
    }
    catch (const std::exception& e)
    {
        return {e.what(), script};
    }
    return {"", script};
}

TEST(PeerController, OwnActorComesFromTheOptionsOrTheFirstDefaultLine)
{
    const std::string listing = "default actor terminal\ndefault actor cashier\n"
                                "terminal send:\nfrom terminal\n\ncashier send:\nfrom cashier\n\n";
    // The first default line names the own actor; its cashier message must arrive.
    Outcome outcome = runListing(listing, {message("x")});
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.script->sent, ElementsAre("from terminal\n"));

    // With the actor given in the options no default line changes it.
    outcome = runListing(listing, {message("x")}, [](PeerOptions& o) { o.actor = "cashier"; });
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.script->sent, ElementsAre("from cashier\n"));
}

TEST(PeerController, VariablesAndConditionalBlocks)
{
    LogCapture capture(LogLevel::Warning);
    const std::string listing = "default actor t\n"
                                "default value paid false\n"
                                "default value paid true\n"
                                "if paid\nt send:\npaid\n\nfi\n"
                                "if !paid\nt send:\nnot paid\n\nfi\n"
                                "if undefined\nt send:\nundefined\n\n"
                                "  if !undefined\n  t send:\nnested in inactive\n\n  fi\n"
                                "  default actor other\n  echo skipped\n  sleep 100 s\n  x silence\nfi\n"
                                "if !undefined\nt send:\nnot undefined\n\nfi\n"
                                "fi\n"
                                "t send:\nafter stray fi\n\n";
    // The first default value line wins over the second.
    Outcome outcome = runListing(listing);
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.script->sent, ElementsAre("not paid\n", "not undefined\n", "after stray fi\n"));
    // A fi without an open if block is logged and changes nothing.
    EXPECT_THAT(capture.messages(LogLevel::Warning),
                ElementsAre("[NexoPeerController]Ignoring fi: there is no open if block."));

    // A value given in the options wins over the default line.
    outcome = runListing(listing, {}, [](PeerOptions& o) { o.variables["paid"] = true; });
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.script->sent, ElementsAre("paid\n", "not undefined\n", "after stray fi\n"));
}

TEST(PeerController, AwaitedMessageAndKeyword)
{
    const std::string listing = "default actor t\ncashier send containing PaymentRequest\n";
    Outcome outcome = runListing(listing, {message("<SaleToPOIRequest><PaymentRequest/></SaleToPOIRequest>")});
    EXPECT_EQ(outcome.error, "");

    auto script = std::make_shared<Script>();
    script->replies = {message("<LoginRequest/>")};
    PeerController controller(std::make_unique<ScriptedSyncTransport>(script), PeerOptions(), listing, {});
    try
    {
        controller.run(controller.nextCommand());
        controller.run(controller.nextCommand());
        ADD_FAILURE() << "the keyword check passed";
    }
    catch (const common::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Content sent by [cashier] to [t] doesn't contains required keyword: [PaymentRequest].");
        const std::string* xml = boost::get_error_info<common::tag_xml>(e);
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(*xml, "<LoginRequest/>");
    }
}

TEST(PeerController, TimeOutsOfAwaitsAndSilences)
{
    // Without a positive time-out the options' default applies.
    Outcome outcome = runListing("default actor t\nc send in 0 ms\nc silence\nc send in 300 ms\n",
                                 {message("a"), readFailure(boost::asio::error::operation_aborted), message("b")});
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.script->receiveTimeouts, ElementsAre(200, 200, 300));

    // An awaited message that does not come fails with the transport's time-out.
    outcome = runListing("default actor t\nc send in 50 ms\n");
    EXPECT_EQ(outcome.error, "scripted: nothing more to receive");
}

TEST(PeerController, EmptyFramesAreSkippedWithinOneDeadline)
{
    // Heartbeats that keep coming do not extend the wait: each receive gets only
    // what is left of the command's time-out, and the wait ends with it.
    const auto heartbeat = [](int timeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return Bytes();
    };
    for (const std::string verb : {"send", "silence"})
    {
        SCOPED_TRACE(verb);
        std::deque<std::function<Bytes(int)>> replies(1000, heartbeat);
        Outcome outcome = runListing("default actor t\nc " + verb + " in 300 ms\n", replies);
        const auto& timeouts = outcome.script->receiveTimeouts;
        ASSERT_GE(timeouts.size(), 2u);
        EXPECT_LT(timeouts.size(), replies.size());
        EXPECT_EQ(timeouts.front(), 300);
        for (std::size_t i = 1; i < timeouts.size(); ++i)
        {
            EXPECT_LT(timeouts[i], timeouts[i - 1]);
        }
        if (verb == "send")
        {
            EXPECT_EQ(outcome.error, "Actor [t]: No message from [c] in [300] milliseconds, only empty ones.");
        }
        else
        {
            EXPECT_EQ(outcome.error, "");
        }
    }

    // Empty frames before the message are skipped.
    Outcome outcome = runListing("default actor t\nc send containing X\n", {emptyFrame(), emptyFrame(), message("X")});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.script->receiveTimeouts.size(), 3u);
}

TEST(PeerController, SilenceHoldsOnlyWhenTheReceiveTimesOut)
{
    struct Case
    {
        const char* name;
        std::function<Bytes(int)> reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"receive time-out", [](int) -> Bytes { QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT("timeout")); }, ""},
        {"aborted read at the deadline", readFailure(boost::asio::error::operation_aborted), ""},
        {"aborted read with no byte of a frame", abortedInAFrame(0), ""},
        // Bytes of a frame came: the peer was not silent, whatever ended the read.
        {"aborted read in a frame", abortedInAFrame(2), "Failed to read: timeout_ms: [200], error: Operation canceled"},
        {"peer closed", readFailure(boost::asio::error::eof), "Failed to read: timeout_ms: [200], error: End of file"},
        // The socket's own time-out (keep-alive found the peer gone) is no silence.
        {"time-out reported by the socket", readFailure(boost::asio::error::timed_out),
         "Failed to read: timeout_ms: [200], error: Connection timed out"},
        {"connection reset", readFailure(boost::asio::error::connection_reset),
         "Failed to read: timeout_ms: [200], error: Connection reset by peer"},
        {"a message", message("<x/>"), "Actor [t]: Received [4] bytes: Expecting no data here."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runListing("default actor t\ncashier silence\n", {c.reply}).error, c.error);
    }

    // Without an error code the transport's connection tells: still open is a
    // time-out, closed by the receive is a lost peer, and a transport that was
    // not connected before the receive lost nothing.
    auto script = std::make_shared<Script>();
    EXPECT_EQ(runListing("default actor t\ncashier silence\n", {bareFailure(script, false)}, {}, script).error, "");
    script = std::make_shared<Script>();
    EXPECT_EQ(runListing("default actor t\ncashier silence\n", {bareFailure(script, true)}, {}, script).error,
              "Receive failed.");
    script = std::make_shared<Script>();
    script->connected = false;
    EXPECT_EQ(runListing("default actor t\ncashier silence\n", {bareFailure(script, true)}, {}, script).error, "");
}

TEST(PeerController, SilenceOverTheFileTransportWithNothingToAnswer)
{
    namespace fs = boost::filesystem;
    const fs::path root = fs::temp_directory_path() / fs::unique_path("peer-controller-files-%%%%-%%%%");
    struct Cleanup
    {
        fs::path root;
        ~Cleanup()
        {
            boost::system::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup{root};

    struct Case
    {
        const char* name;
        std::vector<std::string> files; // in the directory when the transport connects
        bool removeAfterConnect; // the files are used up before the silence
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty directory", {}, false, ""},
        {"files used up (removed after connecting)", {"a.xml", "b.xml"}, true, ""},
        {"a file to answer", {"a.xml"}, false, "Actor [t]: Received [6] bytes: Expecting no data here."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path directory = root / fs::unique_path();
        fs::create_directories(directory);
        for (const auto& file : c.files)
        {
            fs::ofstream(directory / file) << "<x/>\r\n";
        }
        PeerOptions options;
        options.syncTransportType = TransportLayerType::FILE;
        options.transportLayerParams.address = directory.string();
        PeerController controller(options, "default actor t\ncashier silence in 50 ms\n", {});
        controller.transport().connect(controller.transportLayerParams());
        if (c.removeAfterConnect)
        {
            for (const auto& file : c.files)
            {
                fs::remove(directory / file);
            }
        }
        std::string error;
        try
        {
            while (const ICommand* command = controller.nextCommand())
            {
                controller.run(command);
            }
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(PeerController, SendingRulesOfTheOwnActor)
{
    struct Case
    {
        const char* name;
        std::string listing;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unspecified content", "default actor t\nt send any\n", "Actor [t] has unspecified content to send."},
        {"banned after own silence", "default actor t\nt send:\nfirst\n\nt silence\nt send:\nsecond\n\n",
         "Actor [t] sending messages disallowed set."},
        {"actor restriction", "default actor t\nactors t\nt send:\nok\n\ncashier send\n",
         "Actors restriction has failed: actor name [cashier] is missing in allowed actors list: [t]."},
        {"restriction lifted", "default actor t\nactors t\nactors\nt send:\nok\n\ncashier silence\n", ""},
        {"empty content sends an empty message", "default actor t\nt send\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runListing(c.listing).error, c.error);
    }
    EXPECT_THAT(runListing("default actor t\nt send\n").script->sent, ElementsAre(""));
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
