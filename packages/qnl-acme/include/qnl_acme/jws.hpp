#pragma once
// An ACME account key held by a key provider, in the form the JWS layer uses it: its public JWK,
// its RFC 7638 thumbprint and its algorithms; and the conversion of the provider's ECDSA signature
// into the JWS signature (r then s, each at the curve's width, s in its low form).
//
//   auto key = co_await qnl_acme::ProviderJwsKey::from_provider(provider, key_id,
//                                                               foundation::SigningAlgorithm::EcdsaWithSha256);
//   key->thumbprint;                       // 43 base64url characters, returned with the account URL
//   auto sig = co_await provider->sign(key->key_id, foundation::UsageSecrets::none(), key->signing_alg, input);
//   auto jws = qnl_acme::ecdsa_signature_to_jws(std::move(*sig), key->jws_alg);   // 64 or 96 bytes
//
// The private key never leaves its provider; only public material is handled here.

#include <expected>
#include <memory>
#include <string>

#include "brevane/jws.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_acme/error.hpp"
#include "qnl_error/error.hpp"
#include "qv_ai_domain/jose.hpp"

namespace qnl_acme {

template <class T>
using AcmeEnrollResult = std::expected<T, AcmeEnrollmentError>;

struct ProviderJwsKey {
  std::string key_id;
  // SHA-256 of the canonical JWK text, base64url without padding.
  std::string thumbprint;
  qv_ai_domain::Jwk jwk;
  std::shared_ptr<const foundation::KeyProvider2> provider;
  brevane::JwsAlgorithm jws_alg = brevane::JwsAlgorithm::Es256;
  foundation::SigningAlgorithm signing_alg = foundation::SigningAlgorithm::EcdsaWithSha256;

  // ecdsa-sha256 gives ES256, ecdsa-sha384 ES384; any other algorithm is UnsupportedAlgorithm
  // "<name>: ACME account keys must use ES256 (P-256) or ES384 (P-384)" before the provider is
  // asked. A provider that cannot give the key: KeyUnavailable with its text. The key's curve is
  // not compared with the algorithm here (the account key refuses what it cannot use); failures
  // of the conversion or the thumbprint are Other "convert public key SPKI DER to JWK" / "compute
  // JWK thumbprint" over their cause.
  static qnl_runtime::Task<AcmeEnrollResult<ProviderJwsKey>> from_provider(
      std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id,
      foundation::SigningAlgorithm signing_alg);
};

// The RFC 7638 thumbprint of a JWK: SHA-256 (software digest, whatever provider holds the key) of
// {"crv":..,"kty":"EC","x":..,"y":..} or {"e":..,"kty":"RSA","n":..}, base64url without padding.
qnl_runtime::Task<qnl_error::Result<std::string>> jwk_thumbprint(const qv_ai_domain::Jwk& jwk);

// The JWS form of a provider's ECDSA signature for ES256 or ES384: r, then the low form of s, each
// left-padded with zero bytes to the curve's width W (32 or 48), so always 2W bytes. Fails with
// "expected ECDSA signature for ACME JWS" for any other form, and with "ECDSA signature component
// longer than W bytes" when r or s does not fit the curve (leading zero bytes are not counted).
qnl_error::Result<foundation::Bytes> ecdsa_signature_to_jws(foundation::Signature signature,
                                                            brevane::JwsAlgorithm jws_alg);

// The low form of `s` for the group order `n` (both big-endian, same width): n - s when s is above
// (n - 1) / 2, else s unchanged; the width is kept, leading zero bytes included.
foundation::Bytes normalize_low_s(foundation::ByteView s, foundation::ByteView n);

// The group orders of P-256 and P-384, big-endian (32 and 48 bytes).
foundation::ByteView p256_order();
foundation::ByteView p384_order();

}  // namespace qnl_acme
