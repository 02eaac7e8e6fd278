// TPM2_PolicySecret and TPM2_PolicyAuthValue on a caller's policy session, the endorsement key's
// policy digest, and credential activation with a key authorized through that policy.
//
// TPM2_PolicySecret needs an authorization of its authHandle: it is sent with the password session
// and the empty authorization value (the TPM refuses it with TPM_RC_AUTH_MISSING without one).

#include "proxy_utils/log.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/policy_session.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {

// TPM2_PolicySecret without freshness (empty nonce, cpHash and policyRef, expiration 0); the
// timeout and ticket are wiped and dropped.
TSS2_RC send_policy_secret(TpmWorkerState& state, ESYS_TR auth_handle, ESYS_TR session, ESYS_TR authorization) {
  TPM2B_NONCE nonce{};
  TPM2B_DIGEST cp_hash{};
  TPM2B_NONCE policy_ref{};
  EsysOut<TPM2B_TIMEOUT> timeout;
  EsysOut<TPMT_TK_AUTH> ticket;
  return Esys_PolicySecret(state.context, auth_handle, session, authorization, ESYS_TR_NONE, ESYS_TR_NONE, &nonce,
                           &cp_hash, &policy_ref, 0, timeout.out(), ticket.out());
}

qnl_error::Result<TPMT_PUBLIC> public_area_of(TpmWorkerState& state, ESYS_TR handle) {
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_NAME> name;
  EsysOut<TPM2B_NAME> qualified;
  TSS2_RC rc = Esys_ReadPublic(state.context, handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, out_public.out(),
                               name.out(), qualified.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return out_public->publicArea;
}

}  // namespace

TpmReply policy_secret(TpmWorkerState& state, KeyHandle auth_handle, const PolicySession& session) {
  if (auto ok = set_auth(state, auth_handle.value, {}); !ok) return std::unexpected(std::move(ok.error()));
  TSS2_RC rc = send_policy_secret(state, auth_handle.value, session.handle, ESYS_TR_PASSWORD);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return resp::PolicySecretExecuted{};
}

TpmReply policy_auth_value(TpmWorkerState& state, const PolicySession& session) {
  TSS2_RC rc = Esys_PolicyAuthValue(state.context, session.handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return resp::PolicyAuthValueExecuted{};
}

TpmReply compute_ek_policy_digest(TpmWorkerState& state, KeyHandle ek) {
  auto area = public_area_of(state, ek.value);
  if (!area) return std::unexpected(std::move(area.error()));
  auto started = start_own_session(state, {TPM2_SE_TRIAL, 128, area->nameAlg},
                                   "Failed to start trial session for PolicySecret");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush trial(state, *started);
  if (auto ok = set_auth(state, ESYS_TR_RH_ENDORSEMENT, {}); !ok) return std::unexpected(std::move(ok.error()));
  auto hmac = start_encrypted_hmac_session(state);
  if (!hmac) return std::unexpected(std::move(hmac.error()));
  ScopedTrackedSession encrypted(state, *hmac);
  TSS2_RC rc = send_policy_secret(state, ESYS_TR_RH_ENDORSEMENT, trial.get(), encrypted.get());
  encrypted.flush();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  auto digest = policy_digest_of(state, trial.get());
  if (!digest) return std::unexpected(std::move(digest.error()));
  return resp::EkPolicyDigestComputed{Bytes(digest->view().begin(), digest->view().end())};
}

TpmReply activate_credential_with_policy(TpmWorkerState& state, cmd::ActivateCredentialWithPolicy& c) {
  // The command's copies of the blob and the secret are wiped on every way out.
  struct WipeOnExit {
    cmd::ActivateCredentialWithPolicy& c;
    ~WipeOnExit() {
      c.credential_blob.release();
      c.secret.release();
    }
  } wipe{c};
  Wiped<TPM2B_ID_OBJECT> blob;
  Wiped<TPM2B_ENCRYPTED_SECRET> secret;
  if (auto ok = fill_tpm2b(blob.value.size, blob.value.credential, c.credential_blob.view()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = fill_tpm2b(secret.value.size, secret.value.secret, c.secret.view()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  if (auto ok = set_auth(state, c.activate_handle.value, {}); !ok) return std::unexpected(std::move(ok.error()));
  auto area = public_area_of(state, c.key_handle.value);
  if (!area) return std::unexpected(std::move(area.error()));

  // The key's session: an encrypted HMAC session for a key without policy, else a policy session
  // satisfied with PolicySecret on the endorsement hierarchy (the endorsement key's policy).
  std::optional<ScopedTrackedSession> key_hmac;
  std::optional<ScopedFlush> key_policy;
  ESYS_TR key_session = ESYS_TR_NONE;
  if (!c.use_ek_policy && area->authPolicy.size == 0) {
    auto hmac = start_encrypted_hmac_session(state);
    if (!hmac) return std::unexpected(std::move(hmac.error()));
    key_hmac.emplace(state, *hmac);
    key_session = *hmac;
  } else {
    auto started = start_own_session(state, {TPM2_SE_POLICY, 128, area->nameAlg}, "Failed to start policy session for EK");
    if (!started) return std::unexpected(std::move(started.error()));
    key_policy.emplace(state, *started);
    key_session = *started;
    if (auto ok = set_auth(state, ESYS_TR_RH_ENDORSEMENT, {}); !ok) return std::unexpected(std::move(ok.error()));
    TSS2_RC rc = send_policy_secret(state, ESYS_TR_RH_ENDORSEMENT, key_session, ESYS_TR_PASSWORD);
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  }
  if (auto ok = set_auth(state, c.key_handle.value, {}); !ok) return std::unexpected(std::move(ok.error()));
  auto activate_hmac = start_encrypted_hmac_session(state);
  if (!activate_hmac) return std::unexpected(std::move(activate_hmac.error()));
  ScopedTrackedSession activate_session(state, *activate_hmac);

  EsysOut<TPM2B_DIGEST> cert_info;
  TSS2_RC rc = Esys_ActivateCredential(state.context, c.activate_handle.value, c.key_handle.value,
                                       activate_session.get(), key_session, ESYS_TR_NONE, &blob.value, &secret.value,
                                       cert_info.out());
  activate_session.flush();
  key_hmac.reset();
  key_policy.reset();
  if (rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_error::Error("TPM ActivateCredential with policy failed: " + tss_error(rc).message()));
  }
  TLOG_DEBUG(kCmdTarget, "Credential activated with policy", log::field("use_ek_policy", c.use_ek_policy));
  const auto info = tpm2b_bytes(cert_info->size, cert_info->buffer);
  return resp::CredentialActivatedWithPolicy{Bytes(info.begin(), info.end())};
}

}  // namespace qnl_tpm::handlers
