#pragma once
// What a worker thread owns: its ESAPI context with the TCTI under it, the sessions and objects
// its commands created, and the PolicySigned sessions it keeps between requests.

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tcti.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// The id after `id`: id + 1, and 1 after the largest value, so that 0 is never issued.
std::uint64_t following_session_id(std::uint64_t id);

// A PolicySigned session waiting for the signer's signature: the HMAC session that carries the
// TPM2_PolicySigned parameters, the policy session the signature goes into, and the signer's
// public key loaded in the NULL hierarchy. Held from StartPolicySignedSession until
// PolicySignedSignDigest takes it.
struct PolicySignedEntry {
  std::uint64_t id = 0;
  ESYS_TR auth_session = ESYS_TR_NONE;
  ESYS_TR policy_session = ESYS_TR_NONE;
  ESYS_TR signer_key = ESYS_TR_NONE;
};

// Waiting PolicySigned entries kept at most; storing one more flushes the oldest. Each holds two
// sessions and a key in the TPM, which has room for three loaded sessions at least.
inline constexpr std::size_t kMaxWaitingPolicySigned = 4;

class TpmWorkerState {
 public:
  // Takes ownership of both (either may be null in tests that run without a TPM).
  TpmWorkerState(ESYS_CONTEXT* context, TSS2_TCTI_CONTEXT* tcti) : context(context), tcti_(tcti) {}
  TpmWorkerState(const TpmWorkerState&) = delete;
  TpmWorkerState& operator=(const TpmWorkerState&) = delete;
  ~TpmWorkerState() { close(); }

  ESYS_CONTEXT* context;
  // HMAC authorization sessions started on this context and not yet flushed.
  std::vector<ESYS_TR> auth_sessions;
  // Waiting PolicySigned entries, oldest first.
  std::vector<PolicySignedEntry> policy_signed_sessions;
  // The TPM's largest NV read (TPM_PT_NV_BUFFER_MAX, at most 2048); 0 until first asked.
  std::uint16_t nv_buffer_max = 0;

  // The id of a new PolicySigned entry: 1, 2, ...; after the largest value 1 again, never 0.
  std::uint64_t take_session_id();
  // Makes `id` the next id issued (tests).
  void set_next_session_id(std::uint64_t id) { next_session_id_ = id; }

  // Stores an entry (replacing one under the same id); beyond kMaxWaitingPolicySigned entries the
  // oldest is flushed. Answers how many entries were flushed.
  std::size_t store_policy_signed(PolicySignedEntry entry);
  // Takes the entry of `id` out of the table.
  std::optional<PolicySignedEntry> take_policy_signed(std::uint64_t id);
  // Flushes every waiting entry (its sessions and key); answers how many there were.
  std::size_t flush_policy_signed();

  // A transient object or session this context created or loaded: flushed when the context closes.
  void track_created(ESYS_TR handle);
  // An object this context opened without creating it (a persistent handle): its ESAPI resource
  // is closed when the context closes.
  void track_opened(ESYS_TR handle);
  // The handle was flushed or closed by a command.
  void forget(ESYS_TR handle);

  // Flushes what the context created, closes what it opened, then finalises the context and the
  // TCTI. Failures of single handles are skipped.
  void close() noexcept;

 private:
  TSS2_TCTI_CONTEXT* tcti_;
  std::uint64_t next_session_id_ = 1;
  std::vector<ESYS_TR> created_;
  std::vector<ESYS_TR> opened_;
};

}  // namespace qnl_tpm
