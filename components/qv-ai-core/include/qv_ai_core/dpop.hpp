#pragma once
// Compact JWS signing through a key provider, and DPoP proofs of possession.
//
//   qv_ai_core::SigningProviders signer{digest, session_keys};
//   qv_ai_core::DpopProofRequest req{.providers = signer, .method = "GET", .url = *url,
//                                    .public_key = key.public_key, .key_id = key.key_id,
//                                    .access_token = token};
//   auto proof = co_await qv_ai_core::build_dpop_proof(std::move(req));   // header "dpop"
//
// A proof is a JWS with the header {"typ":"dpop+jwt","alg":"ES256","jwk":{...}} and the claims
// jti, htm, htu, iat and (with an access token) ath, in that order. Every signature is ECDSA
// P-256 with SHA-256, asked of a `KeyProvider2` without user-verification secrets.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto_providers.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_core/dpop_error.hpp"
#include "qv_ai_domain/jose.hpp"

namespace qv_ai_core {

template <class T = void>
using Task = foundation::Task<T>;

// What signs a session's proofs: the digest provider (for `ath`) and the provider holding the
// session key.
struct SigningProviders {
  std::shared_ptr<const foundation::DigestProvider> digest;
  std::shared_ptr<const foundation::KeyProvider2> keys;
};

// A fresh proof identifier: a random version 4 UUID, lower-case and hyphenated.
std::string new_jti();
// The `htu` of a URL: scheme "://" host, ":" port unless the scheme's default, and the path; no
// user, query or fragment. A URL without host fails with InvalidUrl("missing host").
std::expected<std::string, DpopError> normalize_htu(const qnl_net::Url& url);
using qnl_wire::base64url_encode;

// Signs `header` and `claims` as a compact JWS with the key `key_id` of `keys`. Failures:
// "payload construction failed: <JOSE error>", "signing failed: <key provider error>",
// "JWT assembly failed: <JOSE error>".
Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::SessionTokenClaims& claims);
Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::DpopClaims& claims);
Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::EnrollmentTokenClaims& claims);

struct DpopProofRequest {
  std::optional<std::string> jti;  // none: a new one
  SigningProviders providers;
  std::string method;
  qnl_net::Url url;
  foundation::PublicKey public_key;
  std::string key_id;
  std::optional<std::string> access_token;  // gives `ath`
  // The path the request is sent with when it is not the URL's own (a segment that URL parsing
  // would remove as a dot segment, sent as written): `htu` names it in place of the URL's path.
  std::optional<std::string> path_as_sent;
};

// One proof. Failures: InvalidUrl("missing host"); Signature("digest failed: ..."),
// Signature("signing failed: <sign_compact_jwt failure>").
Task<std::expected<std::string, DpopError>> build_dpop_proof(DpopProofRequest request);

}  // namespace qv_ai_core
