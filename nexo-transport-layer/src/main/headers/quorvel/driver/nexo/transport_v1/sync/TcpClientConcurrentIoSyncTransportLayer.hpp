#pragma once

#include <quorvel/driver/nexo/TransportLayerCommon.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/ISyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v2/TransportLayerFraming.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/thread.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {

// Synchronous TCP client whose socket lives on a worker thread of its own
// ("tcp_client_thr"). connect, send and receive post their socket steps to the
// worker and block the caller on a one-shot completion with a deadline; the
// socket is never touched by any other thread. One connect, one receive and
// one write run at a time; several caller threads may share the transport.
class TcpClientConcurrentIoSyncTransportLayer : public virtual ISyncTransportLayer
{
public:
    TcpClientConcurrentIoSyncTransportLayer();
    ~TcpClientConcurrentIoSyncTransportLayer() override;

    TcpClientConcurrentIoSyncTransportLayer(const TcpClientConcurrentIoSyncTransportLayer&) = delete;
    TcpClientConcurrentIoSyncTransportLayer& operator=(const TcpClientConcurrentIoSyncTransportLayer&) = delete;

    std::string name() override;
    // Tries every resolved endpoint in order within tc1Timeout.
    void connect(const TransportLayerParams& params) override;
    void disconnect() override;
    bool connected() override;
    // Waiting for the write session and writing share one 3000 ms limit.
    void send(const std::vector<uint8_t>& message) override;
    // One whole frame within `timeoutMs`. A frame of which only a part has
    // arrived by then fails with tag_frame_bytes_received, and the connection ends.
    std::vector<uint8_t> receive(int timeoutMs) override;

    static constexpr long SEND_TIMEOUT_MS = 3000;

    struct ConnectContext;
    struct ReadContext;
    struct WriteContext;

private:
    struct WriteSession
    {
        bool busy = false;
        std::mutex mutex;
    };

    void _run();
    // Runs `step` on the worker and waits until it has run; an exception of
    // the step is raised here.
    void _onWorker(const std::function<void()>& step);
    TransportLayerParams _params() const;

    boost::system::error_code close_socket();
    void start_connect(const std::shared_ptr<ConnectContext>& context);
    void handle_connect(const boost::system::error_code& error, const std::shared_ptr<ConnectContext>& context);
    void start_read_message_length(const std::shared_ptr<ReadContext>& context);
    void handle_read_message_length(const boost::system::error_code& error, std::size_t count,
                                    const std::shared_ptr<ReadContext>& context);
    void start_read_message_body(const std::shared_ptr<ReadContext>& context);
    void handle_read_message_body(const boost::system::error_code& error, std::size_t count,
                                  const std::shared_ptr<ReadContext>& context);
    void handle_write(const boost::system::error_code& error, const std::shared_ptr<WriteContext>& context);

    boost::thread m_workerThread;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    mutable std::mutex m_paramsMutex;
    TransportLayerParams m_params;
    std::atomic<bool> m_connecting{false};
    std::atomic<bool> m_reading{false};
    WriteSession m_writeSession;
    std::condition_variable m_writeSessionCondition;
    std::atomic<bool> m_connected{false};

    std::atomic<bool> m_stopping{false};
    // The connect whose attempts run on the worker; the next connect cancels
    // it before starting its own (worker only).
    std::shared_ptr<ConnectContext> m_currentConnect;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
