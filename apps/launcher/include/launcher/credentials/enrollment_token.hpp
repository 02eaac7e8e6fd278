#pragma once
// The enrollment token the device hands to the cloud: a compact JWS over the enrollment claims,
// signed with the new credential key through the key provider.
//
//   auto jwt = co_await sign_enrollment_token(keys, key_id, key_info.public_key, claims);
//
// Header {"typ":"JWT","alg":"ES256","jwk":<the key's public JWK>}; the claims in the order aud,
// exp, nbf, iat, nonce, claim_parameters, device_id, device_info; the signature ecdsa-sha256 as
// r || s, base64url without padding. Failures: "Failed to build enrollment JWT" over "invalid
// claim: JWT signing failed: <cause>".

#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_domain/jose.hpp"

namespace launcher::credentials {

qnl_runtime::Task<qnl_error::Result<std::string>> sign_enrollment_token(
    std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id, foundation::PublicKey public_key,
    qv_ai_domain::EnrollmentTokenClaims claims);

}  // namespace launcher::credentials
