#pragma once
// The algorithm vocabulary that TPM requests carry: the system's digest and signing algorithms,
// and the TPM's own hash identifiers, with their diagnostic names and TCG identifiers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/crypto_vocabulary_diag.hpp"

namespace qnl_error {
class DiagWriter;
}

namespace qnl_tpm {

using qnl_error::DiagWriter;

// The system's digest and signing algorithms (text forms `foundation::to_string`, "sha256",
// "rsa-pss-sha256"; diagnostic names `foundation::debug_name`, "Sha256", "RsaPssWithSha256").
using DigestAlgorithm = foundation::DigestAlgorithm;
using SignatureAlgorithm = foundation::SigningAlgorithm;
using foundation::debug_name;
using foundation::to_string;

// The digest of the algorithm's hash; fails with "unsupported signing algorithm mapping: <name>".
std::expected<DigestAlgorithm, std::string> digest_algorithm(SignatureAlgorithm a);

// A TPM hash algorithm in the worker's own numbering.
enum class TpmHashAlgorithm : std::uint8_t { Sha1, Sha256, Sha384, Sha512, Sm3_256, Sha3_256, Sha3_384, Sha3_512, Null };

std::string_view debug_name(TpmHashAlgorithm h);
void render(DiagWriter& w, TpmHashAlgorithm h);
// The TCG algorithm identifier (TPM2_ALG_ID).
std::uint16_t tpm_alg_id(TpmHashAlgorithm h);
std::optional<TpmHashAlgorithm> tpm_hash_from_alg_id(std::uint16_t id);
// The eight digest algorithms that name a TPM hash; the others fail with
// "Unsupported digest algorithm: <debug name>".
std::expected<TpmHashAlgorithm, std::string> to_tpm_hash_algorithm(DigestAlgorithm d);
std::optional<DigestAlgorithm> digest_from_tpm_alg_id(std::uint16_t id);

// The name of a TCG algorithm identifier as TPM descriptions list it ("Rsa", "EcDsa", "Sha256").
std::optional<std::string_view> tpm_algorithm_name(std::uint16_t id);

}  // namespace qnl_tpm
