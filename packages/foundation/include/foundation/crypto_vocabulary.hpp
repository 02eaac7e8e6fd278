#pragma once
// The key vocabulary every crypto component speaks: signing and digest algorithms, key types,
// usage policies, key locations and attestation kinds. Each enumeration has a text form
// (`to_string`, lower case) and a debug form (`debug_name`, the CamelCase variant name).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

enum class SigningAlgorithm : std::uint8_t {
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
inline constexpr std::size_t kSigningAlgorithmCount = 22;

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
inline constexpr std::size_t kDigestAlgorithmCount = 14;

enum class KeyType : std::uint8_t { Rsa1024, Rsa2048, Rsa4096, EccP256, EccP384 };

enum class FactorSource : std::uint8_t { Internal, External };

// The user verification that uses of a key need.
struct KeyUsagePolicy {
  enum class Kind : std::uint8_t { None, Pin, Bio, PinBio };
  Kind kind = Kind::None;
  FactorSource pin = FactorSource::Internal;  // meaningful for Pin and PinBio
  FactorSource bio = FactorSource::Internal;  // meaningful for Bio and PinBio

  static KeyUsagePolicy none() { return {}; }
  static KeyUsagePolicy with_pin(FactorSource s) { return {Kind::Pin, s, FactorSource::Internal}; }
  static KeyUsagePolicy with_bio(FactorSource s) { return {Kind::Bio, FactorSource::Internal, s}; }
  static KeyUsagePolicy with_pin_bio(FactorSource p, FactorSource b) { return {Kind::PinBio, p, b}; }

  friend bool operator==(const KeyUsagePolicy& a, const KeyUsagePolicy& b);
};

enum class Exportability : std::uint8_t { Exportable, NotExportable };
enum class KeyLocation : std::uint8_t { Platform, Roaming, Software };
enum class KeyStorage : std::uint8_t { Pcsc, Ncrypt, Tpm };
enum class HardwareKind : std::uint8_t { Tpm, Enclave, Piv };
enum class AttestationKind : std::uint8_t { Tpm, Piv, Ase };
enum class AttestationCapability : std::uint8_t { Attested, Unattested };
enum class CertificateFormat : std::uint8_t { Pem, Der };

// Text forms ("rsa-pss-sha256", "sha3_256", "p384", "not_exportable", ...).
std::string_view to_string(SigningAlgorithm a);
std::string_view to_string(DigestAlgorithm d);
std::string_view to_string(KeyType t);
std::string_view to_string(FactorSource s);  // "Internal", "External"
std::string_view to_string(Exportability e);
std::string_view to_string(KeyLocation l);
std::string_view to_string(KeyStorage s);
std::string_view to_string(HardwareKind k);
std::string_view to_string(AttestationKind k);

// Debug forms ("RsaPssWithSha256", "Sha3_256", "EccP384", "NotExportable", ...).
std::string_view debug_name(SigningAlgorithm a);
std::string_view debug_name(DigestAlgorithm d);
std::string_view debug_name(KeyType t);
std::string_view debug_name(FactorSource s);
std::string_view debug_name(Exportability e);
std::string_view debug_name(KeyLocation l);
std::string_view debug_name(AttestationCapability c);
std::string_view debug_name(CertificateFormat f);
// "None", "Pin { pin: Internal }", "Bio { bio: External }", "PinBio { pin: Internal, bio: External }".
std::string debug_string(const KeyUsagePolicy& p);

// Exact text-form lookups (the names the record readers accept).
std::optional<SigningAlgorithm> signing_algorithm_from_text(std::string_view text);
std::optional<DigestAlgorithm> digest_algorithm_from_text(std::string_view text);
std::optional<KeyType> key_type_from_text(std::string_view text);

// The lenient reader of digest names in stored records: trims, drops blanks, '-' and '_',
// lower-cases, then matches ("SHA-256", "sha2-256" and " Sha 256 " all read as sha256). Fails with
// the reader's message.
std::expected<DigestAlgorithm, std::string> parse_digest_algorithm(std::string_view text);

// The signing algorithm a new key of this type gets; rsa1024 has none.
std::expected<SigningAlgorithm, std::string> default_signing_algorithm(KeyType t);

// Byte length of the digest's output; 0 for None.
std::size_t digest_output_size(DigestAlgorithm d);

}  // namespace foundation
