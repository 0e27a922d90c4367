// Zerv_getCardData: a stand-alone card acquisition that returns the card's data.

#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/CardSession.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

using namespace quorvel::driver;

// Sends one card acquisition request with no payment context in a fresh loyalty session, then lets
// readUntilCardAcquisitionResponse wait for the response. The callback copies the payment
// instrument into cardData and maps the result to the returned code.
extern "C" int32_t Zerv_getCardData(void* handle, Zerv_CardData* cardData) {
    static constexpr const char* FUNCTION = "Zerv_getCardData";
    // The output pointer is checked before the handle is resolved, so a null cardData returns
    // PARAM_IS_NULL without taking the busy lock.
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
        const int code = card_session::readUntilCardAcquisitionResponse(
            ces, "getCardData", [&](const nexo::CardAcquisitionResponse& response) {
                // cardData is written before the result is mapped, so it is filled even when the
                // response reports a failure.
                driver_adapters::toDriverCardData(*cardData, response.paymentInstrument);
                return driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
            });
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        return call_frame::failed(handle, FUNCTION, "");
    }
}
