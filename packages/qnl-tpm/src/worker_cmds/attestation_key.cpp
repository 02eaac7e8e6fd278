// Attestation keys (primaries of the endorsement hierarchy, optionally bound to PCR values) and
// credentials made for an object name and activated with the key that holds it.

#include <array>

#include "worker_cmds/attestation.hpp"
#include "worker_cmds/attestation_common.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

// The `key_kind` of a CreateAk request: 0 to 7 name a curve, 8 an RSA key.
constexpr std::uint8_t kRsaKeyKind = 8;
constexpr std::array<TPM2_ECC_CURVE, 8> kAkCurves = {
    TPM2_ECC_NIST_P192, TPM2_ECC_NIST_P224, TPM2_ECC_NIST_P256, TPM2_ECC_NIST_P384,
    TPM2_ECC_NIST_P521, TPM2_ECC_BN_P256,   TPM2_ECC_BN_P638,   TPM2_ECC_SM2_P256,
};
// The `scheme` byte: RSASSA, RSAPSS, ECDSA, ECDAA, SM2, ECSCHNORR, HMAC, NULL.
enum AkScheme : std::uint8_t { kRsassa = 0, kRsapss = 1, kEcdsa = 2, kEcdaa = 3, kSm2 = 4, kEcschnorr = 5 };

}  // namespace

qnl_error::Result<TPMT_PUBLIC> ak_template(const cmd::CreateAk& request) {
  auto hash = to_tpm_hash_algorithm(request.name_alg);
  if (!hash) return std::unexpected(qnl_error::Error(std::move(hash.error())));
  TPMT_PUBLIC t{};
  t.nameAlg = tpm_alg_id(*hash);
  t.objectAttributes = request.attributes;
  if (request.key_kind == kRsaKeyKind) {
    switch (request.rsa_key_bits) {
      case 1024: case 2048: case 3072: case 4096: break;
      default: return std::unexpected(qnl_error::Error("Invalid RSA key bits"));
    }
    t.type = TPM2_ALG_RSA;
    auto& rsa = t.parameters.rsaDetail;
    rsa.symmetric.algorithm = TPM2_ALG_NULL;
    rsa.scheme.scheme = request.scheme == kRsapss ? TPM2_ALG_RSAPSS : TPM2_ALG_RSASSA;
    rsa.scheme.details.anySig.hashAlg = t.nameAlg;
    rsa.keyBits = request.rsa_key_bits;
    rsa.exponent = 0;
    return t;
  }
  if (request.key_kind >= kAkCurves.size()) {
    return std::unexpected(qnl_error::Error("Invalid AK key kind " + std::to_string(request.key_kind)));
  }
  t.type = TPM2_ALG_ECC;
  auto& ecc = t.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  switch (request.scheme) {
    case kEcdaa: ecc.scheme.scheme = TPM2_ALG_ECDAA; break;
    case kSm2: ecc.scheme.scheme = TPM2_ALG_SM2; break;
    case kEcschnorr: ecc.scheme.scheme = TPM2_ALG_ECSCHNORR; break;
    default: ecc.scheme.scheme = TPM2_ALG_ECDSA; break;
  }
  ecc.scheme.details.anySig.hashAlg = t.nameAlg;
  ecc.curveID = kAkCurves[request.key_kind];
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return t;
}

