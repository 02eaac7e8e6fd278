#include "qnl_acme/account_key.hpp"

namespace qnl_acme {

using V = AcmeEnrollmentError::Variant;

AcmeEnrollResult<std::shared_ptr<const AcmeAccountKey>> AcmeAccountKey::create(ProviderJwsKey source) {
  const auto* ec = std::get_if<qv_ai_domain::EccJwk>(&source.jwk);
  if (!ec) {
    return std::unexpected(
        AcmeEnrollmentError::with_text(V::UnsupportedAlgorithm, "RSA keys cannot be used as ACME account keys"));
  }
  if (ec->crv != "P-256" && ec->crv != "P-384") {
    return std::unexpected(AcmeEnrollmentError::with_text(V::UnsupportedAlgorithm,
                                                          "unsupported EC curve for ACME account key: " + ec->crv));
  }
  brevane::AcmeJwk jwk{source.jws_alg, ec->crv, "EC", "sig", ec->x, ec->y};
  auto shared = std::make_shared<const ProviderJwsKey>(std::move(source));
  return std::shared_ptr<const AcmeAccountKey>(new AcmeAccountKey(std::move(jwk), std::move(shared)));
}

brevane::ProtectedHeader AcmeAccountKey::protected_header(std::optional<std::string> nonce, std::string url) const {
  return brevane::ProtectedHeader::with_jwk(jwk_.alg, jwk_, std::move(nonce), std::move(url));
}

brevane::Task<brevane::AcmeResult<brevane::Bytes>> AcmeAccountKey::sign(brevane::Bytes signing_input) const {
  // The source lives as long as this call, whatever happens to the key meanwhile.
  const std::shared_ptr<const ProviderJwsKey> source = source_;
  const auto secrets = foundation::UsageSecrets::none();
  auto signature = co_await source->provider->sign(source->key_id, secrets, source->signing_alg, signing_input);
  auto failed = [](std::string text) {
    return std::unexpected(brevane::AcmeError::wrapped(
        AcmeEnrollmentError::with_text(V::SigningFailed, std::move(text)).into_error()));
  };
  if (!signature) co_return failed(to_string(signature.error()));
  auto jws = ecdsa_signature_to_jws(std::move(*signature), source->jws_alg);
  if (!jws) co_return failed(jws.error().message());
  co_return std::move(*jws);
}

}  // namespace qnl_acme
