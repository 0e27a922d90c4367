// Zerv_updateTerminal: the terminal updates itself and returns success and an error text.

#include <quorvel/driver/AdminTimeout.hpp>
#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/QueryAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;

extern "C" int32_t Zerv_updateTerminal(void* handle, int32_t timeout, Zerv_TerminalUpdateResult* outTerminalUpdateResult) {
    static constexpr const char* FUNCTION = "Zerv_updateTerminal";
    if (call_frame::isNull(outTerminalUpdateResult, "outTerminalUpdateResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (!admin_timeout::accepted(timeout)) {
        return Zerv_Error_INVALID_CALL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_UPDATE_TERMINAL);
        core::CoreExchangeService& ces = context->ces();

        const int milliseconds =
            timeout == 0 ? ces.config().timeout.update_default.get() : admin_timeout::milliseconds(timeout);
        const nexo::AdminResponse response = ces.extendedAdminExchange(nexo::AdminAction::Update, milliseconds);
        driver_adapters::toTerminalUpdateResult(*outTerminalUpdateResult, response);
        QLOG(Debug) << "Terminal update result: \n" << api_c::to_string(*outTerminalUpdateResult);

        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "Zerv_updateTerminal has failed with: ");
    }
}
