// Zerv_balanceInquiry: the balance of the payment card or of a loyalty account.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/String.hpp>

using namespace quorvel::driver;

// The output pointer is checked before the handle lookup, so a null pointer returns PARAM_IS_NULL
// without logging begin or taking the busy guard.
extern "C" Zerv_Error Zerv_balanceInquiry(void* handle, const char* accountId,
                                          Zerv_BalanceInquiryResult* outBalanceInquiryResult) {
    static constexpr const char* FUNCTION = "Zerv_balanceInquiry";
    if (call_frame::isNull(outBalanceInquiryResult, "outBalanceInquiryResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        // The scope holds the busy guard until the function leaves, whether it returns normally or
        // throws.
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_BALANCE_INQUIRY);

        nexo::BalanceInquiryRequest request;
        // Left unset when accountId is null or empty, so the card balance is asked for.
        if (!common::empty(accountId)) {
            // The balance of that loyalty account; without one, that of the payment card.
            request.loyaltyAccountId = std::string(accountId);
        }
        const nexo::BalanceInquiryResponse response = context->ces().balanceInquiry(request);

        Zerv_BalanceInquiryResult& out = *outBalanceInquiryResult;
        out.status = driver_adapters::toDriverStatus(response.result.getOperationStatus());
        out.amount = response.balance.value();
        out.currency = response.currency;
        driver_adapters::toDriverCardData(out.cardData, response.paymentInstrument);
        QLOG(Info) << "Balance inquiry finished with result: \n" << api_c::to_string(out);

        // The code comes from the response's result, with Zerv_Error_NONE as the default; the
        // output is filled and logged even when that code is an error.
        const int code = driver_adapters::toErrorCode(response.result, Zerv_Error_NONE);
        call_frame::logEnd(handle, FUNCTION, code);
        return static_cast<Zerv_Error>(code);
    } catch (...) {
        // Any exception, from the handle lookup, the busy guard or the exchange, becomes the code
        // returned by call_frame::failed.
        return static_cast<Zerv_Error>(call_frame::failed(handle, FUNCTION, ""));
    }
}