TpmReply create_ak(TpmWorkerState& state, const cmd::CreateAk& request) {
  if (std::holds_alternative<AkPolicySpec::Signed>(request.policy.value)) {
    return std::unexpected(qnl_error::Error("AkPolicySpec::Signed not yet implemented in worker"));
  }
  if (std::holds_alternative<AkPolicySpec::Authorize>(request.policy.value)) {
    return std::unexpected(qnl_error::Error("AkPolicySpec::Authorize not yet implemented in worker"));
  }
  auto tmpl = ak_template(request);
  if (!tmpl) return std::unexpected(std::move(tmpl.error()));
  if (const auto* pcr = std::get_if<AkPolicySpec::Pcr>(&request.policy.value)) {
    auto digest = trial_pcr_policy_digest(state, pcr->pcr_selection.value, SessionCipher::None,
                                          "Failed to start trial session for AK policy");
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (auto filled = fill_tpm2b(tmpl->authPolicy.size, tmpl->authPolicy.buffer, digest->view()); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
  }
  if (auto empty = set_empty_auth(state, ESYS_TR_RH_ENDORSEMENT); !empty) {
    return std::unexpected(std::move(empty.error()));
  }
  TPM2B_SENSITIVE_CREATE sensitive{};
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = *tmpl;
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION creation_pcr{};
  ESYS_TR handle = ESYS_TR_NONE;
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_CREATION_DATA> creation_data;
  EsysOut<TPM2B_DIGEST> creation_hash;
  EsysOut<TPMT_TK_CREATION> creation_ticket;
  const TSS2_RC rc = Esys_CreatePrimary(state.context, ESYS_TR_RH_ENDORSEMENT, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                        ESYS_TR_NONE, &sensitive, &in_public, &outside, &creation_pcr, &handle,
                                        out_public.out(), creation_data.out(), creation_hash.out(),
                                        creation_ticket.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_created(handle);
  return resp::AkCreated{KeyHandle{handle}, TpmPublic(out_public->publicArea)};
}

TpmReply make_credential_tpm(TpmWorkerState& state, KeyHandle key, const SecretBytes& credential,
                             const TpmName& object_name) {
  Wiped<TPM2B_DIGEST> in;
  if (auto filled = fill_tpm2b(in.value.size, in.value.buffer, credential.view()); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  EsysOut<TPM2B_ID_OBJECT> blob;
  EsysOut<TPM2B_ENCRYPTED_SECRET> secret;
  const TSS2_RC rc = Esys_MakeCredential(state.context, key.value, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &in.value,
                                         &object_name.value, blob.out(), secret.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return resp::MakeCredentialBuilt{SecretBytes(tpm2b_bytes(blob->size, blob->credential)),
                                   SecretBytes(tpm2b_bytes(secret->size, secret->secret))};
}

TpmReply activate_credential(TpmWorkerState& state, KeyHandle activate_handle, KeyHandle key_handle,
                             const SecretBytes& credential_blob, const SecretBytes& secret) {
  Wiped<TPM2B_ID_OBJECT> blob;
  Wiped<TPM2B_ENCRYPTED_SECRET> enc;
  if (auto filled = fill_tpm2b(blob.value.size, blob.value.credential, credential_blob.view()); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (auto filled = fill_tpm2b(enc.value.size, enc.value.secret, secret.view()); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (auto empty = set_empty_auth(state, activate_handle.value); !empty) return std::unexpected(std::move(empty.error()));
  if (auto empty = set_empty_auth(state, key_handle.value); !empty) return std::unexpected(std::move(empty.error()));
  // The TPM accepts parameter encryption in one session of a command only: the first session
  // encrypts, the second only authorizes.
  auto first = start_encrypted_hmac_session(state);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = start_hmac_auth_session(state);
  if (!second) {
    flush_session(state, *first);
    return std::unexpected(std::move(second.error()));
  }
  EsysOut<TPM2B_DIGEST> cert_info;
  const TSS2_RC rc = Esys_ActivateCredential(state.context, activate_handle.value, key_handle.value, *first, *second,
                                             ESYS_TR_NONE, &blob.value, &enc.value, cert_info.out());
  flush_session(state, *first);
  flush_session(state, *second);
  if (rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_error::Error("TPM ActivateCredential failed: " + tss_error(rc).message()));
  }
  auto bytes = tpm2b_bytes(cert_info->size, cert_info->buffer);
  return resp::CredentialActivated{Bytes(bytes.begin(), bytes.end())};
}

}  // namespace qnl_tpm::handlers
