/*
 * Runs an io_context on one worker thread that can be started, stopped and started again. start,
 * stop and working serialize on m_mutex. A thread counts as present while m_workerThread has a
 * non-default id, so a second start throws until stop has reset it. The worker loops over
 * io_context::run under a work guard; when a handler throws, it logs the failure, pauses and runs
 * again, until stop interrupts it. stop restarts the context after joining, so a later start can
 * run the handlers still queued. _staticSync posts a handler to a context and waits up to a
 * timeout for it to run.
 */
#include <quorvel/driver/common/IoContextRunner.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/Thread.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/exception/diagnostic_information.hpp>

namespace quorvel::driver::common {

namespace {
// Pause before running the context again after a handler threw, so a handler that keeps failing
// does not restart it in a tight loop.
constexpr int PAUSE_AFTER_FAILURE_MS = 100;
}

IoContextRunner::IoContextRunner(const std::string& threadName, bool start) : m_threadName(threadName) {
    if (start) {
        // this-> is needed because the parameter start hides the member function.
        this->start();
    }
}

IoContextRunner::~IoContextRunner() {
    try {
        // Joins the worker before the members it uses are destroyed; a failure is only logged,
        // since a destructor must not throw.
        stop();
    } catch (...) {
        exception_details::log_error(QUORVEL_LOCATION, "~IoContextRunner",
                                     boost::current_exception_diagnostic_information(false));
    }
}

boost::asio::io_context& IoContextRunner::io() {
    return m_io;
}

void IoContextRunner::start() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_workerThread.get_id() != boost::thread::id()) {
        QUORVEL_THROW(Exception(to_string("Cannot start IO context runner thread: Thread already initialized with "
                                          "thread name: [",
                                          m_threadName, "].")));
    }
    _startWorker();
}

void IoContextRunner::start(const std::string& threadName) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    QLOG(Verbose) << "Starting the IoContextRunner with thread name: [" << threadName << "].";
    if (m_workerThread.get_id() != boost::thread::id()) {
        QUORVEL_THROW(Exception(to_string("Cannot start IO context runner thread with thread name: [", threadName,
                                          "]. Thread already initialized with thread name: [", m_threadName,
                                          "].")));
    }
    m_threadName = threadName;
    _startWorker();
}

bool IoContextRunner::working() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_workerThread.get_id() != boost::thread::id();
}

void IoContextRunner::stop() {
    QLOG(Verbose) << "Stopping the IoContextRunner...";
    boost::lock_guard<boost::mutex> lock(m_mutex);
    QLOG(Verbose) << "Stopping the IoContextRunner...locked.";
    if (m_workerThread.joinable()) {
        // The interruption is requested before the context is stopped: whatever the
        // worker is doing when the stop arrives (running a handler, pausing after a
        // failed one, restarting the context), it then meets a pending interruption
        // before it could run the context again, so the join below always returns.
        m_workerThread.interrupt();
        m_io.stop();
        // Joining from the worker itself raises the thread library's resource error.
        boost::this_thread::disable_interruption noInterruption;
        m_workerThread.join();
        // Back to a default id, so working() reports false and start is allowed again.
        m_workerThread = boost::thread();
        // The context was stopped above; restarting it lets a later start run it again.
        m_io.restart();
    } else {
        m_io.stop();
    }
    QLOG(Verbose) << "Stopping the IoContextRunner...stopped.";
}

void IoContextRunner::_startWorker() {
    // A context stopped while no worker was set is made runnable again first.
    if (m_io.stopped()) {
        m_io.restart();
    }
    const std::string threadName = m_threadName;
    // The lambda captures this, so the worker must end before the runner is destroyed, which the
    // destructor's stop ensures. The name is copied so that start(name) cannot change it under the
    // worker.
    m_workerThread = start_thread([this, threadName]() { _workerLoop(threadName); });
}

void IoContextRunner::_workerLoop(const std::string& threadName) {
    set_thread_name(threadName);
    try {
        for (;;) {
            // Checked before each pass, so an interruption from stop ends the loop even between
            // passes.
            boost::this_thread::interruption_point();
            QLOG(Verbose) << "Worker thread new pass.";
            try {
                // Keeps run() from returning when the queue is empty; only stop or a handler
                // exception ends a pass.
                auto guard = boost::asio::make_work_guard(m_io);
                m_io.run();
            } catch (const boost::thread_interrupted&) {
                // An interruption is not a handler failure, so it is passed on to the outer catch.
                throw;
            } catch (...) {
                QLOG(Error) << "Worker thread exception: " << boost::current_exception_diagnostic_information(true);
                m_io.restart();
                try {
                    // Also an interruption point, so a stop that arrives during the pause ends the
                    // loop here.
                    boost::this_thread::sleep_for(boost::chrono::milliseconds(PAUSE_AFTER_FAILURE_MS));
                } catch (const boost::thread_interrupted&) {
                    throw;
                } catch (...) {
                    exception_details::log_error(QUORVEL_LOCATION,
                                                 boost::current_exception_diagnostic_information(false));
                }
            }
        }
    } catch (const boost::thread_interrupted&) {
        QLOG(Verbose) << "Worker thread interrupted.";
        m_io.restart();
    }
}

bool IoContextRunner::_staticSync(boost::asio::io_context& io, boost::chrono::steady_clock::duration timeout) {
    auto future = std::make_shared<Future<void>>("static_sync");
    boost::asio::post(io, [future]() {
        try {
            // An exception escaping here would reach the worker loop as a handler failure, so it
            // is only logged.
            future->set();
        } catch (...) {
            exception_details::log_error(QUORVEL_LOCATION, boost::current_exception_diagnostic_information(false));
        }
    });
    FutureCompletion<void> completion(future);
    boost::unique_lock<boost::mutex> lock = future->lock();
    // The timeout is measured from here, after the handler was posted.
    const auto deadline = boost::chrono::steady_clock::now() + timeout;
    return completion.waitUntil(lock, deadline);
}

} // namespace quorvel::driver::common
