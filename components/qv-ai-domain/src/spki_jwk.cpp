#include "qv_ai_domain/spki_jwk.hpp"

#include <optional>
#include <string>

#include "foundation/der.hpp"
#include "foundation/public_key.hpp"
#include "qnl_wire/codecs.hpp"

namespace qv_ai_domain {

namespace {

using foundation::ByteView;
using foundation::DerReader;

std::unexpected<qnl_error::Error> fail(std::string message) { return std::unexpected(qnl_error::Error(std::move(message))); }

std::optional<std::string_view> jwk_curve(std::string_view oid) {
  if (oid == "1.2.840.10045.3.1.7") return "P-256";
  if (oid == "1.3.132.0.34") return "P-384";
  if (oid == "1.3.132.0.35") return "P-521";
  return std::nullopt;
}

qnl_error::Result<Jwk> ec_jwk(const foundation::SpkiAlgorithm& alg, ByteView key) {
  // The SPKI reader has already read a parameter as an OID (a NULL or missing one leaves none).
  if (!alg.parameter) return fail("Missing EC curve parameters");
  const std::string dotted = foundation::oid_to_string(*alg.parameter);
  const auto crv = jwk_curve(dotted);
  if (!crv) return fail("Unsupported EC curve OID: " + dotted);
  if (key.empty()) return fail("Empty EC public key");
  if (key[0] != 0x04) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint8_t b = key[0];
    return fail(std::string("Unsupported EC point format: 0x") + kDigits[b >> 4] + kDigits[b & 15] +
                " (expected 0x04 uncompressed)");
  }
  const ByteView coordinates = key.subspan(1);
  if (coordinates.size() % 2 != 0) return fail("Invalid EC point: odd coordinate length");
  const std::size_t half = coordinates.size() / 2;
  return Jwk{EccJwk{std::string(*crv), qnl_wire::base64url_encode(coordinates.first(half)),
                    qnl_wire::base64url_encode(coordinates.subspan(half))}};
}

}  // namespace

qnl_error::Result<Jwk> spki_der_to_jwk(std::span<const std::uint8_t> der) {
  DerReader reader(der);
  auto spki = foundation::read_spki(reader);
  if (!spki) return fail("Failed to parse SPKI DER: " + spki.error().message);
  if (!reader.empty()) return fail("Failed to parse SPKI DER: trailing data after subject public key info");
  const auto& [alg, key] = *spki;
  const std::string algorithm = foundation::oid_to_string(alg.oid);
  if (algorithm == "1.2.840.10045.2.1") return ec_jwk(alg, key);
  if (algorithm == "1.2.840.113549.1.1.1") {
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, the whole bit string.
    auto n_e = foundation::decode_der_integer_pair(key);
    if (!n_e) return fail("Failed to parse RSA public key: " + n_e.error().message);
    return Jwk{RsaJwk{qnl_wire::base64url_encode(n_e->first), qnl_wire::base64url_encode(n_e->second)}};
  }
  return fail("Unsupported public key algorithm OID: " + algorithm);
}

}  // namespace qv_ai_domain
