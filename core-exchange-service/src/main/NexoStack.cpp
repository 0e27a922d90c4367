// Connection, writing and heartbeat of the protocol engine.

#include <quorvel/driver/core/NexoStack.hpp>

#include "NexoStackSlotGate.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>
#include <quorvel/driver/nexo/transport_v2/transport_io_factory.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <limits>
#include <sstream>
#include <utility>

namespace quorvel {
namespace driver {
namespace core {

using common::log_param_helper;
using common::log_param_helper_2;

namespace {

constexpr const char* SERVICE_NAME = "nexo-stack";
constexpr const char* PING_TAG = "[ping-heartbeat]";

using PingClock = std::chrono::steady_clock;

// `base` + `period`, held at the clock's limits instead of overflowing.
PingClock::time_point saturating_add(PingClock::time_point base, std::chrono::milliseconds period)
{
    const auto step = std::chrono::duration_cast<PingClock::duration>(period);
    const auto count = base.time_since_epoch().count();
    const auto add = step.count();
    using rep = PingClock::rep;
    if (add > 0 && count > std::numeric_limits<rep>::max() - add)
    {
        return PingClock::time_point::max();
    }
    if (add < 0 && count < std::numeric_limits<rep>::min() - add)
    {
        return PingClock::time_point::min();
    }
    return base + step;
}

} // namespace

NexoStack::NexoStack(const nexo::NexoConfig& config)
    : m_config(config)
    , m_transportRunner("nexo-transport", false)
    , m_slotGate(std::make_shared<SlotGate>(this))
    , m_pingRunner("nexo-ping", false)
    , m_pingTimer(m_pingRunner.io())
{
    m_transportRunner.start();
}

NexoStack::~NexoStack()
{
    _teardown();
}

void NexoStack::_teardown() noexcept
{
    // Heartbeat first: no heartbeat write may run once the service goes, and
    // the timer is then touched by nobody but this thread.
    try
    {
        {
            std::lock_guard<std::mutex> pingLock(m_pingMutex);
            ++m_pingGeneration;
        }
        m_pingRunner.stop();
    }
    catch (...)
    {
        common::exception_details::log_error(QUORVEL_LOCATION, "Heartbeat",
                                             boost::current_exception_diagnostic_information(true));
    }
    // A slot call still running ends before the gate closes; later ones reach nothing.
    m_slotGate->close();
    connectionBroken.disconnect_all_slots();
    // The service disconnects and waits while "nexo-transport" still runs its completions.
    std::shared_ptr<TransportLayerService> service;
    {
        std::lock_guard<std::mutex> pingLock(m_pingMutex);
        StackLock lock(m_stackMutex);
        service.swap(m_transportLayerService);
    }
    service.reset();
}

nexo::NexoConfig& NexoStack::config()
{
    return m_config;
}

nexo::NexoSession& NexoStack::session()
{
    if (!m_session)
    {
        QLOG(Debug) << "Initializing nexo session manager. Quorvel retailer .schema version: [v"
                    << nexo::gsoap::protocol_version() << "].";
        m_session = std::make_unique<nexo::NexoSession>(m_config.service_id.init.get());
    }
    return *m_session;
}

std::string NexoStack::prepare(const nexo::OutputMessage& message, std::uint64_t serviceId)
{
    std::stringstream out;
    nexo::gsoap::encode(m_config, serviceId, message, out);
    return out.str();
}

void NexoStack::write(const nexo::OutputMessage& message, std::uint64_t serviceId)
{
    writeData(prepare(message, serviceId));
}

std::uint64_t NexoStack::write(const nexo::OutputMessage& message)
{
    const std::uint64_t serviceId = session().nextServiceId();
    write(message, serviceId);
    return serviceId;
}

void NexoStack::_logSending(const std::string& xml)
{
    // Card and cheque data are masked in the log; the wire bytes are the document's own.
    common::LogOperation line(common::LogLevel::Debug, QUORVEL_LOCATION);
    if (line.active())
    {
        line << "Sending:\n\n>>>>>>> >>>>>>> >>>>>>> >>>>>>> \n" << nexo::gsoap::document_log_form(xml) << "\n\n";
    }
}

void NexoStack::writeData(const std::string& xml)
{
    _logSending(xml);
    {
        StackLock lock(m_stackMutex);
        if (m_exception)
        {
            QLOG(Error) << "Throwing write exception.";
            _throwException(lock);
        }
    }
    _send(xml);
}

void NexoStack::writeReply(const nexo::OutputMessage& message, std::uint64_t serviceId)
{
    const std::string xml = prepare(message, serviceId);
    _logSending(xml);
    {
        // The stored error is left in place: it is the transaction's to report
        // once nothing that arrived before it is left to read. It is the end
        // of the connection, or a document of the terminal that could not be
        // decoded; the line names which.
        StackLock lock(m_stackMutex);
        if (m_exception)
        {
            QLOG(Warning) << log_param_helper_2("msg", message.variantName())
                          << "Reply not sent because an error is stored: "
                          << boost::diagnostic_information(m_exception, true) << " Reading on.";
            return;
        }
    }
    try
    {
        _send(xml);
    }
    catch (...)
    {
        // A write that fails returns once the end of the connection is stored
        // (the transport's broken slot), after what the terminal sent before
        // it; anything else is not the connection's end.
        if (!hasStoredError())
        {
            throw;
        }
        QLOG(Warning) << log_param_helper_2("msg", message.variantName())
                      << "Reply not sent: the connection has ended: "
                      << boost::current_exception_diagnostic_information(true) << " Reading on.";
    }
}

void NexoStack::_send(const std::string& xml)
{
    const std::shared_ptr<TransportLayerService> service = getTransportLayer();
    std::vector<unsigned char> bytes(xml.begin(), xml.end());
    service->write(std::move(bytes),
                   boost::chrono::steady_clock::now() + boost::chrono::milliseconds(WRITE_TIMEOUT_MS),
                   common::tag_timeout_ms(WRITE_TIMEOUT_MS));
}

bool NexoStack::hasTransportLayer() const
{
    StackLock lock(m_stackMutex);
    return m_transportLayerService != nullptr;
}

std::shared_ptr<NexoStack::TransportLayerService> NexoStack::getTransportLayer() const
{
    std::shared_ptr<TransportLayerService> service;
    {
        StackLock lock(m_stackMutex);
        service = m_transportLayerService;
    }
    if (!service)
    {
        QUORVEL_THROW(common::Exception("Transport layer not initialized."));
    }
    return service;
}

void NexoStack::setTransportLayer(std::unique_ptr<TransportLayerService> service)
{
    std::shared_ptr<TransportLayerService> incoming(std::move(service));
    if (incoming)
    {
        // Bound before the service is published; they reach this stack through
        // the gate, which the tear-down closes.
        std::shared_ptr<SlotGate> gate = m_slotGate;
        incoming->signal_onReceived = [gate](const std::vector<unsigned char>& body) {
            gate->call([&body](NexoStack& stack) { stack.slot_onReceived(body); });
        };
        incoming->signal_onBroken = [gate]() { gate->call([](NexoStack& stack) { stack.slot_onBroken(); }); };
    }
    std::shared_ptr<TransportLayerService> previous;
    {
        // Waits for a heartbeat write that has started with the previous service.
        std::lock_guard<std::mutex> pingLock(m_pingMutex);
        StackLock lock(m_stackMutex);
        previous = m_transportLayerService;
        m_transportLayerService = incoming;
    }
    // Destroyed here (it disconnects and waits) unless a running write or
    // read still shares it; the last of them then destroys it.
    previous.reset();
    if (incoming)
    {
        QLOG(Debug) << "Transport layer set: " << incoming->getTransportIo().name();
    }
    else
    {
        QLOG(Debug) << "Transport layer set: [nullptr]";
    }
}

void NexoStack::setTransportLayer(nexo::TransportLayerType type)
{
    std::unique_ptr<nexo::transport_v2::ITransportIo> io =
        nexo::transport_v2::transport_io_factory::create(&m_config, type, m_transportRunner.io());
    setTransportLayer(std::make_unique<TransportLayerService>(std::move(io), SERVICE_NAME));
}

void NexoStack::initTransportLayer()
{
    setTransportLayer(m_config.transport_layer.type.get());
}

void NexoStack::connect()
{
    {
        StackLock lock(m_stackMutex);
        m_exception = boost::exception_ptr();
        const std::size_t n = m_cache.size();
        if (n > 0)
        {
            QLOG(Debug) << "Dropping [" << n << "] messages from previous connection.";
            m_droppedMessagesCount += n;
            m_cache.clear();
        }
    }
    const std::shared_ptr<TransportLayerService> service = getTransportLayer();
    if (m_connectingHook)
    {
        m_connectingHook();
    }
    service->connect(m_config.getTransportLayerParams());
}

void NexoStack::disconnect()
{
    _stopHeartbeat();
    const std::shared_ptr<TransportLayerService> service = getTransportLayer();
    service->disconnect();
}

void NexoStack::tryDisconnect() noexcept
{
    try
    {
        _stopHeartbeat();
    }
    catch (...)
    {
        common::exception_details::log_error(QUORVEL_LOCATION, "Heartbeat",
                                             boost::current_exception_diagnostic_information(true));
    }
    std::shared_ptr<TransportLayerService> service;
    try
    {
        service = getTransportLayer();
    }
    catch (...)
    {
        common::exception_details::log_error(QUORVEL_LOCATION, "tryDisconnect",
                                             boost::current_exception_diagnostic_information(true));
        return;
    }
    service->tryDisconnect();
}

void NexoStack::slot_onBroken()
{
    QLOG(Info) << "Transport layer broken signal received.";
    StackLock lock(m_stackMutex);
    if (m_exception)
    {
        QLOG(Debug) << "Emitting connectionBroken() signal skipped because another exception already set.";
    }
    else
    {
        m_exception = QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02());
        connectionBroken();
    }
    m_cacheChanged.notify_all();
}

bool NexoStack::hasStoredError()
{
    StackLock lock(m_stackMutex);
    return static_cast<bool>(m_exception);
}

void NexoStack::_throwException(StackLock& lock)
{
    (void)lock;
    boost::exception_ptr stored = m_exception;
    m_exception = QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR02());
    boost::rethrow_exception(stored);
}

void NexoStack::configurePing(int periodMs)
{
    if (!m_pingRunner.working())
    {
        m_pingRunner.start();
    }
    QLOG(Debug) << PING_TAG << "Initializing ping heartbeat every: " << log_param_helper(periodMs) << " milliseconds.";
    if (periodMs <= 0)
    {
        // A fixed-rate schedule without pause would write without end.
        _stopHeartbeat();
        QLOG(Warning) << PING_TAG << "Heartbeat stopped: the period must be positive, got: "
                      << log_param_helper(periodMs) << ".";
        return;
    }
    const std::chrono::milliseconds period(periodMs);
    const PingClock::time_point expiry = saturating_add(PingClock::now(), period);
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> pingLock(m_pingMutex);
        generation = ++m_pingGeneration;
    }
    // The timer is armed on "nexo-ping", where its completions run; arming it
    // again cancels a wait still pending there.
    boost::asio::post(m_pingRunner.io(), [this, period, expiry, generation]() {
        {
            std::lock_guard<std::mutex> pingLock(m_pingMutex);
            if (generation != m_pingGeneration)
            {
                return;
            }
        }
        m_pingTimer.expires_at(expiry);
        m_pingTimer.async_wait([this, period, generation](const boost::system::error_code& error) {
            _onPing(period, generation, error);
        });
    });
}

