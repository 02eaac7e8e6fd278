// Certification: an attestation key signs that an object is loaded in the TPM under a given name.
// The object may be bound to a policy, which is satisfied here (authorization value, command-code
// or PCR policy). An external public key cannot be certified (ExternalCertifyUnavailable).

#include <fmt/format.h>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_wire/codecs.hpp"
#include "worker_cmds/attestation.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/attestation_common.hpp"
#include "worker_cmds/pcr_read.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

namespace log = proxy_utils::log;

// The sessions that authorize TPM2_Certify: one for the object (an HMAC or a policy session) and
// one for the AK (HMAC). Flushed on destruction, each the way it was started.
struct CertifySessions {
  TpmWorkerState& state;
  ESYS_TR object = ESYS_TR_NONE;
  bool object_is_policy = false;
  ESYS_TR ak = ESYS_TR_NONE;
  ~CertifySessions() {
    if (object != ESYS_TR_NONE) {
      if (object_is_policy) {
        flush_policy_session(state, object);
      } else {
        flush_session(state, object);
      }
    }
    if (ak != ESYS_TR_NONE) flush_session(state, ak);
  }
};

qnl_error::Result<void> tss(TSS2_RC rc) {
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return {};
}

// PolicyPCR in `session` over the present values of `selection`: the values are read, hashed by the
// TPM with the session's hash and compared by the TPM with its own digest of them.
qnl_error::Result<void> policy_pcr_now(TpmWorkerState& state, ESYS_TR session, TPMI_ALG_HASH session_hash,
                                       const TPML_PCR_SELECTION& selection) {
  auto readout = read_selected_pcrs(state, selection);
  if (!readout) return std::unexpected(std::move(readout.error()));
  if (selection.count == 0) return std::unexpected(qnl_error::Error("PCR selection list is empty"));
  SecretBytes concatenated;
  for (const auto& v : readout->values) concatenated.append(v.digest.view());
  TLOG_DEBUG(kCmdTarget, "PolicyPCR: Read PCR values at CERTIFY RUNTIME",
             log::field("pcr_count", readout->values.size()),
             log::field("pcr_data_hex", qnl_wire::hex_encode(concatenated.view())));
  Wiped<TPM2B_MAX_BUFFER> data;
  if (auto filled = fill_tpm2b(data.value.size, data.value.buffer, concatenated.view()); !filled) return filled;
  EsysOut<TPM2B_DIGEST> digest;
  EsysOut<TPMT_TK_HASHCHECK> ticket;
  if (auto r = tss(Esys_Hash(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &data.value, session_hash,
                             ESYS_TR_RH_OWNER, digest.out(), ticket.out()));
      !r) {
    return r;
  }
  TLOG_DEBUG(kCmdTarget, "PolicyPCR: Computed PCR digest at CERTIFY RUNTIME",
             log::field("pcr_digest_hex", qnl_wire::hex_encode(tpm2b_bytes(digest->size, digest->buffer))));
  return tss(Esys_PolicyPCR(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, digest.p, &selection));
}

// Two HMAC sessions, the object authorized by its authorization value (`value`, or empty).
qnl_error::Result<void> authorize_by_value(TpmWorkerState& state, KeyHandle object, const SecretBytes* value,
                                           CertifySessions& sessions) {
  auto set = value != nullptr ? set_auth(state, object.value, value->view()) : set_empty_auth(state, object.value);
  if (!set) return set;
  auto first = start_hmac_auth_session(state);
  if (!first) return std::unexpected(std::move(first.error()));
  sessions.object = *first;
  auto second = start_hmac_auth_session(state);
  if (!second) return std::unexpected(std::move(second.error()));
  sessions.ak = *second;
  return {};
}

// The object's public area (for its attributes and authPolicy).
qnl_error::Result<TpmPublic> object_public(TpmWorkerState& state, KeyHandle object) {
  auto pub = read_public_name(state, object);
  if (!pub) return std::unexpected(std::move(pub.error()));
  return std::move(std::get<resp::ReadPublicName>(*pub).public_area);
}

