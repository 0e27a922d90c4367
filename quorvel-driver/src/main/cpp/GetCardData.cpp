// Zerv_getCardData: a stand-alone card acquisition that returns the card's data.

#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;
using quorvel::driver::common::log_param_helper;

extern "C" int32_t Zerv_getCardData(void* handle, Zerv_CardData* cardData) {
    static constexpr const char* FUNCTION = "Zerv_getCardData";
    if (call_frame::isNull(cardData, "cardData")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_GET_CARD_DATA);
        core::CoreExchangeService& ces = context->ces();

        ces.newLoyaltyTransactionSession();
        ces.paymentWrite(nexo::OutputMessage(nexo::CardAcquisitionRequest{}));
        for (;;) {
            nexo::InputMessage message = ces.paymentRead();
            if (const auto* response = message.get_if<nexo::CardAcquisitionResponse>()) {
                driver_adapters::toDriverCardData(*cardData, response->paymentInstrument);
                const int code = driver_adapters::toErrorCode(response->result, Zerv_Error_NONE);
                call_frame::logEnd(handle, FUNCTION, code);
                return code;
            } else if (message.is<nexo::OperationEnd>()) {
                QLOG(Warning) << "Transaction end has occurred without card acquisition response.";
                call_frame::logEnd(handle, FUNCTION, Zerv_Error_NONE);
                return Zerv_Error_NONE;
            } else if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
                ces.paymentWrite(nexo::OutputMessage(*tick));
            } else if (const auto* request = message.get_if<nexo::DisplayRequest>()) {
                ces.paymentWrite(nexo::OutputMessage(nexo::DisplayResponse(*request, true)));
            } else {
                QLOG(Debug) << "getCardData: Message ignored: " << log_param_helper(message.variantName());
            }
        }
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "");
    }
}
