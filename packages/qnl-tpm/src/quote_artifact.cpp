#include "qnl_tpm/quote_artifact.hpp"

#include <fmt/format.h>
#include <tss2/tss2_mu.h>

#include "qnl_tpm/error.hpp"
#include "qnl_tpm/pcr.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_reader.hpp"

namespace qnl_tpm {

namespace {

using qv_ai_domain::SignatureFamily;
using qv_ai_domain::TpmAkAttribute;

std::optional<Bytes> marshal_signature(const TPMT_SIGNATURE& signature) {
  auto bytes = marshal_tpm_signature(signature);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

SignatureFamily signature_family(TPMI_ALG_SIG_SCHEME alg) {
  switch (alg) {
    case TPM2_ALG_RSASSA: return SignatureFamily::Rsa;
    case TPM2_ALG_RSAPSS: return SignatureFamily::RsaPss;
    case TPM2_ALG_ECDSA: return SignatureFamily::Ecdsa;
    case TPM2_ALG_ECDAA: return SignatureFamily::Ecdaa;
    case TPM2_ALG_SM2: return SignatureFamily::Sm2;
    case TPM2_ALG_ECSCHNORR: return SignatureFamily::EcSchnorr;
    case TPM2_ALG_HMAC: return SignatureFamily::Hmac;
    default: return SignatureFamily::Null;
  }
}

constexpr std::pair<std::uint32_t, TpmAkAttribute> kAkAttributeBits[] = {
    {0x00010000, TpmAkAttribute::Restricted},  {0x00040000, TpmAkAttribute::SignEncrypt},
    {0x00000002, TpmAkAttribute::FixedTpm},    {0x00000010, TpmAkAttribute::FixedParent},
    {0x00000020, TpmAkAttribute::SensitiveDataOrigin}, {0x00000040, TpmAkAttribute::UserWithAuth},
    {0x00000400, TpmAkAttribute::NoDa},
};

qnl_error::Error missing(std::string_view key) {
  return qnl_error::Error(fmt::format("missing field '{}' in TPM quote artifact", key));
}

// The string member `key`, base64url-decoded; `what` names it in the decoding failure.
qnl_error::Result<Bytes> bytes_member(const qnl_wire::JsonValue& root, std::string_view key, std::string_view what) {
  const qnl_wire::JsonValue* v = root.is_object() ? root.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) return std::unexpected(missing(key));
  auto bytes = qnl_wire::base64url_decode(v->as_string());
  if (!bytes) return std::unexpected(qnl_error::Error(fmt::format("failed to decode {} bytes: {}", what, bytes.error())));
  return std::move(*bytes);
}

std::string bank_name(TPMI_ALG_HASH id) {
  if (auto h = tpm_hash_from_alg_id(id)) return std::string(debug_name(*h));
  if (auto n = tpm_algorithm_name(id)) return std::string(*n);
  return fmt::format("0x{:04x}", id);
}

}  // namespace

QuoteArtifact quote_artifact(const QuoteBundle& bundle, std::span<const std::uint8_t> nonce, DigestAlgorithm bank) {
  QuoteArtifact a;
  const TPM2B_ATTEST& attest = bundle.attestation.value;
  if (attest.size <= sizeof(attest.attestationData)) {
    a.quote_attest = Bytes(attest.attestationData, attest.attestationData + attest.size);
  }
  a.quote_signature = marshal_signature(bundle.signature.value);
  const TPM2B_NAME& name = bundle.ak_name.value;
  a.quote_ak_name = Bytes(name.name, name.name + std::min<std::size_t>(name.size, sizeof(name.name)));
  a.quote_nonce = Bytes(nonce.begin(), nonce.end());
  a.quote_bank = std::string(foundation::to_string(bank));
  const TPML_PCR_SELECTION& sel = bundle.pcr_selection.value;
  for (std::size_t i = 0; i < std::min<std::size_t>(sel.count, TPM2_NUM_PCR_BANKS); ++i) {
    for (std::uint32_t pcr : selected_pcrs(sel.pcrSelections[i])) a.quote_pcr_selection.push_back(pcr);
  }
  a.quote_ak_attributes = bundle.ak_attributes;
  a.quote_hashing_algorithm = std::string(debug_name(bundle.hashing_algorithm));
  return a;
}

qnl_wire::JsonValue quote_artifact_map(const QuoteBundle& bundle, std::span<const std::uint8_t> nonce,
                                       DigestAlgorithm bank) {
  return qnl_wire::to_json_value_of(quote_artifact(bundle, nonce, bank));
}

foundation::AttestationArtifact quote_attestation_artifact(const QuoteBundle& bundle,
                                                           std::span<const std::uint8_t> nonce, DigestAlgorithm bank) {
  const QuoteArtifact a = quote_artifact(bundle, nonce, bank);
  foundation::AttestationArtifact out;
  out.kind = std::string(kQuoteArtifactKind);
  out.attestation.type = foundation::AttestationKind::Tpm;
  if (auto text = qnl_wire::encode_json(a)) out.attestation.data.assign(text->begin(), text->end());
  out.parsed = qnl_wire::to_json_value_of(a);
  return out;
}

std::expected<Bytes, foundation::KeyProviderError> decode_base64url(std::string_view text) {
  auto bytes = qnl_wire::base64url_decode(text);
  if (!bytes) return std::unexpected(foundation::KeyProviderError::attestation_failure("b64 decode: " + bytes.error()));
  return std::move(*bytes);
}

qnl_error::Result<qnl_posture_evidence::TpmQuote> decode_quote_artifact(const foundation::AttestationArtifact& artifact) {
  const auto& data = artifact.attestation.data;
  auto root = qnl_wire::parse_json(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!root) return std::unexpected(qnl_error::Error("invalid JSON in TPM quote artifact: " + root.error().text()));

  qnl_posture_evidence::TpmQuote out;
  auto attest = bytes_member(*root, "quote_attest", "TPMS_ATTEST");
  if (!attest) return std::unexpected(std::move(attest.error()));
  auto signature = bytes_member(*root, "quote_signature", "TPMT_SIGNATURE");
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto ak_name = bytes_member(*root, "quote_ak_name", "AK name");
  if (!ak_name) return std::unexpected(std::move(ak_name.error()));

  const qnl_wire::JsonValue* attrs = root->is_object() ? root->find("quote_ak_attributes") : nullptr;
  std::uint64_t attributes = 0;
  if (attrs != nullptr && attrs->kind() == qnl_wire::ValueKind::U64) {
    attributes = attrs->as_u64();
  } else if (attrs != nullptr && attrs->kind() == qnl_wire::ValueKind::I64 && attrs->as_i64() >= 0) {
    attributes = static_cast<std::uint64_t>(attrs->as_i64());
  } else {
    return std::unexpected(qnl_error::Error("missing or invalid 'quote_ak_attributes' in TPM quote artifact"));
  }
  const qnl_wire::JsonValue* hashing = root->is_object() ? root->find("quote_hashing_algorithm") : nullptr;
  if (hashing == nullptr || !hashing->is_string()) return std::unexpected(missing("quote_hashing_algorithm"));

  Wiped<TPMS_ATTEST> parsed_attest;
  std::size_t offset = 0;
  if (TSS2_RC rc = Tss2_MU_TPMS_ATTEST_Unmarshal(attest->data(), attest->size(), &offset, &parsed_attest.value);
      rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_error::Error("failed to unmarshall TPMS_ATTEST: " + tss_error(rc).message()));
  }
  TPMT_SIGNATURE parsed_signature{};
  offset = 0;
  if (TSS2_RC rc = Tss2_MU_TPMT_SIGNATURE_Unmarshal(signature->data(), signature->size(), &offset, &parsed_signature);
      rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_error::Error("failed to unmarshall TPMT_SIGNATURE: " + tss_error(rc).message()));
  }

  if (parsed_attest.value.type == TPM2_ST_ATTEST_QUOTE) {
    const TPML_PCR_SELECTION& sel = parsed_attest.value.attested.quote.pcrSelect;
    for (std::size_t i = 0; i < std::min<std::size_t>(sel.count, TPM2_NUM_PCR_BANKS); ++i) {
      const TPMS_PCR_SELECTION& entry = sel.pcrSelections[i];
      auto hash = tpm_hash_from_alg_id(entry.hash);
      auto bank = hash ? algorithm_code_from_index(*hash) : qnl_error::Result<DigestAlgorithm>(std::unexpected(
                                                                qnl_error::Error("Unsupported hashing algorithm: " +
                                                                                 bank_name(entry.hash))));
      if (!bank) return std::unexpected(std::move(bank.error()));
      out.pcr_selection.push_back(qnl_posture_evidence::TpmPcrSelection{*bank, selected_pcrs(entry)});
    }
  }
  for (const auto& [bit, attribute] : kAkAttributeBits) {
    if ((static_cast<std::uint32_t>(attributes) & bit) != 0) out.ak_attributes.attributes.push_back(attribute);
  }
  const std::string& h = hashing->as_string();
  if (h == "Sha1") {
    out.ak_attributes.digest_algorithm = DigestAlgorithm::Sha1;
  } else if (h == "Sha256") {
    out.ak_attributes.digest_algorithm = DigestAlgorithm::Sha256;
  } else if (h == "Sha384") {
    out.ak_attributes.digest_algorithm = DigestAlgorithm::Sha384;
  } else if (h == "Sha512") {
    out.ak_attributes.digest_algorithm = DigestAlgorithm::Sha512;
  } else {
    return std::unexpected(qnl_error::Error(fmt::format("unsupported hashing algorithm: '{}'", h)));
  }
  out.ak_attributes.signature_family = signature_family(parsed_signature.sigAlg);
  out.tpm2b_attest = std::move(*attest);
  out.tpmt_signature = std::move(*signature);
  out.ak_name = std::move(*ak_name);
  return out;
}

}  // namespace qnl_tpm