void NexoStack::_stopHeartbeat()
{
    {
        // Waits for a heartbeat write that has started; later ones write nothing.
        std::lock_guard<std::mutex> pingLock(m_pingMutex);
        ++m_pingGeneration;
    }
    if (m_pingRunner.working())
    {
        boost::asio::post(m_pingRunner.io(), [this]() { m_pingTimer.cancel(); });
    }
}

void NexoStack::_onPing(std::chrono::milliseconds period, std::uint64_t generation,
                        const boost::system::error_code& error)
{
    if (error)
    {
        QLOG(Verbose) << PING_TAG << "Cancelled: [" << error << "]";
        return;
    }
    try
    {
        std::unique_lock<std::mutex> pingLock(m_pingMutex);
        if (generation != m_pingGeneration)
        {
            // Stopped after this expiry was queued: the same end as a cancelled wait.
            pingLock.unlock();
            QLOG(Verbose) << PING_TAG << "Cancelled: ["
                          << boost::system::error_code(boost::asio::error::operation_aborted) << "]";
            return;
        }
        QLOG(Verbose) << PING_TAG << "Sending heartbeat.";
        {
            const std::shared_ptr<TransportLayerService> service = getTransportLayer();
            service->write(std::vector<unsigned char>(),
                           boost::chrono::steady_clock::now() + boost::chrono::milliseconds(WRITE_TIMEOUT_MS),
                           common::tag_timeout_ms(WRITE_TIMEOUT_MS));
        }
        pingLock.unlock();
        // Fixed rate: the next expiry follows the previous one, whatever the write took.
        m_pingTimer.expires_at(saturating_add(m_pingTimer.expiry(), period));
        m_pingTimer.async_wait([this, period, generation](const boost::system::error_code& next) {
            _onPing(period, generation, next);
        });
    }
    catch (...)
    {
        QLOG(Error) << PING_TAG << "Cancelled because of error: Failed to write heartbeat (ping) message: "
                    << boost::current_exception_diagnostic_information(true);
    }
}

} // namespace core
} // namespace driver
} // namespace quorvel
