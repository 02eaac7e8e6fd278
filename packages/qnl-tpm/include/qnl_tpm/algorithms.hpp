#pragma once
// The algorithm vocabulary that TPM requests carry: digest algorithms, signature algorithms and
// the TPM's own hash identifiers, with their text and diagnostic names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qnl_tpm {

class DiagWriter;

enum class DigestAlgorithm : std::uint8_t {
  None,
  Sha1,
  Sha224,
  Sha256,
  Sha384,
  Sha512,
  Streebog256,
  Streebog512,
  Md5,
  Sm3_256,
  Sha3_224,
  Sha3_256,
  Sha3_384,
  Sha3_512,
};

// "sha256"
std::string_view to_string(DigestAlgorithm d);
// "Sha256"
std::string_view debug_name(DigestAlgorithm d);
void render(DiagWriter& w, DigestAlgorithm d);

enum class SignatureAlgorithm : std::uint8_t {
  RsaWithSha256,
  RsaWithSha224,
  RsaWithSha384,
  RsaWithSha512,
  RsaPssWithSha224,
  RsaPssWithSha256,
  RsaPssWithSha384,
  RsaPssWithSha512,
  EcdsaWithSha256,
  EcdsaWithSha384,
  EcdsaWithSha512,
  EcdaaWithSha256,
  EcdaaWithSha384,
  EcdaaWithSha512,
  Sm2WithSm3,
  HmacWithSha1,
  HmacWithSha256,
  HmacWithSha384,
  HmacWithSha512,
  MlDsa44,
  MlDsa65,
  MlDsa87,
};

// "rsa-pss-sha256"
std::string_view to_string(SignatureAlgorithm a);
// "RsaPssWithSha256"
std::string_view debug_name(SignatureAlgorithm a);
void render(DiagWriter& w, SignatureAlgorithm a);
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
