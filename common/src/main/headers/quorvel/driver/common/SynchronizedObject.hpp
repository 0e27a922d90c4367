#pragma once

#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>
#include <utility>

namespace quorvel {
namespace driver {
namespace common {

// The guarded value and its mutex, kept together in one heap block so that the
// owner can be moved without moving a locked mutex.
template <typename T>
struct SynchronizedObjectBase {
    T value;
    boost::mutex mutex;

    SynchronizedObjectBase() = default;
    explicit SynchronizedObjectBase(const T& initial) : value(initial) {}
};

// A value together with the (non-recursive) mutex that guards it. Every access
// goes through a Session, which holds the lock for as long as it lives.
template <typename T>
class SynchronizedObject {
public:
    class Session {
    public:
        Session(Session&&) noexcept = default;
        Session& operator=(Session&&) noexcept = default;
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
        T& get() const { return *m_value; }

    private:
        friend class SynchronizedObject;
        explicit Session(SynchronizedObjectBase<T>& base) : m_lock(base.mutex), m_value(&base.value) {}

        boost::unique_lock<boost::mutex> m_lock;
        T* m_value;
    };

    SynchronizedObject() : m_base(new SynchronizedObjectBase<T>()) {}
    explicit SynchronizedObject(const T& initial) : m_base(new SynchronizedObjectBase<T>(initial)) {}

    SynchronizedObject(const SynchronizedObject&) = delete;
    SynchronizedObject& operator=(const SynchronizedObject&) = delete;

    // Locks the mutex (blocking while another thread holds it) and returns the accessor.
    Session session() const { return Session(*m_base); }

private:
    std::unique_ptr<SynchronizedObjectBase<T>> m_base;
};

}  // namespace common
}  // namespace driver
}  // namespace quorvel
