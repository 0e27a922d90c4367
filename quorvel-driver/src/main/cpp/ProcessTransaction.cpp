// Zerv_processTransaction: one payment-type transaction from its start to its
// end on the calling thread, in Direct mode (one payment request) or in Dual
// mode (a card acquisition, the application's look at the card, then the
// payment request), with the progress reported through the callbacks.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/CallbackTimeProfiler.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverBusyGuard.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/TransactionAdapters.hpp>
#include <quorvel/driver/TransactionRuntime.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Version.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <exception>

namespace quorvel {
namespace driver {

// The runtime handed to onTransactionStarted offers only Zerv_abortProcessingTransaction; the tick
// handling in the read loop is what carries such an abort to this thread.
const Zerv_ITransactionRuntime g_runtime = {&Zerv_abortProcessingTransaction};

namespace {

using common::ERTR_INVALID_CALL_ERROR;
using common::ERTR_MALFORMED_DATA;
using common::ERTR_MESSAGE_PARSING_ERROR;
using common::log_param_helper;
using common::log_param_helper_2;

constexpr const char* STARTED_CALLBACK = "ITransactionHandler::onTransactionStated";
constexpr const char* STATUS_CALLBACK = "ITransactionHandler::onTransactionStatus";
constexpr const char* DUAL_CALLBACK = "ITransactionHandler::onDualProcessing";
// These limits are given to CallbackTimeProfiler together with each callback's name. The dual
// callback gets 60000, sixty times the 1000 of the other two.
constexpr int STARTED_CALLBACK_MAX_MS = 1000;
constexpr int STATUS_CALLBACK_MAX_MS = 1000;
constexpr int DUAL_CALLBACK_MAX_MS = 60000;

// One running transaction: its parameters, callbacks and result, and the
// mutable dual parameters that live until the call returns.
class PaymentRun {
public:
    // Every field except m_mutable and m_code refers to the caller's objects, so a run must not
    // outlive the Zerv_processTransaction call that builds it.
    PaymentRun(void* handle, core::CoreExchangeService& ces, const Zerv_TransactionParams& params,
               const Zerv_ITransactionHandler& handler, void* userData, Zerv_TransactionResult& out)
        : m_handle(handle), m_ces(ces), m_params(params), m_handler(handler), m_userData(userData), m_out(out) {}

    // Runs the transaction to its OperationEnd and returns the result code.
    int run() {
        // A null ecrTransactionId is replaced by a fixed text, so the session always gets an id.
        m_ces.newPaymentTransactionSession(m_params.ecrTransactionId != nullptr ? m_params.ecrTransactionId
                                                                                 : "no-transaction-id");
        // onTransactionStarted runs before the first request is written, so the application has
        // the runtime before the terminal is asked for anything.
        callStarted();
        writeFirstRequest();

        // The old final parameters are released and replaced by a copy of the caller's. dualStep
        // later overwrites that copy with the application's amount and merchant option; in Direct
        // mode it is returned unchanged.
        Zerv_TransactionParams_fini(&m_out.finalTransactionParams);
        m_out.finalTransactionParams = api_c::Zerv_TransactionParams_copy(m_params);

        // The mutable dual parameters start from the caller's amount and merchant option, so a
        // dual callback that changes nothing sends the original values.
        m_mutable->amount = m_params.amount;
        copy_helper(m_mutable->merchantOption, m_params.merchantOption);

        // The loop ends only on OperationEnd. An exception from a handler, such as an unknown
        // display reference or a payment request that cannot be built, leaves through the entry
        // point's catch instead.
        for (;;) {
            nexo::InputMessage message = m_ces.paymentRead();
            if (const auto* response = message.get_if<nexo::CardAcquisitionResponse>()) {
                onCardAcquisitionResponse(*response);
            } else if (const auto* response = message.get_if<nexo::PaymentResponse>()) {
                onPaymentResponse(*response);
            } else if (const auto* request = message.get_if<nexo::DisplayRequest>()) {
                onDisplayRequest(*request);
            } else if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
                // How an abort requested by any thread reaches this one.
                m_ces.paymentWrite(nexo::OutputMessage(*tick));
            } else if (message.is<nexo::OperationEnd>()) {
                break;
            } else {
                QLOG(Debug) << "processTransaction: Message ignored: " << log_param_helper(message.variantName());
            }
        }
        // A transaction that ends with no status set is reported as Nok, for example one with a
        // card acquisition but no payment response.
        finishStatus("Transaction finishes while transaction status is: ");
        return m_code;
    }

private:
    void callStarted() {
        // Each callback is optional: a null one is logged and skipped, and the transaction goes
        // on.
        if (m_handler.onTransactionStarted == nullptr) {
            QLOG(Warning) << STARTED_CALLBACK << " is nullptr. Callback skipped.";
            return;
        }
        CallbackTimeProfiler profiler(STARTED_CALLBACK, STARTED_CALLBACK_MAX_MS);
        // The runtime is constant; the application only reads it.
        m_handler.onTransactionStarted(m_handle, m_userData, const_cast<Zerv_ITransactionRuntime*>(&g_runtime));
        profiler.done();
    }

