#include <quorvel/driver/nexo/transport_v2/TransportLayerService.hpp>

#include "TransportSupport.hpp"

#include <boost/asio/post.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <utility>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {

using common::log_param_helper;

namespace {

constexpr long DISCONNECT_TIMEOUT_MS = 3000;
constexpr long SERVICE_WAIT_MS = 5000;

// The outcome of a completed future, a failure rethrown as a copy of its own.
// boost counts an exception's error details without atomics, and the failure stored
// in the future came from the I/O thread, which may release its own copy of it at
// any moment: the copy that travels up the waiting thread shares nothing with it.
// The copy is taken while the caller holds the future, so the stored failure cannot
// be released meanwhile.
template <typename T> T get_or_rethrow_own(common::Future<T>& future, boost::unique_lock<boost::mutex>& lock)
{
    boost::exception_ptr own;
    try
    {
        return future.getOrThrow(lock);
    }
    catch (...)
    {
        own = boost::current_exception();
    }
    boost::rethrow_exception(own);
}

} // namespace

namespace operations {

void syncConnect(AsyncTransportLayer& layer, const TransportLayerParams& params)
{
    std::shared_ptr<common::Future<void>> future = layer.connect(params);
    const time_point deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(params.tc1Timeout);
    common::FutureCompletion<void> completion(future);
    boost::unique_lock<boost::mutex> lock = future->lock();
    if (!completion.waitUntil(lock, deadline))
    {
        QLOG_ASSERT(future->isReady(lock) == false, "Connect: When completion waiting fails, future must be not ready.");
        QUORVEL_THROW(common::ERTR01("Connect timeout.") << common::tag_timeout_ms(params.tc1Timeout));
    }
    QLOG_ASSERT(future->isReady(lock), "Connect: Future wait success means that future must be ready.");
    get_or_rethrow_own(*future, lock);
}

void syncDisconnect(AsyncTransportLayer& layer)
{
    std::shared_ptr<common::Future<void>> future = layer.disconnect();
    const time_point deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(DISCONNECT_TIMEOUT_MS);
    common::FutureCompletion<void> completion(future);
    boost::unique_lock<boost::mutex> lock = future->lock();
    if (!completion.waitUntil(lock, deadline))
    {
        QLOG_ASSERT(future->isReady(lock) == false,
                    "Disconnect: When completion waiting fails, future must be not ready.");
        QUORVEL_THROW(common::ERTR02("Disconnect timeout.") << common::tag_timeout_ms(DISCONNECT_TIMEOUT_MS));
    }
    QLOG_ASSERT(future->isReady(lock), "Disconnect: Future wait success means that future must be ready.");
    get_or_rethrow_own(*future, lock);
}

void syncWrite(AsyncTransportLayer& layer, Bytes&& body, const time_point& deadline,
               const common::tag_timeout_ms& timeout)
{
    auto future = std::make_shared<common::Future<void>>("write");
    layer.write(future, std::move(body));
    common::FutureCompletion<void> completion(future);
    boost::unique_lock<boost::mutex> lock = future->lock();
    if (!completion.waitUntil(lock, deadline))
    {
        QLOG_ASSERT(future->isReady(lock) == false, "Send: When completion waiting fails, future must be not ready.");
        QUORVEL_THROW(common::ERTR03("Send timeout: Operation started but send completion is missing.") << timeout);
    }
    QUORVEL_ASSERT(future->isReady(lock), "Send: Future wait success means that future must be ready.");
    get_or_rethrow_own(*future, lock);
}

Bytes syncReceive(AsyncTransportLayer& layer, const time_point& deadline, const common::tag_timeout_ms& timeout)
{
    std::shared_ptr<common::Future<Bytes>> future = layer.read();
    common::FutureCompletion<Bytes> completion(future);
    boost::unique_lock<boost::mutex> lock = future->lock();
    if (!completion.waitUntil(lock, deadline))
    {
        QLOG_ASSERT(future->isReady(lock) == false, "Read: When completion waiting fails, future must be not ready.");
        QUORVEL_THROW(common::ERTR02("Read timeout.") << timeout);
    }
    QUORVEL_ASSERT(future->isReady(lock), "Read: Future wait success means that future must be ready.");
    return get_or_rethrow_own(*future, lock);
}

} // namespace operations

