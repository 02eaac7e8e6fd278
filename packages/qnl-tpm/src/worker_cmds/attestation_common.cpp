#include "worker_cmds/attestation_common.hpp"

#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

qnl_error::Result<void> set_empty_auth(TpmWorkerState& state, ESYS_TR handle) {
  TPM2B_AUTH empty{};
  if (TSS2_RC rc = Esys_TR_SetAuth(state.context, handle, &empty); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  return {};
}

qnl_error::Result<ESYS_TR> start_policy_session(TpmWorkerState& state, TPM2_SE type, SessionCipher cipher,
                                                std::string_view no_session, TPMI_ALG_HASH hash) {
  TPMT_SYM_DEF symmetric{};
  if (cipher == SessionCipher::None) {
    symmetric.algorithm = TPM2_ALG_NULL;
  } else {
    symmetric.algorithm = TPM2_ALG_AES;
    symmetric.keyBits.aes = cipher == SessionCipher::Aes128Cfb ? 128 : 256;
    symmetric.mode.aes = TPM2_ALG_CFB;
  }
  ESYS_TR session = ESYS_TR_NONE;
  TSS2_RC rc = Esys_StartAuthSession(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                     ESYS_TR_NONE, nullptr, type, &symmetric, hash, &session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  if (session == ESYS_TR_NONE) return std::unexpected(qnl_error::Error(std::string(no_session)));
  // Flushed by whoever started it; tracked so that a context closed meanwhile still flushes it.
  state.track_created(session);
  return session;
}

void flush_policy_session(TpmWorkerState& state, ESYS_TR session) {
  if (session == ESYS_TR_NONE) return;
  (void)Esys_FlushContext(state.context, session);
  state.forget(session);
}

qnl_error::Result<SecretBytes> trial_pcr_policy_digest(TpmWorkerState& state, const TPML_PCR_SELECTION& selection,
                                                       SessionCipher cipher, std::string_view no_session) {
  auto trial = start_policy_session(state, TPM2_SE_TRIAL, cipher, no_session);
  if (!trial) return std::unexpected(std::move(trial.error()));
  TPM2B_DIGEST empty{};
  TSS2_RC rc = Esys_PolicyPCR(state.context, *trial, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &empty, &selection);
  EsysOut<TPM2B_DIGEST> digest;
  if (rc == TSS2_RC_SUCCESS) {
    rc = Esys_PolicyGetDigest(state.context, *trial, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, digest.out());
  }
  flush_policy_session(state, *trial);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return SecretBytes(tpm2b_bytes(digest->size, digest->buffer));
}

}  // namespace qnl_tpm::handlers
