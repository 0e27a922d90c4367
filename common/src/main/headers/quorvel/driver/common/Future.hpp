#pragma once

// One-shot results of asynchronous operations.
//
// A Future is completed exactly once (success, a value or an exception) by the
// thread that runs the operation, usually an I/O thread. Waiters either register
// a completion handler or block with a deadline through a FutureCompletion. A
// FutureContainer tracks the futures that are still pending so that their owner
// can wait for them, or let go of them, before it goes away.
//
// Lock order: a future's lock is taken before its container's lock and before a
// completion's condition variable; no future lock is ever taken while a container
// lock is held. Handlers run while the completing thread holds the future's lock,
// so a handler must not call locking operations of the future that runs it.

#include <boost/chrono/system_clocks.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#define QUORVEL_FUTURE_STR2(x) #x
#define QUORVEL_FUTURE_STR(x) QUORVEL_FUTURE_STR2(x)

// Broken invariant of the futures: says where and why on standard error, then aborts.
#define QUORVEL_FUTURE_ASSERT_IN(function, condition, explanation)                                       \
    do {                                                                                                  \
        if (!(condition)) {                                                                               \
            ::quorvel::driver::common::details::future_assertion_failed(                                  \
                __FILE__ ":" QUORVEL_FUTURE_STR(__LINE__), function, #condition, explanation);            \
        }                                                                                                 \
    } while (false)
#define QUORVEL_FUTURE_ASSERT(condition, explanation) QUORVEL_FUTURE_ASSERT_IN(__func__, condition, explanation)

namespace quorvel::driver::common {

class FutureContainer;

namespace details {

// Writes "<location>: <function>: Assertion failed: [<condition>]: <explanation>" to
// standard error and aborts the process.
[[noreturn]] void future_assertion_failed(const char* location, const char* function, const char* condition,
                                          const char* explanation) noexcept;

// Logs the exception being handled as a failed completion handler (call inside a catch block).
void log_future_handler_exception() noexcept;

// Logs the destruction of a future that was never completed.
void log_future_destroyed_not_ready() noexcept;

// Raises Exception "Future not ready.".
[[noreturn]] void throw_future_not_ready();

struct future_no_value {};

template <typename T>
struct future_identity {
    using type = T;
};

template <typename T>
struct future_types {
    using completion_handler = std::function<void(boost::optional<T>&, boost::exception_ptr&)>;
    using value_type = boost::optional<T>;
};

template <>
struct future_types<void> {
    using completion_handler = std::function<void(boost::exception_ptr&)>;
    using value_type = future_no_value;
};

} // namespace details

// Polymorphic base of every future: the lock, the ready flag and the tracking container.
class IFutureBase {
public:
    IFutureBase() = default;
    IFutureBase(const IFutureBase&) = delete;
    IFutureBase& operator=(const IFutureBase&) = delete;
    virtual ~IFutureBase() = default;

protected:
    friend class FutureContainer;

    // Under the future's lock: unlinks the future from its container (if any) and wakes
    // the container's waiters. Returns the container's reference to this future so that
    // the caller drops it only after it has released the future's lock.
    std::shared_ptr<IFutureBase> _notifyContainer();

    boost::mutex m_mutex;
    bool m_ready = false;
    FutureContainer* m_container = nullptr;
};

template <typename T>
class Future : public IFutureBase {
public:
    using completion_handler = typename details::future_types<T>::completion_handler;

    explicit Future(const char* name) : m_name(name) {}

    ~Future() override {
        std::shared_ptr<IFutureBase> containerRef;
        {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            if (m_container != nullptr) {
                containerRef = _notifyContainer();
            }
            if (!m_ready) {
                details::log_future_destroyed_not_ready();
            }
        }
        // Remaining handlers are destroyed with the list, without being called.
    }

    // Completes a Future<void> with success.
    template <typename U = T, std::enable_if_t<std::is_void<U>::value, int> = 0>
    void set() {
        _complete([](auto&) {});
    }

    // Completes a value future with a copy of the value.
    template <typename U = T, std::enable_if_t<!std::is_void<U>::value, int> = 0>
    void set(const typename details::future_identity<U>::type& value) {
        _complete([&value](auto& self) { self.m_value = value; });
    }

    // Completes with the exception (an empty pointer given to Future<void> means success).
    void set(boost::exception_ptr exception) {
        _complete([&exception](auto& self) { self.m_exception = std::move(exception); });
    }

    // Registers the handler; it runs at once (and the result is null) when the future
    // is already complete, otherwise on completion. The returned handle identifies the
    // registration for removeCompletionHandler.
    completion_handler* addCompletionHandler(completion_handler completionHandler) {
        QUORVEL_FUTURE_ASSERT(!!completionHandler, "Completion handler must be a valid not-nullptr handler.");
        std::list<completion_handler> ran;
        boost::unique_lock<boost::mutex> lock(m_mutex);
        if (!m_ready) {
            m_handlers.push_front(std::move(completionHandler));
            return &m_handlers.front();
        }
        ran.push_front(std::move(completionHandler));
        _runHandlers(ran);
        lock.unlock();
        return nullptr;
    }

    // Removes a registration made by addCompletionHandler if it is still there; the
    // caller holds the future's lock.
    void removeCompletionHandler(boost::unique_lock<boost::mutex>& lock, completion_handler* handle) {
        (void)lock;
        if (handle == nullptr) {
            return;
        }
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (&*it == handle) {
                m_handlers.erase(it);
                return;
            }
        }
    }

    bool isReady(boost::unique_lock<boost::mutex>& lock) const {
        (void)lock;
        return m_ready;
    }

    boost::unique_lock<boost::mutex> lock() { return boost::unique_lock<boost::mutex>(m_mutex); }

    // The caller holds the future's lock. Rethrows the stored exception or returns the
    // result; a pending future raises Exception "Future not ready.".
    T getOrThrow(boost::unique_lock<boost::mutex>& lock) {
        (void)lock;
        if (!m_ready) {
            details::throw_future_not_ready();
        }
        if (m_exception) {
            boost::rethrow_exception(m_exception);
        }
        if constexpr (!std::is_void<T>::value) {
            if (!m_value) {
                QUORVEL_FUTURE_ASSERT(false,
                                      "Invalid future state: Future is ready but there is no exception and no value.");
            }
            return *m_value;
        }
    }

    const char* name() const { return m_name; }

private:
    template <typename Store>
    void _complete(Store&& store) {
        // Declared before the lock: the handlers that ran and the container's reference
        // are released only after the future's lock, so that neither can free the future
        // while it is locked.
        std::list<completion_handler> ran;
        std::shared_ptr<IFutureBase> containerRef;
        boost::unique_lock<boost::mutex> lock(m_mutex);
        // Reported under the public name of the operation.
        QUORVEL_FUTURE_ASSERT_IN("set", !m_ready, "Only no finished future may be set.");
        store(*this);
        m_ready = true;
        ran.swap(m_handlers);
        _runHandlers(ran);
        if (m_container != nullptr) {
            containerRef = _notifyContainer();
        }
    }

    void _runHandlers(std::list<completion_handler>& handlers) {
        for (auto& handler : handlers) {
            try {
                if constexpr (std::is_void<T>::value) {
                    handler(m_exception);
                } else {
                    handler(m_value, m_exception);
                }
            } catch (...) {
                details::log_future_handler_exception();
            }
        }
    }

    const char* m_name;
    boost::exception_ptr m_exception;
    typename details::future_types<T>::value_type m_value;
    std::list<completion_handler> m_handlers;
};

// A waiter bound to one future: blocks until the future completes or a deadline passes.
// Lives on its creator's stack for one wait; its destructor unregisters its handler, so
// a completion arriving after a time-out calls nothing that has gone. Create it before
// taking the future's lock, and release that lock before it is destroyed.
template <typename T>
class FutureCompletion {
public:
    explicit FutureCompletion(const std::shared_ptr<Future<T>>& future) : m_future(future) {
        m_handle = m_future->addCompletionHandler(getCompletionHandler());
    }

    FutureCompletion(const FutureCompletion&) = delete;
    FutureCompletion& operator=(const FutureCompletion&) = delete;

    ~FutureCompletion() {
        boost::unique_lock<boost::mutex> lock = m_future->lock();
        m_future->removeCompletionHandler(lock, m_handle);
        m_handle = nullptr;
    }

    typename Future<T>::completion_handler getCompletionHandler() {
        if constexpr (std::is_void<T>::value) {
            return [this](boost::exception_ptr&) { m_condition.notify_all(); };
        } else {
            return [this](boost::optional<T>&, boost::exception_ptr&) { m_condition.notify_all(); };
        }
    }

    // `lock` holds the future's lock. Returns whether the future is complete when the
    // wait ends; a completion exactly at the deadline counts as ready.
    bool waitUntil(boost::unique_lock<boost::mutex>& lock, const boost::chrono::steady_clock::time_point& deadline) {
        while (!m_future->isReady(lock)) {
            if (m_condition.wait_until(lock, deadline) == boost::cv_status::timeout) {
                break;
            }
        }
        return m_future->isReady(lock);
    }

private:
    std::shared_ptr<Future<T>> m_future;
    boost::condition_variable m_condition;
    typename Future<T>::completion_handler* m_handle = nullptr;
};

// Tracks pending futures, each held alive while tracked; a future leaves the container
// when it completes (or through dropAll).
class FutureContainer {
public:
    FutureContainer() = default;
    FutureContainer(const FutureContainer&) = delete;
    FutureContainer& operator=(const FutureContainer&) = delete;

    // Waits, without a time limit, until no future is tracked. Owners empty the
    // container first (waitUntil or dropAll).
    ~FutureContainer();

    // Tracks the future if it is still pending; a complete future is not tracked, and
    // a future already tracked here is not tracked twice.
    template <typename T>
    void add(const std::shared_ptr<Future<T>>& future) {
        boost::unique_lock<boost::mutex> futureLock(future->m_mutex);
        if (future->m_ready || future->m_container == this) {
            return;
        }
        QUORVEL_FUTURE_ASSERT(future->m_container == nullptr, "A future may be tracked by one container only.");
        boost::lock_guard<boost::mutex> lock(m_mutex);
        future->m_container = this;
        m_futures.push_back(future);
    }

    // Lets go of every future tracked when the call starts, without waiting or waking
    // anybody; afterwards none of them refers to this container.
    void dropAll();

    size_t size() const;

    // Waits until no future is tracked or the deadline passes; returns whether none is.
    bool waitUntil(const boost::chrono::steady_clock::time_point& deadline);

private:
    friend class IFutureBase;

    // Called by a completing or dying future under its own lock.
    std::shared_ptr<IFutureBase> _remove(IFutureBase* future);

    mutable boost::mutex m_mutex;
    std::list<std::shared_ptr<IFutureBase>> m_futures;
    boost::condition_variable m_condition;
};

} // namespace quorvel::driver::common
