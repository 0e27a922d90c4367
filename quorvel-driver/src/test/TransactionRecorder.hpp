/*
 * TransactionRecorder bundles three C callbacks into a Zerv_ITransactionHandler through handler().
 * Each static callback casts its userData back to the recorder, appends an event name and then
 * runs the test's hook if one is set. The recorder's address must therefore be passed as the user
 * data, and the recorder must outlive the transaction.
 */
#pragma once

// Callbacks of Zerv_processTransaction that record what they were called with,
// and optional actions for the test to run inside them.

#include <quorvel/driver/ZervApi.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::driver::testing {

struct TransactionRecorder {
    // Event names in call order: "started", "status:<name>" and "dual".
    std::vector<std::string> events;
    // The runtime from the most recent started call; nullptr until then.
    Zerv_ITransactionRuntime* runtime = nullptr;
    std::function<void(void* handle, Zerv_ITransactionRuntime*)> onStarted;
    std::function<void()> onStatus;
    std::function<void(void* handle, Zerv_IntermediateTransactionResult*, Zerv_MutableDualTransactionParams*)> onDual;

    static int32_t started(void* handle, void* userData, Zerv_ITransactionRuntime* runtime) {
        auto* self = static_cast<TransactionRecorder*>(userData);
        self->events.push_back("started");
        self->runtime = runtime;
        if (self->onStarted) {
            self->onStarted(handle, runtime);
        }
        // Every callback returns 0, whatever its hook does.
        return 0;
    }

    static int32_t status(void*, void* userData, Zerv_TransactionStatus status) {
        auto* self = static_cast<TransactionRecorder*>(userData);
        self->events.push_back(std::string("status:") + Zerv_TransactionStatus_toString(status));
        if (self->onStatus) {
            self->onStatus();
        }
        return 0;
    }

    static int32_t dual(void* handle, void* userData, Zerv_IntermediateTransactionResult* intermediate,
                        Zerv_MutableDualTransactionParams* params) {
        auto* self = static_cast<TransactionRecorder*>(userData);
        self->events.push_back("dual");
        if (self->onDual) {
            self->onDual(handle, intermediate, params);
        }
        return 0;
    }

    // The aggregate is filled by position, so the three pointers must follow the member order of
    // Zerv_ITransactionHandler.
    Zerv_ITransactionHandler handler() { return Zerv_ITransactionHandler{&started, &status, &dual}; }
};

// A purchase of 10.00 EUR under "ecr-1001".
inline Zerv_TransactionParams purchaseParams(Zerv_TransactionMode mode = Zerv_TransactionMode_Direct) {
    Zerv_TransactionParams params{};
    Zerv_TransactionParams_init(&params);
    params.type = Zerv_TransactionType_Purchase;
    params.mode = mode;
    params.amount = 1000;
    params.currency = 978;
    // The texts point at literals and must never be written through.
    params.ecrTransactionId = const_cast<char*>("ecr-1001");
    params.cashierId = const_cast<char*>("cashier-7");
    return params;
}

}  // namespace quorvel::driver::testing
