#pragma once
// ML-DSA (FIPS 204) signature verification and the ML-DSA SubjectPublicKeyInfo forms.
//
// Only verification of pure ML-DSA is here (the message is signed as is, no pre-hash); the
// context string is empty unless given. Hashing uses SHAKE128/SHAKE256 from OpenSSL, everything
// else (decoding, NTT arithmetic, sampling, hints) is our own. All inputs are public, so nothing
// here needs to run in constant time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_aws_lc_prov::mldsa {

enum class ParameterSet : std::uint8_t { MlDsa44, MlDsa65, MlDsa87 };

// "ml-dsa-44", "ml-dsa-65", "ml-dsa-87".
std::string_view name(ParameterSet set);
// Encoded sizes in bytes: public key 1312/1952/2592, signature 2420/3309/4627.
std::size_t public_key_size(ParameterSet set);
std::size_t signature_size(ParameterSet set);
// The parameter set whose encoded public key has this many bytes, if any.
std::optional<ParameterSet> parameter_set_for_key_size(std::size_t size);

// Why a signature was refused. Every kind means "not a valid signature"; the kinds only tell
// diagnostics apart.
enum class MlDsaErrorKind : std::uint8_t {
  PublicKeyLength,     // the public key does not have the parameter set's size
  SignatureLength,     // the signature does not have the parameter set's size
  ContextTooLong,      // the context string is longer than 255 bytes
  MalformedHint,       // the hint part of the signature is not the one valid encoding
  ResponseOutOfRange,  // a coefficient of the response z is at or beyond gamma1 - beta
  Mismatch,            // the recomputed challenge differs from the signature's
  Internal,            // SHAKE was not available from OpenSSL
};

struct MlDsaError {
  MlDsaErrorKind kind;
  // A lower-case diagnostic text, e.g. "ml-dsa-44 signature length 2419, expected 2420".
  std::string detail;

  const std::string& message() const { return detail; }
};

// Verifies `signature` over `message` with the encoded public key, for pure ML-DSA with the given
// context string (empty by default).
std::expected<void, MlDsaError> verify(ParameterSet set, std::span<const std::uint8_t> public_key,
                                       std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> context = {});

// ---- SubjectPublicKeyInfo --------------------------------------------------------------------

// Dotted algorithm identifiers: 2.16.840.1.101.3.4.3.17 / .18 / .19.
std::string_view oid_text(ParameterSet set);
// The content octets of the algorithm OBJECT IDENTIFIER (without tag and length).
std::span<const std::uint8_t> oid_der(ParameterSet set);
// The parameter set named by OBJECT IDENTIFIER content octets, if it is one of the three.
std::optional<ParameterSet> parameter_set_for_oid(std::span<const std::uint8_t> oid_content);
// The same from the identifier's arcs ({2, 16, 840, 1, 101, 3, 4, 3, 17} and so on).
std::optional<ParameterSet> parameter_set_for_oid_arcs(std::span<const std::uint64_t> arcs);

struct MlDsaPublicKey {
  ParameterSet set;
  std::vector<std::uint8_t> bytes;  // the encoded key, public_key_size(set) bytes

  friend bool operator==(const MlDsaPublicKey&, const MlDsaPublicKey&) = default;
};

// Failures of reading an ML-DSA SubjectPublicKeyInfo. The kinds and texts are those of the
// public-key error of the crypto layer.
enum class SpkiErrorKind : std::uint8_t {
  Asn1,                // "asn1  error: <detail>" (the DER could not be read, or bytes follow it)
  UnsupportedKeyType,  // "unsupported key type"
  BadKeySize,          // "bad key size" (size() holds the length found)
  MalformedEncoding,   // "malformed key encoding"
};

struct SpkiError {
  SpkiErrorKind kind;
  std::string asn1_detail;     // Asn1 only: what was wrong with the DER
  std::size_t found_size = 0;  // BadKeySize only

  std::size_t size() const { return found_size; }
  std::string message() const;
};

// The ML-DSA reader applied to an already split SPKI: the algorithm OID's content octets, whether
// the algorithm identifier carried parameters, the BIT STRING's unused-bit count and its bytes.
// An ML-DSA OID needs absent parameters (else MalformedEncoding) and its own key length (else
// BadKeySize with the length found); any other OID is taken by the key length alone (1312, 1952,
// 2592), other lengths fail with UnsupportedKeyType.
std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_parts(
    std::span<const std::uint8_t> oid_content, bool has_parameters, std::uint8_t unused_bits,
    std::span<const std::uint8_t> key_bits);

// Reads one DER SubjectPublicKeyInfo (nothing may follow it) with the ML-DSA reader above.
std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_der(std::span<const std::uint8_t> der);

// The DER SubjectPublicKeyInfo of a key: the ML-DSA OID without parameters and the key bytes.
std::vector<std::uint8_t> public_key_to_spki_der(ParameterSet set,
                                                 std::span<const std::uint8_t> key);

}  // namespace qnl_aws_lc_prov::mldsa
