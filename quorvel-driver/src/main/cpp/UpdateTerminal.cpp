// Zerv_updateTerminal: the terminal updates itself and returns success and an error text.

#include <quorvel/driver/AdminOperation.hpp>
#include <quorvel/driver/QueryAdapters.hpp>

using namespace quorvel::driver;

extern "C" int32_t Zerv_updateTerminal(void* handle, int32_t timeout, Zerv_TerminalUpdateResult* outTerminalUpdateResult) {
    // The descriptor is static, built once on the first call. It names the function, the output
    // parameter, the guard task, the admin action and the log prefix for the result.
    static const admin_operation::Operation UPDATE{"Zerv_updateTerminal", "outTerminalUpdateResult",
                                                   DriverBusyGuard::TASK_UPDATE_TERMINAL, nexo::AdminAction::Update,
                                                   "Terminal update result: \n"};
    // The first lambda picks the default update timeout from the configuration, and the second
    // fills the result from the admin response.
    return admin_operation::run(
        handle, timeout, outTerminalUpdateResult, UPDATE,
        [](nexo::NexoConfig& config) { return config.timeout.update_default.get(); },
        [](Zerv_TerminalUpdateResult& result, const nexo::AdminResponse& response) {
            driver_adapters::toTerminalUpdateResult(result, response);
        });
}
