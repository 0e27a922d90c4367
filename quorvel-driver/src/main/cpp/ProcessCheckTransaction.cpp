// Zerv_processCheckTransaction: one cheque payment, a Direct purchase whose
// payment request carries the cheque's track data.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/TransactionAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Version.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <sstream>
#include <string>

using namespace quorvel::driver;
using quorvel::driver::common::log_param_helper;

namespace {

// The cheque's lines of the call's log: track and RLMC code are shown masked
// to their last four characters, never in the clear.
std::string chequeLines(const Zerv_CheckParams& check) {
    std::stringstream out;
    api_c::to_stream_visitor visitor(out);
    // The entry point has already checked checkTrack for null, so it is masked without a test.
    const std::string track = driver_adapters::maskCardNumber(check.checkTrack);
    visitor.visit("checkTrack", track.c_str());
    // rlmcCode is optional: a null one is logged as null instead of being passed to the masking
    // helper.
    if (check.rlmcCode == nullptr) {
        visitor.visit("rlmcCode", static_cast<const char*>(nullptr));
    } else {
        const std::string rlmc = driver_adapters::maskCardNumber(check.rlmcCode);
        visitor.visit("rlmcCode", rlmc.c_str());
    }
    return out.str();
}

// Opens a check session, writes one payment request that carries the cheque, then serves the
// terminal's messages until OperationEnd. The returned code stays NONE unless a payment response
// reports a status other than Ok or Partial.
int runCheck(core::CoreExchangeService& ces, const Zerv_TransactionParams& params, const Zerv_CheckParams& check,
             Zerv_TransactionResult& out) {
    // A null ecrTransactionId is replaced by a fixed text, so the session always gets an id.
    ces.newCheckTransactionSession(params.ecrTransactionId != nullptr ? params.ecrTransactionId
                                                                      : "no-transaction-id");
    // Passing the cheque makes the request carry its data; Zerv_processTransaction passes nullptr
    // here.
    ces.paymentWrite(nexo::OutputMessage(driver_adapters::toNexoPaymentRequest(params, &check)));

    int code = Zerv_Error_NONE;
    for (;;) {
        nexo::InputMessage message = ces.paymentRead();
        if (message.is<nexo::OperationEnd>()) {
            break;
        } else if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
            // Each tick is written straight back, as in Zerv_processTransaction.
            ces.paymentWrite(nexo::OutputMessage(*tick));
        } else if (const auto* request = message.get_if<nexo::DisplayRequest>()) {
            // This entry point takes no handler, so display requests are only acknowledged and no
            // status is reported to the caller.
            ces.paymentWrite(nexo::OutputMessage(nexo::DisplayResponse(*request, true)));
        } else if (const auto* response = message.get_if<nexo::PaymentResponse>()) {
            // Every payment response rewrites the result. The code changes only on a failing
            // response and is never reset, so a later Ok response keeps an earlier failure's code.
            driver_adapters::toDriverTransactionResult(out, *response);
            QLOG(Verbose) << "Check transaction status updated after payment response: ["
                          << Zerv_Status_toString(out.status) << "]";
            const nexo::OperationStatus status = response->result.getOperationStatus();
            // Partial counts as success: a Partial response leaves code at NONE.
            if (status != nexo::OperationStatus::Ok && status != nexo::OperationStatus::Partial) {
                const nexo::ErrorReason reason = response->result.getErrorReason();
                code = driver_adapters::transactionErrorCode(reason);
                QLOG(Verbose) << "Transaction result set: " << log_param_helper(api_c::error_format(code))
                              << " mapped from POI response: " << log_param_helper(reason);
            }
        } else {
            QLOG(Debug) << "processCheckTransaction: Message ignored: " << log_param_helper(message.variantName());
        }
    }
    // A status still Undefined at OperationEnd becomes Nok, but the code is left as it is, so NONE
    // can be returned together with a Nok status.
    if (out.status == Zerv_Status_Undefined) {
        QLOG(Debug) << "Check transaction finishes while transaction status is: "
                    << log_param_helper(Zerv_Status_toString(out.status)) << ", updating transaction status to: "
                    << log_param_helper("Nok");
        out.status = Zerv_Status_Nok;
    }
    return code;
}

}  // namespace

extern "C" int32_t Zerv_processCheckTransaction(void* handle, Zerv_TransactionParams* transactionParams,
                                                Zerv_CheckParams* checkParams,
                                                Zerv_TransactionResult* outTransactionResult) {
    static constexpr const char* FUNCTION = "Zerv_processCheckTransaction";
    if (call_frame::isNull(transactionParams, "transactionParams")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (call_frame::isNull(checkParams, "checkParams")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    // checkTrack is masked for the log without a null test, so it is required here; rlmcCode may
    // be null.
    if (call_frame::isNull(checkParams->checkTrack, "checkParams->checkTrack")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    // The output is not cleared before the run, unlike in Zerv_processTransaction, so fields that
    // no response writes keep whatever the caller passed in.
    if (call_frame::isNull(outTransactionResult, "outTransactionResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_PROCESS_CHECK_TRANSACTION);
        QLOG(Info) << common::log_param_helper_2("v", common::getVersion())
                   << "Check transaction called with params: \n"
                   << api_c::to_string(*transactionParams) << chequeLines(*checkParams);

        const int code = runCheck(context->ces(), *transactionParams, *checkParams, *outTransactionResult);
        QLOG(Info) << "Check transaction finished with result: " << log_param_helper(api_c::error_format(code))
                   << ":\n" << api_c::to_string(*outTransactionResult);
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "");
    }
}