    void writeFirstRequest() {
        // The payment request is built from the caller's parameters in both modes. Dual mode sends
        // it as the paymentContext of a card acquisition, and dualStep writes the real payment
        // request later; Direct mode writes it at once.
        nexo::PaymentRequest request = driver_adapters::toNexoPaymentRequest(m_params, nullptr);
        if (m_params.mode == Zerv_TransactionMode_Dual) {
            nexo::CardAcquisitionRequest acquisition;
            acquisition.paymentContext = std::move(request);
            m_ces.paymentWrite(nexo::OutputMessage(std::move(acquisition)));
        } else {
            m_ces.paymentWrite(nexo::OutputMessage(std::move(request)));
        }
    }

    // Each failing response overwrites the code, so the last failure seen is the one returned.
    void setCode(int code, nexo::ErrorReason reason) {
        m_code = code;
        QLOG(Verbose) << "Transaction result set: " << log_param_helper(api_c::error_format(m_code))
                      << " mapped from POI response: " << log_param_helper(reason);
    }

    void onCardAcquisitionResponse(const nexo::CardAcquisitionResponse& response) {
        driver_adapters::toDriverCardData(m_out.cardData, response.paymentInstrument);
        // The status goes back to Undefined until a payment response sets it, so an end without
        // one yields Nok.
        m_out.status = Zerv_Status_Undefined;
        QLOG(Debug) << "Card acquisition response received; updated transaction status is: ["
                    << Zerv_Status_toString(m_out.status) << "]";
        response.result.verifyBoolean<ERTR_MESSAGE_PARSING_ERROR>();
        // Only Ok moves on to the payment request. Any other status, Partial included, ends the
        // dual path with the mapped code.
        if (response.result.getOperationStatus() == nexo::OperationStatus::Ok) {
            dualStep(response);
        } else {
            // The state machine has ended the transaction; nothing is written.
            setCode(driver_adapters::transactionErrorCode(response.result.getErrorReason()),
                    response.result.getErrorReason());
        }
    }

