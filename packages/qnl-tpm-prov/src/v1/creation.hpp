#pragma once
// The steps of a first-generation key creation, in the order the creation runs them: the key made
// under a transient primary and named, the generator properties, the certification evidence, the
// quote evidence of the creation's extensions, the creation properties and the certificate
// request. Each step that talks to the TPM takes the mutex for its own run of commands.

#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "foundation/key_creation_properties.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_tpm_prov::v1 {

// ---- provisioning and naming

struct ProvisionedKey {
  qnl_tpm::TpmPrimary primary;  // transient; flushed by the caller at the end
  qnl_tpm::TpmObjectBlob blob;
  foundation::PublicKey public_key;  // from the public area CreateSigningChild answered
  foundation::Bytes spki;            // from the public area read back from the TPM
};
// The new key's template: RSA (4096 bits for rsa4096, else 2048) for rsa256/384/512, ECC for
// ecdsa-sha256/384, SHA-256 names; UnsupportedAlgorithm (the algorithm's text) for any other.
KeyProviderV1Result<qnl_tpm::SigningChildRequest> signing_child_template(foundation::SigningAlgorithm algorithm,
                                                                         foundation::KeyType type,
                                                                         const std::optional<foundation::SecretBytes>& auth_value);
// A transient primary, the key under it (with the PIN as its authorization value), loaded once to
// read its public area back. TPM failures are DeviceError, public-key failures Internal; the
// primary is flushed on failure.
Task<KeyProviderV1Result<ProvisionedKey>> provision_signing_key(TpmServiceRecord tpm, foundation::SigningAlgorithm algorithm,
                                                                foundation::KeyType type,
                                                                const std::optional<foundation::SecretBytes>& auth_value);

struct NamedKey {
  foundation::Bytes name;
  foundation::SecretBytes private_blob;  // marshalled TPM2B_PRIVATE
  foundation::Bytes public_blob;         // marshalled TPMT_PUBLIC
  std::string id;                        // SHA-256 of name, public blob and private blob, hexadecimal
  std::string uri;                       // "tpm://key?v=1&id=<id>"
};
// Loads the key once more for its TPM name, then marshals its blobs and derives its id and URI.
// Every failure is Internal; the primary is left to the caller.
Task<KeyProviderV1Result<NamedKey>> name_signing_key(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary,
                                                     const qnl_tpm::TpmObjectBlob& blob);

// ---- evidence

// "sha1", "sha256", "sha384", "sha512"; "unknown(Sm3_256)" and the like for the others.
std::string hash_algorithm_name(qnl_tpm::TpmHashAlgorithm algorithm);

struct CertifyEvidence {
  std::string json;            // the evidence JSON text, kept in the record
  qnl_wire::JsonValue map;     // {"tpm":{"certify":{...}}}, which the later steps extend
};
// A throw-away attestation key certifies the key over a fresh nonce. TPM and marshalling failures
// are DeviceError (marshalling as an attestation failure inside), JSON writing Internal.
Task<KeyProviderV1Result<CertifyEvidence>> collect_certify_evidence(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary,
                                                                    const qnl_tpm::TpmObjectBlob& blob,
                                                                    const std::optional<foundation::SecretBytes>& auth_value);

// What a quote extension asks for: "pcrs" ("<bank>" or "<bank>:<i,j,...>") and "read_pcr_values".
struct QuoteParams {
  foundation::DigestAlgorithm bank = foundation::DigestAlgorithm::Sha256;
  std::vector<std::uint32_t> pcrs{0};
  bool read_values = false;
};
// The failure text "unsupported PCR bank: <bank text>" for a bank other than sha1, sha256, sha384
// or sha512; pieces of the list that are no unsigned 32-bit number are skipped; [0] when none is
// left.
std::expected<QuoteParams, std::string> parse_quote_params(const qnl_wire::JsonValue& params);

// Quotes the requested PCRs with a throw-away attestation key over a fresh nonce and writes the
// evidence under "tpm"."quote"."<n>" of `metadata` (n: the members that object had). A failure is
// ExtensionFailed when the request is critical; otherwise it ends the request quietly.
Task<KeyProviderV1Result<void>> collect_quote_evidence(TpmServiceRecord tpm, const foundation::KeyExtensionRequest& request,
                                                       qnl_wire::JsonValue& metadata);

// ---- description of the key

// GetTpmInfo under the mutex (DeviceError), then the TPM as the key's generator.
Task<KeyProviderV1Result<foundation::GeneratorProperties>> collect_tpm_generator_properties(TpmServiceRecord tpm);
foundation::GeneratorProperties tpm_generator_properties(const qnl_tpm::TpmInfo& info);

struct KeyMetadata {
  foundation::KeyCreationProperties properties;
  std::string json;    // their JSON text, returned with the key
  std::string digest;  // SHA-384 of the text, lower-case hexadecimal
};
KeyProviderV1Result<KeyMetadata> build_key_metadata(const foundation::KeyCreationContext& context,
                                                    const foundation::KeyUsagePolicy& policy, const qnl_wire::JsonValue& map,
                                                    const std::string& evidence_json,
                                                    foundation::GeneratorProperties generator);

// The certificate request for the key, signed inside the TPM (with the key's PIN when it has one):
// "Failed to parse subject DN: ..." for a subject that does not read, Internal for every other
// failure.
Task<KeyProviderV1Result<std::string>> build_key_csr(TpmServiceRecord tpm, std::string subject,
                                                     foundation::KeyCreationProperties properties,
                                                     qnl_tpm::KeyHandle primary, const qnl_tpm::TpmObjectBlob& blob,
                                                     foundation::SigningAlgorithm algorithm, foundation::Bytes spki,
                                                     const std::optional<foundation::SecretBytes>& auth_value);

}  // namespace qnl_tpm_prov::v1
