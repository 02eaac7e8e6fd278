// Policy digests computed in trial sessions: PolicyCommandCode, PolicyPCR, PolicyOR and
// PolicySigned; and the PCR binding that a real policy session asserts the same way.

#include "proxy_utils/log.hpp"
#include "worker_cmds/pcr_read.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/policy_session.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {

constexpr std::size_t kMaxOrBranches = 8;

// The empty nonce, cpHash, policyRef and expiration of a policy assertion without freshness.
struct NoFreshness {
  TPM2B_NONCE nonce{};
  TPM2B_DIGEST cp_hash{};
  TPM2B_NONCE policy_ref{};
  INT32 expiration = 0;
};

qnl_error::Result<void> ok_or(TSS2_RC rc) {
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return {};
}

// A signature of the signer's own kind with empty values. A trial session does not look at the
// signature, but the TPM refuses a null one (TPM_RC_SCHEME: it has no hash to compute aHash with).
TPMT_SIGNATURE placeholder_signature(ESYS_CONTEXT* context, ESYS_TR signer) {
  TPMT_SIGNATURE sig{};
  sig.sigAlg = TPM2_ALG_ECDSA;
  sig.signature.any.hashAlg = TPM2_ALG_SHA256;
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_NAME> name;
  EsysOut<TPM2B_NAME> qualified;
  if (Esys_ReadPublic(context, signer, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, out_public.out(), name.out(),
                      qualified.out()) != TSS2_RC_SUCCESS) {
    return sig;
  }
  const TPMT_PUBLIC& p = out_public->publicArea;
  TPMI_ALG_ASYM_SCHEME scheme = TPM2_ALG_NULL;
  TPMI_ALG_HASH hash = TPM2_ALG_NULL;
  if (p.type == TPM2_ALG_RSA) {
    scheme = p.parameters.rsaDetail.scheme.scheme;
    hash = p.parameters.rsaDetail.scheme.details.anySig.hashAlg;
    sig.sigAlg = scheme == TPM2_ALG_RSAPSS ? TPM2_ALG_RSAPSS : TPM2_ALG_RSASSA;
  } else if (p.type == TPM2_ALG_ECC) {
    scheme = p.parameters.eccDetail.scheme.scheme;
    hash = p.parameters.eccDetail.scheme.details.anySig.hashAlg;
    if (scheme != TPM2_ALG_NULL) sig.sigAlg = scheme;
  }
  if (scheme != TPM2_ALG_NULL && hash != TPM2_ALG_NULL) sig.signature.any.hashAlg = hash;
  return sig;
}

}  // namespace

