// Silence checks of the peer controller over its TCP transports against a
// scripted peer on real loopback TCP: only the command's own deadline with
// nothing received is silence; a connection that the peer closed or reset, or
// that the socket itself declared timed out, fails the command, and so does
// any part of a frame.

#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {
namespace {

using transport_v2::test_support::Bytes;
using transport_v2::test_support::ScriptedPeer;
using namespace std::chrono_literals;

/// The descriptor of this process's TCP socket whose other end is
/// 127.0.0.1:port: the transport's own socket, which it does not show. -1 when
/// there is none or more than one.
int socketConnectedTo(unsigned short port)
{
    int found = -1;
    int count = 0;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(peer.sin_port) == port)
        {
            found = fd;
            ++count;
        }
    }
    return count == 1 ? found : -1;
}

/// Makes the socket `fd` report a time-out of its own, as keep-alive does when
/// its probes go unanswered. A loopback peer's system answers every keep-alive
/// probe, so the test takes the other road to the same error: the peer stops
/// reading, the socket holds data that the peer's full window does not take,
/// and its user time-out ends the connection with ETIMEDOUT.
void provokeSocketTimeOut(int fd, ScriptedPeer& peer)
{
    const int userTimeoutMs = 500;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof(userTimeoutMs)), 0);
    peer.stopReading();
    const std::vector<char> chunk(64 * 1024, 'x');
    std::size_t written = 0;
    ssize_t n = 0;
    while (written < 1024U * 1024 * 1024
           && (n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0)
    {
        written += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "send buffer never filled: " << written;
}

struct Outcome
{
    std::string error; // empty when every command ran
    std::optional<boost::system::error_code> code;
};

/// Runs the controller's commands to the end or to the first failure.
Outcome runCommands(PeerController& controller)
{
    Outcome outcome;
    try
    {
        while (const ICommand* command = controller.nextCommand())
        {
            controller.run(command);
        }
    }
    catch (const common::Exception& e)
    {
        outcome.error = e.what();
        if (const auto* code = boost::get_error_info<common::tag_error_code>(e))
        {
            outcome.code = code->code();
        }
    }
    catch (const std::exception& e)
    {
        outcome.error = std::string("<other failure> ") + e.what();
    }
    return outcome;
}

/// Connects a controller over the concurrent client to the peer, lets `before`
/// act on the connection, then runs the listing.
Outcome runOverConcurrentClient(const std::string& listing, ScriptedPeer& peer,
                                const std::function<void(int fd)>& before)
{
    PeerOptions options;
    options.syncTransportType = TransportLayerType::TCP_CONCURRENT_CLIENT;
    options.transportLayerParams.address = peer.address();
    options.transportLayerParams.tc1Timeout = 5000;
    PeerController controller(options, listing, {});
    controller.transport().connect(controller.transportLayerParams());
    EXPECT_TRUE(peer.waitForConnections(1));
    if (before)
    {
        before(socketConnectedTo(peer.port()));
    }
    return runCommands(controller);
}

/// A controller whose TCP transport is connected to a scripted peer: the peer
/// listens for the client transports and connects to the server transport.
struct TcpLink
{
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<PeerController> controller;
};

/// Builds the controller over the transport `type` and connects it, with a
/// body time-out of `tc2TimeoutMs`; fails by exception when no connection
/// comes about.
TcpLink connectOver(TransportLayerType type, const std::string& listing, int tc2TimeoutMs)
{
    PeerOptions options;
    options.syncTransportType = type;
    options.transportLayerParams.tc1Timeout = 5000;
    options.transportLayerParams.tc2Timeout = tc2TimeoutMs;
    TcpLink link;
    if (type != TransportLayerType::TCP_BLOCKING_SERVER)
    {
        link.peer = ScriptedPeer::listen();
        options.transportLayerParams.address = link.peer->address();
        link.controller = std::make_unique<PeerController>(options, listing, boost::filesystem::path());
        link.controller->transport().connect(link.controller->transportLayerParams());
        if (!link.peer->waitForConnections(1))
        {
            throw std::runtime_error("the peer saw no connection");
        }
        return link;
    }
    const unsigned short port = transport_v2::test_support::free_loopback_port();
    options.transportLayerParams.address = "127.0.0.1:" + std::to_string(port);
    link.controller = std::make_unique<PeerController>(options, listing, boost::filesystem::path());
    // The server listens only while its connect runs: the peer knocks until it is let in.
    std::unique_ptr<ScriptedPeer> client;
    std::thread knocker([&]() {
        for (int attempt = 0; attempt < 1000 && !client; ++attempt)
        {
            std::this_thread::sleep_for(5ms);
            client = ScriptedPeer::connectTo(port);
        }
    });
    try
    {
        link.controller->transport().connect(link.controller->transportLayerParams());
    }
    catch (...)
    {
        knocker.join();
        throw;
    }
    knocker.join();
    link.peer = std::move(client);
    if (!link.peer)
    {
        throw std::runtime_error("the peer could not connect to the server");
    }
    return link;
}

TEST(PeerControllerOverTcp, SilenceFailsOnALostConnection)
{
    struct Case
    {
        const char* name;
        std::function<void(int fd, ScriptedPeer& peer)> peerDoes;
        boost::system::error_code expectedCode;
    };
    const std::vector<Case> cases = {
        {"peer closes", [](int, ScriptedPeer& peer) { peer.close(); }, boost::asio::error::eof},
        {"peer resets", [](int, ScriptedPeer& peer) { peer.reset(); }, boost::asio::error::connection_reset},
        {"socket reports a time-out",
         [](int fd, ScriptedPeer& peer) {
             ASSERT_GE(fd, 0);
             provokeSocketTimeOut(fd, peer);
         },
         boost::asio::error::timed_out},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto peer = ScriptedPeer::listen();
        // The silence's own deadline lies far behind what the connection does.
        const Outcome outcome = runOverConcurrentClient("default actor terminal\ncashier silence in 60 s\n", *peer,
                                                        [&](int fd) { c.peerDoes(fd, *peer); });
        EXPECT_EQ(outcome.error, "Failed to read message length; read bytes count: [0].");
        ASSERT_TRUE(outcome.code.has_value());
        EXPECT_EQ(*outcome.code, c.expectedCode) << outcome.code->message();
    }
}

TEST(PeerControllerOverTcp, SilenceOfALiveQuietPeerHolds)
{
    auto peer = ScriptedPeer::listen();
    const Outcome outcome = runOverConcurrentClient("default actor terminal\ncashier silence in 300 ms\n", *peer, {});
    EXPECT_EQ(outcome.error, "");
}

TEST(PeerControllerOverTcp, AnyPartOfAFrameWithinASilenceFailsIt)
{
    // The body time-out lies well within the silence, and the late body well
    // after the body time-out and well before the silence's end, so that a
    // slow moment on either side does not move a case across a deadline.
    constexpr int silenceMs = 3000;
    constexpr int bodyTimeoutMs = 500;
    const std::string listing = "default actor terminal\ncashier silence in " + std::to_string(silenceMs) + " ms\n";
    const Bytes body{'<', 'x', '>', '1', '2', '3', '<', '/', 'x', '>'};
    const Bytes header = transport_v2::test_support::frame_header(static_cast<std::uint32_t>(body.size()));
    const Bytes halfBody(body.begin(), body.begin() + 5);
    const std::string noData = "Actor [terminal]: Received [10] bytes: Expecting no data here.";

    struct Step
    {
        std::chrono::milliseconds at; // after the silence began
        Bytes bytes;
    };
    // The silence's outcome: its failure text (a prefix; empty when the silence
    // holds), the earliest moment it can be known, and whether the transport
    // still holds its connection afterwards.
    struct Expected
    {
        std::string error;
        std::chrono::milliseconds endsFrom;
        bool connectedAfter;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> peerSends;
        Expected blocking; // client and server alike: the body has its own time-out
        Expected concurrent; // header and body share the silence's deadline
    };
    const std::vector<Case> cases = {
        {"header, then the body after the body time-out",
         {{100ms, header}, {1500ms, body}},
         {"Failed to read: Required: [10], bytes read: [0], timeout_ms: [500], error: Operation canceled",
          100ms + std::chrono::milliseconds(bodyTimeoutMs), false},
         {noData, 1500ms, true}},
        {"header and half a body",
         {{100ms, transport_v2::test_support::concat({header, halfBody})}},
         {"Failed to read: Required: [10], bytes read: [5], timeout_ms: [500], error: Operation canceled",
          100ms + std::chrono::milliseconds(bodyTimeoutMs), false},
         {"Failed to read message body: timeout has occurred; read bytes count: [5] of [10].",
          std::chrono::milliseconds(silenceMs), false}},
        {"two header bytes",
         {{100ms, Bytes(header.begin(), header.begin() + 2)}},
         {"Failed to read: Required: [4], bytes read: [2], timeout_ms: [", std::chrono::milliseconds(silenceMs), false},
         {"Failed to read message length: timeout has occurred; read bytes count: [2] of [4].",
          std::chrono::milliseconds(silenceMs), false}},
        {"the whole frame at once",
         {{100ms, transport_v2::test_support::frame(body)}},
         {noData, 100ms, true},
         {noData, 100ms, true}},
        // The receive that ran out of time has ended the connection, as every
        // time-out of these transports does.
        {"nothing",
         {},
         {"", std::chrono::milliseconds(silenceMs), false},
         {"", std::chrono::milliseconds(silenceMs), false}},
    };
    const std::vector<std::pair<TransportLayerType, const char*>> transports = {
        {TransportLayerType::TCP_BLOCKING_CLIENT, "blocking client"},
        {TransportLayerType::TCP_BLOCKING_SERVER, "blocking server"},
        {TransportLayerType::TCP_CONCURRENT_CLIENT, "concurrent client"},
    };

    struct Run
    {
        const Case* c = nullptr;
        const char* transport = nullptr;
        bool concurrent = false;
        std::string setupFailure;
        Outcome outcome;
        std::chrono::milliseconds took{0};
        bool connectedAfter = false;
    };
    // Every run waits most of its time: they all go at once, each with its own
    // peer and controller, so the whole table takes about one silence.
    std::vector<Run> runs;
    for (const auto& transport : transports)
    {
        for (const Case& c : cases)
        {
            Run run;
            run.c = &c;
            run.transport = transport.second;
            run.concurrent = transport.first == TransportLayerType::TCP_CONCURRENT_CLIENT;
            runs.push_back(run);
        }
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
    {
        const TransportLayerType type = transports[i / cases.size()].first;
        threads.emplace_back([&run = runs[i], type, &listing]() {
            try
            {
                TcpLink link = connectOver(type, listing, bodyTimeoutMs);
                const auto start = std::chrono::steady_clock::now();
                std::thread peer([&]() {
                    for (const Step& step : run.c->peerSends)
                    {
                        std::this_thread::sleep_until(start + step.at);
                        // A transport that ended the connection refuses the rest.
                        link.peer->send(step.bytes);
                    }
                });
                run.outcome = runCommands(*link.controller);
                run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                  - start);
                peer.join();
                run.connectedAfter = link.controller->transport().connected();
            }
            catch (const std::exception& e)
            {
                run.setupFailure = e.what();
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }

    // Generous: the bound only shows that no silence hung on, on a loaded machine too.
    const auto slack = 3000ms;
    for (const Run& run : runs)
    {
        SCOPED_TRACE(std::string(run.transport) + ": " + run.c->name + ", ended after "
                     + std::to_string(run.took.count()) + " ms");
        ASSERT_EQ(run.setupFailure, "");
        const Expected& expected = run.concurrent ? run.c->concurrent : run.c->blocking;
        if (expected.error.empty())
        {
            EXPECT_EQ(run.outcome.error, "");
        }
        else
        {
            EXPECT_THAT(run.outcome.error, ::testing::StartsWith(expected.error));
        }
        EXPECT_GE(run.took, expected.endsFrom);
        EXPECT_LT(run.took, expected.endsFrom + slack);
        EXPECT_EQ(run.connectedAfter, expected.connectedAfter);
    }
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
