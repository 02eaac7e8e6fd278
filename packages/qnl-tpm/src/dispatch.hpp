#pragma once
// Carrying out one command on the worker's state (kept apart from the worker's queue types, so
// that the command code does not pull in the runtime).

#include "qnl_tpm/command.hpp"
#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm {

// Carries out one command on the worker's state (every kind this worker knows).
TpmReply handle_tpm_command(TpmWorkerState& state, TpmWorkerCommand command);

}  // namespace qnl_tpm