qnl_error::Result<void> satisfy_pcr_binding(TpmWorkerState& state, ESYS_TR session, const TPML_PCR_SELECTION& selection) {
  if (selection.count == 0) return std::unexpected(qnl_error::Error("PCR selection list is empty"));
  auto readout = read_selected_pcrs(state, selection);
  if (!readout) return std::unexpected(std::move(readout.error()));
  const SecretBytes values = readout->concatenated();
  TLOG_DEBUG(kCmdTarget, "PolicyPCR: Read PCR values", log::field("pcr_count", readout->values.size()),
             log::field("pcr_data_hex", hex(values.view())));

  Wiped<TPM2B_MAX_BUFFER> data;
  if (auto ok = fill_tpm2b(data.value.size, data.value.buffer, values.view()); !ok) return ok;
  EsysOut<TPM2B_DIGEST> pcr_digest;
  EsysOut<TPMT_TK_HASHCHECK> ticket;
  TSS2_RC rc = Esys_Hash(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &data.value,
                         selection.pcrSelections[0].hash, ESYS_TR_RH_OWNER, pcr_digest.out(), ticket.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  TLOG_DEBUG(kCmdTarget, "PolicyPCR: Computed PCR digest",
             log::field("pcr_digest_hex", hex(tpm2b_bytes(pcr_digest->size, pcr_digest->buffer))));
  return ok_or(Esys_PolicyPCR(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, pcr_digest.p, &selection));
}

qnl_error::Result<SecretBytes> compute_policy_pcr_digest(TpmWorkerState& state, const TPML_PCR_SELECTION& selection,
                                                          bool with_auth_value) {
  // Refused before any TPM command: nothing is left to release.
  if (selection.count == 0) return std::unexpected(qnl_error::Error("PCR selection list is empty"));
  auto started = start_trial_session(state, "Failed to start trial session for PolicyPCR");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush trial(state, *started);
  if (auto ok = satisfy_pcr_binding(state, trial.get(), selection); !ok) return std::unexpected(std::move(ok.error()));
  if (with_auth_value) {
    if (auto ok = ok_or(Esys_PolicyAuthValue(state.context, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  auto digest = policy_digest_of(state, trial.get());
  if (digest) TLOG_DEBUG(kCmdTarget, "PolicyPCR: Final policy digest", log::field("policy_digest_hex", hex(digest->view())));
  return digest;
}

qnl_error::Result<SecretBytes> compute_policy_command_code_digest(TpmWorkerState& state,
                                                                   std::span<const std::uint32_t> commands,
                                                                   bool with_auth_value) {
  if (commands.empty()) return std::unexpected(qnl_error::Error("PolicyCommandCode requires at least one command"));
  auto started = start_trial_session(state, "Failed to start trial session for PolicyCommandCode");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush trial(state, *started);
  // Only the first code takes part: a session holds one command code.
  if (auto ok = ok_or(Esys_PolicyCommandCode(state.context, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                             commands.front()));
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (with_auth_value) {
    if (auto ok = ok_or(Esys_PolicyAuthValue(state.context, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  auto digest = policy_digest_of(state, trial.get());
  if (!digest) return digest;
  trial.flush();
  TLOG_DEBUG(kCmdTarget, "Computed PolicyCommandCode digest", log::field("num_commands", commands.size()),
             log::field("with_auth_value", with_auth_value), log::field("digest_len", digest->size()),
             log::field("digest_hex", hex(digest->view())));
  return digest;
}

qnl_error::Result<SecretBytes> compute_policy_or_digest(TpmWorkerState& state, const std::vector<SecretBytes>& branches) {
  if (branches.size() < 2) {
    return std::unexpected(qnl_error::Error("PolicyOR requires at least 2 branches, got " + std::to_string(branches.size())));
  }
  if (branches.size() > kMaxOrBranches) {
    return std::unexpected(qnl_error::Error("PolicyOR supports max 8 branches, got " + std::to_string(branches.size())));
  }
  TLOG_DEBUG(kCmdTarget, "Computing PolicyOR digest - ENTERED", log::field("num_branches", branches.size()));
  Wiped<TPML_DIGEST> list;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    TLOG_DEBUG(kCmdTarget, "Adding branch digest to DigestList", log::field("branch_index", i),
               log::field("digest_len", branches[i].size()), log::field("digest_hex", hex(branches[i].view())));
    auto& d = list.value.digests[i];
    if (auto ok = fill_tpm2b(d.size, d.buffer, branches[i].view()); !ok) return std::unexpected(std::move(ok.error()));
  }
  list.value.count = static_cast<UINT32>(branches.size());
  TLOG_DEBUG(kCmdTarget, "Created DigestList for PolicyOR", log::field("digest_list_len", branches.size()));

  auto started = start_trial_session(state, "Failed to start trial session for PolicyOR");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush trial(state, *started);
  if (auto ok = ok_or(Esys_PolicyOR(state.context, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &list.value));
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto digest = policy_digest_of(state, trial.get());
  if (digest) TLOG_DEBUG(kCmdTarget, "Computed PolicyOR compound digest", log::field("digest_len", digest->size()));
  return digest;
}

qnl_error::Result<SecretBytes> compute_policy_signed_digest(TpmWorkerState& state, const TPMT_PUBLIC& signer_public,
                                                            TpmHashAlgorithm hash) {
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = signer_public;
  ESYS_TR loaded = ESYS_TR_NONE;
  TSS2_RC rc = Esys_LoadExternal(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nullptr, &in_public,
                                 ESYS_TR_RH_NULL, &loaded);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  ScopedFlush signer(state, loaded);
  return policy_signed_trial_digest(state, signer.get(), hash);
}

qnl_error::Result<SecretBytes> policy_signed_trial_digest(TpmWorkerState& state, ESYS_TR signer, TpmHashAlgorithm hash) {
  auto started = start_own_session(state, {TPM2_SE_TRIAL, 128, tpm_alg_id(hash)},
                                   "Failed to start trial session for PolicySigned");
  if (!started) return std::unexpected(std::move(started.error()));
  ScopedFlush trial(state, *started);
  auto hmac = start_encrypted_hmac_session(state);
  if (!hmac) return std::unexpected(std::move(hmac.error()));
  ScopedTrackedSession encrypted(state, *hmac);
  // In a trial session the TPM extends the digest with PolicySigned and the signer's name without
  // checking the signature, the nonce or the expiration.
  NoFreshness none;
  const TPMT_SIGNATURE null_signature = placeholder_signature(state.context, signer);
  EsysOut<TPM2B_TIMEOUT> timeout;
  EsysOut<TPMT_TK_AUTH> ticket;
  TSS2_RC rc = Esys_PolicySigned(state.context, signer, trial.get(), encrypted.get(), ESYS_TR_NONE, ESYS_TR_NONE, &none.nonce,
                         &none.cp_hash, &none.policy_ref, none.expiration, &null_signature, timeout.out(), ticket.out());
  encrypted.flush();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return policy_digest_of(state, trial.get());
}

TpmReply compute_policy_pcr_digest_cmd(TpmWorkerState& state, const TpmPcrSelection& selection) {
  auto digest = compute_policy_pcr_digest(state, selection.value, false);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return resp::PolicyDigest{std::move(*digest)};
}

TpmReply compute_policy_command_code_digest_cmd(TpmWorkerState& state, const cmd::ComputePolicyCommandCodeDigest& c) {
  auto digest = compute_policy_command_code_digest(state, c.commands, c.auth_value.has_value());
  if (!digest) return std::unexpected(std::move(digest.error()));
  return resp::PolicyDigest{std::move(*digest)};
}

}  // namespace qnl_tpm::handlers
