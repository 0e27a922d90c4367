#pragma once

#include <quorvel/driver/ZervApi.h>

namespace quorvel {
namespace driver {

// The runtime handed to every onTransactionStarted: its abort is
// Zerv_abortProcessingTransaction, which takes the handle, so one constant
// serves every instance and thread.
extern const Zerv_ITransactionRuntime g_runtime;

}  // namespace driver
}  // namespace quorvel
