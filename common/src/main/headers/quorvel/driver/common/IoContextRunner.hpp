#pragma once

// One asynchronous I/O context and the single named thread that runs it.
//
// Handlers posted to io() run on the worker thread one at a time, in posting order.
// A handler that throws does not end the worker: the failure is logged, the worker
// pauses 100 ms and runs the context again. stop() ends and joins the worker and
// leaves the context ready for the next start(); handlers posted while no worker is
// set stay queued for the next one (or are destroyed with the runner).

#include <quorvel/driver/common/Future.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <string>

namespace quorvel::driver::common {

class IoContextRunner {
public:
    IoContextRunner(const std::string& threadName, bool start);
    IoContextRunner(const IoContextRunner&) = delete;
    IoContextRunner& operator=(const IoContextRunner&) = delete;

    // Stops the worker, then destroys the context (and the handlers that never ran).
    ~IoContextRunner();

    boost::asio::io_context& io();

    // Starts the worker under the current thread name; fails with Exception when a
    // worker is already set.
    void start();

    // Replaces the thread name, then starts the worker; fails with Exception (and
    // keeps the old name) when a worker is already set.
    void start(const std::string& threadName);

    // True while a worker is set (from start until stop).
    bool working();

    // Stops the context, ends and joins the worker; the runner can be started again.
    // Must not be called from the worker itself (the thread library's resource error).
    void stop();

    // Waits until everything posted to `io` before the call has run, at most `timeout`.
    // Returns false when the marker it posts has not run in time (no worker, or a
    // worker stuck in a handler). Must not be called from the context's own worker.
    template <class Rep, class Period>
    static bool static_sync(boost::asio::io_context& io, const boost::chrono::duration<Rep, Period>& timeout) {
        return _staticSync(io, boost::chrono::duration_cast<boost::chrono::steady_clock::duration>(timeout));
    }

private:
    static bool _staticSync(boost::asio::io_context& io, boost::chrono::steady_clock::duration timeout);
    void _startWorker();
    void _workerLoop(const std::string& threadName);

    std::string m_threadName;
    boost::thread m_workerThread;
    boost::asio::io_context m_io;
    boost::mutex m_mutex;
};

} // namespace quorvel::driver::common
