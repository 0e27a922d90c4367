/*
 * Checks that transport_io_factory::create maps each TransportLayerType to a DummyTransportIo, or
 * to a TcpTransportIo in the matching mode, and copies the keep-alive settings out of NexoConfig
 * at creation. It also checks that FILE and unknown values are refused with different exception
 * classes. The keep-alive tests then drive the tcp_socket helpers against a real loopback socket.
 * They read each option back with getsockopt and count the log lines held by LogCapture, so both
 * the kernel state and the messages are pinned down.
 */
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/transport_io_factory.hpp>
#include <quorvel/driver/tcp_socket/keep_alive.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>

#include <gtest/gtest.h>

#include <netinet/tcp.h>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(TransportIoFactoryTest, BuildsTheTransportOfEveryKind)
{
    asio::io_context io;
    NexoConfig config;
    struct Case
    {
        TransportLayerType type;
        const char* name;
        // Only read for TCP kinds. The DUMMY row's mode is never checked, since its dynamic_cast
        // to TcpTransportIo fails.
        TcpTransportIo::Mode mode;
    };
    const Case cases[] = {
        {TransportLayerType::TCP_BLOCKING_CLIENT, "TcpTransportIo", TcpTransportIo::Client},
        {TransportLayerType::TCP_BLOCKING_SERVER, "TcpTransportIo", TcpTransportIo::Server},
        {TransportLayerType::TCP_CONCURRENT_CLIENT, "TcpTransportIo", TcpTransportIo::Client},
        {TransportLayerType::DUMMY, "DummyTransportIo", TcpTransportIo::Client},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one io_context, and each transport must hand that same object back
        // through io().
        std::unique_ptr<ITransportIo> transport = transport_io_factory::create(&config, c.type, io);
        ASSERT_NE(transport, nullptr);
        EXPECT_STREQ(transport->name(), c.name);
        EXPECT_EQ(&transport->io(), &io);
        if (auto* tcpTransport = dynamic_cast<TcpTransportIo*>(transport.get()))
        {
            EXPECT_EQ(tcpTransport->mode(), c.mode);
            ASSERT_TRUE(tcpTransport->keepAlive());
            // A default NexoConfig gives keep-alive {cnt 1, idle 3, intvl 3}. The field order is
            // count, idle, interval, as the set calls in the next test show.
            EXPECT_EQ(*tcpTransport->keepAlive(), (common::KeepAliveSettings{1, 3, 3}));
        }
        else
        {
            EXPECT_NE(dynamic_cast<DummyTransportIo*>(transport.get()), nullptr);
        }
    }
}

TEST(TransportIoFactoryTest, TakesKeepAliveFromTheConfigurationOnce)
{
    asio::io_context io;
    NexoConfig config;
    config.transport_layer.keep_alive.cnt.set(5);
    config.transport_layer.keep_alive.idle.set(7);
    config.transport_layer.keep_alive.intvl.set(9);
    auto transport = transport_io_factory::create(&config, TransportLayerType::TCP_BLOCKING_CLIENT, io);
    // This changes the configuration after create has returned. The transport built above keeps
    // what it read, so the settings are taken once, at creation.
    config.transport_layer.keep_alive.enable.set(false);
    auto& tcpTransport = dynamic_cast<TcpTransportIo&>(*transport);
    ASSERT_TRUE(tcpTransport.keepAlive());
    // The cnt 5, idle 7 and intvl 9 set above come back in that order.
    EXPECT_EQ(*tcpTransport.keepAlive(), (common::KeepAliveSettings{5, 7, 9}));

    // With enable now false, a fresh transport gets no keep-alive settings at all.
    EXPECT_FALSE(dynamic_cast<TcpTransportIo&>(
                     *transport_io_factory::create(&config, TransportLayerType::TCP_BLOCKING_CLIENT, io))
                     .keepAlive());
    // A null configuration also yields no keep-alive, rather than failing.
    EXPECT_FALSE(dynamic_cast<TcpTransportIo&>(
                     *transport_io_factory::create(nullptr, TransportLayerType::TCP_BLOCKING_CLIENT, io))
                     .keepAlive());
}

