#include "foundation/public_key.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "foundation/spki.hpp"

namespace foundation {

namespace {

constexpr std::array<std::uint64_t, 6> kEcPublicKeyOid{1, 2, 840, 10045, 2, 1};
constexpr std::array<std::uint64_t, 7> kRsaEncryptionOid{1, 2, 840, 113549, 1, 1, 1};
constexpr std::array<std::uint64_t, 7> kP256Oid{1, 2, 840, 10045, 3, 1, 7};
constexpr std::array<std::uint64_t, 5> kP384Oid{1, 3, 132, 0, 34};
constexpr std::array<std::uint64_t, 9> kMlDsa44Oid{2, 16, 840, 1, 101, 3, 4, 3, 17};
constexpr std::array<std::uint64_t, 9> kMlDsa65Oid{2, 16, 840, 1, 101, 3, 4, 3, 18};
constexpr std::array<std::uint64_t, 9> kMlDsa87Oid{2, 16, 840, 1, 101, 3, 4, 3, 19};

template <std::size_t N>
bool same(const std::vector<std::uint64_t>& a, const std::array<std::uint64_t, N>& b) {
  return a.size() == N && std::equal(a.begin(), a.end(), b.begin());
}

std::span<const std::uint64_t> mldsa_oid(SigningAlgorithm a) {
  switch (a) {
    case SigningAlgorithm::MlDsa44: return kMlDsa44Oid;
    case SigningAlgorithm::MlDsa87: return kMlDsa87Oid;
    default: return kMlDsa65Oid;
  }
}

Bytes algorithm_identifier(std::span<const std::uint64_t> oid, std::optional<std::span<const std::uint64_t>> param) {
  // Constant OIDs only: writing cannot fail.
  Bytes o = der_oid(oid).value();
  if (!param) return der_sequence({o});
  Bytes p = der_oid(*param).value();
  return der_sequence({o, p});
}

std::optional<RsaKeySize> rsa_size_from_bits(std::size_t bits) {
  switch (bits) {
    case 1024: return RsaKeySize::Rsa1024;
    case 2048: return RsaKeySize::Rsa2048;
    case 4096: return RsaKeySize::Rsa4096;
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view debug_name(EccCurve c) { return c == EccCurve::P256 ? "P256" : "P384"; }
std::string_view jwk_curve_name(EccCurve c) { return c == EccCurve::P256 ? "P-256" : "P-384"; }
std::size_t coordinate_size(EccCurve c) { return c == EccCurve::P256 ? 32 : 48; }
std::span<const std::uint64_t> curve_oid(EccCurve c) {
  if (c == EccCurve::P256) return kP256Oid;
  return kP384Oid;
}

std::string_view debug_name(RsaKeySize s) {
  switch (s) {
    case RsaKeySize::Rsa1024: return "Rsa1024";
    case RsaKeySize::Rsa2048: return "Rsa2048";
    case RsaKeySize::Rsa4096: return "Rsa4096";
  }
  return "?";
}

std::string_view public_key_kind_name(const PublicKey& k) {
  static constexpr std::string_view kNames[] = {"Ecc", "Rsa", "Pqc"};
  return kNames[k.index()];
}

namespace {

// The algorithm as the EC and RSA readers take it: a NULL parameter counts as absent, any other
// parameter must be an OID.
DerResult<SpkiAlgorithm> spki_algorithm(const SpkiFrame& frame) {
  SpkiAlgorithm alg;
  alg.oid = frame.oid;
  if (frame.parameter_tag) {
    const Bytes element = der_element(*frame.parameter_tag, frame.parameter);
    DerReader parameter(element);
    if (*frame.parameter_tag == der_tag::kNull) {
      if (auto n = parameter.read_null(); !n) return std::unexpected(n.error());
    } else {
      auto oid = parameter.read_oid();
      if (!oid) return std::unexpected(oid.error());
      alg.parameter = std::move(*oid);
    }
  }
  return alg;
}

}  // namespace

DerResult<std::pair<SpkiAlgorithm, ByteView>> read_spki(DerReader& reader) {
  auto frame = read_spki_frame(reader);
  if (!frame) return std::unexpected(frame.error());
  auto alg = spki_algorithm(*frame);
  if (!alg) return std::unexpected(alg.error());
  if (frame->bit_string[0] != 0) return std::unexpected(DerError{"bit string with unused bits"});
  return std::pair{std::move(*alg), frame->bit_string.subspan(1)};
}

DerResult<std::pair<Bytes, Bytes>> decode_der_integer_pair(ByteView der) {
  DerReader top(der);
  auto seq = top.read_sequence();
  if (!seq) return std::unexpected(seq.error());
  if (!top.empty()) return std::unexpected(DerError{"trailing data"});
  auto a = seq->read_unsigned_integer();
  if (!a) return std::unexpected(a.error());
  auto b = seq->read_unsigned_integer();
  if (!b) return std::unexpected(b.error());
  if (!seq->empty()) return std::unexpected(DerError{"trailing data in sequence"});
  return std::pair{std::move(*a), std::move(*b)};
}

Bytes ec_point_uncompressed(const EccPublicKey& k) {
  Bytes out;
  out.reserve(1 + k.x.size() + k.y.size());
  out.push_back(0x04);
  out.insert(out.end(), k.x.begin(), k.x.end());
  out.insert(out.end(), k.y.begin(), k.y.end());
  return out;
}

std::expected<EccPublicKey, PublicKeyError> ec_key_from_point(EccCurve curve, ByteView point) {
  if (point.size() != uncompressed_point_size(curve)) return std::unexpected(PublicKeyError::bad_key_size(point.size()));
  if (point[0] != 0x04) return std::unexpected(PublicKeyError::compression_unsupported());
  const std::size_t l = coordinate_size(curve);
  EccPublicKey k;
  k.curve = curve;
  k.x.assign(point.begin() + 1, point.begin() + 1 + static_cast<std::ptrdiff_t>(l));
  k.y.assign(point.begin() + 1 + static_cast<std::ptrdiff_t>(l), point.end());
  return k;
}

std::expected<EccPublicKey, PublicKeyError> ec_key_from_spki(const SpkiAlgorithm& alg, ByteView bits) {
  if (!same(alg.oid, kEcPublicKeyOid)) return std::unexpected(PublicKeyError::unsupported_key_type());
  if (!alg.parameter) return std::unexpected(PublicKeyError::malformed_encoding());
  EccCurve curve;
  if (same(*alg.parameter, kP256Oid)) {
    curve = EccCurve::P256;
  } else if (same(*alg.parameter, kP384Oid)) {
    curve = EccCurve::P384;
  } else {
    return std::unexpected(PublicKeyError::unsupported_curve());
  }
  return ec_key_from_point(curve, bits);
}

std::expected<RsaPublicKey, PublicKeyError> rsa_key_from_parts(Bytes exponent, Bytes modulus) {
  // Significant bits: a 256-byte modulus whose top bit is clear is a 2047-bit key, not 2048.
  std::size_t bits = 0;
  if (!modulus.empty() && modulus[0] != 0) bits = (modulus.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(modulus[0]));
  auto size = rsa_size_from_bits(bits);
  if (!size) return std::unexpected(PublicKeyError::bad_key_size(bits));
  return RsaPublicKey{std::move(exponent), std::move(modulus), *size};
}

std::expected<RsaPublicKey, PublicKeyError> rsa_key_from_spki(const SpkiAlgorithm& alg, ByteView bits) {
  if (!same(alg.oid, kRsaEncryptionOid)) return std::unexpected(PublicKeyError::unsupported_key_type());
  if (alg.parameter) return std::unexpected(PublicKeyError::malformed_encoding());
  auto pair = decode_der_integer_pair(bits);
  if (!pair) return std::unexpected(PublicKeyError::asn1(pair.error()));
  return rsa_key_from_parts(std::move(pair->second), std::move(pair->first));
}

std::expected<PqcPublicKey, PublicKeyError> pqc_public_key_from_spki(const SpkiAlgorithm& alg, ByteView bits) {
  return mldsa_public_key(mldsa_algorithm_for_oid(alg.oid), alg.parameter.has_value(), bits);
}

Bytes public_key_to_spki_der(const PublicKey& k) {
  if (const auto* ec = std::get_if<EccPublicKey>(&k)) {
    return der_sequence({algorithm_identifier(kEcPublicKeyOid, curve_oid(ec->curve)),
                         der_bit_string(ec_point_uncompressed(*ec))});
  }
  if (std::holds_alternative<RsaPublicKey>(k)) {
    return der_sequence({algorithm_identifier(kRsaEncryptionOid, std::nullopt), der_bit_string(public_key_to_raw(k))});
  }
  const auto& pq = std::get<PqcPublicKey>(k);
  return der_sequence({algorithm_identifier(mldsa_oid(pq.algorithm), std::nullopt), der_bit_string(pq.key)});
}

std::expected<PublicKey, PublicKeyError> public_key_from_spki_der(ByteView der) {
  DerReader reader(der);
  auto frame = read_spki_frame(reader);
  if (!frame) return std::unexpected(PublicKeyError::asn1(frame.error()));
  if (!reader.empty()) return std::unexpected(PublicKeyError::asn1(DerError{"trailing data after subject public key info"}));
  auto alg = spki_algorithm(*frame);
  if (!alg) return std::unexpected(PublicKeyError::asn1(alg.error()));
  if (frame->bit_string[0] != 0) return std::unexpected(PublicKeyError::asn1(DerError{"bit string with unused bits"}));
  const ByteView bits = frame->bit_string.subspan(1);
  const bool has_parameters = frame->parameter_tag.has_value();
  auto not_this = [](const PublicKeyError& e) { return e.variant() == PublicKeyError::Variant::UnsupportedKeyType; };
  if (auto rsa = rsa_key_from_spki(*alg, bits); rsa || !not_this(rsa.error())) {
    if (!rsa) return std::unexpected(rsa.error());
    return PublicKey(std::move(*rsa));
  }
  if (auto ec = ec_key_from_spki(*alg, bits); ec || !not_this(ec.error())) {
    if (!ec) return std::unexpected(ec.error());
    return PublicKey(std::move(*ec));
  }
  // ML-DSA keys take no parameters at all, a NULL included, so the rule sees the frame's.
  auto pq = mldsa_public_key(mldsa_algorithm_for_oid(frame->oid), has_parameters, bits);
  if (!pq) return std::unexpected(pq.error());
  return PublicKey(std::move(*pq));
}

Bytes public_key_to_raw(const PublicKey& k) {
  if (const auto* ec = std::get_if<EccPublicKey>(&k)) return ec_point_uncompressed(*ec);
  if (const auto* rsa = std::get_if<RsaPublicKey>(&k)) {
    return der_sequence({der_unsigned_integer(rsa->n), der_unsigned_integer(rsa->e)});
  }
  return std::get<PqcPublicKey>(k).key;
}

std::expected<PublicKey, PublicKeyError> public_key_from_raw(ByteView raw) {
  for (EccCurve c : {EccCurve::P256, EccCurve::P384}) {
    if (auto ec = ec_key_from_point(c, raw)) return PublicKey(std::move(*ec));
  }
  auto pair = decode_der_integer_pair(raw);
  if (!pair) return std::unexpected(PublicKeyError::malformed_encoding());
  auto rsa = rsa_key_from_parts(std::move(pair->second), std::move(pair->first));
  if (!rsa) return std::unexpected(PublicKeyError::malformed_encoding());
  return PublicKey(std::move(*rsa));
}

std::expected<KeyType, PublicKeyError> public_key_spec(const PublicKey& k) {
  if (const auto* ec = std::get_if<EccPublicKey>(&k)) {
    return ec->curve == EccCurve::P256 ? KeyType::EccP256 : KeyType::EccP384;
  }
  if (const auto* rsa = std::get_if<RsaPublicKey>(&k)) {
    switch (rsa->size) {
      case RsaKeySize::Rsa1024: return KeyType::Rsa1024;
      case RsaKeySize::Rsa2048: return KeyType::Rsa2048;
      case RsaKeySize::Rsa4096: return KeyType::Rsa4096;
    }
  }
  return std::unexpected(PublicKeyError::unsupported_key_type());
}

}  // namespace foundation
