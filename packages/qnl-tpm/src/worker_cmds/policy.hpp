#pragma once
// The handlers of policy sessions, policy digests, signing child keys and digest signing, and the
// routines they share (the dispatcher and the other handlers call them with the worker's state).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qnl_tpm/command.hpp"
#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

// Policy digests, computed in SHA-256 trial sessions. Only the presence of an authorization value
// matters: it adds TPM2_PolicyAuthValue.
qnl_error::Result<SecretBytes> compute_policy_command_code_digest(TpmWorkerState& state,
                                                                   std::span<const std::uint32_t> commands,
                                                                   bool with_auth_value);
// Reads every selected PCR, hashes their present values with the bank of the first entry and
// replays TPM2_PolicyPCR with that digest and the selection as given.
qnl_error::Result<SecretBytes> compute_policy_pcr_digest(TpmWorkerState& state, const TPML_PCR_SELECTION& selection,
                                                          bool with_auth_value);
// TPM2_PolicyOR of 2 to 8 branch digests, in the given order.
qnl_error::Result<SecretBytes> compute_policy_or_digest(TpmWorkerState& state, const std::vector<SecretBytes>& branches);
// The digest TPM2_PolicySigned with the key of `signer_public` gives in a trial session of `hash`
// (the key is loaded for the computation and flushed again).
qnl_error::Result<SecretBytes> compute_policy_signed_digest(TpmWorkerState& state, const TPMT_PUBLIC& signer_public,
                                                            TpmHashAlgorithm hash);

// The same with the signer's key already loaded (`signer`, which stays loaded).
qnl_error::Result<SecretBytes> policy_signed_trial_digest(TpmWorkerState& state, ESYS_TR signer, TpmHashAlgorithm hash);

// Within a policy session: reads the selected PCRs and asserts TPM2_PolicyPCR with the digest of
// their present values.
qnl_error::Result<void> satisfy_pcr_binding(TpmWorkerState& state, ESYS_TR session, const TPML_PCR_SELECTION& selection);

TpmReply compute_policy_pcr_digest_cmd(TpmWorkerState& state, const TpmPcrSelection& selection);
TpmReply compute_policy_command_code_digest_cmd(TpmWorkerState& state, const cmd::ComputePolicyCommandCodeDigest& c);

// PolicySigned sessions driven by an outside signer.
TpmReply start_policy_signed_session(TpmWorkerState& state, const TpmPublic& signer_public, TpmHashAlgorithm hash);
TpmReply policy_signed_sign_digest(TpmWorkerState& state, cmd::PolicySignedSignDigest& c);

// PolicySecret, PolicyAuthValue, the endorsement key's policy and credential activation under it.
TpmReply policy_secret(TpmWorkerState& state, KeyHandle auth_handle, const PolicySession& session);
TpmReply policy_auth_value(TpmWorkerState& state, const PolicySession& session);
TpmReply compute_ek_policy_digest(TpmWorkerState& state, KeyHandle ek);
TpmReply activate_credential_with_policy(TpmWorkerState& state, cmd::ActivateCredentialWithPolicy& c);

// Signing child keys.
// The public area of a signing child: fixedTPM, fixedParent, sensitiveDataOrigin, noDA and sign,
// plus userWithAuth when `user_with_auth`; `policy_digest` as authPolicy when given.
qnl_error::Result<TPMT_PUBLIC> signing_child_template(const SigningChildRequest& request,
                                                      const std::optional<SecretBytes>& policy_digest,
                                                      bool user_with_auth);
TpmReply create_signing_child(TpmWorkerState& state, KeyHandle parent, const SigningChildRequest& request);

// Signing and verifying digests.
// TPM2_Sign of `digest` with `key` under `session`, with the null hashcheck ticket (the keys signed
// here are not restricted).
TSS2_RC send_sign(TpmWorkerState& state, KeyHandle key, ESYS_TR session, const TPM2B_DIGEST& digest,
                  const TPMT_SIG_SCHEME& scheme, TPMT_SIGNATURE** signature);
TpmReply sign_digest(TpmWorkerState& state, cmd::SignDigest& c);
TpmReply verify_signature(TpmWorkerState& state, const cmd::VerifySignatureDigest& c);

}  // namespace qnl_tpm::handlers
