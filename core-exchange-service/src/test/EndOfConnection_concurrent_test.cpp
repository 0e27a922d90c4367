// The terminal answers and ends the connection, and the driver learns of the
// end while the answer is still on its way: a write fails or is refused before
// the answer is read off the socket, or before the end is stored. The answer
// is taken in first and decides the transaction. Over loopback against a
// scripted terminal; the gaps between the threads are held open on purpose.

#include "CoreTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/IoContextRunner.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace core {
namespace testing {
namespace {

using common::LogLevel;
using nexo::OutputMessage;
using std::chrono::milliseconds;

// The display response to a status display that asked for one.
OutputMessage ownedDisplayResponse()
{
    nexo::DisplayRequest request;
    request.serviceId = 77;
    request.outputs.push_back(nexo::DisplayRequestOutput{"CashierDisplay", "Status", 1, true});
    return OutputMessage(nexo::DisplayResponse(request, true));
}

using nexo::transport_v2::ITransportIo;
using nexo::transport_v2::ITransportIoClient;
using nexo::transport_v2::TcpTransportIo;
using nexo::transport_v2::TransportLayerService;

// The TCP transport with one gap: while held, the read the layer starts is not
// passed on, so what the terminal sends stays in the system's receive buffer
// until release(). Everything else goes straight to the socket.
class HeldReadIo : public ITransportIo
{
public:
    explicit HeldReadIo(boost::asio::io_context& io) : m_tcp(io, TcpTransportIo::Client) {}

    const char* name() const override { return m_tcp.name(); }
    boost::asio::io_context& io() override { return m_tcp.io(); }
    void connect(const nexo::TransportLayerParams& params, ITransportIoClient& client, std::int64_t id) override
    {
        m_tcp.connect(params, client, id);
    }
    void disconnect(std::int64_t id) override
    {
        release();
        m_tcp.disconnect(id);
    }
    void send(const std::vector<unsigned char>& data, std::int64_t id) override { m_tcp.send(data, id); }
    void receive(std::vector<unsigned char>& data, std::int64_t id) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_holding)
            {
                m_held = Held{&data, id};
                return;
            }
        }
        m_tcp.receive(data, id);
    }
    void detachClient(ITransportIoClient& client) override { m_tcp.detachClient(client); }

    // Passes the held read on, and every later one at once.
    void release()
    {
        Held held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = false;
            held = m_held;
            m_held = Held{};
        }
        if (held.data != nullptr)
        {
            m_tcp.receive(*held.data, held.id);
        }
    }

private:
    struct Held
    {
        std::vector<unsigned char>* data = nullptr;
        std::int64_t id = 0;
    };

    TcpTransportIo m_tcp;
    std::mutex m_mutex;
    bool m_holding = true;
    Held m_held;
};

// A payment whose request went out as 42, on a connection that the terminal
// ends right after its answer. The owed reply is written, and the next
// message read, on a thread of their own, as the transaction's thread does.
class TerminalEndsTheConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<CoreExchangeService>(testConfig(terminal.address()));
        core->config().timeout.transaction.set(3000);
    }

    void TearDown() override { core.reset(); }

    TransactionStateMachine& machine() { return core->transactionStateMachine(); }

    void beginPayment()
    {
        ASSERT_TRUE(terminal.peer().waitForConnections(1));
        TransactionState state;
        state.id = "trn";
        state.kind = TransactionKind::PAYMENT;
        state.milestone = Milestone::PAYMENT_REQUEST_SENT;
        state.transactionServiceId = 500;
        state.lastServiceId = 42;
        state.paymentServiceId = 42;
        machine().initTransaction(state);
    }

    // Waits (bounded) until `done` or until the log holds more than `seen` lines with `text`.
    template <typename Future>
    void awaitLineOrEnd(Future& done, const std::string& text, std::size_t seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.wait_for(milliseconds(1)) != std::future_status::ready && log.count(text) <= seen &&
               std::chrono::steady_clock::now() < deadline)
        {
        }
    }

    // The reply written and the next message read on the transaction's thread;
    // `release` runs once the write waits for the end of the connection (a new
    // Debug line `waitLine`), or once the thread has finished without waiting.
    std::string replyThenRead(const std::string& waitLine, const std::function<void()>& release)
    {
        const std::size_t seen = log.count(waitLine);
        auto transaction = std::async(std::launch::async, [this]() {
            machine().write(ownedDisplayResponse());
            return std::string(machine().read().variantName());
        });
        awaitLineOrEnd(transaction, waitLine, seen);
        release();
        return transaction.get();
    }

    static constexpr const char* READING_BEFORE_THE_END =
        "Write failed at the end of the connection: reading what arrived before it.";
    static constexpr const char* WAITING_FOR_THE_END =
        "Write failed: waiting until the end of the connection is recorded.";

    common::testing::LogCapture log;
    ScriptedTerminal terminal;
    common::IoContextRunner transportRunner{"test-transport", true};
    std::unique_ptr<CoreExchangeService> core;
};