// The read loop's completion handlers hold the gate, not the service: the
// destructor detaches the service from it, so a read completing after the
// destructor's bounded waits calls nothing. The slots are called under its lock,
// which lets unbindSlots() wait for a slot call in progress. boost's recursive
// mutex, not the standard one: the Windows build's std::recursive_mutex is
// never destroyed (its destructor is empty) and keeps the event that a
// contended lock makes, one handle lost per such gate.
struct TransportLayerService::ReadLoopGate
{
    explicit ReadLoopGate(TransportLayerService* service_) : service(service_) {}

    boost::recursive_mutex mutex;
    TransportLayerService* service;
};

TransportLayerService::TransportLayerService(std::unique_ptr<ITransportIo> io, std::string_view name)
    : m_transportIo(std::move(io))
    , m_name(name)
    , m_asyncTransportLayer(std::make_unique<AsyncTransportLayer>(*m_transportIo, m_name))
    , m_readLoopGate(std::make_shared<ReadLoopGate>(this))
{}

TransportLayerService::~TransportLayerService()
{
    const log_param_helper name(m_name);
    QLOG(Verbose) << name << "~TransportLayerService()...trying disconnect...";
    tryDisconnect();
    try
    {
        QLOG(Verbose) << name << "~TransportLayerService()...waiting for all operations...";
        try
        {
            m_asyncTransportLayer->waitForPendingFutures(boost::chrono::steady_clock::now() +
                                                         boost::chrono::milliseconds(SERVICE_WAIT_MS));
        }
        catch (...)
        {
            QLOG(Error) << name << boost::current_exception_diagnostic_information(true);
        }
        {
            std::lock_guard<boost::recursive_mutex> lock(m_readLoopGate->mutex);
            m_readLoopGate->service = nullptr;
        }
        QLOG(Verbose) << name << "~TransportLayerService()...destroying async transport layer...";
        m_asyncTransportLayer.reset();
        QLOG(Verbose) << name << "~TransportLayerService()...done.";
    }
    catch (...)
    {
        QLOG(Error) << name << "~TransportLayerService disconnection has failed: "
                    << boost::current_exception_diagnostic_information(true);
    }
    {
        std::lock_guard<boost::recursive_mutex> lock(m_readLoopGate->mutex);
        m_readLoopGate->service = nullptr;
    }
    // The slots go before the I/O object (the layer is gone already).
    unbindSlots();
}

ITransportIo& TransportLayerService::getTransportIo()
{
    return *m_transportIo;
}

AsyncTransportLayer& TransportLayerService::getAsyncTransportLayer()
{
    return *m_asyncTransportLayer;
}

bool TransportLayerService::isGood() const
{
    return m_good.load();
}

void TransportLayerService::unbindSlots()
{
    std::function<void(const Bytes&)> received;
    std::function<void()> broken;
    {
        std::lock_guard<boost::recursive_mutex> lock(m_readLoopGate->mutex);
        received.swap(signal_onReceived);
        broken.swap(signal_onBroken);
    }
    // The slots' own captures go here, outside the lock.
}

void TransportLayerService::connect(const TransportLayerParams& params)
{
    operations::syncConnect(*m_asyncTransportLayer, params);
    onGoodChange(true);
    _startReading();
}

void TransportLayerService::_startReading()
{
    std::shared_ptr<common::Future<Bytes>> future = m_asyncTransportLayer->read();
    // The handler runs while the completing thread holds the read future's lock; it
    // only queues the delivery on the I/O context, so the receive slot and the start
    // of the next read run under no future's lock (and always on the I/O thread).
    future->addCompletionHandler([gate = m_readLoopGate, &io = m_transportIo->io()](
                                     boost::optional<Bytes>& body, boost::exception_ptr& error) {
        boost::asio::post(io, [gate, body = std::move(body), error]() mutable {
            std::lock_guard<boost::recursive_mutex> lock(gate->mutex);
            if (gate->service != nullptr)
            {
                gate->service->onReceived(body, error);
            }
        });
    });
}

void TransportLayerService::onReceived(boost::optional<Bytes>& body, boost::exception_ptr& error)
{
    if (error)
    {
        QLOG(Debug) << "Read exception - skipping further reading.";
        onGoodChange(false);
        return;
    }
    if (signal_onReceived)
    {
        try
        {
            static const Bytes empty;
            signal_onReceived(body ? *body : empty);
        }
        catch (...)
        {
            QLOG(Error) << log_param_helper("signal_onReceived") << boost::current_exception_diagnostic_information(true);
        }
    }
    if (m_good)
    {
        try
        {
            _startReading();
        }
        catch (...)
        {
            // Refused by the layer (it was damaged, for example): reading stops and the
            // service stays as it is. Logged as a failed completion handler is.
            QLOG(Error) << "Future completion handler exception caught: "
                        << boost::current_exception_diagnostic_information(true);
        }
    }
    else
    {
        QLOG(Debug) << "Further reading skipped because service is not in good state.";
    }
}