    // Builds the intermediate result from the caller's original parameters and the acquired card,
    // and lets the application change the amount and merchant option. It then writes the payment
    // request tied to the acquisition.
    void dualStep(const nexo::CardAcquisitionResponse& response) {
        api_c::wrapper<Zerv_IntermediateTransactionResult> intermediate;
        intermediate->transactionParams = api_c::Zerv_TransactionParams_copy(m_params);
        driver_adapters::toDriverCardData(intermediate->cardData, response.paymentInstrument);

        // When the callback is null or an abort was already requested, the payment request is
        // still written, with the unchanged mutable values.
        if (m_handler.onDualProcessing == nullptr) {
            QLOG(Info) << DUAL_CALLBACK << " is nullptr. Callback skipped.";
        } else if (m_ces.isCurrentTransactionAborted()) {
            QLOG(Debug) << "Calling on dual processing callback skipped because current transaction is aborted.";
        } else {
            CallbackTimeProfiler profiler(DUAL_CALLBACK, DUAL_CALLBACK_MAX_MS);
            m_handler.onDualProcessing(m_handle, m_userData, &*intermediate, &*m_mutable);
            profiler.done();
        }

        // Only the amount and merchant option are carried from the mutable parameters into the
        // final ones.
        m_out.finalTransactionParams.amount = m_mutable->amount;
        copy_helper(m_out.finalTransactionParams.merchantOption, m_mutable->merchantOption);

        nexo::PaymentRequest request;
        try {
            // The request is built from the final parameters, so a value set by the application
            // that toNexoPaymentRequest rejects throws here.
            request = driver_adapters::toNexoPaymentRequest(m_out.finalTransactionParams, nullptr);
        } catch (...) {
            // The terminal holds the card and waits for the payment request: end the
            // transaction there before the failure is reported.
            const std::exception_ptr failure = std::current_exception();
            // The failure is kept and rethrown after the terminal has ended the transaction, so
            // the entry point's catch reports the building error and not anything from the ending.
            endAtTerminal();
            std::rethrow_exception(failure);
        }
        // The acquisition's POI transaction is what links this payment request to the card the
        // terminal holds.
        request.cardAcquisitionReference = response.poiTransaction;
        m_ces.paymentWrite(nexo::OutputMessage(std::move(request)));
    }

    // Ends an accepted card acquisition the way an abort does (the state machine
    // reports the aborted dual transaction) and waits for the transaction's end.
    // A failure on the way is logged: the caller reports its own.
    void endAtTerminal() noexcept {
        try {
            QLOG(Warning) << "Payment request cannot be built from the dual processing parameters: "
                             "ending the transaction at the terminal.";
            m_ces.abort();
            // While waiting, only ticks are answered; display requests and any other messages are
            // ignored until OperationEnd.
            for (;;) {
                nexo::InputMessage message = m_ces.paymentRead();
                if (const auto* tick = message.get_if<nexo::TransactionTick>()) {
                    m_ces.paymentWrite(nexo::OutputMessage(*tick));
                } else if (message.is<nexo::OperationEnd>()) {
                    break;
                } else {
                    QLOG(Debug) << "processTransaction: Message ignored: " << log_param_helper(message.variantName());
                }
            }
        } catch (...) {
            // Logging can throw as well, and an exception leaving a noexcept function terminates
            // the program, so that failure is swallowed.
            try {
                QLOG(Error) << "Ending the transaction at the terminal has failed with: "
                            << boost::current_exception_diagnostic_information();
            } catch (...) {
            }
        }
        // onCardAcquisitionResponse set the status to Undefined before dualStep ran, so this
        // always turns it into Nok.
        finishStatus("Transaction finishes while transaction status is: ");
    }

    void onPaymentResponse(const nexo::PaymentResponse& response) {
        // Every payment response rewrites the result. A transaction type other than the requested
        // one is only logged, not treated as a failure.
        driver_adapters::toDriverTransactionResult(m_out, response);
        QLOG(Verbose) << "Transaction status updated after payment response: ["
                      << Zerv_Status_toString(m_out.status) << "]";
        const nexo::TransactionType requested =
            driver_adapters::toNexoTransactionType<ERTR_INVALID_CALL_ERROR>(m_params.type);
        if (response.transactionType != requested) {
            QLOG(Warning) << "Requested transaction type: "
                          << nexo::details::transaction_type_param{requested}
                          << " is different than received transaction type: "
                          << nexo::details::transaction_type_param{response.transactionType};
        }
        const nexo::OperationStatus status = response.result.getOperationStatus();
        // Partial counts as success and leaves the code as it is.
        if (status != nexo::OperationStatus::Ok && status != nexo::OperationStatus::Partial) {
            setCode(driver_adapters::transactionErrorCode(response.result.getErrorReason()),
                    response.result.getErrorReason());
        }
    }

