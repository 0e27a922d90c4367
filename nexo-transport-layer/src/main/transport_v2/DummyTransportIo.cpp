/*
 * Simulates a transport without any network: each call posts its work to the io_context, and
 * results reach the client through its callbacks on the I/O thread. A shared State holds the
 * client pointer, a detach flag and one timer each for send and receive. Posted tasks and waits
 * keep their own reference to State, so it outlives the DummyTransportIo. Connect reports success
 * at once, a send is answered when its timer fires, and a receive ends with an ERTR02 error once
 * its wait is cancelled. Disconnect, detachClient and the destructor cancel the timers, and notify
 * drops every report once the client is detached.
 */
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>

#include "TransportSupport.hpp"

#include <quorvel/driver/common/IoContextRunner.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <mutex>

namespace quorvel {
namespace driver {
namespace nexo {

namespace asio = boost::asio;

// Turns a delay into a timer deadline, where the RECEIVE_DELAY_MS value means no deadline at all.
// Example: 250 gives now plus 250 ms, while RECEIVE_DELAY_MS gives time_point::max, so a wait
// armed with it ends only when it is cancelled or the timer is rearmed.
std::chrono::steady_clock::time_point timepointOrInf(int delayMs)
{
    if (delayMs == transport_v2::DummyTransportIo::RECEIVE_DELAY_MS)
    {
        return std::chrono::steady_clock::time_point::max();
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
}

namespace transport_v2 {

// Timers and client shared with the queued completions; only the I/O thread
// touches the timers.
class DummyTransportIo::State : public std::enable_shared_from_this<DummyTransportIo::State>
{
public:
    explicit State(asio::io_context& io) : m_io(io), m_sendTimer(io), m_receiveTimer(io) {}

    asio::io_context& m_io;
    std::atomic<ITransportIoClient*> m_client{nullptr};
    asio::steady_timer m_sendTimer;
    const std::int32_t m_sendDelayMs = SEND_DELAY_MS;
    asio::steady_timer m_receiveTimer;
    // m_receiveDelayMs always equals RECEIVE_DELAY_MS, so the receive timer never expires on its
    // own.
    const std::int32_t m_receiveDelayMs = RECEIVE_DELAY_MS;

    // boost's recursive mutex: the Windows build's standard one is never
    // destroyed and keeps the event that a contended lock makes.
    boost::recursive_mutex m_callbackMutex;
    bool m_detached = false;

    // Runs call with the attached client while holding m_callbackMutex. Detaching takes the same
    // lock, so a report either finishes before a detach returns or is dropped.
    template <typename Call> void notify(Call&& call)
    {
        std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
        ITransportIoClient* client = m_client.load();
        if (!m_detached && client != nullptr)
        {
            call(*client);
        }
    }

    bool detached()
    {
        std::lock_guard<boost::recursive_mutex> lock(m_callbackMutex);
        return m_detached;
    }

    void cancelTimers()
    {
        m_sendTimer.cancel();
        m_receiveTimer.cancel();
    }
};

DummyTransportIo::DummyTransportIo(boost::asio::io_context& io) : m_state(std::make_shared<State>(io)) {}

DummyTransportIo::DummyTransportIo(common::IoContextRunner& runner) : DummyTransportIo(runner.io()) {}

// Detaches under the lock first, so the timer waits that are aborted below report nothing. On the
// I/O thread the timers are cancelled at once. On any other thread the cancel is posted, because
// only the I/O thread touches the timers.
DummyTransportIo::~DummyTransportIo()
{
    {
        std::lock_guard<boost::recursive_mutex> lock(m_state->m_callbackMutex);
        m_state->m_detached = true;
        m_state->m_client = nullptr;
    }
    if (m_state->m_io.get_executor().running_in_this_thread())
    {
        m_state->cancelTimers();
        return;
    }
    // The waits hold the state; cancelling them on the I/O thread lets it go.
    auto state = m_state;
    asio::post(m_state->m_io, [state]() { state->cancelTimers(); });
}

const char* DummyTransportIo::name() const
{
    return "DummyTransportIo";
}

boost::asio::io_context& DummyTransportIo::io()
{
    return m_state->m_io;
}

// Stores the client before posting, so the queued report finds it. The params are ignored, and the
// report is always a success.
void DummyTransportIo::connect(const TransportLayerParams&, ITransportIoClient& client, std::int64_t operationId)
{
    m_state->m_client = &client;
    auto state = m_state;
    asio::post(m_state->m_io, [state, operationId]() {
        state->notify([operationId](ITransportIoClient& c) { c.onConnected(boost::exception_ptr(), operationId); });
    });
}

void DummyTransportIo::send(const std::vector<unsigned char>&, std::int64_t operationId)
{
    auto state = m_state;
    asio::post(m_state->m_io, [state, operationId]() {
        if (state->detached())
        {
            return;
        }
        // A new expiry cancels a send still waiting; that one reports ERTR03.
        state->m_sendTimer.expires_at(timepointOrInf(state->m_sendDelayMs));
        // Expiry reports success. An error code, such as operation_aborted from a newer send or a
        // disconnect, is turned into an ERTR03 failure carrying that code.
        state->m_sendTimer.async_wait([state, operationId](const boost::system::error_code& ec) {
            if (ec)
            {
                auto failure = common::ERTR03();
                failure << common::tag_error_code(common::format(ec));
                auto error = QUORVEL_MAKE_EXCEPTION_PTR(failure);
                state->notify([&error, operationId](ITransportIoClient& c) { c.onSent(error, operationId); });
                return;
            }
            state->notify([operationId](ITransportIoClient& c) { c.onSent(boost::exception_ptr(), operationId); });
        });
    });
}

void DummyTransportIo::receive(std::vector<unsigned char>& data, std::int64_t operationId)
{
    auto state = m_state;
    // Only a pointer to the caller's buffer is kept, and it is written only inside notify while
    // the client is attached.
    std::vector<unsigned char>* target = &data;
    asio::post(m_state->m_io, [state, target, operationId]() {
        if (state->detached())
        {
            return;
        }
        state->m_receiveTimer.expires_at(timepointOrInf(state->m_receiveDelayMs));
        // The deadline is time_point::max, so this handler runs only after a cancel or after a
        // newer receive rearms the timer. It always builds ERTR02 with the error code attached,
        // and it clears the buffer only when the client is still attached.
        state->m_receiveTimer.async_wait([state, target, operationId](const boost::system::error_code& ec) {
            auto failure = common::ERTR02();
            failure << common::tag_error_code(common::format(ec));
            auto error = QUORVEL_MAKE_EXCEPTION_PTR(failure);
            state->notify([&error, target, operationId](ITransportIoClient& c) {
                target->clear();
                c.onReceived(error, operationId);
            });
        });
    });
}

void DummyTransportIo::disconnect(std::int64_t operationId)
{
    auto state = m_state;
    asio::post(m_state->m_io, [state, operationId]() {
        if (state->detached())
        {
            return;
        }
        // The cancelled waits are queued before the disconnect report.
        state->cancelTimers();
        asio::post(state->m_io, [state, operationId]() {
            state->notify(
                [operationId](ITransportIoClient& c) { c.onDisconnected(boost::exception_ptr(), operationId); });
        });
    });
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

// Ignores any client other than the attached one; otherwise it detaches the way the destructor
// does. Nothing in this file resets m_detached, so every later posted task on this State returns
// without a report.
void DummyTransportIo::detachClient(ITransportIoClient& client)
{
    {
        std::lock_guard<boost::recursive_mutex> lock(m_state->m_callbackMutex);
        if (m_state->m_client.load() != &client)
        {
            return;
        }
        m_state->m_detached = true;
        m_state->m_client = nullptr;
    }
    if (m_state->m_io.get_executor().running_in_this_thread())
    {
        m_state->cancelTimers();
        return;
    }
    auto state = m_state;
    asio::post(m_state->m_io, [state]() { state->cancelTimers(); });
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
