/*
 * Lets at most one named operation run at a time: DriverBusyGuard records the current task's name
 * under a mutex, and the DriverBusyScope it returns clears that name when unlocked, destroyed or
 * overwritten by a move assignment. lock() throws when busy, while tryLock() returns a scope that
 * is not locked.
 */
#include <quorvel/driver/DriverBusyGuard.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <utility>

namespace quorvel {
namespace driver {

using common::ERTR_DRIVER_IS_BUSY_ERROR;

DriverBusyScope::DriverBusyScope(DriverBusyGuard* guard, bool locked, std::string_view name)
    : m_guard(guard), m_locked(locked), m_taskName(name) {}

DriverBusyScope::~DriverBusyScope() {
    unlock();
}

// The source gives up its lock, so only the new scope unlocks the guard.
DriverBusyScope::DriverBusyScope(DriverBusyScope&& other) noexcept
    : m_guard(other.m_guard), m_locked(std::exchange(other.m_locked, false)), m_taskName(other.m_taskName) {}

DriverBusyScope& DriverBusyScope::operator=(DriverBusyScope&& other) noexcept {
    if (this != &other) {
        // A scope already holding the guard releases it before taking over the other's.
        unlock();
        m_guard = other.m_guard;
        m_locked = std::exchange(other.m_locked, false);
        m_taskName = other.m_taskName;
    }
    return *this;
}

void DriverBusyScope::unlock() {
    if (m_locked) {
        m_guard->_unlock(*this);
        m_locked = false;
    }
}

DriverBusyScope DriverBusyGuard::lock(std::string_view name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check and the claim happen under the same mutex, so two callers cannot both succeed.
    if (!m_current.empty()) {
        QUORVEL_THROW(ERTR_DRIVER_IS_BUSY_ERROR("Cannot start given operation: [", name,
                                                "], another operation is currently processed: [", m_current, "]."));
    }
    m_current = name;
    return DriverBusyScope(this, true, name);
}

DriverBusyScope DriverBusyGuard::tryLock(std::string_view name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current.empty()) {
        // The returned scope is unlocked and carries the busy task's name; destroying it leaves
        // the guard untouched.
        return DriverBusyScope(this, false, m_current);
    }
    m_current = name;
    return DriverBusyScope(this, true, name);
}

bool DriverBusyGuard::isBusy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_current.empty();
}

std::string_view DriverBusyGuard::getCurrentTaskName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

// Checks that the scope owns the current task, then empties both names so the next lock() or
// tryLock() succeeds.
void DriverBusyGuard::_unlock(DriverBusyScope& scope) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QUORVEL_ASSERT(scope.m_locked, "To unlock given scope, the scope must be locked.");
    QUORVEL_ASSERT(!scope.m_taskName.empty(), "To unlock given scope, the name cannot be empty.");
    QUORVEL_ASSERT(!m_current.empty(), "To unlock given scope, current scope cannot be empty.");
    QUORVEL_ASSERT(scope.m_taskName == m_current, "Scope name: [", scope.m_taskName,
                   "] must be the same as current task name: [", m_current, "].");
    m_current = std::string_view();
    scope.m_taskName = std::string_view();
}

}  // namespace driver
}  // namespace quorvel
