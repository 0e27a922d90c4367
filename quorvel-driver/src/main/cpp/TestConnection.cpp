// Zerv_testConnection: a diagnosis exchange; every failure after the pointer
// check is reported through the status Nok of the result, with code 0.

#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/String.hpp>

using namespace quorvel::driver;
using quorvel::driver::common::log_param_helper;

extern "C" Zerv_Error Zerv_testConnection(void* handle, Zerv_TerminalStatus* outTerminalStatus) {
    static constexpr const char* FUNCTION = "Zerv_testConnection";
    // The output pointer is checked before logging begins, so a null pointer returns PARAM_IS_NULL
    // with no begin or end log entry.
    if (call_frame::isNull(outTerminalStatus, "outTerminalStatus")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    call_frame::logBegin(handle, FUNCTION);
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        // The scope holds the guard for the rest of the call; a lock that fails throws and so
        // ends, like any failure here, in the catch below.
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_TEST_CONNECTION);

        const nexo::DiagnosisResponse response = context->ces().testConnection();
        Zerv_TerminalStatus& out = *outTerminalStatus;
        out.status = response.result.getOperationStatus() == nexo::OperationStatus::Ok ? Zerv_Status_Ok
                                                                                       : Zerv_Status_Nok;
        // strmalloc stores a copy of the serial number text in the output structure.
        common::strmalloc(out.serialNumber, response.poiSerialNumber.c_str());
        out.pendingTransactions = response.pendingTransactionsCount;
        QLOG(Info) << "Status: [" << Zerv_Status_toString(out.status) << "], serial number: ["
                   << response.poiSerialNumber << "], pending transactions: " << out.pendingTransactions;

        // toErrorCode derives the returned code from the response result, with NONE passed as its
        // fallback.
        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        return static_cast<Zerv_Error>(code);
    } catch (...) {
        call_frame::logFailure("");
        // The status is the only field written here; the other fields keep whatever they held when
        // the failure happened.
        outTerminalStatus->status = Zerv_Status_Nok;
        call_frame::logEnd(handle, FUNCTION, Zerv_Error_NONE);
        return Zerv_Error_NONE;
    }
}
