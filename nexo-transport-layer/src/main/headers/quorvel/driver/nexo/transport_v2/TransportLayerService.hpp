#pragma once

// Blocking use of an AsyncTransportLayer: the four blocking operations, the
// transport service that keeps one read pending and serialises writers, and a
// plain blocking owner of any ITransportIo.

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v2/AsyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <boost/chrono/system_clocks.hpp>
#include <boost/optional.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

using Bytes = std::vector<unsigned char>;
// Every deadline of the transport is a point of the steady clock.
using time_point = boost::chrono::steady_clock::time_point;

namespace operations {

// Each runs one operation of `layer` and blocks until its future completes or the
// deadline passes; a refusal by the layer is thrown at once. On a time-out the
// operation stays pending in the layer.

// Deadline: tc1Timeout ms after the layer accepted the connect; ERTR01 "Connect timeout.".
void syncConnect(AsyncTransportLayer& layer, const TransportLayerParams& params);
// Deadline: 3000 ms after the layer accepted the disconnect; ERTR02 "Disconnect timeout.".
void syncDisconnect(AsyncTransportLayer& layer);
// Returns once the frame was reported sent; `timeout` is attached to the time-out failure,
// ERTR03 "Send timeout: Operation started but send completion is missing.".
void syncWrite(AsyncTransportLayer& layer, Bytes&& body, const time_point& deadline,
               const common::tag_timeout_ms& timeout);
// The next message body (possibly empty); ERTR02 "Read timeout." on time-out.
Bytes syncReceive(AsyncTransportLayer& layer, const time_point& deadline, const common::tag_timeout_ms& timeout);

} // namespace operations

// One connection kept readable at all times: every received body goes, in order and
// one at a time, to `signal_onReceived` on the I/O thread; writers take a timed lock;
// `signal_onBroken` runs once each time the service stops being good (first read
// error, first failed write, a disconnect): it records the end of the connection.
//
// Whichever side finds the end, what the peer sent before it is delivered first:
// a read that fails has had every earlier body delivered; a send that fails
// because the link has ended leaves the read loop running until its own read
// fails, and only that read records the end. A failed write returns once the
// end is recorded (by itself, by the read loop or by another thread), so its
// caller finds the connection's end stored, never a failure ahead of it.
//
// Owners that let several threads use the service (writes, damage(), heartbeat) keep
// it in a shared pointer, one reference per user for the time it uses it, so no
// disconnect or drop frees what a running operation uses; the operation then fails
// with the layer's broken-connection error. The destructor must not run on the
// thread of the I/O context, nor while holding a lock that the slots take.
class TransportLayerService
{
public:
    TransportLayerService(std::unique_ptr<ITransportIo> io, std::string_view name);
    // Disconnects (failures logged), waits for the outstanding operations (bounded),
    // and detaches the read loop, so a late completion reaches nothing. Never throws.
    ~TransportLayerService();

    TransportLayerService(const TransportLayerService&) = delete;
    TransportLayerService& operator=(const TransportLayerService&) = delete;

    // Connects within tc1Timeout, marks the service good and starts the read loop.
    void connect(const TransportLayerParams& params);
    // Sends one body as one frame; the deadline covers taking the write lock and the send.
    // Every failure also makes the service not good, and is thrown once the end of
    // the connection is recorded: after what the peer sent before the end, when the
    // send failed at that end (bounded by END_RECORD_WAIT_MS).
    void write(Bytes&& body, const time_point& deadline, const common::tag_timeout_ms& timeout);
    // Marks the service not good (firing the broken slot if it was good), then waits
    // until the layer is Disconnected (3000 ms).
    void disconnect();
    // disconnect() with every failure logged and swallowed.
    void tryDisconnect() noexcept;

    ITransportIo& getTransportIo();
    AsyncTransportLayer& getAsyncTransportLayer();
    bool isGood() const;

    // Clears both slots; waits for a slot call running on another thread, so no slot
    // runs once this returns. Must not be called while holding a lock the slots take.
    void unbindSlots();

    // Bound of a failed write's wait for the end of the connection to be recorded.
    static constexpr long END_RECORD_WAIT_MS = 3000;

    // Assigned by the owner before connecting.
    std::function<void(const Bytes&)> signal_onReceived;
    std::function<void()> signal_onBroken;

    // The read loop's hold on the service; detached by the destructor.
    struct ReadLoopGate;

private:
    void onReceived(boost::optional<Bytes>& body, boost::exception_ptr& error);
    void onGoodChange(bool good);
    void _startReading();
    // After a failed write: lets the read loop take in what arrived before the end
    // when the send failed at the end, then records the end unless another thread
    // does, and returns once it is recorded (or the bound has passed).
    void _endAfterFailedWrite() noexcept;
    // Waits until the end of the connection is recorded; false when `deadline` passed first.
    bool _waitEndRecorded(const std::chrono::steady_clock::time_point& deadline);

    std::unique_ptr<ITransportIo> m_transportIo;
    const std::string m_name;
    std::unique_ptr<AsyncTransportLayer> m_asyncTransportLayer;
    std::atomic<bool> m_good{false};
    boost::timed_mutex m_writeLock;
    // False from a connect until the broken slot has returned for that connection.
    std::mutex m_endMutex;
    std::condition_variable m_endChanged;
    bool m_endRecorded = true;
    // Slot calls and the read loop run under its lock.
    std::shared_ptr<ReadLoopGate> m_readLoopGate;
};

// A complete blocking owner of any ITransportIo: the four operations as methods.
class SyncTransportLayer
{
public:
    explicit SyncTransportLayer(std::unique_ptr<ITransportIo> io);
    // Disconnects (a failure is logged), then the layer goes, then the I/O object.
    ~SyncTransportLayer();

    SyncTransportLayer(const SyncTransportLayer&) = delete;
    SyncTransportLayer& operator=(const SyncTransportLayer&) = delete;

    void connect(const TransportLayerParams& params);
    void disconnect();
    void send(Bytes&& body, const time_point& deadline, const common::tag_timeout_ms& timeout);
    Bytes receive(const time_point& deadline, const common::tag_timeout_ms& timeout);

    AsyncTransportLayer& layer() { return m_layer; }

private:
    std::unique_ptr<ITransportIo> m_transportIo;
    AsyncTransportLayer m_layer;
};

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
