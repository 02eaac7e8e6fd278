// The quote: the TPM's statement, signed by an attestation key, of the present values of selected
// PCRs, bound to a caller's nonce.

#include "qnl_tpm/spki.hpp"
#include "worker_cmds/attestation.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/attestation_common.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

TpmReply quote(TpmWorkerState& state, KeyHandle ak, const TpmPcrSelection& selection, Bytes& qualifying_data) {
  if (auto empty = set_empty_auth(state, ak.value); !empty) return std::unexpected(std::move(empty.error()));
  Wiped<TPM2B_DATA> nonce;
  auto filled = fill_tpm2b(nonce.value.size, nonce.value.buffer, qualifying_data);
  secure_wipe(qualifying_data.data(), qualifying_data.capacity());
  if (!filled) return std::unexpected(std::move(filled.error()));

  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  TPMT_SIG_SCHEME scheme{};
  scheme.scheme = TPM2_ALG_NULL;
  const TPML_PCR_SELECTION pcrs = selection.value;
  EsysOut<TPM2B_ATTEST> quoted;
  EsysOut<TPMT_SIGNATURE> signature;
  const TSS2_RC rc = Esys_Quote(state.context, ak.value, *session, ESYS_TR_NONE, ESYS_TR_NONE, &nonce.value, &scheme,
                                &pcrs, quoted.out(), signature.out());
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));

  auto ak_public = read_public_name(state, ak);
  if (!ak_public) return std::unexpected(std::move(ak_public.error()));
  auto& pub = std::get<resp::ReadPublicName>(*ak_public);
  auto spki = tpm_public_to_spki(pub.public_area.value);
  if (!spki) return std::unexpected(std::move(spki.error()));

  QuoteBundle bundle;
  bundle.attestation = TpmAttest(*quoted.p);
  bundle.signature = TpmSignature(*signature.p);
  bundle.pcr_selection = selection;
  bundle.ak_subject_public_key_info = std::move(*spki);
  bundle.ak_name = pub.name;
  bundle.hashing_algorithm = tpm_hash_from_alg_id(pub.public_area.value.nameAlg).value_or(TpmHashAlgorithm::Null);
  bundle.ak_attributes = pub.public_area.value.objectAttributes;
  return resp::QuoteBundle{std::move(bundle)};
}

}  // namespace qnl_tpm::handlers
