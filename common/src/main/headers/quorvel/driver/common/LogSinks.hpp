#pragma once

// Sinks of the log signal and the texts they make of a LogEntry:
// - driver_log_formatter: the line layout handed to an application's log callback;
// - pretty_log_formatter, pretty_log_console_writer and console_log_init: a console
//   sink with the level letter and the local wall-clock time;
// - async_log_processor: a queue with its own "async_log" thread that formats each
//   entry and passes it to a writer, one at a time, in arrival order.

#include <quorvel/driver/common/Log.hpp>

#include <boost/signals2/connection.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>
#include <sstream>

namespace quorvel::driver::common {

// Appends "[<time, 12 digits zero-filled>]", the thread column "[<first 15 characters>]"
// left-aligned in 17 columns, the location column "[<last 24 characters>]" left-aligned
// in 26 columns (a null location shows "__unknown_loc__"), then the message. No line end.
void driver_log_formatter(std::stringstream& out, const LogEntry& entry);

// Appends "[<level letter>]", "[<local time, ISO 8601 extended>]" (the time of
// formatting), then the layout of driver_log_formatter.
void pretty_log_formatter(std::stringstream& out, const LogEntry& entry);

// Formats the entry with pretty_log_formatter plus a line end and writes it to standard
// output (Verbose, Debug, Info) or standard error (Warning, Error).
void pretty_log_console_writer(const LogEntry& entry);

// Connects pretty_log_console_writer to the log signal. The connection stays until it
// is disconnected explicitly; dropping the returned object does not disconnect it.
boost::signals2::connection console_log_init();

// Sets the global minimum level, then connects the console sink.
boost::signals2::connection console_log_init(LogLevel level);

// Asynchronous log sink. The emitting thread only copies the entry into an unbounded
// queue; the "async_log" worker formats each entry into a fresh stream and passes it
// to the writer, one entry at a time, in the order in which they were queued.
//
// Connect it with connect(): the slot keeps the queue alive by itself, so a statement
// that another thread is emitting while the processor is destroyed never touches freed
// memory, and whatever arrives once destruction has begun is dropped. After the
// destructor has returned, the writer is never called again.
class async_log_processor {
public:
    using formatter_type = std::function<void(std::stringstream&, const LogEntry&)>;
    using writer_type = std::function<void(std::stringstream&, const LogEntry&)>;

    // Copies both functions and starts the worker.
    async_log_processor(formatter_type formatter, writer_type writer);

    async_log_processor(const async_log_processor&) = delete;
    async_log_processor& operator=(const async_log_processor&) = delete;

    // Waits at most ten times 5 ms for the worker to take the queued entries, then
    // stops the worker after the entry it is handling; entries still queued are dropped.
    // Called from the worker itself (from inside the writer), it does not wait for or
    // join its own thread: it drops the queue and lets the worker end by itself as soon
    // as the writer returns.
    ~async_log_processor();

    // Queues a copy of the entry (the slot's body).
    void onLog(const LogEntry& entry);

    // Connects a slot that queues into this processor to `signal`. The destructor also
    // disconnects it.
    boost::signals2::connection connect(LogSignal& signal);

    struct State;

private:
    std::shared_ptr<State> m_state;
    boost::thread m_worker;
    boost::signals2::connection m_connection;
};

} // namespace quorvel::driver::common