TEST(TransportIoFactoryTest, RefusesFileAndUnknownKinds)
{
    asio::io_context io;
    try
    {
        transport_io_factory::create(nullptr, TransportLayerType::FILE, io);
        FAIL() << "FILE accepted";
    }
    catch (const common::ERTR_UNSUPPORTED_FEATURE_ERROR& e)
    {
        EXPECT_STREQ(e.what(), "TransportLayerType::FILE is not supported by transport_v2.");
    }
    // These integers name no transport kind, and the cast lets them reach create anyway.
    for (int value : {0, 6, -1})
    {
        try
        {
            transport_io_factory::create(nullptr, static_cast<TransportLayerType>(value), io);
            FAIL() << "value accepted: " << value;
        }
        catch (const common::ERTR_UNSUPPORTED_FEATURE_ERROR&)
        {
            // The unsupported-feature handler is listed first. An unknown value thrown as that
            // class therefore fails the case, even if the class derives from common::Exception.
            FAIL() << "wrong class for " << value;
        }
        catch (const common::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "Unexpected value of TransportLayerType: [" + std::to_string(value) + "].");
        }
    }
}

namespace {

// A connected loopback socket (the listener's backlog completes the handshake).
struct LoopbackSocket
{
    asio::io_context io;
    // Port 0 lets the kernel pick a free loopback port, which local_endpoint() then reports.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    tcp::socket socket{io};

    // The connect completes through the listen backlog. Nothing is ever accepted; only the
    // client-side socket is inspected.
    LoopbackSocket() { socket.connect(acceptor.local_endpoint()); }

    int option(int level, int name)
    {
        // It starts at -1, so a failed getsockopt, already recorded by EXPECT_EQ, cannot pass as a
        // real option value.
        int value = -1;
        socklen_t len = sizeof(value);
        EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &len), 0);
        return value;
    }
};

} // namespace

TEST(KeepAliveTest, PresentSettingsSwitchKeepAliveOnWithTheThreeParameters)
{
    test_support::LogCapture log;
    LoopbackSocket s;
    // 42 is the operation id that prefixes the success line. The settings are {cnt 4, idle 11,
    // intvl 6}.
    try_set_keep_alive(s.socket, 42, common::KeepAliveSettings{4, 11, 6});
    EXPECT_EQ(s.option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(s.option(IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(s.option(IPPROTO_TCP, TCP_KEEPIDLE), 11);
    EXPECT_EQ(s.option(IPPROTO_TCP, TCP_KEEPINTVL), 6);
    EXPECT_EQ(log.count("[setKeepAlive]Setting keep_alive to: [keepcnt: 4, keepidle: 11, keepintvl: 6]."), 1U);
    EXPECT_EQ(log.count("[42]Keep alive set succesfully: keepcnt: 4, keepidle: 11, keepintvl: 6"), 1U);
}

TEST(KeepAliveTest, AbsentSettingsSwitchKeepAliveOff)
{
    test_support::LogCapture log;
    LoopbackSocket s;
    // Keep-alive is switched on first, so the check below proves that absent settings turn it off.
    s.socket.set_option(asio::socket_base::keep_alive(true));
    try_set_keep_alive(s.socket, 1, boost::none);
    EXPECT_EQ(s.option(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(log.count("Keep alive not set."), 1U);
}

TEST(KeepAliveTest, RejectedValuesAreLoggedPerOptionAndNeverRaised)
{
    test_support::LogCapture log;
    LoopbackSocket s;
    // The kernel refuses a count of 0 and an idle of -1, yet the interval of 5 is still applied.
    // Each option is set on its own, a failure is only logged, and nothing is raised.
    tcp_socket::setKeepAlive(s.socket, common::KeepAliveSettings{0, -1, 5});
    EXPECT_EQ(s.option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(log.count("[setKeepAlive]setsockopt(TCP_KEEPCNT, 0) has failed with: [22]."), 1U);
    EXPECT_EQ(log.count("[setKeepAlive]setsockopt(TCP_KEEPIDLE, -1) has failed with: [22]."), 1U);
    // A successful option writes no line of its own.
    EXPECT_EQ(log.count("TCP_KEEPINTVL"), 0U);
}

TEST(KeepAliveTest, FailureOnAClosedSocketIsOnlyLogged)
{
    test_support::LogCapture log;
    asio::io_context io;
    tcp::socket closed(io);
    // The socket was never opened, so setting options fails. The exception is caught and logged
    // with id 3 and the settings, and nothing escapes the call.
    try_set_keep_alive(closed, 3, common::KeepAliveSettings{1, 2, 3});
    EXPECT_EQ(log.count("[3]Failed to set keep alive:  keepcnt: 1, keepidle: 2, keepintvl: 3, exception: "), 1U);
}
