#pragma once
// The public parameters of a key given as a DER SubjectPublicKeyInfo, as a JSON Web Key: an EC key
// on P-256, P-384 or P-521 gives its curve name and coordinates, an RSA key its modulus and
// exponent (unsigned, without a sign byte). The ACME client places its account key in request
// headers with it.
//
//   auto jwk = qv_ai_domain::spki_der_to_jwk(account_key_spki);
//   // EccJwk{"P-256", x, y} or an error such as "Unsupported EC curve OID: 1.3.36.3.3.2.8.1.1.7"
//
// Coordinates are taken as they stand in the point (their length is not checked against the
// curve); only uncompressed points are accepted.

#include <cstdint>
#include <span>

#include "qnl_error/error.hpp"
#include "qv_ai_domain/jose.hpp"

namespace qv_ai_domain {

qnl_error::Result<Jwk> spki_der_to_jwk(std::span<const std::uint8_t> der);

}  // namespace qv_ai_domain