void TransportLayerService::onGoodChange(bool good)
{
    if (good)
    {
        {
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_endRecorded = false;
        }
        m_good = true;
        return;
    }
    if (!m_good.exchange(false))
    {
        return;
    }
    {
        std::lock_guard<boost::recursive_mutex> lock(m_readLoopGate->mutex);
        if (signal_onBroken)
        {
            try
            {
                signal_onBroken();
            }
            catch (...)
            {
                QLOG(Error) << "Error while calling signal_onBroken(): "
                            << boost::current_exception_diagnostic_information(true);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_endRecorded = true;
    }
    m_endChanged.notify_all();
}

bool TransportLayerService::_waitEndRecorded(const std::chrono::steady_clock::time_point& deadline)
{
    std::unique_lock<std::mutex> lock(m_endMutex);
    return m_endChanged.wait_until(lock, deadline, [this]() { return m_endRecorded; });
}

void TransportLayerService::_endAfterFailedWrite() noexcept
{
    try
    {
        const log_param_helper name(m_name);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(END_RECORD_WAIT_MS);
        if (m_asyncTransportLayer->readsUntilEnd())
        {
            // The send failed at the peer's end: the read loop reads on until its
            // own read fails, which records the end after every earlier message.
            QLOG(Debug) << name << "Write failed at the end of the connection: reading what arrived before it.";
            if (!_waitEndRecorded(bound))
            {
                QLOG(Warning) << name << "The end of the connection was not read in time: recording it now.";
            }
        }
        onGoodChange(false);
        // Another thread may be recording the end (the read loop's broken slot,
        // a disconnect): the caller is to find it stored.
        if (!_waitEndRecorded(std::chrono::steady_clock::now()))
        {
            QLOG(Debug) << name << "Write failed: waiting until the end of the connection is recorded.";
            if (!_waitEndRecorded(bound))
            {
                QLOG(Warning) << name << "The end of the connection was not recorded in time.";
            }
        }
    }
    catch (...)
    {
        QLOG(Error) << log_param_helper(m_name) << "Failed to record the end of the connection: "
                    << boost::current_exception_diagnostic_information(true);
    }
}

void TransportLayerService::write(Bytes&& body, const time_point& deadline, const common::tag_timeout_ms& timeout)
{
    try
    {
        boost::unique_lock<boost::timed_mutex> lock(m_writeLock, deadline);
        if (!lock.owns_lock())
        {
            QUORVEL_THROW(common::ERTR03("Send timeout: Failed to lock write operation in requested time.") << timeout);
        }
        operations::syncWrite(*m_asyncTransportLayer, std::move(body), deadline, timeout);
    }
    catch (...)
    {
        // The write lock is released by now.
        _endAfterFailedWrite();
        throw;
    }
}

void TransportLayerService::disconnect()
{
    onGoodChange(false);
    operations::syncDisconnect(*m_asyncTransportLayer);
}

void TransportLayerService::tryDisconnect() noexcept
{
    try
    {
        disconnect();
    }
    catch (...)
    {
        QLOG(Error) << log_param_helper(m_name) << "Disconnection error ignored: "
                    << boost::current_exception_diagnostic_information(true);
    }
}

SyncTransportLayer::SyncTransportLayer(std::unique_ptr<ITransportIo> io)
    : m_transportIo(std::move(io)), m_layer(*m_transportIo, "")
{}

SyncTransportLayer::~SyncTransportLayer()
{
    try
    {
        disconnect();
    }
    catch (...)
    {
        QLOG(Error) << "Failed to disconnect transport layer when destroying the object.";
    }
}

void SyncTransportLayer::connect(const TransportLayerParams& params)
{
    operations::syncConnect(m_layer, params);
}

void SyncTransportLayer::disconnect()
{
    operations::syncDisconnect(m_layer);
}

void SyncTransportLayer::send(Bytes&& body, const time_point& deadline, const common::tag_timeout_ms& timeout)
{
    operations::syncWrite(m_layer, std::move(body), deadline, timeout);
}

Bytes SyncTransportLayer::receive(const time_point& deadline, const common::tag_timeout_ms& timeout)
{
    return operations::syncReceive(m_layer, deadline, timeout);
}

} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
