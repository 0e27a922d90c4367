#include <quorvel/driver/DriverContext.hpp>

#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Version.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
namespace driver {

using namespace common;

namespace {

// The context whose log callback the current thread is running, if any.
thread_local const DriverContext* t_deliveringContext = nullptr;

const log_param_helper<const char*> CONTEXT_TAG("DriverContext");

}  // namespace

std::ostream& operator<<(std::ostream& out, const handle_tag& tag) {
    return out << log_param_helper_2(LOG_TAG_DRIVER_CTX, tag.handle);
}

DriverContext::DriverContext(LogCallback callback, void* userData)
    : m_logCallback(callback), m_userData(userData) {
    try {
        if (m_logCallback != nullptr) {
            m_logProcessor = std::make_unique<async_log_processor>(
                driver_log_formatter,
                [this](std::stringstream& line, const LogEntry& entry) { _spreadDriverLog(line, entry); });
            m_logConnection = m_logProcessor->connect(LogContext::instance().logSignal());
        }
        QLOG(Info) << CONTEXT_TAG << "Creating a new Zerv driver v" << getDetailedVersion();
        const nexo::NexoConfig config;
        m_ces = std::make_unique<core::CoreExchangeService>(config);
    } catch (...) {
        m_ces.reset();
        m_logConnection.disconnect();
        m_logProcessor.reset();
        throw;
    }
}

DriverContext::~DriverContext() {
    m_ces.reset();
    m_logConnection.disconnect();
    m_logProcessor.reset();
}

void DriverContext::_spreadDriverLog(const std::stringstream& line, const LogEntry& entry) {
    const std::string text = line.str();
    const DriverContext* previous = t_deliveringContext;
    t_deliveringContext = this;
    m_logCallback(m_userData, static_cast<Zerv_LogLevel>(entry.level), text.c_str());
    t_deliveringContext = previous;
}

void DriverContext::syncLogHandler(const LogEntry& entry) {
    std::stringstream line;
    driver_log_formatter(line, entry);
    _spreadDriverLog(line, entry);
}

const DriverContext* DriverContext::deliveringContext() {
    return t_deliveringContext;
}

namespace driver_context {

namespace {

// Set when the process ends with the library loaded (see processEnding()).
std::atomic<bool> g_processEnding{false};

// The registry. It is built on first use, after the log context it logs to, so
// that at process exit it is destroyed first: contexts that the application
// did not destroy are freed while logging still works, unless the process is
// ending without the threads that their tear-down waits for.
struct Registry {
    Registry() { LogContext::instance(); }

    ~Registry() {
        if (g_processEnding.load()) {
            // Every other thread is gone, and one of them may have held the
            // mutex: no lock, no tear-down. The contexts move to storage that
            // is never freed, so that no destructor of theirs runs.
            static_cast<void>(new std::vector<std::shared_ptr<DriverContext>>(std::move(g_instances)));
            return;
        }
        std::vector<std::shared_ptr<DriverContext>> left;
        {
            std::lock_guard<std::mutex> lock(g_instancesMutex);
            left.swap(g_instances);
        }
        // Newest first, outside the mutex: a context's tear-down logs.
        while (!left.empty()) {
            left.pop_back();
        }
    }

    std::mutex g_instancesMutex;
    std::vector<std::shared_ptr<DriverContext>> g_instances;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Built while the library loads, so the registry exists before any thread of it.
[[maybe_unused]] const bool g_registryReady = (registry(), true);

}  // namespace

std::shared_ptr<DriverContext> create(DriverContext::LogCallback callback, void* userData) {
    auto context = std::make_shared<DriverContext>(callback, userData);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.g_instancesMutex);
    r.g_instances.push_back(context);
    QLOG(Verbose) << CONTEXT_TAG << handle_tag(context.get())
                  << "create(): Driver instances count: " << r.g_instances.size();
    return context;
}

std::shared_ptr<DriverContext> get(void* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.g_instancesMutex);
    for (const auto& context : r.g_instances) {
        if (context.get() == handle) {
            return context;
        }
    }
    QUORVEL_THROW(Exception(to_string("Cannot get given driver context: Instance doesn't exist: ", handle_tag(handle))));
}

std::shared_ptr<DriverContext> remove(void* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.g_instancesMutex);
    const auto found = std::find_if(r.g_instances.begin(), r.g_instances.end(),
                                    [handle](const auto& context) { return context.get() == handle; });
    if (found == r.g_instances.end()) {
        QUORVEL_THROW(ERTR_INVALID_CALL_ERROR("Cannot pull given driver context: Instance doesn't exist: ",
                                              handle_tag(handle)));
    }
    std::shared_ptr<DriverContext> context = std::move(*found);
    r.g_instances.erase(found);
    QLOG(Verbose) << CONTEXT_TAG << handle_tag(handle)
                  << "remove(): Driver instances count: " << r.g_instances.size();
    return context;
}

void processEnding() noexcept {
    g_processEnding.store(true);
}

}  // namespace driver_context

namespace api_c {

void driver_deleter::operator()(void* handle) const noexcept {
    const Zerv_Error code = Zerv_destroy(handle);
    if (code != Zerv_Error_NONE) {
        QLOG(Error) << "Failed to destroy driver: [" << static_cast<int>(code) << "]";
    }
}

}  // namespace api_c

}  // namespace driver
}  // namespace quorvel
