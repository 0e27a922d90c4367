// DummyTransportIo: the transport without a peer, driven from several threads.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>

#include <boost/asio/post.hpp>
#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <future>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using Event = TransportEvent;
using namespace std::chrono_literals;

namespace {

// The failure's class, fixed description and cancellation code.
template <typename E> void expect_cancelled(const Event& event, const char* description)
{
    // ASSERT_TRUE in a void helper returns only from this helper. The failure is still recorded,
    // and the calling test carries on.
    ASSERT_TRUE(event.error);
    try
    {
        // Rethrowing is how the concrete class inside a boost::exception_ptr is reached; the catch
        // clauses below then single out the expected class E.
        boost::rethrow_exception(event.error);
    }
    catch (const E& e)
    {
        // A cancellation carries no free-text message of its own, only the fixed protocol
        // description checked next.
        EXPECT_EQ(boost::get_error_info<common::tag_message_error_info>(e), nullptr) << "no message of its own";
        const std::string* text = boost::get_error_info<common::tag_nexo_transport_protocol_error>(e);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, description);
        const auto* code = boost::get_error_info<common::tag_error_code>(e);
        ASSERT_NE(code, nullptr);
        // This is a substring match on the code's printed form, so a text such as "system:125
        // (Operation canceled)" passes whatever category prefix it carries.
        EXPECT_NE(code->str().find("125"), std::string::npos) << code->str();
    }
    catch (...)
    {
        // Any other class ends up here, and its full diagnostic goes into the failure report.
        ADD_FAILURE() << boost::current_exception_diagnostic_information();
    }
}

class DummyTransportTest : public ::testing::Test
{
protected:
    void connect()
    {
        // Default parameters, with no address set, are enough to connect. Id 1 becomes the first
        // recorded event.
        transport.connect(TransportLayerParams(), client, 1);
        ASSERT_TRUE(client.waitFor(1));
        ASSERT_FALSE(client.event(0).error);
    }

    // It is declared before transport, so the I/O thread is built first and destroyed last, after
    // the transport that posts work onto it.
    IoThread ioThread;
    RecordingClient client;
    DummyTransportIo transport{ioThread.io()};
};

} // namespace

TEST_F(DummyTransportTest, ConnectsWithoutAPeerWhateverTheAddress)
{
    EXPECT_STREQ(transport.name(), "DummyTransportIo");
    EXPECT_EQ(&transport.io(), &ioThread.io());
    connect();
    EXPECT_EQ(client.event(0).kind, Event::Connected);
    // Even the connect report runs on the I/O thread, not on the test thread that called connect.
    EXPECT_EQ(client.event(0).thread, ioThread.id());
}

TEST_F(DummyTransportTest, SendCompletesNoEarlierThanItsDelay)
{
    connect();
    const std::vector<unsigned char> body{'a'};
    const auto start = std::chrono::steady_clock::now();
    transport.send(body, 2);
    ASSERT_TRUE(client.waitFor(2));
    // Only a lower bound is checked, because a loaded machine may fire the timer late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(DummyTransportIo::SEND_DELAY_MS));
    EXPECT_EQ(client.event(1).kind, Event::Sent);
    EXPECT_FALSE(client.event(1).error);
}

TEST_F(DummyTransportTest, ReceiveStaysPendingUntilDisconnect)
{
    connect();
    std::vector<unsigned char> data{'x', 'y'};
    const std::vector<unsigned char> body{'a'};
    transport.receive(data, 2);
    // With no peer, nothing ever completes the receive. 200 ms with no second event is taken to
    // show that it stays pending.
    EXPECT_FALSE(client.waitFor(2, 200ms));

    // A send pending at the disconnect and the receive report before it.
    transport.send(body, 3);
    // The send's delay has not run out yet, so at this disconnect both the send (id 3) and the
    // receive (id 2) are outstanding.
    transport.disconnect(4);
    ASSERT_TRUE(client.waitFor(4));
    const auto events = client.events();
    EXPECT_EQ(events[3].kind, Event::Disconnected);
    EXPECT_EQ(events[3].id, 4);
    EXPECT_FALSE(events[3].error);
    // The two cancelled reports can come in either order, so each one is classified by its kind.
    for (std::size_t i : {1U, 2U})
    {
        if (events[i].kind == Event::Received)
        {
            expect_cancelled<common::ERTR02>(events[i], "ERTR02 Transport Connection Broken");
        }
        else
        {
            EXPECT_EQ(events[i].kind, Event::Sent);
            expect_cancelled<common::ERTR03>(events[i], "ERTR03 Unable to Send a Message");
        }
    }
    // A cancelled receive leaves the caller's buffer empty, not holding its earlier "xy".
    EXPECT_TRUE(data.empty());

    // Disconnecting with nothing pending reports only the disconnect.
    transport.disconnect(5);
    ASSERT_TRUE(client.waitFor(5));
    EXPECT_EQ(client.event(4).kind, Event::Disconnected);
    EXPECT_FALSE(client.event(4).error);
    // No sixth event may follow within 50 ms, because nothing was pending to cancel.
    EXPECT_FALSE(client.waitFor(6, 50ms));
}

