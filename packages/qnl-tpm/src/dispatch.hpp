#pragma once
// Carrying out one command on the worker's state (kept apart from the worker's queue types, so
// that the command code does not pull in the runtime).

#include "qnl_tpm/command.hpp"
#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm {

// Carries out one command on the worker's state. Each kind reaches its routine in
// worker_cmds/ (declared in worker_cmds/handlers.hpp); a routine that creates or loads a transient
// object or session registers it with `state.track_created` (and `state.forget` once it flushed
// it), so that closing the context never leaves it in the TPM. Kinds without a routine yet answer
// "<Kind> is not supported by this TPM worker".
TpmReply handle_tpm_command(TpmWorkerState& state, TpmWorkerCommand command);

}  // namespace qnl_tpm
