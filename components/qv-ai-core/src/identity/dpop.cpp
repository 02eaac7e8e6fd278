// DPoP proofs: identifiers, the htu form of a URL, and the signed proof.

#include <chrono>
#include <utility>

#include "qv_ai_core/dpop.hpp"

namespace qv_ai_core {

std::string new_jti() { return qnl_wire::format_uuid(qnl_wire::uuid_v4()); }

std::expected<std::string, DpopError> normalize_htu(const qnl_net::Url& url) {
  if (!url.has_host()) return std::unexpected(DpopError(DpopErrorVariant::InvalidUrl, "missing host"));
  std::string out = url.scheme() + "://" + url.hostname();
  if (const auto port = url.port()) {
    const bool is_default = (url.scheme() == "https" && *port == 443) || (url.scheme() == "http" && *port == 80);
    if (!is_default) out += ":" + std::to_string(*port);
  }
  out += url.pathname();
  return out;
}

namespace {

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

DpopError signature_error(std::string text) { return DpopError(DpopErrorVariant::Signature, std::move(text)); }

}  // namespace

Task<std::expected<std::string, DpopError>> build_dpop_proof(DpopProofRequest request) {
  // The issue time comes first, before anything is awaited.
  const std::int64_t iat = unix_seconds_now();
  std::optional<std::string> ath;
  if (request.access_token) {
    const foundation::ByteView token(reinterpret_cast<const std::uint8_t*>(request.access_token->data()),
                                     request.access_token->size());
    auto op = request.providers.digest->digest(foundation::DigestAlgorithm::Sha256, token);
    auto digest = co_await std::move(op);
    if (!digest) co_return std::unexpected(signature_error("digest failed: " + to_string(digest.error())));
    ath = base64url_encode(digest->bytes);
  }
  auto htu = normalize_htu(request.url);
  if (!htu) co_return std::unexpected(std::move(htu.error()));
  if (request.path_as_sent) {
    htu->resize(htu->size() - request.url.pathname().size());
    *htu += *request.path_as_sent;
  }
  qv_ai_domain::DpopClaims claims{request.jti ? std::move(*request.jti) : new_jti(), ascii_upper(request.method),
                                  std::move(*htu), iat, std::move(ath)};
  auto jwk = qv_ai_domain::public_key_to_jwk(request.public_key);
  if (!jwk) co_return std::unexpected(signature_error("signing failed: " + to_string(jwk.error())));
  qv_ai_domain::JwtHeader header;
  header.typ = qv_ai_domain::JwtType::Dpop;
  header.alg = qv_ai_domain::JwsAlgorithm::ES256;
  header.jwk = std::move(*jwk);
  auto op = sign_compact_jwt(request.providers.keys, request.key_id, header, claims);
  auto token = co_await std::move(op);
  if (!token) co_return std::unexpected(signature_error("signing failed: " + token.error().message()));
  co_return std::move(*token);
}

}  // namespace qv_ai_core
