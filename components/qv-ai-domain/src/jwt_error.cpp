#include "qv_ai_domain/jwt_error.hpp"

#include <array>
#include <ostream>

#include "qnl_error/diagnostic.hpp"

namespace qv_ai_domain {

using namespace qnl_error;

JwtError JwtError::with_error(Variant v, qnl_error::Error e) {
  JwtError j(v);
  j.error_ = std::move(e);
  return j;
}
JwtError JwtError::simple(Variant v) { return JwtError(v); }
JwtError JwtError::public_key(foundation::PublicKeyError e) {
  JwtError j(Variant::PublicKey);
  j.public_key_ = std::make_shared<const foundation::PublicKeyError>(std::move(e));
  return j;
}

std::string to_string(const JwtError& e) {
  using V = JwtError::Variant;
  const std::string cause = e.cause() ? e.cause()->message() : std::string();
  switch (e.variant()) {
    case V::Encoding: return "JWT encoding error: " + cause;
    case V::NotJwt: return "JWT decoding error: not a JWT";
    case V::JsonDecoding:
    case V::Base64Decoding: return "JWT decoding error: " + cause;
    case V::InvalidSignature: return "JWT decoding error: invalid signature";
    case V::MalformedX5c: return "Malformed x5c";
    case V::X509: return "X509 error: " + cause;
    case V::PublicKey:
      return "Public key error: " + (e.public_key_error() ? foundation::to_string(*e.public_key_error()) : "");
  }
  return {};
}

std::string JwtError::debug_string(bool pretty) const {
  static constexpr std::array<std::string_view, 8> kNames{
      "Encoding", "NotJwt", "JsonDecoding", "Base64Decoding", "InvalidSignature", "MalformedX5c", "X509", "PublicKey"};
  const auto name = kNames.at(static_cast<std::size_t>(variant_));
  const std::string message = error_ ? error_->message() : std::string();
  switch (variant_) {
    case Variant::Encoding:
    case Variant::JsonDecoding:
    case Variant::Base64Decoding: return diag_tuple(pretty, name, {diag_quote(message)});
    case Variant::X509: return diag_tuple(pretty, name, {error_ ? diag_error(*error_) : std::string()});
    case Variant::PublicKey: return diag_tuple(pretty, name, {public_key_ ? public_key_->debug_string() : std::string()});
    default: return std::string(name);
  }
}

std::ostream& operator<<(std::ostream& os, const JwtError& e) { return os << to_string(e); }

}  // namespace qv_ai_domain
