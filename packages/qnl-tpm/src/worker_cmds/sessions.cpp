#include "worker_cmds/sessions.hpp"

#include <algorithm>
#include <chrono>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

TSS2_RC start_plain_hmac_session(ESYS_CONTEXT* context, ESYS_TR* session) {
  TPMT_SYM_DEF symmetric{};
  symmetric.algorithm = TPM2_ALG_AES;
  symmetric.keyBits.aes = 256;
  symmetric.mode.aes = TPM2_ALG_CFB;
  return Esys_StartAuthSession(context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                               nullptr, TPM2_SE_HMAC, &symmetric, TPM2_ALG_SHA256, session);
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

qnl_error::Result<ESYS_TR> start_tracked_session(TpmWorkerState& state, bool encrypted, const StartSessionFn& start) {
  const char* failed = encrypted ? "Failed to start encrypted HMAC session" : "Failed to start HMAC auth session";
  ESYS_TR session = ESYS_TR_NONE;
  TSS2_RC rc = start(state.context, &session);
  bool recovered = false;
  if (rc != TSS2_RC_SUCCESS) {
    qnl_error::Error first = tss_error(rc);
    if (!is_session_memory_error(first)) return std::unexpected(std::move(first));
    TLOG_WARN(kCmdTarget,
              encrypted ? "TPM session memory exhausted, attempting recovery by flushing all sessions"
                        : "TPM session memory exhausted in HMAC auth, attempting recovery",
              log::error(first.message()));
    if (flush_tracked_sessions(state) == 0) {
      return std::unexpected(
          qnl_error::Error("TPM session memory exhausted and no sessions available to flush: " + first.message()));
    }
    session = ESYS_TR_NONE;
    rc = start(state.context, &session);
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
    recovered = true;
  }
  if (session == ESYS_TR_NONE) {
    return std::unexpected(qnl_error::Error(std::string(failed) + (recovered ? " after recovery" : "")));
  }
  const TPMA_SESSION attrs =
      encrypted ? (TPMA_SESSION_CONTINUESESSION | TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT)
                : TPMA_SESSION_CONTINUESESSION;
  rc = Esys_TRSess_SetAttributes(state.context, session, attrs, attrs);
  if (rc != TSS2_RC_SUCCESS) {
    // Not tracked: released here so that it does not stay in the TPM.
    (void)Esys_FlushContext(state.context, session);
    return std::unexpected(tss_error(rc));
  }
  state.auth_sessions.push_back(session);
  TLOG_DEBUG(kCmdTarget,
             encrypted ? "Created encrypted HMAC session with parameter encryption"
                       : "Created HMAC authorization session (no parameter encryption, auth values HMAC-protected)",
             log::field("active_sessions", state.auth_sessions.size()));
  return session;
}

qnl_error::Result<ESYS_TR> start_hmac_auth_session(TpmWorkerState& state) {
  return start_tracked_session(state, false, start_plain_hmac_session);
}

qnl_error::Result<ESYS_TR> start_encrypted_hmac_session(TpmWorkerState& state) {
  return start_tracked_session(state, true, start_plain_hmac_session);
}

void flush_session(TpmWorkerState& state, ESYS_TR session) {
  std::erase(state.auth_sessions, session);
  if (session != ESYS_TR_PASSWORD) (void)Esys_FlushContext(state.context, session);
  TLOG_TRACE(kCmdTarget, "Flushed session", log::field("active_sessions", state.auth_sessions.size()));
}

std::size_t flush_tracked_sessions(TpmWorkerState& state) {
  std::vector<ESYS_TR> taken = std::exchange(state.auth_sessions, {});
  // Waiting PolicySigned entries hold two sessions each: they go too (their ids are then unknown).
  const std::size_t entries = state.flush_policy_signed();
  if (entries != 0) {
    TLOG_INFO(kCmdTarget, "Flushed waiting PolicySigned sessions to recover from session memory exhaustion",
              log::field("count", entries));
  }
  if (taken.empty()) {
    TLOG_DEBUG(kCmdTarget, "No tracked sessions to flush");
    return entries;
  }
  std::size_t count = 0;
  for (ESYS_TR s : taken) {
    TSS2_RC rc = s == ESYS_TR_PASSWORD ? TSS2_ESYS_RC_BAD_TR : Esys_FlushContext(state.context, s);
    if (rc == TSS2_RC_SUCCESS) {
      ++count;
    } else {
      TLOG_TRACE(kCmdTarget, "Failed to flush tracked session", log::error(tss_error(rc).message()));
    }
  }
  TLOG_INFO(kCmdTarget, "Flushed tracked TPM sessions to recover from session memory exhaustion",
            log::field("count", count), log::field("tracked", taken.size()));
  return count + entries;
}

}  // namespace qnl_tpm::handlers
