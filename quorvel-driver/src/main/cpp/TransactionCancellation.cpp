// Zerv_transactionCancellation: the reversal of an earlier transaction.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/QueryAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/Amount.hpp>

using namespace quorvel::driver;
using quorvel::driver::common::log_param_helper;

extern "C" Zerv_Error Zerv_transactionCancellation(void* handle, const Zerv_CancellationParams* params,
                                                   Zerv_CancellationResult* outCancellationResult) {
    static constexpr const char* FUNCTION = "Zerv_transactionCancellation";
    // Both pointers are checked, then the currency and amount ranges, all before the context
    // look-up and the begin log, so these early returns leave the output untouched.
    if (call_frame::isNull(params, "params")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (call_frame::isNull(outCancellationResult, "outCancellationResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    // The currency must lie in 1..999, so both 0 and 1000 are rejected with INVALID_CALL.
    if (params->currency < 1 || params->currency > 999) {
        QLOG(Error) << "The param: " << log_param_helper("params->currency")
                    << " must be in range 1..999, got: " << log_param_helper(params->currency) << ".";
        return Zerv_Error_INVALID_CALL;
    }
    // An out-of-range amount such as -1 returns INVALID_CALL here, without entering the try block.
    if (params->amount < 0 || params->amount > common::amount_t::MAX_VALUE) {
        QLOG(Error) << "The param: " << log_param_helper("params->amount") << " must be in range 0.."
                    << common::amount_t::MAX_VALUE << ", got: " << log_param_helper(params->amount) << ".";
        return Zerv_Error_INVALID_CALL;
    }
    try {
        // The look-up comes before the begin log, so an unknown handle goes straight to the
        // catch-all.
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        // The guard stays held until the scope is destroyed at the end of the try block or during
        // unwinding.
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_TRANSACTION_CANCELLATION);

        const nexo::ReversalRequest request = driver_adapters::toNexoReversalRequest(params);
        const nexo::ReversalResponse response = context->ces().transactionReversal(request);
        if (response.result.getOperationStatus() == nexo::OperationStatus::Ok) {
            QLOG(Info) << "Reversal passed with success.";
        } else {
            QLOG(Warning) << "Reversal has failed.";
        }

        Zerv_CancellationResult& out = *outCancellationResult;
        // The parameters are copied first, then the old ones are finalised and replaced, so the
        // output owns its own copy of the request texts.
        Zerv_CancellationParams copy = api_c::Zerv_CancellationParams_copy(*params);
        // Texts that the output already held are released, not overwritten.
        Zerv_CancellationParams_fini(&out.cancellationParams);
        out.cancellationParams = copy;
        // Status and receipts are filled whatever the reversal outcome; the error code is derived
        // separately from the same result.
        out.status = driver_adapters::toDriverStatus(response.result.getOperationStatus());
        driver_adapters::update(out.cashierReceipt, response.cashierReceipt, "CashierReceipt");
        driver_adapters::update(out.customerReceipt, response.customerReceipt, "CustomerReceipt");
        QLOG(Debug) << "Transaction cancellation result: \n" << api_c::to_string(out);

        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        return static_cast<Zerv_Error>(code);
    } catch (...) {
        // The code returned is the one call_frame::failed gives for the exception in flight.
        return static_cast<Zerv_Error>(
            call_frame::failed(handle, FUNCTION, "Zerv_transactionCancellation has failed with: "));
    }
}
