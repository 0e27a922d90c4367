// Zerv_pinChange: the cardholder changes the card's PIN on the terminal.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/CardSession.hpp>
#include <quorvel/driver/TransactionAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;

// Follows the same path as Zerv_getCardData: a new session, one card acquisition request and a
// wait for its response. Here the session is a PIN change one, and the response fills a status and
// a customer receipt instead of card data.
extern "C" int32_t Zerv_pinChange(void* handle, Zerv_PinChangeResult* outPinChangeResult) {
    static constexpr const char* FUNCTION = "Zerv_pinChange";
    if (call_frame::isNull(outPinChangeResult, "outPinChangeResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_PIN_CHANGE);
        core::CoreExchangeService& ces = context->ces();

        ces.newPinChangeTransactionSession();
        nexo::CardAcquisitionRequest request;
        // The operation field is the only value set on the request; without it the request would
        // be the same default one that Zerv_getCardData writes.
        request.operation = nexo::QuorvelOperation::PinChange;
        ces.paymentWrite(nexo::OutputMessage(std::move(request)));
        const int code = card_session::readUntilCardAcquisitionResponse(
            ces, "pinChange", [&](const nexo::CardAcquisitionResponse& response) {
                Zerv_PinChangeResult& out = *outPinChangeResult;
                // The status follows the operation status, while the returned code is mapped
                // separately from the error reason below.
                out.status = driver_adapters::toDriverStatus(response.result.getOperationStatus());
                driver_adapters::update(out.customerReceipt, response.customerReceipt, "CustomerReceipt");
                QLOG(Debug) << "PIN change result: \n" << api_c::to_string(out);
                // The reason decides, whatever the status.
                return driver_adapters::transactionErrorCode(response.result.getErrorReason());
            });
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        // Unlike the other entry points, this one passes a message prefix to call_frame::failed.
        return call_frame::failed(handle, FUNCTION, "Zerv_pinChange has failed with: ");
    }
}
