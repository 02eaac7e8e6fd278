// PolicySigned sessions driven by an outside signer: StartPolicySignedSession hands out the TPM's
// nonce and the policy digest, PolicySignedSignDigest takes the signer's signature over that nonce,
// satisfies TPM2_PolicySigned with it and signs a digest under the policy session.
//
// The trial digest is computed first, with its trial and encrypted sessions flushed, before the
// two sessions that stay are opened: a command never holds more than three sessions, the number a
// TPM without a resource manager has room for.

#include "proxy_utils/log.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/policy_session.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

TpmReply start_policy_signed_session(TpmWorkerState& state, const TpmPublic& signer_public, TpmHashAlgorithm hash) {
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = signer_public.value;
  ESYS_TR loaded = ESYS_TR_NONE;
  TSS2_RC rc = Esys_LoadExternal(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nullptr, &in_public,
                                 ESYS_TR_RH_NULL, &loaded);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  ScopedFlush signer(state, loaded);

  auto digest = policy_signed_trial_digest(state, signer.get(), hash);
  if (!digest) return std::unexpected(std::move(digest.error()));

  const OwnSessionParams hmac{TPM2_SE_HMAC, 128, tpm_alg_id(hash)};
  auto auth = start_own_session(state, hmac, "Failed to start auth session");
  if (!auth) return std::unexpected(std::move(auth.error()));
  ScopedFlush auth_session(state, *auth);
  // TPM2_PolicySigned authorizes no handle: a session beside it must encrypt parameters, or the TPM
  // refuses it (TPM_RC_ATTRIBUTES).
  const TPMA_SESSION attrs = TPMA_SESSION_CONTINUESESSION | TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT;
  rc = Esys_TRSess_SetAttributes(state.context, auth_session.get(), attrs, attrs);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  const OwnSessionParams policy{TPM2_SE_POLICY, 128, tpm_alg_id(hash)};
  auto started = start_own_session(state, policy, "Failed to start policy session");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush policy_session(state, *started);

  EsysOut<TPM2B_NONCE> nonce;
  rc = Esys_TRSess_GetNonceTPM(state.context, policy_session.get(), nonce.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));

  const std::uint64_t id = state.take_session_id();
  PolicySignedEntry entry{id, auth_session.keep(), policy_session.keep(), signer.keep()};
  if (const std::size_t flushed = state.store_policy_signed(entry); flushed != 0) {
    TLOG_DEBUG(kCmdTarget, "Flushed the oldest waiting PolicySigned session", log::field("count", flushed),
               log::field("limit", kMaxWaitingPolicySigned));
  }
  return resp::PolicySignedSessionStarted{id, SecretBytes(tpm2b_bytes(nonce->size, nonce->buffer)), std::move(*digest)};
}

TpmReply policy_signed_sign_digest(TpmWorkerState& state, cmd::PolicySignedSignDigest& c) {
  auto taken = state.take_policy_signed(c.session_id);
  if (!taken) return std::unexpected(qnl_error::Error("Unknown PolicySigned session id"));
  // Released on every way out, in this order: the signer's key, the auth session, the policy session.
  ScopedFlush policy_session(state, taken->policy_session);
  ScopedFlush auth_session(state, taken->auth_session);
  ScopedFlush signer(state, taken->signer_key);

  Wiped<TPM2B_DIGEST> digest;
  auto filled = fill_tpm2b(digest.value.size, digest.value.buffer, c.digest);
  secure_wipe(c.digest.data(), c.digest.size());
  if (!filled) return std::unexpected(std::move(filled.error()));

  EsysOut<TPM2B_NONCE> nonce;
  TSS2_RC rc = Esys_TRSess_GetNonceTPM(state.context, policy_session.get(), nonce.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  TPM2B_DIGEST cp_hash{};
  TPM2B_NONCE policy_ref{};
  EsysOut<TPM2B_TIMEOUT> timeout;
  EsysOut<TPMT_TK_AUTH> ticket;
  rc = Esys_PolicySigned(state.context, signer.get(), policy_session.get(), auth_session.get(), ESYS_TR_NONE,
                         ESYS_TR_NONE, nonce.p, &cp_hash, &policy_ref, 0, &c.authorization.value, timeout.out(),
                         ticket.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));

  const TPMT_SIG_SCHEME scheme = signing_scheme(c.scheme);
  EsysOut<TPMT_SIGNATURE> signature;
  rc = send_sign(state, c.key_handle, policy_session.get(), digest.value, scheme, signature.out());
  signer.flush();
  auth_session.flush();
  policy_session.flush();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  auto bytes = signature_bytes(*signature.p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return resp::Signature{std::move(*bytes)};
}

}  // namespace qnl_tpm::handlers
