/*
 * Keeps track of pending futures and gives the future code its failure helpers. A FutureContainer
 * holds shared references to registered futures under its mutex. A future detaches through
 * _notifyContainer, which removes it and hands back the container's reference; dropAll detaches
 * all of them at once. The destructor and waitUntil wait on the container's condition until the
 * list is empty, so every removal notifies it.
 */
#include <quorvel/driver/common/Future.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/thread/thread.hpp>

#include <cstdio>
#include <cstdlib>

namespace quorvel::driver::common {

namespace details {

void future_assertion_failed(const char* location, const char* function, const char* condition,
                             const char* explanation) noexcept {
    // Written straight to stderr and flushed, since abort does not flush stdio buffers.
    std::fprintf(stderr, "%s: %s: Assertion failed: [%s]: %s\n", location, function, condition, explanation);
    std::fflush(stderr);
    std::abort();
}

void log_future_handler_exception() noexcept {
    try {
        QLOG(Error) << "Future completion handler exception caught: "
                    << boost::current_exception_diagnostic_information(true);
    } catch (...) {
    }
}

void log_future_destroyed_not_ready() noexcept {
    try {
        QLOG(Warning) << "Destroying the future which is not ready...";
    } catch (...) {
    }
}

void throw_future_not_ready() {
    QUORVEL_THROW(Exception("Future not ready."));
}

} // namespace details

std::shared_ptr<IFutureBase> IFutureBase::_notifyContainer() {
    FutureContainer* container = m_container;
    // Cleared before the removal, so a second call finds no container and returns nullptr.
    m_container = nullptr;
    if (container == nullptr) {
        return nullptr;
    }
    return container->_remove(this);
}

std::shared_ptr<IFutureBase> FutureContainer::_remove(IFutureBase* future) {
    std::shared_ptr<IFutureBase> removed;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    for (auto it = m_futures.begin(); it != m_futures.end(); ++it) {
        if (it->get() == future) {
            // Moved out so that the caller, outside this mutex, can release the last reference.
            removed = std::move(*it);
            m_futures.erase(it);
            break;
        }
    }
    // Notifies on every call, whether or not the future was found; waiters recheck emptiness
    // themselves.
    m_condition.notify_all();
    return removed;
}

FutureContainer::~FutureContainer() {
    // A destructor must not end by an interruption.
    boost::this_thread::disable_interruption noInterruption;
    boost::unique_lock<boost::mutex> lock(m_mutex);
    while (!m_futures.empty()) {
        // There is no deadline: this returns only after each remaining future has removed itself
        // or dropAll has emptied the list.
        m_condition.wait(lock);
    }
}

void FutureContainer::dropAll() {
    std::list<std::shared_ptr<IFutureBase>> dropped;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        // The container lock is released before any future's lock is taken, so the two are never
        // held together here.
        dropped.swap(m_futures);
    }
    for (auto& future : dropped) {
        boost::lock_guard<boost::mutex> futureLock(future->m_mutex);
        // A detached future later finds no container and skips _remove.
        if (future->m_container == this) {
            future->m_container = nullptr;
        }
    }
    // The references go here, outside every lock.
}

size_t FutureContainer::size() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_futures.size();
}

bool FutureContainer::waitUntil(const boost::chrono::steady_clock::time_point& deadline) {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    while (!m_futures.empty()) {
        if (m_condition.wait_until(lock, deadline) == boost::cv_status::timeout) {
            break;
        }
    }
    // True only when the list emptied before the deadline; a spurious wakeup just goes round the
    // loop again.
    return m_futures.empty();
}

} // namespace quorvel::driver::common
