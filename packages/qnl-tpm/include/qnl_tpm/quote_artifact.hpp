#pragma once
// The quote artifact: the JSON object in which a TPM key provider keeps a quote (attestation,
// signature, AK name and attributes, nonce, bank, PCR numbers), wrapped as the attestation
// artifact of kind "tpm_quote"; and its reader, which turns a stored artifact into the `TpmQuote`
// evidence record.
//
//   auto artifact = qnl_tpm::quote_attestation_artifact(bundle, nonce, DigestAlgorithm::Sha256);
//   // artifact.attestation.data: {"quote_attest":"...","quote_signature":"...",...}
//   auto quote = qnl_tpm::decode_quote_artifact(artifact);   // TpmQuote or an error text
//
// Byte members are base64url without padding; the reader refuses padding and non-canonical
// trailing bits. Stored artifacts are outside input: the attestation and signature are read back
// with the stack's bounds-checked unmarshalling.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/key_provider.hpp"
#include "foundation/key_provider_error.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_posture_evidence/attestation_records.hpp"

namespace qnl_tpm {

inline constexpr std::string_view kQuoteArtifactKind = "tpm_quote";

// The members of the quote artifact, in their written order.
struct QuoteArtifact {
  std::optional<Bytes> quote_attest;     // marshalled TPMS_ATTEST; left out when it cannot be marshalled
  std::optional<Bytes> quote_signature;  // marshalled TPMT_SIGNATURE; likewise
  Bytes quote_ak_name;
  Bytes quote_nonce;
  std::string quote_bank;                         // "sha256"
  std::vector<std::uint32_t> quote_pcr_selection;  // entry by entry, each ascending; banks not written
  std::uint32_t quote_ak_attributes = 0;
  std::string quote_hashing_algorithm;  // "Sha256", ... ("Null" for none)
  friend bool operator==(const QuoteArtifact&, const QuoteArtifact&) = default;
};

// The artifact of a quote bundle, its nonce and the bank the provider quoted.
QuoteArtifact quote_artifact(const QuoteBundle& bundle, std::span<const std::uint8_t> nonce, DigestAlgorithm bank);
// The same as an ordered JSON object.
qnl_wire::JsonValue quote_artifact_map(const QuoteBundle& bundle, std::span<const std::uint8_t> nonce,
                                       DigestAlgorithm bank);
// Kind "tpm_quote", type tpm, `data` the compact JSON text of the map (empty if it cannot be
// written), `parsed` the map.
foundation::AttestationArtifact quote_attestation_artifact(const QuoteBundle& bundle,
                                                           std::span<const std::uint8_t> nonce, DigestAlgorithm bank);

// base64url without padding; AttestationFailure "b64 decode: <decoder's message>".
std::expected<Bytes, foundation::KeyProviderError> decode_base64url(std::string_view text);

// Reads the `data` of a "tpm_quote" artifact. Failures, the first that applies:
//   "invalid JSON in TPM quote artifact: <parser message>"
//   "missing field 'quote_attest' in TPM quote artifact" (also for quote_signature, quote_ak_name,
//     quote_hashing_algorithm: absent or not a string)
//   "failed to decode TPMS_ATTEST bytes: ...", "failed to decode TPMT_SIGNATURE bytes: ...",
//   "failed to decode AK name bytes: ..."
//   "missing or invalid 'quote_ak_attributes' in TPM quote artifact" (not an unsigned integer)
//   "failed to unmarshall TPMS_ATTEST: ...", "failed to unmarshall TPMT_SIGNATURE: ..."
//   "Unsupported hashing algorithm: <name>" (a quoted bank without a digest algorithm)
//   "unsupported hashing algorithm: '<text>'" (quote_hashing_algorithm other than Sha1 to Sha512)
qnl_error::Result<qnl_posture_evidence::TpmQuote> decode_quote_artifact(const foundation::AttestationArtifact& artifact);

}  // namespace qnl_tpm

template <>
inline constexpr auto qnl_wire::schema<qnl_tpm::QuoteArtifact> = qnl_wire::record<qnl_tpm::QuoteArtifact>(
    "QuoteArtifact", qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_attest>("quote_attest").omit_if_absent(),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_signature>("quote_signature").omit_if_absent(),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_ak_name>("quote_ak_name"),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_nonce>("quote_nonce"),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_bank>("quote_bank"),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_pcr_selection>("quote_pcr_selection"),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_ak_attributes>("quote_ak_attributes"),
    qnl_wire::field<&qnl_tpm::QuoteArtifact::quote_hashing_algorithm>("quote_hashing_algorithm"));
