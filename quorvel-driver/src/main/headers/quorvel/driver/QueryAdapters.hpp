#pragma once

// Conversions of the query, cancellation and terminal administration
// operations: the reversal request, the last-transaction answer, and the
// results of a terminal activation and update.

#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/nexo/NexoAppLayer.hpp>

namespace quorvel {
namespace driver {
namespace driver_adapters {

// The reversal of the transaction that `params` names; a NULL terminal or sale
// transaction identifier raises ERTR_MESSAGE_PARSING_ERROR naming it, an
// amount out of range ERTR_INVALID_CALL_ERROR.
nexo::ReversalRequest toNexoReversalRequest(const Zerv_CancellationParams* params);

// Fills `out` from the terminal's answer by its error reason: None gives
// Finished with a new transaction or cancellation result (the previous one of
// that kind is released first), NotFound and InProgress only the state. Any
// other reason, or None without a known last response, raises Exception.
void toDriverLastTransactionResult(Zerv_LastTransactionResult& out, const nexo::LastTransactionResponse& in);

// Fills an update result from the admin response (Ok or Nok, else
// ERTR_MESSAGE_PARSING_ERROR): a failure's reason and details first, then the
// update data of the extended data, which raises when it cannot be read.
void toTerminalUpdateResult(Zerv_TerminalUpdateResult& result, const nexo::AdminResponse& response);

// Fills an activation result from the activation data: the success flag, and
// each text that the data holds (an empty one keeps the field's value).
void toTerminalActivationResult(Zerv_TerminalActivationResult& result, const nexo::ActivationData& data);

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
