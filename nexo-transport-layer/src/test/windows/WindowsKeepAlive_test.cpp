/*
 * Checks on Windows that tcp_socket::setKeepAlive sets the count, idle and interval keep-alive
 * options on a connected loopback socket, or logs one warning for each option it cannot set. The
 * test first sets each option on a fresh probe socket to learn what this system accepts, so it
 * holds on systems that lack an option. A second test passes a handle that is not a socket and
 * expects three warnings in order, none with error 0. The connected pair must still carry data
 * afterwards.
 */
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/tcp_socket/keep_alive.hpp>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <winsock2.h>

#include <array>
#include <string>

namespace quorvel::driver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using common::LogLevel;
using common::testing::LogCapture;

// A connected pair of TCP sockets on 127.0.0.1.
struct LoopbackPair
{
    asio::io_context io;
    tcp::socket client{io};
    tcp::socket server{io};

    LoopbackPair()
    {
        // Port 0 lets the system pick a free port. The acceptor is local and closes once the pair
        // is connected.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
};

// number is the option value passed to setsockopt at the IPPROTO_TCP level, call the log text that
// names it, and value the setting the test applies.
struct Option
{
    int number;
    const char* call;
    int value;
};

// What this system answers to one keep-alive option on a fresh socket: 0 when it
// accepts the value, otherwise its Winsock error number.
int systemAnswer(int option, int value)
{
    asio::io_context io;
    tcp::socket probe(io);
    probe.open(tcp::v4());
    // The probe is opened but never connected; only whether the system accepts the option matters.
    if (::setsockopt(probe.native_handle(), IPPROTO_TCP, option, reinterpret_cast<const char*>(&value),
                     sizeof(value))
        == SOCKET_ERROR)
    {
        return ::WSAGetLastError();
    }
    return 0;
}

int readOption(tcp::socket& socket, int option)
{
    // -1 remains if getsockopt fails, and the EXPECT on that call reports the failure.
    int value = -1;
    int length = sizeof(value);
    EXPECT_EQ(::getsockopt(socket.native_handle(), IPPROTO_TCP, option, reinterpret_cast<char*>(&value), &length), 0);
    return value;
}

TEST(WindowsKeepAlive, EachOptionIsSetOrItsFailureLoggedAndTheSocketStaysUsable)
{
    const Option options[] = {{16, "setsockopt(TCP_KEEPCNT, ", 4},
                              {3, "setsockopt(TCP_KEEPIDLE, ", 11},
                              {17, "setsockopt(TCP_KEEPINTVL, ", 6}};
    LogCapture log;
    LoopbackPair pair;
    tcp_socket::setKeepAlive(pair.client, common::KeepAliveSettings{4, 11, 6});

    EXPECT_EQ(log.count("[setKeepAlive]Setting keep_alive to: [keepcnt: 4, keepidle: 11, keepintvl: 6]."), 1U);
    std::size_t failures = 0;
    for (const Option& option : options)
    {
        // The probe's answer picks the expected branch, so the test checks behaviour rather than
        // assuming the option exists.
        const int answer = systemAnswer(option.number, option.value);
        if (answer == 0)
        {
            EXPECT_EQ(readOption(pair.client, option.number), option.value) << option.call;
            EXPECT_EQ(log.count(option.call), 0U);
        }
        else
        {
            // Systems without the option (older Windows versions, wine) only get a warning.
            ++failures;
            EXPECT_EQ(log.count(std::string("[setKeepAlive]") + option.call + std::to_string(option.value)
                                + ") has failed with: [" + std::to_string(answer) + "]."),
                      1U);
        }
    }
    // The warnings must equal the number of rejected options exactly, so an accepted option may
    // not warn.
    EXPECT_EQ(log.lines(LogLevel::Warning).size(), failures);

    const std::string text = "still usable";
    // "still usable" is 12 bytes; writing them and reading them back in full shows the socket
    // still works.
    asio::write(pair.client, asio::buffer(text));
    std::array<char, 12> received{};
    asio::read(pair.server, asio::buffer(received));
    EXPECT_EQ(std::string(received.begin(), received.end()), text);
}

// A handle that is no socket: every option fails, each with its own warning.
struct NoSocket
{
    // INVALID_SOCKET makes every setsockopt call fail. The call below compiles with this type, so
    // setKeepAlive takes any type that has native_handle().
    SOCKET native_handle() const { return INVALID_SOCKET; }
};

TEST(WindowsKeepAlive, EveryRejectedOptionIsLoggedAndTheNextStillTried)
{
    LogCapture log;
    NoSocket socket;
    tcp_socket::setKeepAlive(socket, common::KeepAliveSettings{1, 2, 3});
    const auto warnings = log.messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 3U);
    // rfind from position 0 checks that the warning starts with the prefix.
    EXPECT_EQ(warnings[0].rfind("[setKeepAlive]setsockopt(TCP_KEEPCNT, 1) has failed with: [", 0), 0U) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("[setKeepAlive]setsockopt(TCP_KEEPIDLE, 2) has failed with: [", 0), 0U) << warnings[1];
    EXPECT_EQ(warnings[2].rfind("[setKeepAlive]setsockopt(TCP_KEEPINTVL, 3) has failed with: [", 0), 0U)
        << warnings[2];
    for (const auto& warning : warnings)
    {
        // No warning may report error 0, so each logged failure carries a real error number.
        EXPECT_EQ(warning.find("[0]."), std::string::npos) << warning;
    }
}

} // namespace
} // namespace quorvel::driver
