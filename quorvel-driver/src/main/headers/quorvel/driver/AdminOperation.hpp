#pragma once

// The frame of the terminal's administrative operations, activation and
// update: the output and time-limit checks before the handle look-up, the
// extended admin exchange under the busy guard, the output filled and printed,
// and the result code of the terminal's answer.

#include <quorvel/driver/AdminTimeout.hpp>
#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {
namespace driver {
namespace admin_operation {

// What tells one administrative operation from the other.
struct Operation {
    const char* exportedName;  // the function's name in the func lines and the failure line
    const char* outputName;    // the output's name in the NULL check
    const char* taskName;      // the busy guard's task
    nexo::AdminAction action;
    const char* resultTitle;  // the Debug line's text before the printed output
};

// Runs `operation` on the instance `handle`: a `timeout` of 0 seconds takes
// `defaultMilliseconds(config)`; `fill(output, response)` fills the output
// from the terminal's admin response.
template <typename Output, typename DefaultMilliseconds, typename Fill>
int32_t run(void* handle, int32_t timeout, Output* output, const Operation& operation,
            DefaultMilliseconds defaultMilliseconds, Fill fill) {
    if (call_frame::isNull(output, operation.outputName)) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (!admin_timeout::accepted(timeout)) {
        return Zerv_Error_INVALID_CALL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, operation.exportedName);
        DriverBusyScope scope = context->busyGuard().lock(operation.taskName);
        core::CoreExchangeService& ces = context->ces();

        const int milliseconds = timeout == 0 ? defaultMilliseconds(ces.config()) : admin_timeout::milliseconds(timeout);
        const nexo::AdminResponse response = ces.extendedAdminExchange(operation.action, milliseconds);
        fill(*output, response);
        QLOG(Debug) << operation.resultTitle << api_c::to_string(*output);

        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, operation.exportedName, code);
        return code;
    } catch (...) {
        return call_frame::failed(handle, operation.exportedName,
                                  std::string(operation.exportedName) + " has failed with: ");
    }
}

}  // namespace admin_operation
}  // namespace driver
}  // namespace quorvel
