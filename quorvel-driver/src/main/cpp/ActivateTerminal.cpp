// Zerv_activateTerminal: the terminal activates itself and returns the
// merchant and terminal identity that the activation established.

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

extern "C" int32_t Zerv_activateTerminal(void* handle, int32_t timeout,
                                         Zerv_TerminalActivationResult* outTerminalActivationResult) {
    static constexpr const char* FUNCTION = "Zerv_activateTerminal";
    if (call_frame::isNull(outTerminalActivationResult, "outTerminalActivationResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (!admin_timeout::accepted(timeout)) {
        return Zerv_Error_INVALID_CALL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_ACTIVATE_TERMINAL);
        core::CoreExchangeService& ces = context->ces();

        const int milliseconds =
            timeout == 0 ? ces.config().timeout.activation_default.get() : admin_timeout::milliseconds(timeout);
        const nexo::AdminResponse response = ces.extendedAdminExchange(nexo::AdminAction::Activation, milliseconds);
        driver_adapters::toTerminalActivationResult(*outTerminalActivationResult, response.asActivationData());
        QLOG(Debug) << "Terminal activation result: \n" << api_c::to_string(*outTerminalActivationResult);

        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "Zerv_activateTerminal has failed with: ");
    }
}
