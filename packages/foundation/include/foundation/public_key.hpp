#pragma once
// Public keys (EC P-256/P-384, RSA 1024/2048/4096, ML-DSA) and their DER SubjectPublicKeyInfo and
// raw forms.

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "foundation/der.hpp"

namespace foundation {

enum class EccCurve : std::uint8_t { P256, P384 };
// "P256", "P384": how messages name a curve.
std::string_view debug_name(EccCurve c);
// "P-256", "P-384": the JWK "crv" names.
std::string_view jwk_curve_name(EccCurve c);
// 32 or 48.
std::size_t coordinate_size(EccCurve c);
// 65 or 97.
inline std::size_t uncompressed_point_size(EccCurve c) { return 2 * coordinate_size(c) + 1; }
// The named-curve OID arcs.
std::span<const std::uint64_t> curve_oid(EccCurve c);

struct EccPublicKey {
  EccCurve curve = EccCurve::P256;
  Bytes x;  // big-endian, as taken from the point
  Bytes y;
  friend bool operator==(const EccPublicKey&, const EccPublicKey&) = default;
};

enum class RsaKeySize : std::uint8_t { Rsa1024, Rsa2048, Rsa4096 };
// "Rsa1024", "Rsa2048", "Rsa4096".
std::string_view debug_name(RsaKeySize s);

struct RsaPublicKey {
  Bytes e;  // big-endian, no leading zeros
  Bytes n;  // exactly 128, 256 or 512 bytes
  RsaKeySize size = RsaKeySize::Rsa2048;
  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;
};

struct PqcPublicKey {
  SigningAlgorithm algorithm = SigningAlgorithm::MlDsa65;  // ml-dsa-44, -65 or -87
  Bytes key;
  friend bool operator==(const PqcPublicKey&, const PqcPublicKey&) = default;
};

// Variant order Ecc, Rsa, Pqc.
using PublicKey = std::variant<EccPublicKey, RsaPublicKey, PqcPublicKey>;
// "Ecc", "Rsa", "Pqc".
std::string_view public_key_kind_name(const PublicKey& k);

// An SPKI algorithm identifier as read: the OID and an optional parameter OID (a NULL parameter
// counts as absent).
struct SpkiAlgorithm {
  std::vector<std::uint64_t> oid;
  std::optional<std::vector<std::uint64_t>> parameter;
};

// SEQUENCE { AlgorithmIdentifier, BIT STRING }; trailing bytes after it are left to the caller,
// whose reader is advanced past the SPKI.
DerResult<std::pair<SpkiAlgorithm, ByteView>> read_spki(DerReader& reader);
// SEQUENCE { INTEGER, INTEGER } and nothing after it; both as unsigned big-endian bytes.
DerResult<std::pair<Bytes, Bytes>> decode_der_integer_pair(ByteView der);

// EC keys.
Bytes ec_point_uncompressed(const EccPublicKey& k);
std::expected<EccPublicKey, PublicKeyError> ec_key_from_point(EccCurve curve, ByteView point);
std::expected<EccPublicKey, PublicKeyError> ec_key_from_spki(const SpkiAlgorithm& alg, ByteView bits);

// RSA keys.
std::expected<RsaPublicKey, PublicKeyError> rsa_key_from_parts(Bytes exponent, Bytes modulus);
std::expected<RsaPublicKey, PublicKeyError> rsa_key_from_spki(const SpkiAlgorithm& alg, ByteView bits);

// ML-DSA keys.
std::expected<PqcPublicKey, PublicKeyError> pqc_public_key_from_spki(const SpkiAlgorithm& alg, ByteView bits);

// SPKI DER of any key; the whole input must be one SPKI.
Bytes public_key_to_spki_der(const PublicKey& k);
std::expected<PublicKey, PublicKeyError> public_key_from_spki_der(ByteView der);

// Raw forms: EC 04||x||y, RSA DER RSAPublicKey, ML-DSA the key bytes.
Bytes public_key_to_raw(const PublicKey& k);
// Reads an uncompressed P-256 or P-384 point, or an RSAPublicKey of 1024, 2048 or 4096 bits.
std::expected<PublicKey, PublicKeyError> public_key_from_raw(ByteView raw);

// p256, p384, rsa1024/2048/4096; an ML-DSA key has no key type.
std::expected<KeyType, PublicKeyError> public_key_spec(const PublicKey& k);

}  // namespace foundation
