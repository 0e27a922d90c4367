#pragma once

#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace quorvel {
namespace driver {
namespace common {
class IoContextRunner;
} // namespace common

namespace nexo {

// Deadline of a delay in milliseconds; the largest 32-bit value means never.
std::chrono::steady_clock::time_point timepointOrInf(int delayMs);

namespace transport_v2 {

// A transport without a peer: connect succeeds at once, each send is accepted
// after 10 ms and dropped, a receive stays pending until a disconnect (or a
// later receive) cancels it. Callable from any thread: the timers are touched
// only on io(), where all the work is posted. Logs nothing.
class DummyTransportIo : public virtual ITransportIo
{
public:
    static constexpr std::int32_t SEND_DELAY_MS = 10;
    static constexpr std::int32_t RECEIVE_DELAY_MS = 2147483647;

    explicit DummyTransportIo(boost::asio::io_context& io);
    explicit DummyTransportIo(common::IoContextRunner& runner);
    ~DummyTransportIo() override;

    DummyTransportIo(const DummyTransportIo&) = delete;
    DummyTransportIo& operator=(const DummyTransportIo&) = delete;

    const char* name() const override;
    boost::asio::io_context& io() override;

    void connect(const TransportLayerParams& params, ITransportIoClient& client, std::int64_t operationId) override;
    void disconnect(std::int64_t operationId) override;
    void send(const std::vector<unsigned char>& data, std::int64_t operationId) override;
    void receive(std::vector<unsigned char>& data, std::int64_t operationId) override;
    void detachClient(ITransportIoClient& client) override;

    class State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
