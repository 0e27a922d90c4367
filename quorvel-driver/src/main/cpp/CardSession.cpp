/*
 * Reads payment messages until a card acquisition response or an operation end arrives, answering
 * the terminal's intermediate messages along the way and handing only the response to the caller's
 * callback.
 */
#include <quorvel/driver/CardSession.hpp>

#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Log.hpp>

namespace quorvel {
namespace driver {
namespace card_session {

int readUntilCardAcquisitionResponse(core::CoreExchangeService& ces, const char* operation,
                                     const std::function<int(const nexo::CardAcquisitionResponse&)>& onResponse) {
    // The loop has no bound of its own: it returns only on one of those two messages, or when a
    // call inside it throws.
    for (;;) {
        nexo::InputMessage message = ces.paymentRead();
        if (const auto* response = message.get_if<nexo::CardAcquisitionResponse>()) {
            return onResponse(*response);
        } else if (message.is<nexo::OperationEnd>()) {
            QLOG(Warning) << "Transaction end has occurred without card acquisition response.";
            // The callback is not invoked here, so the caller gets success with nothing acquired.
            return Zerv_Error_NONE;
        } else if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
            // Each tick is echoed back unchanged, and each display request is acknowledged with a
            // DisplayResponse built from it.
            ces.paymentWrite(nexo::OutputMessage(*tick));
        } else if (const auto* display = message.get_if<nexo::DisplayRequest>()) {
            ces.paymentWrite(nexo::OutputMessage(nexo::DisplayResponse(*display, true)));
        } else {
            QLOG(Debug) << operation << ": Message ignored: " << common::log_param_helper(message.variantName());
        }
    }
}

}  // namespace card_session
}  // namespace driver
}  // namespace quorvel
