#pragma once
// What a worker thread owns: its ESAPI context with the TCTI under it, the sessions and objects
// its commands created, and the ids of the policy sessions it keeps between requests.

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tcti.h>

#include <cstdint>
#include <map>
#include <vector>

#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// The id after `id`: id + 1, and 1 after the largest value, so that 0 is never issued.
std::uint64_t following_session_id(std::uint64_t id);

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
  // Policy sessions kept open between requests, by id.
  std::map<std::uint64_t, PolicySession> policy_sessions;

  // The id of a new policy session: 1, 2, ...; after the largest value 1 again, never 0.
  std::uint64_t take_session_id();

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