class WriteFailsAtTheEnd : public TerminalEndsTheConnection, public ::testing::WithParamInterface<bool>
{
};

// The terminal answers and resets the connection before the driver has read
// the answer off the socket; the driver learns of the end when a write fails:
// the owed reply's own, or an earlier heartbeat's, which leaves the reply
// refused. The answer is still taken in before the end is reported, and
// decides: the reply is dropped, never rethrown.
TEST_P(WriteFailsAtTheEnd, theAnswerThatArrivedIsReadAndDecides)
{
    const bool heartbeatFirst = GetParam();
    auto io = std::make_unique<HeldReadIo>(transportRunner.io());
    HeldReadIo& held = *io;
    core->setTransportLayer(std::make_unique<TransportLayerService>(std::move(io), "nexo-stack"));
    core->nexo().connect();
    beginPayment();

    terminal.send(paymentResponse(42));
    terminal.peer().reset();
    std::future<void> heartbeat;
    if (heartbeatFirst)
    {
        const std::shared_ptr<TransportLayerService> service = core->getTransportLayer();
        heartbeat = std::async(std::launch::async, [service]() {
            service->write({}, boost::chrono::steady_clock::now() + boost::chrono::milliseconds(3000),
                           common::tag_timeout_ms(3000));
        });
        awaitLineOrEnd(heartbeat, READING_BEFORE_THE_END, 0);
    }
    EXPECT_EQ(replyThenRead(READING_BEFORE_THE_END, [&]() { held.release(); }), "PaymentResponse");
    EXPECT_EQ(log.count(READING_BEFORE_THE_END), heartbeatFirst ? 2u : 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Reply not sent: the connection has ended: "));
    EXPECT_TRUE(machine().read().is<nexo::OperationEnd>());
    if (heartbeat.valid())
    {
        EXPECT_THROW(heartbeat.get(), common::Exception);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFailsAtTheEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("heartbeatFailsFirst") : std::string("replyFails");
                         });

// The read loop finds the end (the terminal answered and closed) and its
// broken signal is held, as a preempted thread holds it, between marking the
// service not good and storing the error. An owed reply written in that
// moment is refused; its write returns only once the end is stored, so the
// reply is dropped and the answer decides.
TEST_F(TerminalEndsTheConnection, aReplyRefusedBeforeTheEndIsStoredIsDropped)
{
    core->initTransportLayer();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    {
        const std::shared_ptr<TransportLayerService> service = core->getTransportLayer();
        service->signal_onBroken = [original = service->signal_onBroken, &mutex, &changed, &entered, &released]() {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&]() { return released; });
            lock.unlock();
            original();
        };
    }
    const auto release = [&]() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };
    core->nexo().connect();
    beginPayment();

    terminal.send(paymentResponse(42));
    terminal.peer().close();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&]() { return entered; }));
    }
    EXPECT_FALSE(core->hasStoredError());
    EXPECT_EQ(replyThenRead(WAITING_FOR_THE_END, release), "PaymentResponse");
    EXPECT_EQ(log.count(WAITING_FOR_THE_END), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Reply not sent: the connection has ended: "));
    EXPECT_TRUE(machine().read().is<nexo::OperationEnd>());
}

} // namespace
} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
