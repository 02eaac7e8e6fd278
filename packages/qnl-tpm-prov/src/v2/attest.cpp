// Attestation of a stored key: the certification evidence kept in its record and, when asked, a
// fresh quote of PCRs by a throw-away attestation key (the key itself is not loaded).

#include "common.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/pcr.hpp"
#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::AttestationArtifact;
using foundation::SecretBytes;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;

constexpr std::size_t kNonceSize = 32;

const foundation::TpmQuoteRequest* first_quote(const foundation::AttestationRequest& request) {
  for (const auto& item : request.items) {
    if (const auto* q = std::get_if<foundation::TpmQuoteRequest>(&item)) return q;
  }
  return nullptr;
}

// The checks of a quote request that need no TPM, and its PCR selection.
KeyProviderResult<qnl_tpm::TpmPcrSelection> quote_selection(const foundation::TpmQuoteRequest& q) {
  if (q.pcr_indices.empty()) return std::unexpected(KeyProviderError::invalid_argument("empty pcr list"));
  if (q.strict && std::any_of(q.pcr_indices.begin(), q.pcr_indices.end(), [](std::uint32_t i) { return i >= 24; })) {
    return std::unexpected(KeyProviderError::invalid_argument("pcr index > 23"));
  }
  if (q.bank == foundation::DigestAlgorithm::Sha1) {
    return std::unexpected(KeyProviderError::policy_violation("sha1 quote bank disabled"));
  }
  return qnl_tpm::pcr_selection_from_indices(q.bank, q.pcr_indices, q.strict);
}

struct Quoted {
  qnl_tpm::QuoteBundle bundle;
  SecretBytes nonce;
};

// Under the mutex: the attestation key, the nonce, the quote, the key's flush.
Task<KeyProviderResult<Quoted>> run_quote(const qnl_tpm::TpmContextHandle& h, const qnl_tpm::TpmPcrSelection& selection,
                                         const std::optional<foundation::Bytes>& caller_nonce) {
  auto ak = co_await qnl_tpm::create_ak(h);
  if (!ak) co_return std::unexpected(KeyProviderError::attestation_failure("create AK: " + ak.error().message()));
  SecretBytes nonce;
  if (caller_nonce) {
    nonce = SecretBytes(std::span<const std::uint8_t>(*caller_nonce));
  } else {
    auto random = co_await qnl_tpm::random_bytes(h, kNonceSize);
    if (random && random->size() != kNonceSize) {
      random = qnl_error::fail("TPM RNG returned " + std::to_string(random->size()) + " bytes, expected 32");
    }
    if (!random) {
      (void)co_await ak->flush(h);
      const auto inner = KeyProviderError::attestation_failure("nonce: " + random.error().message());
      co_return std::unexpected(KeyProviderError::attestation_failure("nonce: " + to_string(inner)));
    }
    nonce = SecretBytes::take(std::move(*random));
  }
  auto bundle = co_await qnl_tpm::quote(h, selection, nonce.view(), ak->handle);
  (void)co_await ak->flush(h);
  if (!bundle) co_return std::unexpected(KeyProviderError::attestation_failure("quote: " + bundle.error().message()));
  co_return Quoted{std::move(*bundle), std::move(nonce)};
}

}  // namespace

Task<KeyProviderResult<foundation::AttestationEvidence>> TpmKeyProvider2::attest(
    std::string_view key_id, foundation::AttestationRequest request) const {
  const std::string key_ref(key_id);
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!stored->record.attestation_data_b64) {
    co_return std::unexpected(KeyProviderError::attestation_failure("no attestation data"));
  }
  auto evidence = qnl_wire::base64url_decode(*stored->record.attestation_data_b64);
  if (!evidence) co_return std::unexpected(KeyProviderError::attestation_failure("b64 decode: " + evidence.error()));
  foundation::AttestationEvidence out;
  AttestationArtifact certify;
  certify.kind = "certify";
  certify.attestation.type = foundation::AttestationKind::Tpm;
  certify.attestation.data = std::move(*evidence);
  out.artifacts.push_back(std::move(certify));

  const foundation::TpmQuoteRequest* wanted = first_quote(request);
  if (wanted == nullptr) co_return out;
  const foundation::TpmQuoteRequest q = *wanted;
  auto selection = quote_selection(q);
  if (!selection) co_return std::unexpected(std::move(selection.error()));

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto quoted = co_await run_quote(tpm->tpm, *selection, request.nonce);
  guard->unlock();
  if (!quoted) co_return std::unexpected(std::move(quoted.error()));

  AttestationArtifact artifact = qnl_tpm::quote_attestation_artifact(quoted->bundle, quoted->nonce.view(), q.bank);
  if (q.include_pcr_values) {
    auto again = co_await v2::lock_tpm(*tpm);
    if (!again) co_return std::unexpected(std::move(again.error()));
    auto values = co_await qnl_tpm::read_pcrs(tpm->tpm, *selection);
    again->unlock();
    if (values && artifact.parsed) {  // a failed read is dropped
      auto list = qnl_wire::JsonValue::array();
      for (const auto& v : *values) {
        list.push_back(qnl_wire::JsonValue(qnl_wire::JsonValue::Object{
            {"index", qnl_wire::JsonValue(static_cast<std::uint64_t>(v.index))},
            {"digest", qnl_wire::JsonValue(qnl_wire::hex_encode(v.digest))}}));
      }
      artifact.parsed->insert("quote_pcr_values", std::move(list));
    }
  }
  out.artifacts.push_back(std::move(artifact));
  co_return out;
}

}  // namespace qnl_tpm_prov
