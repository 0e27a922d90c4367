// Silence checks of the peer controller over the concurrent TCP client against
// a scripted peer on real loopback TCP: only the command's own deadline is
// silence; a connection that the peer closed or reset, or that the socket
// itself declared timed out, fails the command.

#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {
namespace {

using transport_v2::test_support::ScriptedPeer;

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

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
