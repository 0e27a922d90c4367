// Zerv_getLastTransaction: what the terminal knows of the last transaction it processed.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/QueryAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;

// Unlike the card operations, this opens no session and writes no request. A single call to the
// core service returns the response, which is converted into the caller's structure and logged.
extern "C" Zerv_Error Zerv_getLastTransaction(void* handle, Zerv_LastTransactionResult* outLastTransactionResult) {
    static constexpr const char* FUNCTION = "Zerv_getLastTransaction";
    if (call_frame::isNull(outLastTransactionResult, "outLastTransactionResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_GET_LAST_TRANSACTION);

        const nexo::LastTransactionResponse response = context->ces().getLastTransaction();
        // The output is filled before the code is computed, so the caller gets the converted
        // response even when the code reports a failure.
        driver_adapters::toDriverLastTransactionResult(*outLastTransactionResult, response);
        QLOG(Info) << "Getting last transaction finished with result:\n" << api_c::to_string(*outLastTransactionResult);

        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        // The int from toErrorCode is cast back because this entry point declares Zerv_Error as
        // its return type, unlike its int32_t neighbours.
        return static_cast<Zerv_Error>(code);
    } catch (...) {
        return static_cast<Zerv_Error>(call_frame::failed(handle, FUNCTION, ""));
    }
}
