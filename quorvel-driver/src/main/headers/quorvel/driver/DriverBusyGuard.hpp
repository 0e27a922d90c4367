#pragma once

// One operation at a time per driver instance. An exported operation claims
// the instance's guard under its task name (the exported name without the
// "Zerv_" prefix) and holds the returned scope until it returns; a second
// operation meanwhile fails at once instead of waiting. Close and destroy only
// try the guard and go on without it.

#include <mutex>
#include <string_view>

namespace quorvel {
namespace driver {

class DriverBusyGuard;

// A claim on a DriverBusyGuard, or the record of a failed try. Move-only; the
// claim is released by unlock() or by the destructor, on every way out.
class DriverBusyScope {
public:
    DriverBusyScope(DriverBusyGuard* guard, bool locked, std::string_view name);
    ~DriverBusyScope();

    DriverBusyScope(DriverBusyScope&& other) noexcept;
    DriverBusyScope& operator=(DriverBusyScope&& other) noexcept;
    DriverBusyScope(const DriverBusyScope&) = delete;
    DriverBusyScope& operator=(const DriverBusyScope&) = delete;

    bool isLocked() const { return m_locked; }
    // The name this scope holds the guard under; for a scope that did not get
    // the guard, the name of the operation that held it at the attempt.
    std::string_view currentTaskName() const { return m_taskName; }

    // Releases the claim once; later calls do nothing.
    void unlock();

private:
    friend class DriverBusyGuard;

    DriverBusyGuard* m_guard;
    bool m_locked;
    std::string_view m_taskName;
};

class DriverBusyGuard {
public:
    // Task names: string literals, so the views stay valid for the process's life.
    static constexpr const char* TASK_OPEN = "open";
    static constexpr const char* TASK_CLOSE = "close";
    static constexpr const char* TASK_DESTROY = "destroy";
    static constexpr const char* TASK_SET_DIAGNOSTIC_OPTIONS = "setDiagnosticOptions";
    static constexpr const char* TASK_BALANCE_INQUIRY = "balanceInquiry";
    static constexpr const char* TASK_TRANSACTION_CANCELLATION = "transactionCancellation";
    static constexpr const char* TASK_TEST_CONNECTION = "testConnection";
    static constexpr const char* TASK_GET_LAST_TRANSACTION = "getLastTransaction";
    static constexpr const char* TASK_PROCESS_TRANSACTION = "processTransaction";
    static constexpr const char* TASK_PROCESS_CHECK_TRANSACTION = "processCheckTransaction";
    static constexpr const char* TASK_GET_CARD_DATA = "getCardData";
    static constexpr const char* TASK_PIN_CHANGE = "pinChange";
    static constexpr const char* TASK_ACTIVATE_TERMINAL = "activateTerminal";
    static constexpr const char* TASK_UPDATE_TERMINAL = "updateTerminal";

    DriverBusyGuard() = default;
    DriverBusyGuard(const DriverBusyGuard&) = delete;
    DriverBusyGuard& operator=(const DriverBusyGuard&) = delete;

    // Claims the guard; ERTR_DRIVER_IS_BUSY_ERROR naming both operations when it is held.
    DriverBusyScope lock(std::string_view name);
    // Claims the guard when it is free; otherwise a scope that is not locked and
    // names the holder. Never fails because the guard is busy.
    DriverBusyScope tryLock(std::string_view name);

    bool isBusy();
    // The holder's name, empty when the guard is free.
    std::string_view getCurrentTaskName();

    // Releases the claim that `scope` holds; a scope that does not hold the
    // guard aborts the process.
    void _unlock(DriverBusyScope& scope);

private:
    std::mutex m_mutex;
    std::string_view m_current;
};

}  // namespace driver
}  // namespace quorvel
