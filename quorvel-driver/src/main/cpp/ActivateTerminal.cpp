// Zerv_activateTerminal: the terminal activates itself and returns the
// merchant and terminal identity that the activation established.

#include <quorvel/driver/AdminOperation.hpp>
#include <quorvel/driver/QueryAdapters.hpp>

using namespace quorvel::driver;

extern "C" int32_t Zerv_activateTerminal(void* handle, int32_t timeout,
                                         Zerv_TerminalActivationResult* outTerminalActivationResult) {
    // Built once, on the first call, and shared by later calls. It names the function and the
    // output parameter, the busy task, the admin action, and the heading that is logged before the
    // result.
    static const admin_operation::Operation ACTIVATION{"Zerv_activateTerminal", "outTerminalActivationResult",
                                                       DriverBusyGuard::TASK_ACTIVATE_TERMINAL,
                                                       nexo::AdminAction::Activation, "Terminal activation result: \n"};
    // The first lambda supplies the activation default timeout from the configuration. The second
    // copies the response's activation data into the caller's result.
    return admin_operation::run(
        handle, timeout, outTerminalActivationResult, ACTIVATION,
        [](nexo::NexoConfig& config) { return config.timeout.activation_default.get(); },
        [](Zerv_TerminalActivationResult& result, const nexo::AdminResponse& response) {
            driver_adapters::toTerminalActivationResult(result, response.asActivationData());
        });
}
