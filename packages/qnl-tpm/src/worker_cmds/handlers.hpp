#pragma once
// The TPM routines behind the worker's commands. Each runs on the worker thread with the worker's
// state and returns the command's response or the error (a stack failure as a TssError).

#include <cstdint>

#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

TpmReply random_bytes(TpmWorkerState& state, std::uint64_t count);
TpmReply get_tpm_info(TpmWorkerState& state);
TpmReply get_supported_digest_algorithms(TpmWorkerState& state);
TpmReply get_supported_ecc_curves(TpmWorkerState& state);
TpmReply flush_object(TpmWorkerState& state, KeyHandle handle);
TpmReply read_public_name(TpmWorkerState& state, KeyHandle handle);

// Consecutive empty TPM2_GetRandom answers tolerated before random_bytes gives up.
inline constexpr int kMaxEmptyRandomAnswers = 8;

}  // namespace qnl_tpm::handlers
