// Sealed data objects: small secrets bound to the TPM and a parent storage key, optionally to the
// present values of chosen PCRs as well. The sealed object lives outside the TPM as the blob
// TPM2_Create returned; unsealing loads it for one TPM2_Unseal and flushes it again.

#include "proxy_utils/log.hpp"
#include "worker_cmds/attestation.hpp"
#include "worker_cmds/attestation_common.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

constexpr TPMA_OBJECT kSealAttributes =
    TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_STCLEAR | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_USERWITHAUTH;  // 0x56
constexpr TPMA_OBJECT kPcrSealAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_STCLEAR | TPMA_OBJECT_FIXEDPARENT;

TPMT_PUBLIC sealed_object_template(TpmHashAlgorithm name_alg, const SecretBytes* policy) {
  TPMT_PUBLIC t{};
  t.type = TPM2_ALG_KEYEDHASH;
  t.nameAlg = tpm_alg_id(name_alg);
  t.objectAttributes = policy == nullptr ? kSealAttributes : kPcrSealAttributes;
  if (policy != nullptr) {
    t.authPolicy.size = static_cast<UINT16>(std::min(policy->size(), sizeof(t.authPolicy.buffer)));
    std::memcpy(t.authPolicy.buffer, policy->data(), t.authPolicy.size);
  }
  t.parameters.keyedHashDetail.scheme.scheme = TPM2_ALG_NULL;
  return t;
}

// TPM2_Create of a sealed object holding `data` under `parent`, in an encrypted HMAC session.
TpmReply create_sealed(TpmWorkerState& state, KeyHandle parent, const SecretBytes& data, const TPMT_PUBLIC& tmpl) {
  Wiped<TPM2B_SENSITIVE_CREATE> sensitive;
  if (auto filled = fill_tpm2b(sensitive.value.sensitive.data.size, sensitive.value.sensitive.data.buffer, data.view());
      !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (auto empty = set_empty_auth(state, parent.value); !empty) return std::unexpected(std::move(empty.error()));
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = tmpl;
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION creation_pcr{};
  EsysOut<TPM2B_PRIVATE> out_private;
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_CREATION_DATA> creation_data;
  EsysOut<TPM2B_DIGEST> creation_hash;
  EsysOut<TPMT_TK_CREATION> creation_ticket;
  const TSS2_RC rc = Esys_Create(state.context, parent.value, *session, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive.value,
                                 &in_public, &outside, &creation_pcr, out_private.out(), out_public.out(),
                                 creation_data.out(), creation_hash.out(), creation_ticket.out());
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  TpmObjectBlob blob;
  blob.out_private = SecretBytes(tpm2b_bytes(out_private->size, out_private->buffer));
  blob.out_public = TpmPublic(out_public->publicArea);
  return resp::Sealed{std::move(blob)};
}

// Loads the sealed object under `parent` in an encrypted HMAC session; the blob's private part is
// wiped whatever the outcome.
qnl_error::Result<ESYS_TR> load_sealed(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob) {
  Wiped<TPM2B_PRIVATE> in_private;
  auto filled = fill_tpm2b(in_private.value.size, in_private.value.buffer, blob.out_private.view());
  blob.out_private.release();
  if (!filled) return std::unexpected(std::move(filled.error()));
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = blob.out_public.value;
  if (auto empty = set_empty_auth(state, parent.value); !empty) return std::unexpected(std::move(empty.error()));
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ESYS_TR object = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_Load(state.context, parent.value, *session, ESYS_TR_NONE, ESYS_TR_NONE, &in_private.value,
                               &in_public, &object);
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_created(object);
  return object;
}

void flush_loaded(TpmWorkerState& state, ESYS_TR object) {
  (void)Esys_FlushContext(state.context, object);
  state.forget(object);
}

TpmReply unsealed(TSS2_RC rc, EsysOut<TPM2B_SENSITIVE_DATA>& out) {
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  auto bytes = tpm2b_bytes(out->size, out->buffer);
  return resp::Unsealed{Bytes(bytes.begin(), bytes.end())};
}

}  // namespace

TpmReply seal_data_object(TpmWorkerState& state, KeyHandle parent, const SecretBytes& data, DigestAlgorithm name_alg) {
  auto hash = to_tpm_hash_algorithm(name_alg);
  if (!hash) return std::unexpected(qnl_error::Error(std::move(hash.error())));
  return create_sealed(state, parent, data, sealed_object_template(*hash, nullptr));
}

TpmReply seal_data_object_with_pcr_policy(TpmWorkerState& state, KeyHandle parent, const SecretBytes& data,
                                          const TpmPcrSelection& selection, DigestAlgorithm name_alg) {
  auto policy = trial_pcr_policy_digest(state, selection.value, SessionCipher::Aes128Cfb, "Failed to start trial session");
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto hash = to_tpm_hash_algorithm(name_alg);
  if (!hash) return std::unexpected(qnl_error::Error(std::move(hash.error())));
  return create_sealed(state, parent, data, sealed_object_template(*hash, &*policy));
}

TpmReply unseal_data_object(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob) {
  auto object = load_sealed(state, parent, blob);
  if (!object) return std::unexpected(std::move(object.error()));
  auto session = start_encrypted_hmac_session(state);
  if (!session) {
    flush_loaded(state, *object);
    return std::unexpected(std::move(session.error()));
  }
  EsysOut<TPM2B_SENSITIVE_DATA> out;
  const TSS2_RC rc = Esys_Unseal(state.context, *object, *session, ESYS_TR_NONE, ESYS_TR_NONE, out.out());
  flush_session(state, *session);
  flush_loaded(state, *object);
  return unsealed(rc, out);
}

TpmReply unseal_data_object_with_pcr(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob,
                                     const TpmPcrSelection& selection) {
  auto object = load_sealed(state, parent, blob);
  if (!object) return std::unexpected(std::move(object.error()));
  auto session = start_policy_session(state, TPM2_SE_POLICY, SessionCipher::Aes128Cfb, "Failed to start policy session");
  if (!session) {
    flush_loaded(state, *object);
    return std::unexpected(std::move(session.error()));
  }
  TPM2B_DIGEST empty{};
  TSS2_RC rc = Esys_PolicyPCR(state.context, *session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &empty,
                              &selection.value);
  EsysOut<TPM2B_SENSITIVE_DATA> out;
  if (rc == TSS2_RC_SUCCESS) {
    rc = Esys_Unseal(state.context, *object, *session, ESYS_TR_NONE, ESYS_TR_NONE, out.out());
  }
  flush_loaded(state, *object);
  flush_policy_session(state, *session);
  return unsealed(rc, out);
}

}  // namespace qnl_tpm::handlers
