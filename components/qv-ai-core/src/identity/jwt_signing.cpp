// Compact JWS signing through a key provider.

#include <utility>

#include "qv_ai_core/dpop.hpp"

namespace qv_ai_core {
namespace {

using qnl_error::fail;

Task<qnl_error::Result<std::string>> sign_input(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                std::string key_id,
                                                std::expected<std::string, qv_ai_domain::JwtError> input) {
  if (!input) co_return fail("payload construction failed: " + to_string(input.error()));
  const auto secrets = foundation::UsageSecrets::none();
  const foundation::ByteView bytes(reinterpret_cast<const std::uint8_t*>(input->data()), input->size());
  auto op = keys->sign(key_id, secrets, foundation::SigningAlgorithm::EcdsaWithSha256, bytes);
  auto signature = co_await std::move(op);
  if (!signature) co_return fail("signing failed: " + to_string(signature.error()));
  auto token = qv_ai_domain::append_jws_signature(std::move(*input), *signature, qv_ai_domain::JwsAlgorithm::ES256);
  if (!token) co_return fail("JWT assembly failed: " + to_string(token.error()));
  co_return std::move(*token);
}

}  // namespace

Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::SessionTokenClaims& claims) {
  return sign_input(std::move(keys), std::move(key_id), qv_ai_domain::jwt_signing_input(header, claims));
}

Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::DpopClaims& claims) {
  return sign_input(std::move(keys), std::move(key_id), qv_ai_domain::dpop_signing_input(header, claims));
}

Task<qnl_error::Result<std::string>> sign_compact_jwt(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                      std::string key_id, const qv_ai_domain::JwtHeader& header,
                                                      const qv_ai_domain::EnrollmentTokenClaims& claims) {
  return sign_input(std::move(keys), std::move(key_id), qv_ai_domain::enrollment_token_signing_input(header, claims));
}

}  // namespace qv_ai_core
