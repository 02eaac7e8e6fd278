#pragma once
// The TPM routines behind the worker's commands. Each runs on the worker thread with the worker's
// state and returns the command's response or the error (a stack failure as a TssError).

#include <cstdint>
#include <functional>
#include <span>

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

// The collecting loop of random_bytes over one TPM2_GetRandom: `draw(ask, &answer)` asks for
// `ask` bytes (at most 64) and returns the stack's code; the answer is released (wiped) here.
using DrawRandom = std::function<TSS2_RC(std::uint16_t ask, TPM2B_DIGEST** answer)>;
TpmReply collect_random_bytes(std::uint64_t count, const DrawRandom& draw);

}  // namespace qnl_tpm::handlers

namespace qnl_tpm::handlers {

// Primary keys.
qnl_error::Result<TPMT_PUBLIC> storage_primary_template(TpmStorageKind kind, TpmHashAlgorithm name_alg);
TpmReply create_transient_primary(TpmWorkerState& state, const TpmPrimaryParams& params);
TpmReply create_and_persist_primary(TpmWorkerState& state, const TpmPrimaryParams& params,
                                    std::uint32_t persistent_handle);

// Persistent handles.
TpmReply check_persistent(TpmWorkerState& state, std::uint32_t handle);
TpmReply evict_persistent(TpmWorkerState& state, std::uint32_t handle);
TpmReply list_persistent_handles(TpmWorkerState& state);

// Objects.
TpmReply load_object(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob);
TpmReply ecdh_zgen(TpmWorkerState& state, KeyHandle key, const TpmEccPoint& peer_point);
TpmReply load_external_public_from_spki(TpmWorkerState& state, std::span<const std::uint8_t> spki,
                                        TpmHashAlgorithm name_alg);

// "Invalid persistent handle 0x80000001: <reason>" unless `handle` is a persistent handle.
qnl_error::Result<void> check_persistent_range(std::uint32_t handle);
// Endorsement primaries live at 0x81010000 to 0x8101ffff.
bool is_endorsement_handle(std::uint32_t handle);

}  // namespace qnl_tpm::handlers
