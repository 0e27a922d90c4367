/*
 * Formats log entries into fixed-width columns and writes them either straight to the console or
 * through an asynchronous processor with its own worker thread. The processor, its worker and its
 * signal slot share one State through a shared pointer. Entries pushed under the mutex wake the
 * worker, which takes one entry at a time and formats and writes it after releasing the lock.
 * Destruction follows a set order: disconnect, let the queue drain briefly, mark the state closed
 * and drop what is left, then interrupt and join the worker, or detach it when running on the
 * worker itself.
 */
#include <quorvel/driver/common/LogSinks.hpp>

#include <quorvel/driver/common/Thread.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/common/TimeHelpers.hpp>

#include <boost/chrono/duration.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/optional/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <cstring>
#include <iostream>
#include <list>
#include <string>

namespace quorvel::driver::common {

namespace {

// Time is left-padded with zeros to at least 12 digits, so 4711 becomes "000000004711"; longer
// values are kept whole.
constexpr std::size_t TIME_DIGITS = 12;
constexpr std::size_t THREAD_NAME_LENGTH = 15;
// 15 name characters plus the two brackets.
constexpr std::size_t THREAD_COLUMN_WIDTH = 17;
constexpr std::size_t LOCATION_LENGTH = 24;
constexpr std::size_t LOCATION_COLUMN_WIDTH = 26;
constexpr const char* UNKNOWN_LOCATION = "__unknown_loc__";
constexpr const char* STDERR_PREFIX = "# quorvel-driver-core: ";

// Only appends; text already at or past the width is left as it is.
void pad_to(std::string& text, std::size_t width, char fill) {
    if (text.size() < width) {
        text.append(width - text.size(), fill);
    }
}

} // namespace

void driver_log_formatter(std::stringstream& out, const LogEntry& entry) {
    // Each column is built as its own text, so the stream's width and fill never leak
    // into the message.
    std::string time = std::to_string(entry.time);
    if (time.size() < TIME_DIGITS) {
        time.insert(0, TIME_DIGITS - time.size(), '0');
    }

    std::string thread;
    thread.reserve(THREAD_COLUMN_WIDTH);
    thread += '[';
    // Takes at most 15 characters of the name; shorter names are taken whole.
    thread.append(entry.threadName, 0, THREAD_NAME_LENGTH);
    thread += ']';
    pad_to(thread, THREAD_COLUMN_WIDTH, ' ');

    const char* location = entry.location != nullptr ? entry.location : UNKNOWN_LOCATION;
    std::size_t locationLength = std::strlen(location);
    // Keeps the tail: a 30-character location skips its first 6 characters and keeps the last 24.
    if (locationLength > LOCATION_LENGTH) {
        location += locationLength - LOCATION_LENGTH;
        locationLength = LOCATION_LENGTH;
    }
    std::string locationColumn;
    locationColumn.reserve(LOCATION_COLUMN_WIDTH);
    locationColumn += '[';
    locationColumn.append(location, locationLength);
    locationColumn += ']';
    pad_to(locationColumn, LOCATION_COLUMN_WIDTH, ' ');

    out << '[' << time << ']' << thread << locationColumn << entry.message;
}

void pretty_log_formatter(std::stringstream& out, const LogEntry& entry) {
    const auto index = static_cast<std::size_t>(entry.level);
    // A level outside the table is shown as '?'.
    const char letter = index < sizeof(LOG_LEVEL_MAPPING) ? LOG_LEVEL_MAPPING[index] : '?';
    out << '[' << letter << ']' << '[' << get_iso8601_extended_human_readable_string() << ']';
    driver_log_formatter(out, entry);
}

void pretty_log_console_writer(const LogEntry& entry) {
    std::stringstream stream;
    pretty_log_formatter(stream, entry);
    stream << '\n';
    const std::string text = stream.str();
    // Levels below Warning go to stdout, Warning and above to stderr.
    std::ostream& out = entry.level < LogLevel::Warning ? std::cout : std::cerr;
    // The whole line, newline included, is built first and written in one call.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

boost::signals2::connection console_log_init() {
    return LogContext::instance().logSignal().connect(&pretty_log_console_writer);
}

boost::signals2::connection console_log_init(LogLevel level) {
    // The level is set before the writer is connected.
    set_log_level(level);
    return console_log_init();
}

// Everything the worker and the slot need; shared by the processor, its worker thread
// and its slot, so that none of them can outlive what it uses.
struct async_log_processor::State {
    State(formatter_type formatter_, writer_type writer_)
        : formatter(std::move(formatter_)), writer(std::move(writer_)) {}

    void push(const LogEntry& entry) {
        boost::lock_guard<boost::mutex> lock(mutex);
        // After the destructor has closed the state, entries are dropped silently.
        if (closed) {
            return;
        }
        queue.push_back(entry);
        condition.notify_all();
    }

    bool empty() {
        boost::lock_guard<boost::mutex> lock(mutex);
        return queue.empty();
    }

    const formatter_type formatter;
    const writer_type writer;
    std::list<LogEntry> queue;
    boost::mutex mutex;
    boost::condition_variable condition;
    // Set once the processor is being destroyed: nothing is queued or taken any more.
    bool closed = false;
};

namespace {

void service_loop(const std::shared_ptr<async_log_processor::State>& state) {
    set_thread_name("async_log");
    for (;;) {
        try {
            // An interrupt from the destructor ends the loop here or inside the wait below.
            boost::this_thread::interruption_point();
            boost::optional<LogEntry> entry;
            {
                boost::unique_lock<boost::mutex> lock(state->mutex);
                // The loop repeats the check after spurious wakeups.
                while (state->queue.empty() && !state->closed) {
                    state->condition.wait(lock);
                }
                // Closed wins over a non-empty queue; the destructor clears the queue in the same
                // step.
                if (state->closed) {
                    return;
                }
                // The entry is moved out under the lock, so formatting and writing never block
                // pushers.
                entry.emplace(std::move(state->queue.front()));
                state->queue.pop_front();
            }
            std::stringstream stream;
            state->formatter(stream, *entry);
            state->writer(stream, *entry);
        } catch (const boost::thread_interrupted&) {
            return;
        } catch (...) {
            try {
                std::cerr << STDERR_PREFIX << "log exception: " << boost::current_exception_diagnostic_information()
                          << std::endl;
            } catch (...) {
            }
        }
    }
}

} // namespace

async_log_processor::async_log_processor(formatter_type formatter, writer_type writer)
    : m_state(std::make_shared<State>(std::move(formatter), std::move(writer))) {
    // The thread holds its own reference to State.
    std::shared_ptr<State> state = m_state;
    m_worker = start_thread([state]() { service_loop(state); });
}

async_log_processor::~async_log_processor() {
    // Disconnecting first stops new entries from arriving through the slot.
    m_connection.disconnect();
    // Keeps the sleeps below from throwing if this thread is interrupted.
    boost::this_thread::disable_interruption noInterruption;
    const bool onWorker = boost::this_thread::get_id() == m_worker.get_id();
    if (!onWorker) {
        // Give the worker a short while to take what is queued.
        for (int i = 0; i < 10 && !m_state->empty(); ++i) {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
        }
    }
    {
        boost::lock_guard<boost::mutex> lock(m_state->mutex);
        m_state->closed = true;
        m_state->queue.clear();
        m_state->condition.notify_all();
    }
    if (onWorker) {
        // Destroyed from inside the writer: joining would wait for this very thread. The
        // worker sees the closed state once the writer returns and ends by itself; it
        // keeps the formatter and writer alive until then.
        m_worker.detach();
        return;
    }
    // The interrupt wakes a worker blocked in its wait so that the join returns.
    m_worker.interrupt();
    m_worker.join();
}

void async_log_processor::onLog(const LogEntry& entry) {
    m_state->push(entry);
}

boost::signals2::connection async_log_processor::connect(LogSignal& signal) {
    std::shared_ptr<State> state = m_state;
    // The slot captures State rather than this, so it never touches a destroyed processor.
    m_connection = signal.connect([state](const LogEntry& entry) { state->push(entry); });
    return m_connection;
}

} // namespace quorvel::driver::common
