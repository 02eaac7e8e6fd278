#pragma once
// Device evidence as the enrollment sends it to the attesting ACME server, built by tests: a CBOR
// map of iat, eat_nonce (Base64 of the nonce bytes, the challenge token's UTF-8 bytes), attester_id,
// cnf_public_key_spki_der (base64url of the account key's SPKI) and empty submods. The server's
// strict mode checks the nonce, the key and the age.
//
//   auto evidence = brevane_testing::attestation_evidence(created.challenge_token, account_spki, std::time(nullptr));

#include <cstdint>
#include <string>

#include "brevane/jws.hpp"

namespace brevane_testing {

brevane::Bytes attestation_evidence(const std::string& nonce, const brevane::Bytes& account_spki_der, std::int64_t iat);

// The SPKI (DER) of a P-256 JWK.
brevane::Bytes p256_spki_of(const brevane::AcmeJwk& jwk);

}  // namespace brevane_testing
