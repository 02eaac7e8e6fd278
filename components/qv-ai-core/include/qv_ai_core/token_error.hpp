#pragma once
// The error kind of the JSON Web Token checks of the identity sessions.

#include <cstdint>

#include "qnl_error/error_kind.hpp"

namespace qv_ai_core {

enum class TokenErrorVariant : std::uint8_t {
  MalformedToken,
  Base64Decode,
  Serialization,
  Deserialization,
  Expired,
  InvalidClaim,
  MissingPublicKey,
  SignatureVerificationFailed,
};

// Base64Decode and Serialization have their decoder's or writer's error as cause; Deserialization
// shows its JSON error without making it the cause.
class TokenError : public qnl_error::BasicErrorKind<TokenError, TokenErrorVariant> {
 public:
  using P = qnl_error::Payload;
  static constexpr qnl_error::VariantInfo kVariants[] = {
      {"MalformedToken", "malformed token: ", P::Text},
      {"Base64Decode", "base64 decoding failed: ", P::Facility},
      {"Serialization", "serialization failed: ", P::Facility},
      {"Deserialization", "deserialization failed: ", P::Facility},
      {"Expired", "token expired", P::None},
      {"InvalidClaim", "invalid claim: ", P::Text},
      {"MissingPublicKey", "missing public key in JWT header", P::None},
      {"SignatureVerificationFailed", "signature verification failed", P::None},
  };
  using BasicErrorKind::BasicErrorKind;
};

}  // namespace qv_ai_core
