#pragma once

// The frame of every exported operation: pointer checks first, then, inside
// one catch-all, the handle look-up (the reference is held until the call
// returns), the func.begin line, the operation's work and the func.end line
// with the result code. Any exception becomes a code; none leaves the library.

#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <memory>
#include <string>

namespace quorvel {
namespace driver {
namespace call_frame {

// True (after its Error line) when `pointer` is NULL.
inline bool isNull(const void* pointer, const char* name) {
    if (pointer != nullptr) {
        return false;
    }
    QLOG(Error) << "The param: " << common::log_param_helper(name) << " cannot be nullptr.";
    return true;
}

inline void logBegin(const void* handle, const char* exportedName) {
    QLOG(Info) << handle_tag(handle) << common::log_param_helper_2("func.begin", std::string(exportedName) + "()");
}

inline void logEnd(const void* handle, const char* exportedName, int code) {
    QLOG(Info) << handle_tag(handle)
               << common::log_param_helper_2("func.end",
                                             common::to_string(exportedName, "() -> ", api_c::error_format(code)));
}

// The catch-all's Error line: the prefix (may be empty) and the diagnostic text.
inline void logFailure(const std::string& prefix) {
    QLOG(Error) << prefix << boost::current_exception_diagnostic_information();
}

// Inside a catch handler: the failure's Error line, the code of the exception
// and the func.end line with it; returns the code.
inline int failed(const void* handle, const char* exportedName, const std::string& prefix) {
    logFailure(prefix);
    const int code = driver_adapters::currentExceptionToErrorCode();
    logEnd(handle, exportedName, code);
    return code;
}

// Runs `work(context)` (which returns the code) inside the frame. `prefix`
// precedes the diagnostic text of a failure.
template <typename Work>
int run(void* handle, const char* exportedName, const std::string& prefix, Work&& work) {
    std::shared_ptr<DriverContext> context;
    try {
        context = driver_context::get(handle);
        logBegin(handle, exportedName);
        const int code = work(*context);
        logEnd(handle, exportedName, code);
        return code;
    } catch (...) {
        return failed(handle, exportedName, prefix);
    }
}

}  // namespace call_frame
}  // namespace driver
}  // namespace quorvel