// Sets the object's authorization value and starts the sessions of `policy`.
//
// TPM2_Certify authorizes the object in the ADMIN role. An object without adminWithPolicy is
// authorized in that role by its authorization value alone (the TPM refuses a policy session for
// it), so its policy is not what admits the certification: for a PCR policy the PCR binding is
// checked here instead, in a policy session whose digest must equal the object's authPolicy, and
// the certification itself goes by the authorization value. An object with adminWithPolicy is
// certified through the policy session, and the TPM checks it.
qnl_error::Result<void> authorize(TpmWorkerState& state, KeyHandle object, const std::optional<SignAuth>& policy,
                                  CertifySessions& sessions) {
  const SignAuth::AuthValue* auth_value = nullptr;
  const SignAuth::PolicyCommandCode* command_code = nullptr;
  const SignAuth::PolicyPcr* pcr = nullptr;
  if (policy) {
    auth_value = std::get_if<SignAuth::AuthValue>(&policy->value);
    command_code = std::get_if<SignAuth::PolicyCommandCode>(&policy->value);
    pcr = std::get_if<SignAuth::PolicyPcr>(&policy->value);
  }
  if (command_code == nullptr && pcr == nullptr) {
    return authorize_by_value(state, object, auth_value != nullptr ? &auth_value->auth_value : nullptr, sessions);
  }
  const std::optional<SecretBytes>& policy_auth = command_code != nullptr ? command_code->auth_value : pcr->auth_value;
  auto pub = object_public(state, object);
  if (!pub) return std::unexpected(std::move(pub.error()));
  const bool admin_with_policy = (pub->value.objectAttributes & TPMA_OBJECT_ADMINWITHPOLICY) != 0;
  if (pcr != nullptr) {
    TLOG_DEBUG(kCmdTarget, "Enforcing PolicyPCR for certify operation", log::field("has_auth", policy_auth.has_value()));
  }
  if (admin_with_policy || pcr != nullptr) {
    if (!admin_with_policy) {
      // Only the PCR check happens in this session: no value is needed for it.
      if (auto set = set_empty_auth(state, object.value); !set) return set;
    } else if (auto set = policy_auth ? set_auth(state, object.value, policy_auth->view())
                                      : set_empty_auth(state, object.value);
               !set) {
      return set;
    }
    auto session = start_policy_session(state, TPM2_SE_POLICY, SessionCipher::Aes256Cfb,
                                        command_code != nullptr ? "Failed to start policy session for PolicyCommandCode"
                                                                : "Failed to start policy session for PolicyPCR",
                                        pub->value.nameAlg);
    if (!session) return std::unexpected(std::move(session.error()));
    sessions.object = *session;
    sessions.object_is_policy = true;
    if (command_code != nullptr) {
      if (auto r = tss(Esys_PolicyCommandCode(state.context, *session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                              TPM2_CC_Certify));
          !r) {
        return r;
      }
    } else if (auto r = policy_pcr_now(state, *session, pub->value.nameAlg, pcr->pcr_selection.value); !r) {
      return r;
    }
    if (policy_auth) {
      if (auto r = tss(Esys_PolicyAuthValue(state.context, *session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE)); !r) {
        return r;
      }
    }
    if (admin_with_policy) {
      auto ak_session = start_encrypted_hmac_session(state);
      if (!ak_session) return std::unexpected(std::move(ak_session.error()));
      sessions.ak = *ak_session;
      return {};
    }
    EsysOut<TPM2B_DIGEST> digest;
    if (auto r = tss(Esys_PolicyGetDigest(state.context, *session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                          digest.out()));
        !r) {
      return r;
    }
    const auto got = tpm2b_bytes(digest->size, digest->buffer);
    const auto want = tpm2b_bytes(pub->value.authPolicy.size, pub->value.authPolicy.buffer);
    flush_policy_session(state, *session);
    sessions.object = ESYS_TR_NONE;
    sessions.object_is_policy = false;
    if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) {
      return std::unexpected(qnl_error::Error("PCR policy of the object is not satisfied: its PCRs changed"));
    }
  }
  return authorize_by_value(state, object, policy_auth ? &*policy_auth : nullptr, sessions);
}

}  // namespace

TpmReply certify(TpmWorkerState& state, KeyHandle ak, KeyHandle object, Bytes& qualifying_data,
                 const std::optional<SignAuth>& policy) {
  Wiped<TPM2B_DATA> nonce;
  auto filled = fill_tpm2b(nonce.value.size, nonce.value.buffer, qualifying_data);
  secure_wipe(qualifying_data.data(), qualifying_data.capacity());
  if (!filled) return std::unexpected(std::move(filled.error()));
  if (auto empty = set_empty_auth(state, ak.value); !empty) return std::unexpected(std::move(empty.error()));
  if (policy && (std::holds_alternative<SignAuth::PolicySignedWithWorkerSession>(policy->value) ||
                 std::holds_alternative<SignAuth::PolicyOr>(policy->value))) {
    return std::unexpected(qnl_error::Error("Certify does not yet support policy type: " + diagnostic(*policy)));
  }
  EsysOut<TPM2B_ATTEST> attestation;
  EsysOut<TPMT_SIGNATURE> signature;
  {
    CertifySessions sessions{state};
    if (auto ready = authorize(state, object, policy, sessions); !ready) return std::unexpected(std::move(ready.error()));
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_NULL;
    const TSS2_RC rc = Esys_Certify(state.context, object.value, ak.value, sessions.object, sessions.ak, ESYS_TR_NONE,
                                    &nonce.value, &scheme, attestation.out(), signature.out());
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  }
  auto object_public = read_public_name(state, object);
  if (!object_public) return std::unexpected(std::move(object_public.error()));
  auto& obj = std::get<resp::ReadPublicName>(*object_public);
  auto spki = tpm_public_to_spki(obj.public_area.value);
  if (!spki) return std::unexpected(std::move(spki.error()));
  auto ak_public = read_public_name(state, ak);
  if (!ak_public) return std::unexpected(std::move(ak_public.error()));
  auto& akp = std::get<resp::ReadPublicName>(*ak_public);

  CertifyBundle bundle;
  bundle.attestation = TpmAttest(*attestation.p);
  bundle.signature = TpmSignature(*signature.p);
  bundle.certified_name = obj.name;
  bundle.object_spki = std::move(spki->der);
  bundle.ak_name = akp.name;
  bundle.hashing_algorithm = tpm_hash_from_alg_id(akp.public_area.value.nameAlg).value_or(TpmHashAlgorithm::Null);
  bundle.ak_attributes = akp.public_area.value.objectAttributes;
  return resp::CertifyBundle{std::move(bundle)};
}

TpmReply certify_external_public_spki(TpmWorkerState&, KeyHandle, std::span<const std::uint8_t> spki,
                                      const Bytes& qualifying_data, TpmHashAlgorithm name_alg) {
  // The input gets its own errors first; then the refusal every TPM would answer.
  if (qualifying_data.size() > sizeof(TPM2B_DATA::buffer)) return std::unexpected(qnl_error::Error(std::string(kWrongSizeText)));
  auto area = spki_to_tpm_public(spki, name_alg);
  if (!area) return std::unexpected(std::move(area.error()));
  return std::unexpected(qnl_error::Error::from(ExternalCertifyUnavailable{}));
}

}  // namespace qnl_tpm::handlers
