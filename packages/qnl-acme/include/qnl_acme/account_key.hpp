#pragma once
// The ACME account key whose private half stays in its key provider, as the ACME client's signer:
// P-256 (ES256) or P-384 (ES384) only, the JWK form of the protected header, every signature made
// by the provider and handed back in JWS form with a low s.
//
//   auto source = co_await qnl_acme::ProviderJwsKey::from_provider(provider, key_id, algorithm);
//   auto key = qnl_acme::AcmeAccountKey::create(std::move(*source));     // RSA, P-521: refused
//   brevane::AccountKey account_key{*key, (*key)->algorithm(), key_id};
//   // brevane::AcmeAccount::create_with_signer(..., (*key)->jwk(), ..., account_key, ...)
//
// Signing awaits the provider (no thread is blocked); a failure is the client's wrapped error
// "JWS signing failed: <provider text>", and the key stays usable for the next request.

#include <memory>

#include "brevane/jws.hpp"
#include "qnl_acme/jws.hpp"

namespace qnl_acme {

class AcmeAccountKey final : public brevane::JwsSigner {
 public:
  // An RSA source: UnsupportedAlgorithm "RSA keys cannot be used as ACME account keys"; a curve
  // other than exactly "P-256" or "P-384": UnsupportedAlgorithm "unsupported EC curve for ACME
  // account key: <curve>".
  static AcmeEnrollResult<std::shared_ptr<const AcmeAccountKey>> create(ProviderJwsKey source);

  brevane::JwsAlgorithm algorithm() const { return jwk_.alg; }
  // {"alg","crv","kty":"EC","use":"sig","x","y"}.
  const brevane::AcmeJwk& jwk() const { return jwk_; }
  const ProviderJwsKey& source() const { return *source_; }

  // The JWK form: {"alg", "jwk", "nonce" (when given), "url"}.
  brevane::ProtectedHeader protected_header(std::optional<std::string> nonce, std::string url) const override;
  // The provider's signature over the signing input in JWS form (64 or 96 bytes).
  brevane::Task<brevane::AcmeResult<brevane::Bytes>> sign(brevane::Bytes signing_input) const override;

 private:
  AcmeAccountKey(brevane::AcmeJwk jwk, std::shared_ptr<const ProviderJwsKey> source)
      : jwk_(std::move(jwk)), source_(std::move(source)) {}
  brevane::AcmeJwk jwk_;
  std::shared_ptr<const ProviderJwsKey> source_;
};

}  // namespace qnl_acme
