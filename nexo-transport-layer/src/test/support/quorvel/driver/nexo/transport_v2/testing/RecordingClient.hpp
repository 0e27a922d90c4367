#pragma once

// Test helpers around an ITransportIo: a client that records every callback
// in order, an I/O thread, and a capture of the log lines.

#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/nexo/transport_v2/ITransportIo.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace driver {
namespace nexo {
namespace transport_v2 {
namespace test_support {

struct TransportEvent
{
    enum Kind
    {
        Connected,
        Disconnected,
        Sent,
        Received
    };

    Kind kind;
    std::int64_t id;
    boost::exception_ptr error;
    std::thread::id thread;

    // The failure's message ("" on success).
    std::string message() const
    {
        if (!error)
        {
            return "";
        }
        try
        {
            boost::rethrow_exception(error);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        catch (...)
        {
            return boost::current_exception_diagnostic_information();
        }
    }

    std::string diagnostic() const { return error ? boost::diagnostic_information(error, true) : ""; }
};

inline const char* kind_name(TransportEvent::Kind kind)
{
    switch (kind)
    {
    case TransportEvent::Connected: return "onConnected";
    case TransportEvent::Disconnected: return "onDisconnected";
    case TransportEvent::Sent: return "onSent";
    case TransportEvent::Received: return "onReceived";
    }
    return "?";
}

class RecordingClient : public ITransportIoClient
{
public:
    void onConnected(boost::exception_ptr error, std::int64_t id) override { record(TransportEvent::Connected, error, id); }
    void onDisconnected(boost::exception_ptr error, std::int64_t id) override
    {
        record(TransportEvent::Disconnected, error, id);
    }
    void onSent(boost::exception_ptr error, std::int64_t id) override { record(TransportEvent::Sent, error, id); }
    void onReceived(boost::exception_ptr error, std::int64_t id) override { record(TransportEvent::Received, error, id); }

    // Waits until `count` callbacks have been recorded.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&]() { return m_events.size() >= count; });
    }

    std::vector<TransportEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    TransportEvent event(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.at(index);
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    void record(TransportEvent::Kind kind, const boost::exception_ptr& error, std::int64_t id)
    {
        // Notified under the lock: a waiter that returns may destroy the client
        // at once, and this thread then no longer touches it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(TransportEvent{kind, id, error, std::this_thread::get_id()});
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TransportEvent> m_events;
};

// An io_context run by one thread until destroyed.
class IoThread
{
public:
    IoThread() : m_work(boost::asio::make_work_guard(m_io)), m_thread([this]() { m_io.run(); }) {}
    ~IoThread()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    boost::asio::io_context& io() { return m_io; }
    std::thread::id id() const { return m_thread.get_id(); }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

// Records every log line written while it exists.
using LogCapture = common::testing::LogCapture;

} // namespace test_support
} // namespace transport_v2
} // namespace nexo
} // namespace driver
} // namespace quorvel
