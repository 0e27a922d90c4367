#pragma once

// Runs one action when a scope ends, whatever the path, at most once. A failing
// action is logged at Error and never thrown, so it cannot replace an exception
// that is already unwinding.

#include <functional>
#include <type_traits>
#include <utility>

#define QUORVEL_SCOPE_EXIT_STR2(x) #x
#define QUORVEL_SCOPE_EXIT_STR(x) QUORVEL_SCOPE_EXIT_STR2(x)

namespace quorvel::driver::common {

namespace details {
// Logs the exception being handled at Error, at `location` (call inside a catch block).
void log_scope_exit_failure(const char* location) noexcept;
} // namespace details

class ScopeExit {
public:
    ScopeExit() = default;

    template <typename F, std::enable_if_t<!std::is_same<std::decay_t<F>, ScopeExit>::value, int> = 0>
    explicit ScopeExit(F&& action) : m_action(std::forward<F>(action)) {}

    ScopeExit(ScopeExit&& other) noexcept : m_action(std::move(other.m_action)) { other.m_action = nullptr; }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

    ~ScopeExit() { tryCall(); }

    // Runs the action if there is one; afterwards the object is empty.
    void tryCall() noexcept {
        if (!m_action) {
            return;
        }
        std::function<void()> action = std::move(m_action);
        m_action = nullptr;
        try {
            action();
        } catch (...) {
            details::log_scope_exit_failure(__FILE__ ":" QUORVEL_SCOPE_EXIT_STR(__LINE__));
        }
    }

private:
    std::function<void()> m_action;
};

} // namespace quorvel::driver::common
