// Zerv_pinChange: the cardholder changes the card's PIN on the terminal.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/TransactionAdapters.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;
using quorvel::driver::common::log_param_helper;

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
        request.operation = nexo::QuorvelOperation::PinChange;
        ces.paymentWrite(nexo::OutputMessage(std::move(request)));
        for (;;) {
            nexo::InputMessage message = ces.paymentRead();
            if (const auto* response = message.get_if<nexo::CardAcquisitionResponse>()) {
                Zerv_PinChangeResult& out = *outPinChangeResult;
                out.status = driver_adapters::toDriverStatus(response->result.getOperationStatus());
                driver_adapters::update(out.customerReceipt, response->customerReceipt, "CustomerReceipt");
                QLOG(Debug) << "PIN change result: \n" << api_c::to_string(out);
                // The reason decides, whatever the status.
                const int code = driver_adapters::transactionErrorCode(response->result.getErrorReason());
                call_frame::logEnd(handle, FUNCTION, code);
                return code;
            } else if (message.is<nexo::OperationEnd>()) {
                QLOG(Warning) << "Transaction end has occurred without card acquisition response.";
                call_frame::logEnd(handle, FUNCTION, Zerv_Error_NONE);
                return Zerv_Error_NONE;
            } else if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
                ces.paymentWrite(nexo::OutputMessage(*tick));
            } else if (const auto* display = message.get_if<nexo::DisplayRequest>()) {
                ces.paymentWrite(nexo::OutputMessage(nexo::DisplayResponse(*display, true)));
            } else {
                QLOG(Debug) << "pinChange: Message ignored: " << log_param_helper(message.variantName());
            }
        }
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "Zerv_pinChange has failed with: ");
    }
}
