// The evidence of a new key: its certification by a throw-away attestation key, and the PCR quotes
// its creation's extensions ask for, both kept as members of the key's metadata map.

#include <charconv>

#include "certify_run.hpp"
#include "creation.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/pcr.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"

namespace qnl_tpm_prov::v1 {

namespace {

constexpr std::size_t kNonceSize = 32;

std::string b64(foundation::ByteView bytes) { return qnl_wire::base64url_encode(bytes); }

void set_path(qnl_wire::JsonValue& map, std::vector<std::string> path, qnl_wire::JsonValue value) {
  foundation::set_attribute_path(map, path, std::move(value));
}

KeyProviderV1Error marshalling_failure(std::string_view what, const qnl_error::Error& e) {
  auto inner = foundation::KeyProviderError::attestation_failure(std::string(what) + e.message());
  return KeyProviderV1Error::device_error(qnl_error::Error(foundation::to_string(inner)));
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An unsigned 32-bit decimal number, a leading '+' allowed.
std::optional<std::uint32_t> pcr_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return n;
}

// The quote taken under the mutex: the attestation key is made, used and flushed in one run.
struct Quoted {
  qnl_tpm::QuoteBundle bundle;
  foundation::SecretBytes nonce;
};
Task<std::expected<Quoted, std::string>> quote_once(const qnl_tpm::TpmContextHandle& h, const qnl_tpm::TpmPcrSelection& selection) {
  auto ak = co_await qnl_tpm::create_ak(h);
  if (!ak) co_return std::unexpected("failed to create AK: " + ak.error().message());
  auto random = co_await qnl_tpm::random_bytes(h, kNonceSize);
  if (random && random->size() != kNonceSize) {
    random = qnl_error::fail("TPM RNG returned " + std::to_string(random->size()) + " bytes, expected 32");
  }
  if (!random) {
    (void)co_await ak->flush(h);
    co_return std::unexpected("failed to generate nonce: " + random.error().message());
  }
  foundation::SecretBytes nonce = foundation::SecretBytes::take(std::move(*random));
  auto bundle = co_await qnl_tpm::quote(h, selection, nonce.view(), ak->handle);
  (void)co_await ak->flush(h);
  if (!bundle) co_return std::unexpected("TPM quote failed: " + bundle.error().message());
  co_return Quoted{std::move(*bundle), std::move(nonce)};
}

// The request itself; a failure is its text.
Task<std::expected<void, std::string>> run_quote(TpmServiceRecord tpm, const foundation::KeyExtensionRequest& request,
                                                 qnl_wire::JsonValue& metadata) {
  auto params = parse_quote_params(request.params);
  if (!params) co_return std::unexpected(std::move(params.error()));
  auto selection = qnl_tpm::pcr_selection_from_indices(params->bank, params->pcrs, true);
  if (!selection) co_return std::unexpected("failed to build PCR selection: " + foundation::to_string(selection.error()));

  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(foundation::to_string(guard.error()));
  auto quoted = co_await quote_once(tpm->tpm, *selection);
  guard->unlock();
  if (!quoted) co_return std::unexpected(std::move(quoted.error()));

  auto attest = detail::attest_bytes(quoted->bundle.attestation);
  if (!attest) {
    co_return std::unexpected("failed to marshall attestation: " +
                              foundation::to_string(foundation::KeyProviderError::attestation_failure("marshall attest: " + attest.error().message())));
  }
  auto signature = qnl_tpm::marshal_tpm_signature(quoted->bundle.signature.value);
  if (!signature) {
    co_return std::unexpected("failed to marshall signature: " +
                              foundation::to_string(foundation::KeyProviderError::attestation_failure("marshall sig: " + signature.error().message())));
  }

  std::size_t n = 0;
  if (const auto* t = metadata.find("tpm")) {
    if (const auto* q = t->find("quote"); q && q->is_object()) n = q->as_object().size();
  }
  const std::string entry = std::to_string(n);
  const std::string alg = hash_algorithm_name(quoted->bundle.hashing_algorithm);
  auto set = [&](const char* member, qnl_wire::JsonValue v) { set_path(metadata, {"tpm", "quote", entry, member}, std::move(v)); };
  set("nonce", b64(quoted->nonce.view()));
  set("attest", b64(*attest));
  set("signature", b64(*signature));
  set("pcr_bank", alg);
  auto pcrs = qnl_wire::JsonValue::array();
  const TPML_PCR_SELECTION& reported = quoted->bundle.pcr_selection.value;
  for (std::uint32_t i = 0; i < reported.count && i < TPM2_NUM_PCR_BANKS; ++i) {
    for (auto pcr : qnl_tpm::selected_pcrs(reported.pcrSelections[i])) pcrs.push_back(std::uint64_t{pcr});
  }
  set("pcr_selection", std::move(pcrs));
  set("ak_name", b64(detail::tpm_name_bytes(quoted->bundle.ak_name)));
  set("ak_attributes", std::uint64_t{quoted->bundle.ak_attributes});
  set("name_alg", alg);
  if (!params->read_values) co_return std::expected<void, std::string>{};

  auto again = co_await lock_tpm(*tpm);
  if (!again) co_return std::unexpected(std::string("failed to read PCR values"));
  auto values = co_await qnl_tpm::read_pcrs(tpm->tpm, *selection);
  again->unlock();
  if (!values) co_return std::unexpected(std::string("failed to read PCR values"));
  auto object = qnl_wire::JsonValue::object();
  for (const auto& v : *values) object.insert(std::to_string(v.index), qnl_wire::hex_encode(v.digest));
  set("pcr_values", std::move(object));
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::string hash_algorithm_name(qnl_tpm::TpmHashAlgorithm algorithm) {
  using H = qnl_tpm::TpmHashAlgorithm;
  switch (algorithm) {
    case H::Sha1: return "sha1";
    case H::Sha256: return "sha256";
    case H::Sha384: return "sha384";
    case H::Sha512: return "sha512";
    default: break;
  }
  return "unknown(" + std::string(qnl_tpm::debug_name(algorithm)) + ")";
}

Task<KeyProviderV1Result<CertifyEvidence>> collect_certify_evidence(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary,
                                                                    const qnl_tpm::TpmObjectBlob& blob,
                                                                    const std::optional<foundation::SecretBytes>& auth_value) {
  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto certified = co_await detail::certify_loaded_key(tpm->tpm, auth_value, primary, blob);
  guard->unlock();
  if (!certified) co_return std::unexpected(KeyProviderV1Error::device_error(std::move(certified.error().error)));

  const qnl_tpm::CertifyBundle& bundle = certified->bundle;
  auto attest = detail::attest_bytes(bundle.attestation);
  if (!attest) co_return std::unexpected(marshalling_failure("marshall attest: ", attest.error()));
  auto signature = qnl_tpm::marshal_tpm_signature(bundle.signature.value);
  if (!signature) co_return std::unexpected(marshalling_failure("marshall sig: ", signature.error()));
  detail::CertifyEvidenceRecord record{std::move(*attest),
                                       std::move(*signature),
                                       detail::tpm_name_bytes(bundle.certified_name),
                                       bundle.object_spki,
                                       detail::tpm_name_bytes(bundle.ak_name),
                                       hash_algorithm_name(bundle.hashing_algorithm),
                                       bundle.ak_attributes,
                                       std::move(certified->nonce)};
  auto text = detail::certify_evidence_json(record);
  if (!text) co_return std::unexpected(KeyProviderV1Error::internal(std::move(text.error())));

  CertifyEvidence evidence{std::move(*text), qnl_wire::JsonValue::object()};
  auto set = [&](const char* member, qnl_wire::JsonValue v) { set_path(evidence.map, {"tpm", "certify", member}, std::move(v)); };
  set("nonce", b64(record.nonce));
  set("ak_name", b64(record.ak_name));
  set("certified_name", b64(record.certified_name));
  set("attest", b64(record.attest));
  set("signature", b64(record.signature));
  set("object_spki", b64(record.object_spki));
  set("name_alg", *record.name_alg);
  set("ak_attributes", std::uint64_t{*record.ak_attributes});
  co_return evidence;
}

std::expected<QuoteParams, std::string> parse_quote_params(const qnl_wire::JsonValue& params) {
  QuoteParams out;
  if (const auto* flag = params.find("read_pcr_values"); flag && flag->kind() == qnl_wire::ValueKind::Bool) {
    out.read_values = flag->as_bool();
  }
  const auto* pcrs = params.find("pcrs");
  if (!pcrs || !pcrs->is_string()) return out;
  const std::string_view text = pcrs->as_string();
  const auto colon = text.find(':');
  const std::string_view bank_text = text.substr(0, colon);
  auto bank = foundation::parse_digest_algorithm(bank_text);
  using D = foundation::DigestAlgorithm;
  if (!bank || (*bank != D::Sha1 && *bank != D::Sha256 && *bank != D::Sha384 && *bank != D::Sha512)) {
    return std::unexpected("unsupported PCR bank: " + std::string(bank_text));
  }
  out.bank = *bank;
  if (colon == std::string_view::npos) return out;
  std::vector<std::uint32_t> list;
  std::string_view rest = text.substr(colon + 1);
  while (true) {
    const auto comma = rest.find(',');
    if (auto n = pcr_number(trim(rest.substr(0, comma)))) list.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!list.empty()) out.pcrs = std::move(list);
  return out;
}

Task<KeyProviderV1Result<void>> collect_quote_evidence(TpmServiceRecord tpm, const foundation::KeyExtensionRequest& request,
                                                       qnl_wire::JsonValue& metadata) {
  auto done = co_await run_quote(std::move(tpm), request, metadata);
  if (!done && request.critical) {
    co_return std::unexpected(KeyProviderV1Error::extension_failed(std::string(kTpmQuoteExtension), std::move(done.error())));
  }
  co_return KeyProviderV1Result<void>{};
}

}  // namespace qnl_tpm_prov::v1
