#include "launcher/credentials/enrollment_token.hpp"

#include "foundation/crypto_error.hpp"
#include "qv_ai_domain/jwt_error.hpp"

namespace launcher::credentials {

namespace {

using qnl_error::Error;

std::unexpected<Error> token_failure(std::string cause) {
  return std::unexpected(
      Error("invalid claim: JWT signing failed: " + cause).context("Failed to build enrollment JWT"));
}

}  // namespace

qnl_runtime::Task<qnl_error::Result<std::string>> sign_enrollment_token(
    std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id, foundation::PublicKey public_key,
    qv_ai_domain::EnrollmentTokenClaims claims) {
  auto jwk = qv_ai_domain::public_key_to_jwk(public_key);
  if (!jwk) co_return token_failure("payload construction failed: " + foundation::to_string(jwk.error()));
  qv_ai_domain::JwtHeader header;
  header.typ = qv_ai_domain::JwtType::Jwt;
  header.alg = qv_ai_domain::JwsAlgorithm::ES256;
  header.jwk = std::move(*jwk);

  auto input = qv_ai_domain::enrollment_token_signing_input(header, claims);
  if (!input) co_return token_failure("payload construction failed: " + qv_ai_domain::to_string(input.error()));
  const std::string signing_input = std::move(*input);
  const foundation::ByteView message(reinterpret_cast<const std::uint8_t*>(signing_input.data()), signing_input.size());
  // The operation is lazy and takes the secrets by reference: they live in this frame.
  const foundation::UsageSecrets no_secrets = foundation::UsageSecrets::none();
  auto signing = keys->sign(key_id, no_secrets, foundation::SigningAlgorithm::EcdsaWithSha256, message);
  auto signature = co_await std::move(signing);
  if (!signature) co_return token_failure("signing failed: " + foundation::to_string(signature.error()));
  auto jwt = qv_ai_domain::append_jws_signature(signing_input, *signature, qv_ai_domain::JwsAlgorithm::ES256);
  if (!jwt) co_return token_failure("JWT assembly failed: " + qv_ai_domain::to_string(jwt.error()));
  co_return std::move(*jwt);
}

}  // namespace launcher::credentials