    // Maps each output's reference id to a status and reports it. For example, outputs with ids 1
    // and 3 give WaitingForCard and then BankAuthorization, followed by one DisplayResponse for
    // the whole request.
    void onDisplayRequest(const nexo::DisplayRequest& request) {
        for (const nexo::DisplayRequestOutput& output : request.outputs) {
            Zerv_TransactionStatus status = Zerv_TransactionStatus_Undefined;
            switch (output.referenceId) {
                case 1:
                    status = Zerv_TransactionStatus_WaitingForCard;
                    break;
                case 2:
                    status = Zerv_TransactionStatus_PinRequired;
                    break;
                case 3:
                    status = Zerv_TransactionStatus_BankAuthorization;
                    break;
                default:
                    // Any other id throws before the display response is written, after the
                    // callbacks for earlier outputs have already run.
                    QUORVEL_THROW(ERTR_MALFORMED_DATA("Unexpected value of predefined content reference: [",
                                                      output.referenceId, "]."));
            }
            // A null status callback skips only the report: the id is still checked, so an unknown
            // one throws even without a handler.
            if (m_handler.onTransactionStatus == nullptr) {
                QLOG(Verbose) << STATUS_CALLBACK << " is nullptr. Callback skipped.";
                continue;
            }
            CallbackTimeProfiler profiler(STATUS_CALLBACK, STATUS_CALLBACK_MAX_MS);
            m_handler.onTransactionStatus(m_handle, m_userData, status);
            profiler.done();
        }
        m_ces.paymentWrite(nexo::OutputMessage(nexo::DisplayResponse(request, true)));
    }

    void finishStatus(const char* text) {
        if (m_out.status == Zerv_Status_Undefined) {
            QLOG(Debug) << text << log_param_helper("Undefined") << ", updating transaction status to: "
                        << log_param_helper("Nok");
            m_out.status = Zerv_Status_Nok;
        }
    }

    void* m_handle;
    core::CoreExchangeService& m_ces;
    const Zerv_TransactionParams& m_params;
    const Zerv_ITransactionHandler& m_handler;
    void* m_userData;
    Zerv_TransactionResult& m_out;
    api_c::wrapper<Zerv_MutableDualTransactionParams> m_mutable;
    int m_code = Zerv_Error_NONE;
};

}  // namespace
}  // namespace driver
}  // namespace quorvel

using namespace quorvel::driver;

// Pointer checks, parameter validation and clearing of the output all come before the busy lock is
// taken, so they run whether or not the driver is busy with another task.
extern "C" int32_t Zerv_processTransaction(void* handle, Zerv_TransactionParams* transactionParams,
                                           Zerv_ITransactionHandler* transactionHandler, void* userData,
                                           Zerv_TransactionResult* outTransactionResult) {
    static constexpr const char* FUNCTION = "Zerv_processTransaction";
    if (call_frame::isNull(transactionParams, "transactionParams")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (call_frame::isNull(transactionHandler, "transactionHandler")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    if (call_frame::isNull(outTransactionResult, "outTransactionResult")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    try {
        const std::shared_ptr<DriverContext> context = driver_context::get(handle);
        call_frame::logBegin(handle, FUNCTION);
        driver_adapters::validate(*transactionParams);
        driver_adapters::clearOutput(*outTransactionResult);
        DriverBusyScope scope = context->busyGuard().lock(DriverBusyGuard::TASK_PROCESS_TRANSACTION);
        QLOG(Info) << common::log_param_helper_2("v", common::getVersion()) << "Transaction called with params: \n"
                   << api_c::to_string(*transactionParams);

        // The run lives in this stack frame, so the references it holds to the caller's structures
        // stay valid for its whole life.
        PaymentRun run(handle, context->ces(), *transactionParams, *transactionHandler, userData,
                       *outTransactionResult);
        const int code = run.run();
        QLOG(Info) << "Transaction finished with result: " << common::log_param_helper(api_c::error_format(code))
                   << ":\n" << api_c::to_string(*outTransactionResult);
        call_frame::logEnd(handle, FUNCTION, code);
        return code;
    } catch (...) {
        // Exceptions from validation, from a handler in the run or from the rethrown building
        // failure all end here, possibly after the output has been partly written.
        return call_frame::failed(handle, FUNCTION, "");
    }
}
