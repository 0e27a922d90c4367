/*
 * Runs demo payment and check transactions through the driver's C API and prints their results.
 * payment passes a DemoClientContext as the user data of a three-handler table.
 * handler_onTransactionStarted stores the driver context and runtime in it and may start a thread
 * that aborts after a delay. handler_onDualProcessing asserts those stored values and may abort at
 * once. Both transaction kinds take their ids from one shared counter and print the outcome,
 * receipts included, as one console block.
 */
#include <quorvel/driver/app/ConsoleBlock.hpp>
#include <quorvel/driver/app/DemoClientContext.hpp>
#include <quorvel/driver/app/ProgramContext.hpp>

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <boost/chrono/duration.hpp>

#include <iostream>
#include <string>

namespace quorvel::driver::app {

using common::log_param_helper;

DemoClientContext::DemoClientContext(std::int32_t abortDelayMs, bool abortOnDualCallback,
                                     std::int32_t onTransactionStartedSleepMs, std::int32_t dualSleepMs)
    : m_abortDelayMs(abortDelayMs)
    , m_abortOnDualCallback(abortOnDualCallback)
    , m_onTransactionStartedSleepMs(onTransactionStartedSleepMs)
    , m_dualSleepMs(dualSleepMs)
{
}

DemoClientContext::~DemoClientContext()
{
    // Interrupting wakes the abort thread from its boost sleep, and it then returns without
    // calling abort; a thread already past the sleep is joined after its abort call.
    m_abortThread.interrupt();
    if (m_abortThread.joinable())
    {
        m_abortThread.join();
    }
}

void DemoClientContext::resolveAbort(Zerv_ITransactionRuntime* runtime, void* ctx)
{
    // A thread left running would outlive this context: wait for an earlier one.
    if (m_abortThread.joinable())
    {
        m_abortThread.join();
    }
    // The delay is copied into the lambda along with runtime and ctx, so the thread never reads
    // this context's fields.
    const std::int32_t delayMs = m_abortDelayMs;
    m_abortThread = boost::thread([runtime, ctx, delayMs] {
        common::set_thread_name("demo_abort_thr");
        QLOG(Debug) << log_param_helper("DemoClientContext") << "I will call abort after [" << delayMs
                    << "] milliseconds.";
        try
        {
            // A delay of 0 skips the sleep, so abort is called as soon as the thread runs.
            if (delayMs > 0)
            {
                boost::this_thread::sleep_for(boost::chrono::milliseconds(delayMs));
            }
        }
        catch (const boost::thread_interrupted&)
        {
            // Only the destructor interrupts this thread, so an interrupted sleep means abort is
            // skipped.
            return;
        }
        QLOG(Debug) << log_param_helper("DemoClientContext") << "Calling abort.";
        runtime->abort(ctx);
    });
}

int32_t handler_onTransactionStarted(void* ctx, void* userData, Zerv_ITransactionRuntime* runtime)
{
    QLOG(Info) << log_param_helper("Client") << "On transaction started handler.";
    auto* context = static_cast<DemoClientContext*>(userData);
    context->m_driverContext = ctx;
    context->m_runtime = runtime;
    // A negative delay turns the timed abort off; 0 aborts as soon as the thread starts.
    if (context->m_abortDelayMs >= 0)
    {
        context->resolveAbort(runtime, ctx);
    }
    if (context->m_onTransactionStartedSleepMs > 0)
    {
        QLOG(Info) << log_param_helper("Main") << "Sleeping in onTransactionStarted callback: ["
                   << context->m_onTransactionStartedSleepMs << "] ms.";
        // The sleep holds up this handler, and so whoever called it, for the configured time.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(context->m_onTransactionStartedSleepMs));
    }
    return 0;
}

int32_t handler_onTransactionStatus(void* /*ctx*/, void* /*userData*/, Zerv_TransactionStatus status)
{
    QLOG(Info) << log_param_helper("Client") << "On transaction status: [" << Zerv_TransactionStatus_toString(status)
               << "].";
    return 0;
}

int32_t handler_onDualProcessing(void* /*ctx*/, void* userData, Zerv_IntermediateTransactionResult* /*result*/,
                                 Zerv_MutableDualTransactionParams* /*params*/)
{
    QLOG(Info) << log_param_helper("Client") << "On dual processing handler.";
    void* clientContext = userData;
    // These asserts require handler_onTransactionStarted to have run first on the same context,
    // since only it sets m_runtime and m_driverContext.
    QUORVEL_ASSERT(clientContext != nullptr, "handler_onDualProcessing(): client context must be initialized.");
    auto* demoClientContext = static_cast<DemoClientContext*>(clientContext);
    QUORVEL_ASSERT(demoClientContext->m_runtime != nullptr,
                   "handler_onDualProcessing() driverContext::m_rutime cannot be nullptr.");
    QUORVEL_ASSERT(demoClientContext->m_driverContext != nullptr,
                   "handler_onDualProcessing() driverContext::m_driverContext cannot be nullptr.");
    if (demoClientContext->m_abortOnDualCallback)
    {
        // The abort is requested before any configured sleep, so the sleep still runs after it.
        demoClientContext->m_runtime->abort(demoClientContext->m_driverContext);
    }
    if (demoClientContext->m_dualSleepMs > 0)
    {
        QLOG(Info) << log_param_helper("Main") << "Sleeping in onDualProcessing callback: ["
                   << demoClientContext->m_dualSleepMs << "] ms.";
        boost::this_thread::sleep_for(boost::chrono::milliseconds(demoClientContext->m_dualSleepMs));
    }
    return 0;
}

void printTransactionResult(std::int32_t code, const Zerv_TransactionResult& result, const char* resultPrefix,
                            const char* statusPrefix)
{
    // One block: the driver's log lines never fall between the result's lines.
    ConsoleBlock out;
    out << resultPrefix << code << std::endl;
    out << statusPrefix << Zerv_Status_toString(result.status) << std::endl;
    out << api_c::to_json(result) << std::endl;
    // A receipt is printed only when its pointer is not null.
    if (result.cashierReceipt != nullptr)
    {
        out << "--------Cashier receipt--------" << std::endl;
        out << result.cashierReceipt << std::endl;
    }
    if (result.customerReceipt != nullptr)
    {
        out << "--------Customer receipt-------" << std::endl;
        out << result.customerReceipt << std::endl;
    }
}

int ProgramContext::payment()
{
    // Post-increment means the first call uses 0, giving "transaction-0". check shares the
    // counter, so a check right after it gets "check-transaction-1".
    const std::int32_t n = m_transactionCounter++;
    const std::string transactionId = "transaction-" + std::to_string(n);
    m_transactionParams.assign(&Zerv_TransactionParams::ecrTransactionId, transactionId.c_str());

    Zerv_ITransactionHandler handler{handler_onTransactionStarted, handler_onTransactionStatus,
                                     handler_onDualProcessing};
    api_c::wrapper<Zerv_TransactionResult> result;
    // Destroyed before the result: its abort thread is interrupted and joined.
    DemoClientContext clientContext(m_abortDelayMs, m_abortOnDualCallback, m_onTransactionStartedSleepMs,
                                    m_dualSleepMs);
    void* handle = driver();
    // The context's address is the userData that each handler casts back to DemoClientContext, so
    // the context must live until processing returns.
    const int32_t code = Zerv_processTransaction(handle, &m_transactionParams.get(), &handler, &clientContext,
                                                 &result.get());
    printTransactionResult(code, result.get(), "Transaction processing passed with result: ",
                           "Transaction result: ");
    return code;
}

int ProgramContext::check(const po::option& option)
{
    const std::int32_t n = m_transactionCounter++;
    const std::string transactionId = "check-transaction-" + std::to_string(n);
    m_transactionParams.assign(&Zerv_TransactionParams::ecrTransactionId, transactionId.c_str());

    // The counter has already moved on when this throws, so a failed call still uses up an id.
    if (option.value.empty())
    {
        QUORVEL_THROW(common::Exception(common::to_string("Cannot process option: ", log_param_helper(option.string_key),
                                                          ": Values not given. Expected: --", option.string_key,
                                                          " <check-track> <rlmc-code> params.")));
    }
    api_c::wrapper<Zerv_CheckParams> checkParams;
    checkParams.assign(&Zerv_CheckParams::checkTrack, option.value[0].c_str());
    // A second value is optional and, when given, sets rlmcCode.
    if (option.value.size() > 1)
    {
        checkParams.assign(&Zerv_CheckParams::rlmcCode, option.value[1].c_str());
    }
    api_c::wrapper<Zerv_TransactionResult> result;
    void* handle = driver();
    const int32_t code =
        Zerv_processCheckTransaction(handle, &m_transactionParams.get(), &checkParams.get(), &result.get());
    printTransactionResult(code, result.get(), "Check transaction processing passed with result: ",
                           "Check transaction result: ");
    return code;
}

} // namespace quorvel::driver::app
