#pragma once

// The user data of one payment's callbacks and the callbacks themselves.

#include <quorvel/driver/ZervApi.h>

#include <boost/thread/thread.hpp>

#include <cstdint>

namespace quorvel::driver::app {

class DemoClientContext
{
public:
    DemoClientContext(std::int32_t abortDelayMs, bool abortOnDualCallback, std::int32_t onTransactionStartedSleepMs,
                      std::int32_t dualSleepMs);
    /// Interrupts and joins the abort thread: one still sleeping ends without aborting.
    ~DemoClientContext();

    DemoClientContext(const DemoClientContext&) = delete;
    DemoClientContext& operator=(const DemoClientContext&) = delete;

    /// Starts the thread "demo_abort_thr" that aborts the transaction after the
    /// abort delay; an abort thread started before is joined first.
    void resolveAbort(Zerv_ITransactionRuntime* runtime, void* ctx);

    boost::thread m_abortThread;
    const std::int32_t m_abortDelayMs;
    const bool m_abortOnDualCallback;
    const std::int32_t m_onTransactionStartedSleepMs;
    const std::int32_t m_dualSleepMs;
    void* m_driverContext = nullptr;
    Zerv_ITransactionRuntime* m_runtime = nullptr;
};

int32_t handler_onTransactionStarted(void* ctx, void* userData, Zerv_ITransactionRuntime* runtime);
int32_t handler_onTransactionStatus(void* ctx, void* userData, Zerv_TransactionStatus status);
int32_t handler_onDualProcessing(void* ctx, void* userData, Zerv_IntermediateTransactionResult* result,
                                 Zerv_MutableDualTransactionParams* params);

/// The result lines, the JSON and the receipts of a payment or check.
void printTransactionResult(std::int32_t code, const Zerv_TransactionResult& result, const char* resultPrefix,
                            const char* statusPrefix);

} // namespace quorvel::driver::app
