#pragma once

// One driver instance of the exported interface and the process-wide registry
// that keeps it. The opaque handle handed to the application is the context's
// address; every exported call turns it back into a counted reference through
// the registry, so a context removed while an operation runs on it is freed
// when that operation lets its reference go.

#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/ModuleReference.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/LogSinks.hpp>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>

namespace quorvel {
namespace driver {

namespace core {
class CoreExchangeService;
}

// Tag word of a driver handle in log lines: "[drv:0x...]".
constexpr const char* LOG_TAG_DRIVER_CTX = "drv";

// A handle printed as its tag.
struct handle_tag {
    explicit handle_tag(const void* handle_) : handle(handle_) {}
    const void* handle;
};

std::ostream& operator<<(std::ostream& out, const handle_tag& tag);

class DriverContext {
public:
    using LogCallback = void (*)(void* userData, Zerv_LogLevel level, const char* text);

    DriverContext(LogCallback callback, void* userData);
    ~DriverContext();

    DriverContext(const DriverContext&) = delete;
    DriverContext& operator=(const DriverContext&) = delete;

    DriverBusyGuard& busyGuard() { return m_busyGuard; }
    core::CoreExchangeService& ces() { return *m_ces; }

    // The log processor's sink: hands the formatted line to the callback.
    void _spreadDriverLog(const std::stringstream& line, const common::LogEntry& entry);
    // Formats one entry and delivers it on the calling thread (not connected by default).
    void syncLogHandler(const common::LogEntry& entry);

    // The context whose log callback the calling thread is running, or NULL.
    static const DriverContext* deliveringContext();

    // For tests: Zerv_open calls `hook` on its own thread once it has taken
    // its interruption ticket and before it claims the guard, so that a test
    // can hold an open there. Empty by default, when nothing is called. Set
    // it before the open starts.
    void setOpenTicketTakenHook(std::function<void()> hook) { m_openTicketTakenHook = std::move(hook); }
    void openTicketTaken() const {
        if (m_openTicketTakenHook) {
            m_openTicketTakenHook();
        }
    }
    // For tests: Zerv_open calls `hook` on its own thread once its run has
    // ended and it has let the guard go (or failed to claim it), before it
    // returns, so that a test can hold a finished open there. Empty by
    // default, when nothing is called. Set it before the open starts; it must
    // not throw.
    void setOpenGuardReleasedHook(std::function<void()> hook) { m_openGuardReleasedHook = std::move(hook); }
    void openGuardReleased() const {
        if (m_openGuardReleasedHook) {
            m_openGuardReleasedHook();
        }
    }

private:
    // Declared first, so released last: after every thread of the instance
    // has been joined.
    ModuleReference m_module;
    DriverBusyGuard m_busyGuard;
    LogCallback m_logCallback;
    void* m_userData;
    std::unique_ptr<common::async_log_processor> m_logProcessor;
    boost::signals2::connection m_logConnection;
    std::unique_ptr<core::CoreExchangeService> m_ces;
    std::function<void()> m_openTicketTakenHook;
    std::function<void()> m_openGuardReleasedHook;
};

namespace driver_context {

// Builds and registers a new context; the registry keeps the lasting reference.
std::shared_ptr<DriverContext> create(DriverContext::LogCallback callback, void* userData);
// A new reference to the registered context at `handle`; Exception when unknown.
std::shared_ptr<DriverContext> get(void* handle);
// Takes the context out of the registry; ERTR_INVALID_CALL_ERROR when unknown.
std::shared_ptr<DriverContext> remove(void* handle);

// Tells the registry that the process is ending with the library loaded (the
// Windows DLL's entry point calls it at process detach, before the static
// objects are destroyed). The system has then ended every other thread of the
// process already, and tearing down a context would wait for them: the
// registry leaves the contexts that the application did not destroy to the
// system, which reclaims what they hold. Without this call (the Linux library
// at exit) the registry tears them down.
void processEnding() noexcept;

}  // namespace driver_context

namespace api_c {

// Deleter for holders of a handle: destroys the instance, logging a failure.
struct driver_deleter {
    void operator()(void* handle) const noexcept;
};

}  // namespace api_c

}  // namespace driver
}  // namespace quorvel
