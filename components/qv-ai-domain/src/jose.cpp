#include "qv_ai_domain/jose.hpp"

#include <array>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qv_ai_domain {

namespace {

std::string b64(std::string_view s) {
  return qnl_wire::base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

template <class Claims>
std::expected<std::string, JwtError> signing_input(const JwtHeader& header, const Claims& claims) {
  // The record writers cannot fail on these closed records; the error path stays for writers
  // that can.
  std::string out = b64(qnl_wire::to_json(header));
  out += '.';
  out += b64(qnl_wire::to_json(claims));
  return out;
}

// Strips leading zero bytes, then left-pads to `size`; nothing when the value does not fit.
std::optional<foundation::Bytes> fixed_width(const foundation::Bytes& v, std::size_t size) {
  std::size_t start = 0;
  while (start < v.size() && v[start] == 0) ++start;
  const std::size_t len = v.size() - start;
  if (len > size) return std::nullopt;
  foundation::Bytes out(size - len, 0);
  out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(start), v.end());
  return out;
}

std::size_t ecdsa_component_size(JwsAlgorithm alg, std::size_t r_len, std::size_t s_len) {
  switch (alg) {
    case JwsAlgorithm::ES256:
    case JwsAlgorithm::ES256K: return 32;
    case JwsAlgorithm::ES384: return 48;
    case JwsAlgorithm::ES512: return 66;
    default: return std::max(r_len, s_len);
  }
}

}  // namespace

std::string_view to_string(JwtType t) {
  static constexpr std::array<std::string_view, 10> k{
      "JWT", "vnd.qv.sw+jwt", "vnd.qv.sa+jwt", "vnd.qv.w480+jwt", "vnd.qv.piv+jwt", "vnd.qv.email-otp+jwt",
      "vnd.qv.sa-bind+jwt", "vnd.qv.fido2", "vnd.qv.ses+jwt", "dpop+jwt"};
  return k.at(static_cast<std::size_t>(t));
}

std::string_view to_string(JwsAlgorithm a) {
  static constexpr std::array<std::string_view, 15> k{"none",  "RS256", "RS384", "RS512", "ES256",
                                                      "ES384", "ES512", "HS256", "HS384", "HS512",
                                                      "PS256", "PS384", "PS512", "ES256K", "EdDSA"};
  return k.at(static_cast<std::size_t>(a));
}

std::expected<Jwk, foundation::PublicKeyError> public_key_to_jwk(const foundation::PublicKey& key) {
  if (const auto* ec = std::get_if<foundation::EccPublicKey>(&key)) {
    const std::size_t size = foundation::coordinate_size(ec->curve);
    auto x = fixed_width(ec->x, size);
    auto y = fixed_width(ec->y, size);
    if (!x || !y) return std::unexpected(foundation::PublicKeyError::malformed_encoding());
    return Jwk{EccJwk{std::string(foundation::jwk_curve_name(ec->curve)), qnl_wire::base64url_encode(*x),
                      qnl_wire::base64url_encode(*y)}};
  }
  if (const auto* rsa = std::get_if<foundation::RsaPublicKey>(&key)) {
    return Jwk{RsaJwk{qnl_wire::base64url_encode(rsa->n), qnl_wire::base64url_encode(rsa->e)}};
  }
  return std::unexpected(foundation::PublicKeyError::unsupported_key_type());
}

std::string jwk_thumbprint_input(const Jwk& jwk) {
  std::string out;
  qnl_wire::JsonWriter w(out);
  w.begin_object();
  if (const auto* ec = std::get_if<EccJwk>(&jwk)) {
    w.key("crv");
    w.string(ec->crv);
    w.key("kty");
    w.string("EC");
    w.key("x");
    w.string(ec->x);
    w.key("y");
    w.string(ec->y);
  } else {
    const auto& rsa = std::get<RsaJwk>(jwk);
    w.key("e");
    w.string(rsa.e);
    w.key("kty");
    w.string("RSA");
    w.key("n");
    w.string(rsa.n);
  }
  w.end_object();
  return out;
}

std::string jwk_thumbprint_from_digest(std::span<const std::uint8_t> sha256) { return qnl_wire::base64url_encode(sha256); }

std::expected<std::string, JwtError> encode_jwt_header(const JwtHeader& header) {
  return b64(qnl_wire::to_json(header));
}

std::expected<std::string, JwtError> jwt_signing_input(const JwtHeader& header, const SessionTokenClaims& claims) {
  return signing_input(header, claims);
}
std::expected<std::string, JwtError> dpop_signing_input(const JwtHeader& header, const DpopClaims& claims) {
  return signing_input(header, claims);
}
std::expected<std::string, JwtError> enrollment_token_signing_input(const JwtHeader& header,
                                                                    const EnrollmentTokenClaims& claims) {
  return signing_input(header, claims);
}

std::expected<std::string, JwtError> append_jws_signature(std::string signing_input,
                                                          const foundation::Signature& signature,
                                                          JwsAlgorithm alg) {
  foundation::Bytes bytes;
  if (signature.form() == foundation::Signature::Form::Ecdsa) {
    const std::size_t size = ecdsa_component_size(alg, signature.r().size(), signature.s().size());
    auto r = fixed_width(signature.r(), size);
    auto s = fixed_width(signature.s(), size);
    if (!r || !s) return std::unexpected(JwtError::simple(JwtError::Variant::InvalidSignature));
    bytes = std::move(*r);
    bytes.insert(bytes.end(), s->begin(), s->end());
  } else {
    bytes = signature.bytes();
  }
  signing_input += '.';
  signing_input += qnl_wire::base64url_encode(bytes);
  return signing_input;
}

}  // namespace qv_ai_domain
