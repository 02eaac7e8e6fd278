#pragma once
// Authorization sessions of the worker's context: the two tracked HMAC sessions the command
// routines authorize their TPM commands with, their release, and the recovery when the TPM runs
// out of session memory (every tracked session is flushed and the start is tried once more).
//
// Sessions are passed to each TPM command explicitly (the ESAPI session arguments), so a routine
// never changes what the next command is sent with.

#include <chrono>
#include <functional>

#include "qnl_error/error.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

inline constexpr std::string_view kCmdTarget = "qnl_tpm::tpm::worker::worker_cmds";

// Starts one HMAC session with the fixed parameters (AES-256-CFB, SHA-256, unbound, unsalted).
using StartSessionFn = std::function<TSS2_RC(ESYS_CONTEXT*, ESYS_TR* session)>;
TSS2_RC start_plain_hmac_session(ESYS_CONTEXT* context, ESYS_TR* session);

// An HMAC session with continueSession, without parameter encryption; tracked.
qnl_error::Result<ESYS_TR> start_hmac_auth_session(TpmWorkerState& state);
// The same with parameter encryption on commands and responses (decrypt, encrypt); tracked.
qnl_error::Result<ESYS_TR> start_encrypted_hmac_session(TpmWorkerState& state);
// The two with the TPM2_StartAuthSession call replaced (tests).
qnl_error::Result<ESYS_TR> start_tracked_session(TpmWorkerState& state, bool encrypted, const StartSessionFn& start);

// Removes the session from the tracked list and flushes it; the flush's outcome is ignored.
void flush_session(TpmWorkerState& state, ESYS_TR session);
// Takes every tracked session out of the state and flushes each, and flushes the waiting
// PolicySigned entries; answers how many sessions and entries were flushed.
std::size_t flush_tracked_sessions(TpmWorkerState& state);

// Milliseconds since `start` on the monotonic clock.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start);

// A TPM structure returned by the stack: wiped and freed on release.
template <class T>
struct EsysOut {
  T* p = nullptr;
  EsysOut() = default;
  EsysOut(const EsysOut&) = delete;
  EsysOut& operator=(const EsysOut&) = delete;
  ~EsysOut() {
    if (p != nullptr) {
      secure_wipe(p, sizeof(T));
      Esys_Free(p);
    }
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace qnl_tpm::handlers
