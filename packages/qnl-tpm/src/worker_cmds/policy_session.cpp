#include "worker_cmds/policy_session.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

void ScopedFlush::flush() {
  if (handle_ == ESYS_TR_NONE) return;
  const ESYS_TR h = std::exchange(handle_, ESYS_TR_NONE);
  (void)Esys_FlushContext(state_.context, h);
  state_.forget(h);
}

qnl_error::Result<ESYS_TR> start_own_session(TpmWorkerState& state, const OwnSessionParams& params,
                                             std::string_view no_session_text) {
  TPMT_SYM_DEF symmetric{};
  symmetric.algorithm = TPM2_ALG_AES;
  symmetric.keyBits.aes = params.aes_bits;
  symmetric.mode.aes = TPM2_ALG_CFB;
  auto start = [&](ESYS_TR* session) {
    return Esys_StartAuthSession(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                 ESYS_TR_NONE, nullptr, params.type, &symmetric, params.hash, session);
  };
  ESYS_TR session = ESYS_TR_NONE;
  TSS2_RC rc = start(&session);
  if (rc != TSS2_RC_SUCCESS) {
    qnl_error::Error first = tss_error(rc);
    if (!is_session_memory_error(first)) return std::unexpected(std::move(first));
    TLOG_WARN(kCmdTarget, "TPM session memory exhausted for a policy session, attempting recovery",
              log::error(first.message()));
    if (flush_tracked_sessions(state) == 0) return std::unexpected(std::move(first));
    session = ESYS_TR_NONE;
    rc = start(&session);
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  }
  if (session == ESYS_TR_NONE) return std::unexpected(qnl_error::Error(std::string(no_session_text)));
  return session;
}

qnl_error::Result<ESYS_TR> start_trial_session(TpmWorkerState& state, std::string_view no_session_text) {
  return start_own_session(state, {TPM2_SE_TRIAL, 256, TPM2_ALG_SHA256}, no_session_text);
}

qnl_error::Result<SecretBytes> policy_digest_of(TpmWorkerState& state, ESYS_TR session) {
  EsysOut<TPM2B_DIGEST> digest;
  TSS2_RC rc = Esys_PolicyGetDigest(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, digest.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return SecretBytes(tpm2b_bytes(digest->size, digest->buffer));
}

qnl_error::Result<void> set_auth(TpmWorkerState& state, ESYS_TR handle, std::span<const std::uint8_t> auth) {
  Wiped<TPM2B_AUTH> value;
  if (auto ok = fill_tpm2b(value.value.size, value.value.buffer, auth); !ok) return ok;
  TSS2_RC rc = Esys_TR_SetAuth(state.context, handle, &value.value);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return {};
}

qnl_error::Error wrong_size() { return qnl_error::Error(std::string(kWrongSizeText)); }

std::string hex(std::span<const std::uint8_t> bytes) { return qnl_wire::hex_encode(bytes); }

}  // namespace qnl_tpm::handlers
