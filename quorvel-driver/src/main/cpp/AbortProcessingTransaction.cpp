// The abort functions: request the abort of the transaction that runs on the
// handle. No busy guard: they run from any thread, also inside a callback of
// the running transaction, and only mark the transaction; its own thread
// writes what the abort needs.

#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;

extern "C" int32_t Zerv_abortProcessingTransaction(void* handle) {
    static constexpr const char* FUNCTION = "Zerv_abortProcessingTransaction";
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        context->ces().abort();
        call_frame::logEnd(handle, FUNCTION, Zerv_Error_NONE);
        return Zerv_Error_NONE;
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "");
    }
}

extern "C" int32_t Zerv_abortGettingCardData(void* handle) {
    return Zerv_abortProcessingTransaction(handle);
}

extern "C" int32_t Zerv_abortPinChange(void* handle) {
    return Zerv_abortProcessingTransaction(handle);
}
