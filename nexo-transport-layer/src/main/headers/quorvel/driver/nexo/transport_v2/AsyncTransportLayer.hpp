#pragma once

// A connection state machine over one ITransportIo. Each of its four operations
// (connect, read, write, disconnect) hands out a Future; at most one operation of
// each kind is in flight. A failure on a live link makes it Broken; a disconnection
// completes once the I/O object has disconnected and nothing else is outstanding.
// A link broken by a failed send still accepts reads until one of them fails:
// the peer's end made the send fail, and what it sent before that end is still
// to be read (readsUntilEnd()).

#include <quorvel/driver/common/Future.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <boost/chrono/system_clocks.hpp>
#include <boost/exception_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

enum class State : std::int32_t
{
    Disconnected = 1,  // no connection; the only state that accepts connect
    Connecting = 2,    // connect passed to the I/O object, result pending
    Connected = 3,     // the only state that accepts read and write
    Broken = 4,        // the link failed or was damaged; only disconnect leads out
    Disconnecting = 5, // waiting for the I/O object and for outstanding operations
};

// Prints the state's name; any other value fails with Exception.
std::ostream& operator<<(std::ostream& os, State state);

class AsyncTransportLayer : public ITransportIoClient
{
public:
    using Bytes = std::vector<unsigned char>;
    using VoidFuture = common::Future<void>;
    using ReadFuture = common::Future<Bytes>;

    // Text view of a layer: "state: [Connected], c: [false], dc: [false], r: [true], w: [false]".
    // The layer's lock must be held while it is written (dumpText() does that).
    struct state_dump
    {
        explicit state_dump(const AsyncTransportLayer& layer) : m_layer(layer) {}
        const AsyncTransportLayer& m_layer;
    };

    // `io` must outlive the layer; `name` prefixes every log line.
    AsyncTransportLayer(ITransportIo& io, const std::string& name);
    // Waits (bounded) for the futures still pending and for the I/O context, then
    // detaches itself from the I/O object, so a late completion reaches nothing.
    // Does not disconnect: the owner does that first.
    ~AsyncTransportLayer() override;

    AsyncTransportLayer(const AsyncTransportLayer&) = delete;
    AsyncTransportLayer& operator=(const AsyncTransportLayer&) = delete;

    std::shared_ptr<VoidFuture> connect(const TransportLayerParams& params);
    // The future completes with the next message body (possibly empty) or the receive error.
    std::shared_ptr<ReadFuture> read();
    // Sends one body; `future` is created by the caller and completed by the layer.
    // `bytes` is moved in and left empty.
    void write(std::shared_ptr<VoidFuture>& future, Bytes&& bytes);
    // Starts or joins a disconnection; the future completes once the layer is Disconnected.
    std::shared_ptr<VoidFuture> disconnect();
    // Marks a Connecting or Connected layer Broken without touching the I/O object;
    // reads are refused from then on.
    void damage();
    // True while the layer is Broken by a failed send and no read has failed yet:
    // reads are still accepted, so a reader takes in what the peer sent before
    // the end, and its first failed read marks the end of the stream.
    bool readsUntilEnd() const;

    void onConnected(boost::exception_ptr error, std::int64_t operationId) override;
    void onDisconnected(boost::exception_ptr error, std::int64_t operationId) override;
    void onSent(boost::exception_ptr error, std::int64_t operationId) override;
    void onReceived(boost::exception_ptr error, std::int64_t operationId) override;

    State state() const;
    std::string dumpText() const;
    const std::string& name() const { return m_name; }

    // Waits until none of the futures handed out is pending; false when the
    // deadline passed first.
    bool waitForPendingFutures(const boost::chrono::steady_clock::time_point& deadline);

private:
    friend std::ostream& operator<<(std::ostream& os, const state_dump& dump);

    std::shared_ptr<ReadFuture> _startRead();
    void _setState(State next, std::int64_t operationId, const char* reason);
    // Runs after a callback has taken its own future out: completes the disconnection
    // when nothing is outstanding any more. Returns the client's disconnection future
    // to complete (after the lock is released) or null.
    std::shared_ptr<VoidFuture> _tryFinalizeDisconnection(std::int64_t operationId);
    std::shared_ptr<VoidFuture> _shouldSpreadDisconnection();

    ITransportIo& m_transportIo;
    const std::string m_name;
    std::int64_t m_lastOperationId = 0;
    State m_state = State::Disconnected;
    // Set only where a failed send makes a Connected layer Broken; cleared by a
    // failed read, damage(), disconnect() and connect(), so it is true only while Broken.
    bool m_readsUntilEnd = false;
    std::shared_ptr<VoidFuture> m_connectFuture;
    std::shared_ptr<VoidFuture> m_disconnectFuture;
    std::shared_ptr<VoidFuture> m_clientDisconnectionFuture;
    Bytes m_readBuffer;
    std::shared_ptr<ReadFuture> m_readFuture;
    Bytes m_writeBuffer;
    std::shared_ptr<VoidFuture> m_writeFuture;
    common::FutureContainer m_futureContainer;
    mutable std::mutex m_mutex;
};

std::ostream& operator<<(std::ostream& os, const AsyncTransportLayer::state_dump& dump);

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