TEST_F(DummyTransportTest, LaterSendCancelsTheEarlierOne)
{
    connect();
    const std::vector<unsigned char> body{'a'};
    // Hold the I/O thread so that both sends are queued before either starts.
    std::promise<void> release;
    // The posted handler blocks the single I/O thread until release is set. The shared future can
    // be copied into the lambda.
    boost::asio::post(ioThread.io(), [f = release.get_future().share()]() { f.wait(); });
    transport.send(body, 2);
    transport.send(body, 3);
    // Releasing lets both queued sends run. The second (id 3) cancels the first (id 2), which
    // reports ERTR03 before the second completes without error.
    release.set_value();
    ASSERT_TRUE(client.waitFor(3));
    EXPECT_EQ(client.event(1).id, 2);
    expect_cancelled<common::ERTR03>(client.event(1), "ERTR03 Unable to Send a Message");
    EXPECT_EQ(client.event(2).id, 3);
    EXPECT_FALSE(client.event(2).error);
}

TEST_F(DummyTransportTest, OperationsFromOtherThreadsOnlyTouchTheTimersOnTheIoThread)
{
    connect();
    std::vector<unsigned char> data;
    const std::vector<unsigned char> body{'a'};
    // One thread keeps a receive pending, another sends, a third disconnects:
    // under the thread sanitizer any timer access off the I/O thread shows up.
    std::thread receiver([&]() { transport.receive(data, 10); });
    std::thread sender([&]() { transport.send(body, 11); });
    receiver.join();
    sender.join();
    // Two events: the connect and the completed send. The receive from the other thread stays
    // pending.
    ASSERT_TRUE(client.waitFor(2)); // the send completes
    std::thread disconnector([&]() { transport.disconnect(12); });
    disconnector.join();
    // The disconnect adds two more: the cancelled receive and the disconnect itself.
    ASSERT_TRUE(client.waitFor(4));
    for (const Event& event : client.events())
    {
        EXPECT_EQ(event.thread, ioThread.id()) << kind_name(event.kind);
    }
    // Index 3 puts the disconnect after the receive's cancellation at index 2.
    EXPECT_EQ(client.event(3).kind, Event::Disconnected);
}

TEST(DummyTransportLifetimeTest, DestroyedTransportNeverCallsItsClientAgain)
{
    IoThread ioThread;
    RecordingClient client;
    std::vector<unsigned char> data;
    const std::vector<unsigned char> body{'a'};
    std::promise<void> release;
    {
        // The transport is scoped so that it is destroyed before release lets the I/O thread run
        // the work queued behind the blocker.
        DummyTransportIo transport(ioThread.io());
        transport.connect(TransportLayerParams(), client, 1);
        ASSERT_TRUE(client.waitFor(1));
        // Everything below is still queued on the held I/O thread when the
        // transport goes away.
        boost::asio::post(ioThread.io(), [f = release.get_future().share()]() { f.wait(); });
        transport.receive(data, 2);
        transport.send(body, 3);
        transport.disconnect(4);
    }
    release.set_value();
    // Only the connect was ever reported. The receive, send and disconnect queued before
    // destruction must produce nothing.
    EXPECT_FALSE(client.waitFor(2, 100ms));
}

TEST(DummyTransportDeadlineTest, LargestDelayMeansNever)
{
    // 2147483647, the largest 32-bit signed int, maps to the steady clock's maximum time point
    // instead of now plus about 24.8 days of milliseconds.
    EXPECT_EQ(timepointOrInf(2147483647), std::chrono::steady_clock::time_point::max());
    const auto before = std::chrono::steady_clock::now();
    const auto deadline = timepointOrInf(10);
    // A finite delay gives now plus 10 ms, bracketed between the clock readings taken before and
    // after the call.
    EXPECT_GE(deadline, before + 10ms);
    EXPECT_LE(deadline, std::chrono::steady_clock::now() + 10ms);
}
